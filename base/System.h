#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

struct pollfd;

namespace signwall {

// Every call the wall makes to the operating system beyond what Qt and the C++ library give, and
// every reading of its error numbers. The wall runs on Linux; a port to another system changes
// this file and its .cpp, and nothing above them.
namespace System {

// File names are bytes. A path is kept as a QString whose bytes that are not UTF-8 stand as the
// code points U+DC80..U+DCFF (one for each such byte), so that any name the file system gives
// comes back to it unchanged, however it is spelled. Every call below takes and gives paths in
// that form; QFile and its kin would turn such bytes into U+FFFD and miss the file.
QByteArray encodePath(const QString& path);
QString decodePath(const QByteArray& bytes);
// A name as a person may read it: each byte that is not UTF-8 shown as U+FFFD.
QString displayText(const QString& name);

// The full path of the running executable; empty when the system cannot say.
QString executablePath();

// Whether `path` is a folder, a regular file (links followed).
bool isFolder(const QString& path);
bool isRegularFile(const QString& path);

// Creates the folder `path` and every missing folder above it; whether it is a folder afterwards.
bool makeFolders(const QString& path);

// The name, as spelled on disk, of the entry of `folder` whose name equals `name` without regard
// to letter case; the exact spelling when there is one; empty when there is none.
QByteArray findIgnoringCase(const QString& folder, const QString& name);

// Reads the whole regular file `file` into `bytes`: 0, or the system's error number (EFBIG when
// it holds more than `maxBytes`, EISDIR for anything but a regular file). Never waits: a named
// pipe is refused, not read.
int readFile(const QString& file, qint64 maxBytes, QByteArray& bytes);

// One entry directly in a folder, with its name as the file system spells it (not always UTF-8).
struct FolderEntry {
    QByteArray name;
    bool isFolder = false; // a folder, or a link to one
};

// The entries of `folder` ("." and ".." left out), in the order the file system gives them.
// Throws WallError, with the system's message, when the folder cannot be listed.
std::vector<FolderEntry> listFolder(const QString& folder);

// `folder` + an entry's name, byte for byte as the file system spells it.
QByteArray entryPath(const QString& folder, const QByteArray& name);

// Deletes the file `file`: 0, or the system's error number for the refusal.
int removeFile(const QString& file);
int removeFile(const QByteArray& nativePath);

// Moves `from` to `to`, both in one file system, unless an entry named `to` is there already;
// whether it moved. Never replaces what stands at `to`.
bool moveNoReplace(const QString& from, const QString& to);

// Moves `from` onto `to`, replacing the file there in one step: 0, or the system's error number.
int moveReplacing(const QString& from, const QString& to);

// Creates or truncates `file` (mode 0644) and writes all of `bytes`: 0, or the system's error
// number of the step that failed; what was written before a failed write stays in the file.
// `durable` waits until the bytes are on the disk.
int writeWholeFile(const QString& file, const QByteArray& bytes, bool durable = false);

// Puts `bytes` in place of `file` so that a crash leaves either the old file or the whole new one:
// written durably to `file` + ".part" beside it, then moved over it. 0, or the system's error
// number of the step that failed; on a failure the part file is removed and `file` is untouched.
int replaceFileDurably(const QString& file, const QByteArray& bytes);

// The permission bits of the regular file `file` (for example 0600); -1 when it is missing or not
// a regular file.
int regularFileMode(const QString& file);

// The refusals of a file delete that mean the file is gone, access to it is denied, or it is in
// use. Start-up and the intake tick stop at such a file (the wall's file rules were made for a
// file system that reports exactly these); anything else the file system says is passed over.
bool isGoneDeniedOrInUse(int error);

// Whether a write failed for want of room: the disk, or the user's quota on it, is full.
bool isOutOfSpace(int error);

// Whether the refusal was for a path or name too long for the file system.
bool isNameTooLong(int error);

// The system's own words for an error number.
QString errorMessage(int error);

// `count` bytes from the kernel's random source (getrandom), fit for secrets such as a sign-in
// token; empty when the system gives none. Waits only while the kernel seeds its source at boot.
QByteArray randomBytes(qsizetype count);

// Takes the variable `name` out of this program's environment, so that no program it starts
// inherits it, and overwrites its text where the kernel shows the environment the program started
// with (/proc/<pid>/environ, readable by its user and root), which removing it alone leaves as it
// was. For a secret such as a password, once read. Call it while the program has one thread: the
// environment is shared by all, unlocked.
void eraseEnvironmentVariable(const char* name);

// The two streams a program writes to besides its files.
enum class StandardStream { Output, Error };

// Sends whatever is written to `stream` from now on to /dev/null, at the descriptor, so that it
// takes in what libraries write there themselves, past any message handler (fontconfig's debug
// output, GLib's messages, libpng's errors); whether it did. A stream that cannot be pointed
// there is left as it was: closing it would let the next file opened take its number and
// receive the writes.
bool discardStandardStream(StandardStream stream);

// A descriptor that a wait can poll, turned readable for good by signalWake(); -1 when the system
// gives none.
int openWakeDescriptor();
void signalWake(int descriptor) noexcept;
void closeDescriptor(int descriptor) noexcept;
// Ends both directions of a connected socket without closing it: whoever owns the socket sees the
// peer gone at its next read and closes it as usual, so another thread may cut a connection short
// without racing the owner's close.
void shutdownSocket(qintptr socket) noexcept;

// Makes the calling thread yield to the others when the processor is busy (a background decode
// must not take the display thread's time).
void lowerThisThreadsPriority() noexcept;

// One poll of `count` descriptors for up to `timeoutMs`: the number ready, 0 on time-out or when a
// signal cut the wait short, -1 on an error.
int pollOnce(pollfd* descriptors, unsigned count, int timeoutMs);

// What tells one version of a file from another at the same path: a file moved into place has
// another inode, one rewritten in place another size or modification time.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (links followed); all zero with size -1 when there is none.
FileIdentity fileIdentity(const QString& path);

} // namespace System
} // namespace signwall
