#!/usr/bin/env python3
"""Packs the Windows programs into <build>/signwall-windows-x64.zip.

What goes in is found, not listed: the three programs and the Qt plugins they load, then every
DLL that any of these imports (read from the PE import tables with mingw's objdump), again for
those DLLs, until nothing new is named. A DLL is looked for in the toolchain's prefixes and in
mingw's runtime folders; one found in none of them must be a part of Windows itself (it is in
Wine's system folder), and anything else stops the packing, so a missing DLL never ships.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import zipfile

PROGRAMS = ["signwall.exe", "signwall-check.exe", "signwall-join.exe"]
# The Qt plugins the programs load by name: the window system (and the minimal one that
# signwall-join paints its avatars with, System::headlessGuiPlatform), the style, and the image
# formats the wall reads.
PLUGIN_FOLDERS = {
    "platforms": ["qwindows", "qminimal"],
    "styles": ["qwindowsvistastyle"],
    "imageformats": ["qjpeg", "qgif", "qico", "qwebp"],
}
MINGW_RUNTIME = [
    "/usr/lib/gcc/x86_64-w64-mingw32/12-posix",
    "/usr/x86_64-w64-mingw32/lib",
]


def imports(path):
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], check=True,
                         capture_output=True, text=True).stdout
    return re.findall(r"DLL Name: (\S+)", out)


def windows_system_dlls():
    """The DLLs of Wine's system folder: what every Windows has."""
    found = set()
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    for folder in [os.path.join(prefix, "drive_c/windows/system32"),
                   "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"]:
        if os.path.isdir(folder):
            found.update(name.lower() for name in os.listdir(folder))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--prefixes", nargs="+", required=True)
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args()

    # Every folder of a prefix that holds a DLL (MariaDB keeps its own in lib/mariadb), but the
    # plugin folders, whose DLLs are loaded by name and are picked above.
    search = []
    for prefix in args.prefixes:
        for folder, _, files in os.walk(prefix):
            if os.path.relpath(folder, prefix).split(os.sep)[0] == "plugins":
                continue
            if any(name.lower().endswith(".dll") for name in files):
                search.append(folder)
    search += MINGW_RUNTIME
    qt = next(p for p in args.prefixes if os.path.isdir(os.path.join(p, "plugins", "platforms")))
    plugin_roots = [os.path.join(p, "plugins") for p in args.prefixes]
    system = windows_system_dlls()

    stage = os.path.join(args.build, "package", "signwall")
    shutil.rmtree(os.path.dirname(stage), ignore_errors=True)
    os.makedirs(stage)

    todo = []  # (source, path in the package)
    for program in PROGRAMS:
        todo.append((os.path.join(args.build, program), program))
    for folder, names in PLUGIN_FOLDERS.items():
        for name in names:
            source = next((os.path.join(r, folder, name + ".dll") for r in plugin_roots
                           if os.path.isfile(os.path.join(r, folder, name + ".dll"))), None)
            if not source:
                sys.exit(f"windows-package: the Qt plugin {folder}/{name}.dll was not built")
            todo.append((source, os.path.join(folder, name + ".dll")))

    shipped = {}
    while todo:
        source, target = todo.pop()
        if target.lower() in shipped:
            continue
        shipped[target.lower()] = source
        os.makedirs(os.path.dirname(os.path.join(stage, target)) or stage, exist_ok=True)
        shutil.copy2(source, os.path.join(stage, target))
        # Debug information is for the build machine; the organiser's copy goes without it.
        subprocess.run(["x86_64-w64-mingw32-strip", "--strip-debug", os.path.join(stage, target)],
                       check=True)
        for dll in imports(source):
            if dll.lower() in shipped:
                continue
            found = next((os.path.join(d, dll) for d in search
                          if os.path.isfile(os.path.join(d, dll))), None)
            if found:
                todo.append((found, dll))
            elif dll.lower() not in system and not dll.lower().startswith("api-ms-win-"):
                sys.exit(f"windows-package: {source} imports {dll}, which is neither built nor "
                         "a part of Windows")

    # qt.conf: the plugins are beside the programs, not where Qt was built.
    with open(os.path.join(stage, "qt.conf"), "w", newline="\r\n") as f:
        f.write("[Paths]\nPlugins = .\n")
    shutil.copy2(os.path.join(args.root, "packaging", "signwall.ini"),
                 os.path.join(stage, "signwall.ini"))
    shutil.copy2(os.path.join(args.root, "packaging", "README-Windows.txt"),
                 os.path.join(stage, "README.txt"))
    licenses = os.path.join(stage, "licenses")
    for prefix in args.prefixes:
        for name in sorted(os.listdir(os.path.join(prefix, "licenses"))
                           if os.path.isdir(os.path.join(prefix, "licenses")) else []):
            shutil.copytree(os.path.join(prefix, "licenses", name), os.path.join(licenses, name),
                            dirs_exist_ok=True)
    # mingw's runtime (libstdc++, libgcc, winpthreads) and zlib ship as DLLs too.
    for package in ["libstdc++6", "gcc-mingw-w64-base", "mingw-w64-common", "libz-mingw-w64"]:
        copyright_file = f"/usr/share/doc/{package}/copyright"
        if os.path.isfile(copyright_file):
            os.makedirs(os.path.join(licenses, package), exist_ok=True)
            shutil.copy2(copyright_file, os.path.join(licenses, package, "copyright"))

    archive = os.path.join(args.build, "signwall-windows-x64.zip")
    if os.path.exists(archive):
        os.remove(archive)
    with zipfile.ZipFile(archive + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for folder, _, files in sorted(os.walk(stage)):
            for name in sorted(files):
                path = os.path.join(folder, name)
                z.write(path, os.path.relpath(path, os.path.dirname(stage)))
    os.replace(archive + ".part", archive)
    size = os.path.getsize(archive)
    print(f"{archive}: {size / 1e6:.1f} MB, {len(shipped)} programs, DLLs and plugins")
    for target in sorted(shipped):
        print(f"  {target}")


if __name__ == "__main__":
    main()
