#pragma once

#include "base/SystemNetwork.h" // IpAddress, which the network adapters' addresses are

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

struct pollfd;

namespace signwall {

// Every call the wall makes to the operating system beyond what Qt and the C++ library give, and
// every reading of its error numbers. The wall runs on Linux and on Windows: System.cpp holds what
// the two share, SystemPosix.cpp and SystemWindows.cpp the rest, and nothing above them differs.
//
// Paths are QStrings with "/" between their parts, on Windows too ("C:/signwall/pic/CON.jpg",
// "//server/share/..."). On Windows every call below makes such a path absolute, with backslashes
// and the "\\?\" prefix ("\\?\UNC\" for a share), so that a path longer than 260 characters
// and a name that Windows keeps for a device (CON.jpg, NUL, COM1.jpg, "aux .jpg") or that ends in a
// dot or a space is a file like any other; relative paths start at the current folder, "." and ".."
// are resolved first.
//
// Error numbers are errno values on both systems (ENOENT, EACCES, ...), so that callers compare
// with the same names. On Windows they are mapped from GetLastError(): FILE_NOT_FOUND and
// PATH_NOT_FOUND are ENOENT, ACCESS_DENIED EACCES, SHARING_VIOLATION and LOCK_VIOLATION EBUSY,
// DISK_FULL, HANDLE_DISK_FULL and DISK_QUOTA_EXCEEDED ENOSPC, FILENAME_EXCED_RANGE ENAMETOOLONG,
// FILE_EXISTS and ALREADY_EXISTS EEXIST, WRITE_PROTECT EROFS (and a few more); a Windows error
// with no errno of its own comes as windowsErrorBase + its code. errorMessage() reads both.
namespace System {

// Where Windows errors without an errno counterpart start (never used on Linux).
inline constexpr int windowsErrorBase = 0x10000;

// File names are bytes on Linux: a path is kept as a QString whose bytes that are not UTF-8 stand
// as the code points U+DC80..U+DCFF (one for each such byte), so that any name the file system
// gives comes back to it unchanged, however it is spelled. Every call below takes and gives paths
// in that form; QFile and its kin would turn such bytes into U+FFFD and miss the file. On Windows
// names are UTF-16 and the QString is the name itself; its bytes, where this interface gives bytes
// (FolderEntry::name, entryPath()), are encodePath() of it, and decodePath() gives the name back.
QByteArray encodePath(const QString& path);
QString decodePath(const QByteArray& bytes);
// A name as a person may read it: each byte that is not UTF-8 shown as U+FFFD.
QString displayText(const QString& name);

// The path as a library's narrow C runtime calls (fopen, open, stat on a char*) take it; empty when
// they cannot reach it. On Linux that is the path's bytes. On Windows those calls read the bytes
// in the ANSI code page (1252 on a Western system, 936 on a Chinese one), not in UTF-8: the path
// comes absolute, with backslashes and without the "\\?\" prefix (which the runtime's stat does
// not take), in that code page when each of its characters has a byte sequence there, else in the
// short 8.3 form of an existing path, which is ASCII, when the volume keeps such names.
QByteArray narrowPath(const QString& path);

// The full path of the running executable ("/" between its parts on Windows too); empty when the
// system cannot say.
QString executablePath();
// The file of the program `name` in `folder`, as this system names programs ("name.exe" on
// Windows).
QString programFile(const QString& folder, const QString& name);

// The arguments the program was started with, its own name left out, as main() received them in
// `argc` and `argv`. On Windows they are read from the UTF-16 command line instead: the C runtime
// hands main() the ANSI code page's version, which turns an event id in Chinese into "??".
QStringList launchArguments(int argc, char* argv[]);

// Whether `path` is a folder, a regular file (links followed).
bool isFolder(const QString& path);
bool isRegularFile(const QString& path);

// Creates the folder `path` and every missing folder above it; whether it is a folder afterwards.
bool makeFolders(const QString& path);

// The name, as spelled on disk, of the entry of `folder` whose name equals `name` without regard
// to letter case; the exact spelling when there is one; empty when there is none. (Windows
// compares names without regard to case itself; the spelling given is still the one on disk.)
QByteArray findIgnoringCase(const QString& folder, const QString& name);

// Reads the whole regular file `file` into `bytes`: 0, or the system's error number (EFBIG when
// it holds more than `maxBytes`, EISDIR for anything but a regular file). Never waits: a named
// pipe is refused, not read. The file is open only while it is read, and on Windows shared with
// every other reader, writer and delete, so that a move over it still succeeds meanwhile.
int readFile(const QString& file, qint64 maxBytes, QByteArray& bytes);

// One entry directly in a folder, with its name as the file system spells it (not always UTF-8).
struct FolderEntry {
    QByteArray name;
    bool isFolder = false; // a folder, or a link to one
};

// The entries of `folder` ("." and ".." left out), in the order the file system gives them.
// Throws WallError, with the system's message, when the folder cannot be listed.
std::vector<FolderEntry> listFolder(const QString& folder);

// `folder` + "/" + an entry's name, byte for byte as the file system spells it.
QByteArray entryPath(const QString& folder, const QByteArray& name);

// Deletes the file `file` (a read-only one too, as on Linux, where a file's own mode does not
// keep it): 0, or the system's error number for the refusal. `nativePath` is a path in bytes as
// entryPath() gives it.
int removeFile(const QString& file);
int removeFile(const QByteArray& nativePath);

// Moves `from` to `to`, both in one file system, unless an entry named `to` is there already;
// whether it moved. Never replaces what stands at `to`. (On Windows an entry whose name differs
// from `to` only in letter case stands there too.)
bool moveNoReplace(const QString& from, const QString& to);

// Moves `from` onto `to`, replacing the file there in one step: 0, or the system's error number.
// On Windows a target that another program holds open without sharing its deletion is not
// replaced (EACCES or EBUSY): callers try again later. `durable` waits until the move is on the
// disk: on Linux the folder of `to` is flushed (a failed flush is reported with the move already
// done); Windows always moves through to the disk.
int moveReplacing(const QString& from, const QString& to, bool durable = false);

// Creates or truncates `file` (mode 0644; on Windows held exclusively while it is written) and
// writes all of `bytes`: 0, or the system's error number of the step that failed; what was written
// before a failed write stays in the file. `durable` waits until the bytes are on the disk.
int writeWholeFile(const QString& file, const QByteArray& bytes, bool durable = false);

// Appends all of `bytes` to the end of `file`, creating it (mode 0644) when it is missing, and
// waits until they are on the disk, the new file's name in its folder included: 0, or the system's
// error number of the step that failed. A failed write may leave the first part of `bytes` at the
// file's end; a reader of a journal so written takes a last line without its newline as torn.
// (On Windows the file is shared with readers while it is written.)
int appendDurably(const QString& file, const QByteArray& bytes);

// Creates `file`, which must not be there yet (EEXIST when it is), with the permission bits `mode`
// before its first byte is written, writes all of `bytes` and waits until they and the file's name
// are on the disk: 0, or the system's error number of the step that failed. On Linux the bits are
// `mode` exactly, whatever the umask. Windows has no such bits: a mode that gives group and others
// nothing (0600, 0400) gives the file an access list of its own, not inherited from its folder,
// that lets in the user who runs the program and nobody else (as ownerOnlyCommand's icacls does);
// any other mode leaves the inherited one. regularFileMode reads either back as 0600 or 0644.
int createFileDurably(const QString& file, const QByteArray& bytes, int mode);

// Puts `bytes` in place of `file` so that a crash leaves either the old file or the whole new one:
// written durably to `file` + ".part" beside it, then moved over it, the move itself on the disk.
// 0, or the system's error number of the step that failed; on a failure the part file is removed
// and `file` is untouched, but for a failed flush after the move, which leaves the new file there.
int replaceFileDurably(const QString& file, const QByteArray& bytes);
// The same, the new file made with the permission bits `mode` (as createFileDurably makes them)
// whatever the old one had: a secret is never in a file that others may open, not for a moment.
// A part file that a crash left is removed first, so that nobody holds it open.
int replaceFileDurably(const QString& file, const QByteArray& bytes, int mode);

// The permission bits of the regular file `file` (for example 0600); -1 when it is missing or not
// a regular file. Windows has no such bits: there the mode says what the file's access list gives
// the users of the computer at large (Everyone, Users, Authenticated Users, Guests): 0644 when one
// of them may read the file's data, 0600 when none may (see modeOfAccessList).
int regularFileMode(const QString& file);

#ifdef _WIN32
// The mode regularFileMode gives a file whose DACL is `acl` (an ACL, as GetSecurityInfo gives it;
// null for a null DACL, which lets everyone in): 0644 when an allowing entry grants Everyone,
// Users, Authenticated Users or Guests the reading of the data (FILE_READ_DATA, GENERIC_READ,
// GENERIC_ALL) before any denying entry takes it from them, else 0600. Entries that only pass on
// to the files of a folder do not count.
int modeOfAccessList(const void* acl);
#endif

// The command that makes `file` readable by its owner alone, for advice to the technician:
// "chmod 600 <file>" on Linux; on Windows an icacls command that drops the inherited entries and
// gives the user who runs it full control.
QString ownerOnlyCommand(const QString& file);

// The refusals of a file delete that mean the file is gone, access to it is denied, or it is in
// use. Start-up and the intake tick stop at such a file (the wall's file rules were made for a
// file system that reports exactly these); anything else the file system says is passed over.
bool isGoneDeniedOrInUse(int error);

// What the system's error number for a failed connection attempt says, as a client library puts
// it in its message ("... (111)"): errno on Linux, Winsock's code on Windows (10061 for a refused
// connection). Refused, no route to the host or its network, or neither.
enum class ConnectError { Refused, Unreachable, Other };
ConnectError connectErrorOf(int error) noexcept;

// Whether a write failed for want of room: the disk, or the user's quota on it, is full.
bool isOutOfSpace(int error);

// Whether the refusal was for a path or name too long for the file system.
bool isNameTooLong(int error);

// The system's own words for an error number.
QString errorMessage(int error);

// `count` bytes from the kernel's random source (getrandom; BCryptGenRandom on Windows), fit for
// secrets such as a sign-in token; empty when the system gives none. Waits only while the kernel
// seeds its source at boot.
QByteArray randomBytes(qsizetype count);

// Takes the variable `name` out of this program's environment, so that no program it starts
// inherits it, and overwrites its text where the kernel shows the environment the program started
// with (/proc/<pid>/environ, readable by its user and root), which removing it alone leaves as it
// was. On Windows it goes from the process's environment block and from the C runtime's copies,
// their text overwritten before they are freed. For a secret such as a password, once read. Call
// it while the program has one thread: the environment is shared by all, unlocked.
void eraseEnvironmentVariable(const char* name);

// The two streams a program writes to besides its files.
enum class StandardStream { Output, Error };

// Sends whatever is written to `stream` from now on to /dev/null (NUL on Windows, where the
// standard handle goes there too), at the descriptor, so that it takes in what libraries write
// there themselves, past any message handler (fontconfig's debug output, GLib's messages, libpng's
// errors); whether it did. A stream that cannot be pointed
// there is left as it was: closing it would let the next file opened take its number and
// receive the writes.
bool discardStandardStream(StandardStream stream);

// Writes `text` to `stream` and flushes it: UTF-8, or on a Windows console its UTF-16 characters
// (WriteConsoleW), which the console shows whatever its code page; whether all of it went out.
bool writeText(StandardStream stream, const QString& text);

// Keeps the toolkit from starting a desktop session bus of its own. Without a session bus named in
// the environment, the first window shown asks for one for its accessibility bridge, and the
// message bus library then forks a helper (dbus-launch) out of a process whose other threads are
// already running; a child that stops on a lock one of them held keeps the window's show waiting
// for ever, before the first frame. A wall has no use for a bus the desktop did not give it: on
// Linux, when none is named, an address that refuses at once is named instead. A bus the session
// names is kept. Nothing on Windows, which has no such bus.
void refuseSessionBusAutolaunch();

// The Qt platform of a program that paints pictures but shows no window (signwall-join's avatars,
// the tests): "offscreen" on Linux; on Windows, whose Qt is built without it, "minimal" with the
// system's own fonts, so that names paint in the fonts the wall's cards use.
const char* headlessGuiPlatform();

// Why a window could open on no display here, read from the environment before the toolkit
// starts (its platform ends the program when it finds none): on Linux, when neither DISPLAY nor
// WAYLAND_DISPLAY names one, as in a session over ssh. Empty when one is named, and on Windows,
// whose programs always have a desktop.
QString missingDisplay();

// Whether the terminal shows characters beyond ASCII, such as ✓ and ✗: the locale's character set
// is UTF-8 (on Windows, the console's output code page is).
bool terminalTakesUnicode();

// What pollOnce() waits on: a file descriptor on Linux, a socket (SOCKET) on Windows, where only
// sockets can be polled. The type is the system's own, so that it goes into a pollfd, a
// curl_waitfd and a MariaDB socket alike.
#ifdef _WIN32
using Descriptor = quintptr;
inline constexpr Descriptor noDescriptor = ~Descriptor(0); // INVALID_SOCKET
#else
using Descriptor = int;
inline constexpr Descriptor noDescriptor = -1;
#endif

// A descriptor that a wait can poll, turned readable for good by signalWake(); noDescriptor when
// the system gives none. (An eventfd on Linux; on Windows a loopback UDP socket connected to
// itself, to which signalWake() sends a datagram that is never read.)
Descriptor openWakeDescriptor();
void signalWake(Descriptor descriptor) noexcept;
// Closes a descriptor of this interface, a socket included (closesocket on Windows).
void closeDescriptor(Descriptor descriptor) noexcept;
// Ends both directions of a connected socket without closing it: whoever owns the socket sees the
// peer gone at its next read and closes it as usual, so another thread may cut a connection short
// without racing the owner's close.
void shutdownSocket(qintptr socket) noexcept;
// Whether `socket` is a socket connected to a peer (the peer has an address).
bool hasPeer(Descriptor socket) noexcept;

// Makes the calling thread yield to the others when the processor is busy (a background decode
// must not take the display thread's time).
void lowerThisThreadsPriority() noexcept;

// One poll of `count` descriptors for up to `timeoutMs`: the number ready, 0 on time-out or when a
// signal cut the wait short, -1 on an error. (WSAPoll on Windows, where POLLPRI, which it refuses,
// is not asked for.) base/SystemPoll.h gives pollfd and the POLL* flags on both systems.
int pollOnce(pollfd* descriptors, unsigned count, int timeoutMs);

// What tells one version of a file from another at the same path: a file moved into place has
// another inode, one rewritten in place another size or modification time. (On Windows the
// volume's serial number, the file's index and its last write time, in 100 ns steps since 1601.)
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (links followed); all zero with size -1 when there is none.
FileIdentity fileIdentity(const QString& path);

// One network adapter of this computer, as the organiser's console lists them to choose the
// address that phones on the venue's network open the sign-in page at.
struct NetworkAdapter {
    // What carries it: WiFi, Ethernet (a cable, and a phone's hotspot over USB, which presents
    // itself as one), or Other (loopback, tunnels, mobile broadband, point-to-point links).
    enum class Kind { WiFi, Ethernet, Other };

    // The system's own name: "wlan0" on Linux, the adapter's GUID ("{4D36E972-...}") on Windows.
    QString name;
    // The name a person knows it by: on Windows the one Settings shows ("Wi-Fi", "Ethernet 2");
    // on Linux, which has no other, the system's name.
    QString displayName;
    Kind kind = Kind::Other;
    // Connected and passing traffic: on Linux both up and running (a Wi-Fi adapter that is on but
    // joined to no network is not); on Windows its operational status is up.
    bool up = false;
    // No hardware of its own: the loopback, containers' and virtual machines' bridges and host
    // adapters, VPN tunnels. On Linux a device of /sys/devices/virtual/net, unless it is stacked on
    // a physical one (a bridge, a bond or a VLAN over the laptop's Ethernet carries that network
    // and counts as that adapter); on Windows an adapter whose interface says it is no hardware, a
    // loopback or tunnel type, or one of the known software adapters by its description or name
    // (Hyper-V's vEthernet, VirtualBox, VMware, TAP, Wintun, WireGuard, Wi-Fi Direct).
    bool isVirtual = false;
    bool isLoopback = false;
    // Its unicast addresses: IPv4 first, then IPv6, each family in the order the system lists
    // them (the primary IPv4 address first on Linux). IPv6 ones come without their scope.
    std::vector<IpAddress> addresses;
};

// This computer's network adapters, with and without addresses, up or not, in the order the
// system lists them; empty when it lists none. Reads what the system knows and sends nothing on
// any network (getifaddrs and /sys/class/net on Linux, GetAdaptersAddresses on Windows).
std::vector<NetworkAdapter> networkAdapters();

} // namespace System
} // namespace signwall
