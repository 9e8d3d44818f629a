"""scripts/windows-toolchain run for real on one small component, with the tools it calls
(apt, dpkg, cmake) replaced by stand-ins on PATH: no package is fetched, nothing is compiled and
nothing outside a temporary cache is written, so it is cheap enough for every run. What is tested
is the script's own road: the key, the source tree, the finishing steps, and what a failure says.
"""
import os
import pathlib
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = SOURCE_DIR / "scripts" / "windows-toolchain"

# Each stand-in reads what the case wants from STUB_* variables.
STUBS = {
    "dpkg-query": r"""
        case "$*" in
          *'${Status}'*) [ "$3" = "${STUB_MISSING_PACKAGE:-}" ] || printf 'install ok installed' ;;
          *) printf '1.0-stub' ;;
        esac
    """,
    "apt-cache": r"""
        [ "$1" = showsrc ] && printf 'Package: %s\nVersion: 1.0-1\n' "$2"
        exit 0
    """,
    "apt-get": r"""
        case "$1" in
          update) exit 0 ;;
          install) echo "E: Unable to locate package $STUB_MISSING_PACKAGE"; exit 100 ;;
          source)
            if [ -n "${STUB_NO_SOURCE:-}" ]; then echo "E: Unable to find a source package"; exit 100; fi
            touch stub_1.0-1.dsc ;;
        esac
    """,
    "dpkg-source": r"""
        mkdir -p "$3" && echo "stub licence" >"$3/COPYING"
    """,
    # The apt source line goes nowhere: the test never writes to /etc.
    "tee": "cat >/dev/null",
    # A CMake that remembers the install prefix at configure time, as the real one does.
    "cmake": r"""
        case "$1" in
          -S) for a; do case "$a" in
                -B) next=build ;;
                -DCMAKE_INSTALL_PREFIX=*) prefix=${a#*=} ;;
                *) [ "${next:-}" = build ] && build=$a; next= ;;
              esac; done
              mkdir -p "$build" && echo "$prefix" >"$build/prefix" ;;
          --build)
            if [ -n "${STUB_BUILD_FAILS:-}" ]; then echo "stub: qrencode.c:1: error: broken"; exit 2; fi ;;
          --install)
            prefix=$(cat "$2/prefix")
            mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
            echo "no folder named here" >"$prefix/include/qrencode.h"
            printf 'MZ binary' >"$prefix/lib/libqrencode.dll.a"
            if [ -n "${STUB_PC_NAMES_PREFIX:-}" ]; then
              printf 'prefix=%s\nLibs: -L%s/lib -lqrencode\n' "$prefix" "$prefix" \
                >"$prefix/lib/pkgconfig/libqrencode.pc"
            fi ;;
        esac
    """,
}


class WindowsToolchainTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="toolchain-test-")
        self.addCleanup(self._tmp.cleanup)
        tmp = pathlib.Path(self._tmp.name)
        self.tmp = tmp
        self.cache = tmp / "cache"
        bin_dir = tmp / "bin"
        bin_dir.mkdir()
        for name, body in STUBS.items():
            path = bin_dir / name
            path.write_text("#!/bin/bash\n" + textwrap.dedent(body))
            path.chmod(path.stat().st_mode | stat.S_IXUSR)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("STUB_")}
        self.env["PATH"] = f"{bin_dir}:{os.environ['PATH']}"
        self.env["SIGNWALL_WINDOWS_CACHE"] = str(self.cache)

    def run_toolchain(self, **stubs):
        env = dict(self.env, **stubs)
        return subprocess.run(["bash", str(SCRIPT), "qrencode"], env=env, capture_output=True,
                              text=True, timeout=120)

    def built_folders(self):
        return sorted(p for p in self.cache.glob("qrencode-*") if p.is_dir())

    def partial_folders(self):
        return sorted(self.cache.glob(".partial-*"))

    def test_component_whose_files_name_no_build_folder(self):
        # qt6-imageformats' WebP plugin installs only binaries and headers: nothing to rewrite.
        run = self.run_toolchain()
        self.assertEqual(run.returncode, 0, run.stderr)
        [folder] = self.built_folders()
        self.assertTrue((folder / ".built-seconds").is_file())
        self.assertEqual(self.partial_folders(), [])
        self.assertIn(str(folder), (self.cache / "prefixes").read_text().splitlines())
        self.assertIn("built now", run.stdout)

    def test_installed_files_name_the_final_folder(self):
        run = self.run_toolchain(STUB_PC_NAMES_PREFIX="1")
        self.assertEqual(run.returncode, 0, run.stderr)
        [folder] = self.built_folders()
        pc = (folder / "lib/pkgconfig/libqrencode.pc").read_text()
        self.assertIn(f"prefix={folder}\n", pc)
        self.assertNotIn(".partial-", pc)

    def test_second_run_takes_the_cache(self):
        self.assertEqual(self.run_toolchain().returncode, 0)
        run = self.run_toolchain(STUB_BUILD_FAILS="1")  # would fail if it built again
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("cached", run.stdout)

    def test_failure_names_component_step_and_log(self):
        cases = [
            # (stand-ins' settings, component, words of the step, log, what the log holds)
            ({"STUB_BUILD_FAILS": "1"}, "qrencode", "building (recipe_qrencode)",
             "build/qrencode.log", "error: broken"),
            ({"STUB_NO_SOURCE": "1"}, "qrencode", "fetching the source",
             "build/qrencode-source.log", "Unable to find a source package"),
            ({"STUB_MISSING_PACKAGE": "wine64"}, "host", "installing the Debian packages",
             "build/host.log", "Unable to locate package wine64"),
        ]
        for number, (stubs, component, step, log, logged) in enumerate(cases):
            with self.subTest(step=step):
                self.cache = self.tmp / f"cache-{number}"
                self.env["SIGNWALL_WINDOWS_CACHE"] = str(self.cache)
                run = self.run_toolchain(**stubs)
                self.assertNotEqual(run.returncode, 0)
                log_path = self.cache / log
                first = run.stderr.strip().splitlines()
                line = next((l for l in first if "failed" in l), "")
                self.assertIn(f"windows-toolchain: {component}: {step}", line, run.stderr)
                self.assertIn(f"its log: {log_path}", line)
                self.assertIn(logged, log_path.read_text())
                self.assertIn(logged, run.stderr)  # the log's end follows the line
                self.assertEqual(self.built_folders(), [])
                self.assertEqual(self.partial_folders(), [])


if __name__ == "__main__":
    unittest.main()
