// The Windows calls of the system layer (base/System.h): the wide-character Win32 API on paths
// made absolute in the "\\?\" form, and errno values mapped from GetLastError().
#include "base/System.h"

#include "base/SystemPoll.h"
#include "base/WallError.h"

#include <QDir>

#include <ws2tcpip.h>
// After winsock2.h (SystemPoll.h), which must come before windows.h.
#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <iphlpapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

namespace signwall::System {

namespace {

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The UTF-16 of a QString as it stands, unpaired surrogates included (Windows names may hold them).
std::wstring wide(QStringView text)
{
    return std::wstring(reinterpret_cast<const wchar_t*>(text.utf16()), std::size_t(text.size()));
}

// A name as Windows gives it, copied unit for unit: QString::fromWCharArray would drop a leading
// byte-order mark, which is part of the name.
QString fromWide(const wchar_t* text, qsizetype length = -1)
{
    if (length < 0)
        length = qsizetype(std::wcslen(text));
    return QString(reinterpret_cast<const QChar*>(text), length);
}

bool startsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// GetFullPathNameW of a short path whose parts are no names of ours ("\", "D:"): the current folder
// it stands for.
std::wstring fullPathOf(const wchar_t* path)
{
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(path, DWORD(full.size()), full.data(), nullptr);
        if (length == 0)
            return {};
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

std::wstring currentFolder()
{
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0)
        return {};
    std::wstring folder(size, L'\0');
    folder.resize(GetCurrentDirectoryW(size, folder.data()));
    return folder;
}

// "\\?\C:\x" and "\\?\UNC\server\share" back in their plain form, which the steps below take.
std::wstring withoutLongPrefix(std::wstring path)
{
    if (startsWith(path, L"\\\\?\\UNC\\"))
        return L"\\\\" + path.substr(8);
    if (startsWith(path, L"\\\\?\\"))
        return path.substr(4);
    return path;
}

// The path that the Win32 calls are given for a path of the wall: absolute, with backslashes, in
// the "\\?\" form. In that form Windows takes every part as a name, as it stands: CON.jpg is a file
// and not the console, "aux .jpg" and "name." keep their blank and their dot, and the path may be
// longer than 260 characters. It also resolves nothing, so "." and ".." are resolved here, and
// empty parts ("a//b") dropped.
std::wstring longPath(const QString& path)
{
    std::wstring p = wide(path);
    std::replace(p.begin(), p.end(), L'/', L'\\');
    // Already in the long or the device form: the caller says exactly what it names.
    if (startsWith(p, L"\\\\?\\") || startsWith(p, L"\\\\.\\"))
        return p;

    const auto isLetter = [](wchar_t c) {
        return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
    };
    const bool unc = startsWith(p, L"\\\\");
    const bool drive = p.size() >= 2 && isLetter(p[0]) && p[1] == L':';
    if (!unc && !(drive && p.size() >= 3 && p[2] == L'\\')) {
        // Relative: to the current folder, to the root of its drive ("\x"), or to the current
        // folder of another drive ("D:x").
        std::wstring base;
        std::wstring rest;
        if (drive) {
            const wchar_t driveOnly[] = {p[0], L':', L'\0'};
            base = fullPathOf(driveOnly);
            rest = p.substr(2);
        } else if (!p.empty() && p[0] == L'\\') {
            base = fullPathOf(L"\\");
            rest = p.substr(1);
        } else {
            base = currentFolder();
            rest = p;
        }
        p = withoutLongPrefix(base) + L'\\' + rest;
    }

    std::wstring result;
    std::size_t at = 0; // where the parts below the root start
    if (startsWith(p, L"\\\\")) {
        // \\server\share\...: the server and the share are the root.
        std::size_t end = p.find(L'\\', 2);
        if (end != std::wstring::npos)
            end = p.find(L'\\', end + 1);
        if (end == std::wstring::npos)
            end = p.size();
        result = L"\\\\?\\UNC\\" + p.substr(2, end - 2);
        at = end;
    } else {
        result = L"\\\\?\\" + p.substr(0, 2);
        at = 2;
    }
    const std::size_t rootLength = result.size();
    while (at < p.size()) {
        std::size_t end = p.find(L'\\', at);
        if (end == std::wstring::npos)
            end = p.size();
        const std::wstring_view part(p.data() + at, end - at);
        if (part == L"..") {
            const std::size_t slash = result.rfind(L'\\');
            if (result.size() > rootLength && slash != std::wstring::npos && slash >= rootLength)
                result.resize(slash);
        } else if (!part.empty() && part != L".") {
            result += L'\\';
            result += part;
        }
        at = end + 1;
    }
    if (result.size() == rootLength)
        result += L'\\'; // the root folder itself: "\\?\C:\"
    return result;
}

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
constexpr DWORD diskQuotaExceeded = 1295;

// GetLastError() codes and the errno values they are given as; the first code of each errno is the
// one whose words errorMessage() gives for it.
struct ErrorPair {
    DWORD windows;
    int posix;
};
constexpr ErrorPair errorPairs[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_NETWORK_ACCESS_DENIED, EACCES},
    {ERROR_CURRENT_DIRECTORY, EACCES},
    {ERROR_PRIVILEGE_NOT_HELD, EPERM},
    {ERROR_SHARING_VIOLATION, EBUSY},
    {ERROR_LOCK_VIOLATION, EBUSY},
    {ERROR_USER_MAPPED_FILE, EBUSY},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {diskQuotaExceeded, ENOSPC},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_NO_DATA, EPIPE},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP},
};

int errorFrom(DWORD code)
{
    for (const ErrorPair& pair : errorPairs)
        if (pair.windows == code)
            return pair.posix;
    // A failure that says no more is still a failure.
    if (code == ERROR_SUCCESS || code > DWORD(INT_MAX - windowsErrorBase))
        return EIO;
    return windowsErrorBase + int(code);
}

int lastError()
{
    return errorFrom(GetLastError());
}

// Closes a Win32 handle when it goes.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle()
    {
        if (valid())
            CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Opens `path` to read what it is, its links followed (a folder too), sharing it with every other
// use: it never stands in anyone's way.
HANDLE openToLookAt(const std::wstring& path, DWORD access = FILE_READ_ATTRIBUTES)
{
    return CreateFileW(path.c_str(), access, shareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

enum class Kind { None, Folder, File, Other };

Kind kindOf(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info))
        return Kind::None;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Kind::Folder;
    return GetFileType(handle) == FILE_TYPE_DISK ? Kind::File : Kind::Other;
}

// What `path` is, links followed.
Kind kindOf(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Kind::None;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder
               : (attributes & FILE_ATTRIBUTE_DEVICE)  ? Kind::Other
                                                       : Kind::File;
    // A link, or a junction: what it leads to.
    const Handle handle(openToLookAt(path));
    return handle.valid() ? kindOf(handle.get()) : Kind::None;
}

[[noreturn]] void throwListingError(const QString& folder, int error)
{
    throw WallError(
        QStringLiteral("Cannot list folder \"%1\": %2").arg(folder, errorMessage(error)));
}

bool containsWildcard(const QString& name)
{
    for (const QChar c : name)
        if (c == u'*' || c == u'?' || c == u'<' || c == u'>' || c == u'"')
            return true;
    return false;
}

// The TOKEN_USER of the user who runs this program, in `buffer`; null when Windows cannot say.
PSID currentUser(std::string& buffer)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    const Handle closer(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.assign(size, '\0');
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return nullptr;
    return reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
}

// The account that runs this program, as icacls takes it ("COMPUTER\name"); empty when Windows
// cannot say.
QString currentAccount()
{
    std::string buffer;
    const PSID sid = currentUser(buffer);
    if (!sid)
        return {};
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use{};
    if (!LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use))
        return {};
    const QString account = fromWide(name, nameLength);
    return domainLength > 0 ? fromWide(domain, domainLength) + QLatin1Char('\\') + account
                            : account;
}

} // namespace

QStringList launchArguments(int argc, char* argv[])
{
    QStringList arguments;
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!list) {
        for (int i = 1; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        return arguments;
    }
    for (int i = 1; i < count; ++i)
        arguments << fromWide(list[i]);
    LocalFree(list);
    return arguments;
}

bool isFolder(const QString& path)
{
    return kindOf(longPath(path)) == Kind::Folder;
}

bool isRegularFile(const QString& path)
{
    return kindOf(longPath(path)) == Kind::File;
}

bool makeFolders(const QString& path)
{
    const std::wstring full = longPath(path);
    // Past the root: "\\?\C:\" or "\\?\UNC\server\share\".
    std::size_t start = 4;
    if (startsWith(full, L"\\\\?\\UNC\\")) {
        start = full.find(L'\\', 8);
        start = start == std::wstring::npos ? full.size() : full.find(L'\\', start + 1);
    } else {
        start = full.find(L'\\', 4);
    }
    if (start != std::wstring::npos) {
        for (std::size_t slash = full.find(L'\\', start + 1);;
             slash = full.find(L'\\', slash + 1)) {
            // A part that is there already, or cannot be made, shows in the test below.
            CreateDirectoryW((slash == std::wstring::npos ? full : full.substr(0, slash)).c_str(),
                             nullptr);
            if (slash == std::wstring::npos)
                break;
        }
    }
    return kindOf(full) == Kind::Folder;
}

QByteArray findIgnoringCase(const QString& folder, const QString& name)
{
    // No Windows name holds a wildcard, and FindFirstFile would take it for one.
    if (name.isEmpty() || containsWildcard(name) || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')))
        return {};
    std::wstring pattern = longPath(folder);
    if (pattern.back() != L'\\')
        pattern += L'\\';
    pattern += wide(name);
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        // The name as it is spelled on disk; a folder that tells letter case apart only finds the
        // exact spelling. A hit on the short 8.3 name of another entry is no answer.
        const QString onDisk = fromWide(found.cFileName);
        if (onDisk.toCaseFolded() == name.toCaseFolded())
            return encodePath(onDisk);
    }
    // Not found, or found by its short name: the listing, as on Linux (a folder that tells letter
    // case apart may hold the name in another spelling).
    const QString folded = name.toCaseFolded();
    try {
        QByteArray match;
        for (const FolderEntry& entry : listFolder(folder)) {
            const QString entryName = decodePath(entry.name);
            if (entryName == name)
                return entry.name;
            if (match.isEmpty() && entryName.toCaseFolded() == folded)
                match = entry.name;
        }
        return match;
    } catch (const WallError&) {
    }
    return {};
}

int readFile(const QString& file, qint64 maxBytes, QByteArray& bytes)
{
    bytes.clear();
    // Shared with every other use, deletion included: a move over the file succeeds while it is
    // read. Backup semantics open a folder too, so that it is told apart below.
    const Handle handle(
        CreateFileW(longPath(file).c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle.valid())
        return lastError();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info))
        return lastError();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        || GetFileType(handle.get()) != FILE_TYPE_DISK)
        return EISDIR;
    const qint64 size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    if (size > maxBytes)
        return EFBIG;
    bytes.resize(qsizetype(size));
    qsizetype done = 0;
    for (;;) {
        if (done == bytes.size()) {
            // The file may have grown since it was measured; it may not pass the bound.
            if (done >= maxBytes)
                break;
            bytes.resize(std::min<qint64>(done + 65536, maxBytes + 1));
        }
        const DWORD chunk = DWORD(std::min<qsizetype>(bytes.size() - done, 1 << 30));
        DWORD n = 0;
        if (!ReadFile(handle.get(), bytes.data() + done, chunk, &n, nullptr)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF)
                break;
            bytes.clear();
            return errorFrom(code);
        }
        if (n == 0)
            break;
        done += n;
    }
    bytes.resize(done);
    if (done > maxBytes) {
        bytes.clear();
        return EFBIG;
    }
    return 0;
}

namespace {

// `text` in the ANSI code page, or empty when some character of it has no bytes of its own there
// (the runtime would open "?" in its place, or a look-alike that best fit picked).
QByteArray inAnsiCodePage(const std::wstring& text)
{
    if (text.empty())
        return {};
    const UINT page = GetACP();
    // A program whose manifest asks for UTF-8 has that as its ANSI code page: every well-formed
    // character fits, and the call refuses the other flags and the lossy flag for it.
    const bool utf8 = page == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL lossy = FALSE;
    const int size = WideCharToMultiByte(page, flags, text.data(), int(text.size()), nullptr, 0,
                                         nullptr, utf8 ? nullptr : &lossy);
    if (size <= 0 || lossy)
        return {};
    QByteArray bytes(size, '\0');
    WideCharToMultiByte(page, flags, text.data(), int(text.size()), bytes.data(), size, nullptr,
                        utf8 ? nullptr : &lossy);
    return lossy ? QByteArray() : bytes;
}

} // namespace

QByteArray narrowPath(const QString& path)
{
    const std::wstring full = longPath(path);
    if (QByteArray bytes = inAnsiCodePage(withoutLongPrefix(full)); !bytes.isEmpty())
        return bytes;
    const DWORD size = GetShortPathNameW(full.c_str(), nullptr, 0);
    if (size == 0)
        return {};
    std::wstring shortened(size, L'\0');
    const DWORD length = GetShortPathNameW(full.c_str(), shortened.data(), size);
    if (length == 0 || length >= size)
        return {};
    shortened.resize(length);
    return inAnsiCodePage(withoutLongPrefix(shortened));
}

QString programFile(const QString& folder, const QString& name)
{
    return QDir(folder).filePath(name + QStringLiteral(".exe"));
}

QString executablePath()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        // Cut short: a longer path than the buffer holds.
        if (buffer.size() >= 65536)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    QString path = fromWide(buffer.data(), qsizetype(buffer.size()));
    if (path.startsWith(QLatin1String("\\\\?\\UNC\\")))
        path = QLatin1String("\\\\") + path.mid(8);
    else if (path.startsWith(QLatin1String("\\\\?\\")))
        path = path.mid(4);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

std::vector<FolderEntry> listFolder(const QString& folder)
{
    std::wstring path = longPath(folder);
    if (path.back() != L'\\')
        path += L'\\';
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        FindFirstFileExW((path + L'*').c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
    std::vector<FolderEntry> entries;
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A drive's root folder has no "." and "..": empty, it has nothing to find.
        if (code == ERROR_FILE_NOT_FOUND && kindOf(path) == Kind::Folder)
            return entries;
        throwListingError(folder, errorFrom(code));
    }
    struct Closer {
        HANDLE search;
        ~Closer() { FindClose(search); }
    } closer{search};
    do {
        const wchar_t* name = found.cFileName;
        if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0)
            continue;
        bool folderEntry = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A link counts as what it points to.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            folderEntry = kindOf(path + name) == Kind::Folder;
        entries.push_back({encodePath(fromWide(name)), folderEntry});
    } while (FindNextFileW(search, &found));
    if (const DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES)
        throwListingError(folder, errorFrom(code));
    return entries;
}

int removeFile(const QString& file)
{
    const std::wstring path = longPath(file);
    if (DeleteFileW(path.c_str()))
        return 0;
    DWORD code = GetLastError();
    // Windows keeps a read-only file from being deleted; Linux does not, and neither does the
    // wall: the attribute goes, and comes back when the file stays all the same.
    if (code == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)
            && !(attributes & FILE_ATTRIBUTE_DIRECTORY)
            && SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY))) {
            if (DeleteFileW(path.c_str()))
                return 0;
            code = GetLastError();
            SetFileAttributesW(path.c_str(), attributes);
        }
    }
    return errorFrom(code);
}

int removeFile(const QByteArray& nativePath)
{
    return removeFile(decodePath(nativePath));
}

bool moveNoReplace(const QString& from, const QString& to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move is refused when `to` is there, in one step.
    return MoveFileExW(longPath(from).c_str(), longPath(to).c_str(), 0) != 0;
}

int moveReplacing(const QString& from, const QString& to, bool)
{
    return MoveFileExW(longPath(from).c_str(), longPath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : lastError();
}

namespace {

// Writes all of `bytes` to `handle`, in pieces WriteFile takes: 0, or the error number.
int writeAll(HANDLE handle, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        DWORD n = 0;
        if (!WriteFile(handle, data, DWORD(std::min<qsizetype>(left, 1 << 30)), &n, nullptr))
            return lastError();
        data += n;
        left -= n;
    }
    return 0;
}

} // namespace

int writeWholeFile(const QString& file, const QByteArray& bytes, bool durable)
{
    // Shared with nobody while it is written: no reader takes half a file.
    const Handle handle(CreateFileW(longPath(file).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid())
        return lastError();
    if (const int error = writeAll(handle.get(), bytes); error != 0)
        return error;
    if (durable && !FlushFileBuffers(handle.get()))
        return lastError();
    return 0;
}

int createFileDurably(const QString& file, const QByteArray& bytes, int mode)
{
    // Shared with nobody while it is written, so that nobody opens it before its access list is
    // its own.
    const DWORD access = GENERIC_WRITE | ((mode & 077) == 0 ? WRITE_DAC : 0);
    const Handle handle(CreateFileW(longPath(file).c_str(), access, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid())
        return lastError();
    if ((mode & 077) == 0) {
        // One entry, full control for the user who runs the program, and none inherited from
        // the folder: what "icacls /inheritance:r /grant:r user:F" leaves.
        std::string user;
        const PSID sid = currentUser(user);
        if (!sid)
            return lastError();
        const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
        std::vector<char> list(size);
        const auto acl = reinterpret_cast<PACL>(list.data());
        if (!InitializeAcl(acl, size, ACL_REVISION)
            || !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid))
            return lastError();
        const DWORD set =
            SetSecurityInfo(handle.get(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, acl, nullptr);
        if (set != ERROR_SUCCESS)
            return errorFrom(set);
    }
    if (const int error = writeAll(handle.get(), bytes); error != 0)
        return error;
    if (!FlushFileBuffers(handle.get()))
        return lastError();
    return 0;
}

int appendDurably(const QString& file, const QByteArray& bytes)
{
    // FILE_APPEND_DATA alone: every write goes to the end of the file, wherever another handle
    // left it. Readers may read meanwhile; NTFS keeps the new name in its own journal, so the
    // folder needs no flush of its own.
    const Handle handle(CreateFileW(longPath(file).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    if (!handle.valid())
        return lastError();
    if (const int error = writeAll(handle.get(), bytes); error != 0)
        return error;
    if (!FlushFileBuffers(handle.get()))
        return lastError();
    return 0;
}

int modeOfAccessList(const void* acl)
{
    if (!acl)
        return 0644; // a null DACL: everyone may do everything
    // The groups that stand for the users of the computer at large.
    static const WELL_KNOWN_SID_TYPE othersTypes[] = {WinWorldSid, WinBuiltinUsersSid,
                                                      WinAuthenticatedUserSid, WinBuiltinGuestsSid};
    struct Sid {
        BYTE bytes[SECURITY_MAX_SID_SIZE];
    };
    static const auto others = [] {
        std::vector<Sid> sids(std::size(othersTypes));
        for (std::size_t i = 0; i < sids.size(); ++i) {
            DWORD size = SECURITY_MAX_SID_SIZE;
            CreateWellKnownSid(othersTypes[i], nullptr, sids[i].bytes, &size);
        }
        return sids;
    }();
    PSID everyone = const_cast<BYTE*>(others[0].bytes);
    constexpr ACCESS_MASK readsData = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

    const auto list = static_cast<PACL>(const_cast<void*>(acl));
    for (const Sid& group : others) {
        PSID sid = const_cast<BYTE*>(group.bytes);
        // The first entry for the group (or for Everyone, which holds its members) that speaks of
        // reading the data decides, as Windows' own access check takes them in order.
        for (DWORD i = 0; i < list->AceCount; ++i) {
            void* ace = nullptr;
            if (!GetAce(list, i, &ace))
                break;
            const auto* header = static_cast<const ACE_HEADER*>(ace);
            if (header->AceFlags & INHERIT_ONLY_ACE)
                continue; // passed on to what a folder holds, not its own
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE
                && header->AceType != ACCESS_DENIED_ACE_TYPE)
                continue;
            // Allowed and denied entries share their layout.
            const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            PSID entrySid = const_cast<DWORD*>(&entry->SidStart);
            if (!(entry->Mask & readsData)
                || !(EqualSid(entrySid, sid) || EqualSid(entrySid, everyone)))
                continue;
            if (header->AceType == ACCESS_ALLOWED_ACE_TYPE)
                return 0644;
            break; // denied to this group
        }
    }
    return 0600;
}

int regularFileMode(const QString& file)
{
    const std::wstring path = longPath(file);
    Handle handle(openToLookAt(path, READ_CONTROL | FILE_READ_ATTRIBUTES));
    if (!handle.valid()) {
        // A file whose access list hides even itself from this user: nothing known of it but
        // that it is there.
        const Handle attributesOnly(openToLookAt(path));
        return attributesOnly.valid() && kindOf(attributesOnly.get()) == Kind::File ? 0644 : -1;
    }
    if (kindOf(handle.get()) != Kind::File)
        return -1;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // A file system without access lists (FAT) lets everyone read.
    if (GetSecurityInfo(handle.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return 0644;
    const int mode = modeOfAccessList(dacl);
    LocalFree(descriptor);
    return mode;
}

QString ownerOnlyCommand(const QString& file)
{
    QString path = displayText(file);
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // The account by its name, which Command Prompt and PowerShell both take as it stands (the
    // %USERNAME% of Command Prompt means nothing to PowerShell).
    QString account = currentAccount();
    if (account.isEmpty())
        account = QStringLiteral("%USERNAME%");
    return QStringLiteral("icacls \"%1\" /inheritance:r /grant:r \"%2:F\"").arg(path, account);
}

ConnectError connectErrorOf(int error) noexcept
{
    if (error == WSAECONNREFUSED)
        return ConnectError::Refused;
    if (error == WSAEHOSTUNREACH || error == WSAENETUNREACH)
        return ConnectError::Unreachable;
    return ConnectError::Other;
}

FileIdentity fileIdentity(const QString& path)
{
    const Handle handle(openToLookAt(longPath(path)));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info))
        return {};
    const quint64 written =
        (quint64(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    return {quint64(info.dwVolumeSerialNumber),
            (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
            qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow), qint64(written * 100)};
}

bool isGoneDeniedOrInUse(int error)
{
    switch (error) {
    case ENOENT:
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
        return true;
    default:
        return false;
    }
}

bool isOutOfSpace(int error)
{
    return error == ENOSPC;
}

bool isNameTooLong(int error)
{
    return error == ENAMETOOLONG;
}

QString errorMessage(int error)
{
    DWORD code = 0;
    if (error >= windowsErrorBase) {
        code = DWORD(error - windowsErrorBase);
    } else {
        for (const ErrorPair& pair : errorPairs)
            if (pair.posix == error) {
                code = pair.windows;
                break;
            }
    }
    // Windows' own words, in the language of its user.
    if (code != 0) {
        wchar_t* text = nullptr;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                               | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        const QString message = length > 0 ? fromWide(text, length).trimmed() : QString();
        if (text)
            LocalFree(text);
        if (!message.isEmpty())
            return message;
        if (error >= windowsErrorBase)
            return QStringLiteral("Windows error %1").arg(code);
    }
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray randomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (qsizetype filled = 0; filled < count;) {
        const ULONG chunk = ULONG(std::min<qsizetype>(count - filled, 1 << 30));
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr,
                                            reinterpret_cast<PUCHAR>(bytes.data() + filled), chunk,
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return {};
        filled += chunk;
    }
    return bytes;
}

void eraseEnvironmentVariable(const char* name)
{
    const std::size_t length = std::strlen(name);
    const std::wstring wideName(name, name + length); // the names are ASCII
    // The C runtime's copies, narrow and wide (names without regard to case, as Windows has
    // them): the value is overwritten where it lies, and the entry, still found by its name, is
    // then removed and freed.
    for (char** entry = _environ; entry && *entry; ++entry)
        if (_strnicmp(*entry, name, length) == 0 && (*entry)[length] == '=')
            std::memset(*entry + length + 1, 0, std::strlen(*entry + length + 1));
    for (wchar_t** entry = _wenviron; entry && *entry; ++entry)
        if (_wcsnicmp(*entry, wideName.c_str(), length) == 0 && (*entry)[length] == L'=')
            std::wmemset(*entry + length + 1, 0, std::wcslen(*entry + length + 1));
    _putenv((std::string(name) + '=').c_str());
    _wputenv((wideName + L'=').c_str());
    // The process's environment block, which programs started from here inherit: the value is
    // written over in place (the same length), then the variable removed.
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size > 1)
        SetEnvironmentVariableW(wideName.c_str(), std::wstring(size - 1, L'0').c_str());
    SetEnvironmentVariableW(wideName.c_str(), nullptr);
}

void refuseSessionBusAutolaunch() {}

bool discardStandardStream(StandardStream stream)
{
    const int target = stream == StandardStream::Output ? 1 : 2;
    const int null = _open("NUL", _O_WRONLY | _O_BINARY);
    if (null < 0)
        return false;
    const bool done = null == target || _dup2(null, target) == 0;
    if (null != target)
        _close(null);
    if (!done)
        return false;
    // What writes to the Win32 handle itself, and what a started program inherits, goes there too.
    // (A program without a console has no standard handles to begin with.)
    SetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE,
                 reinterpret_cast<HANDLE>(_get_osfhandle(target)));
    return true;
}

bool writeText(StandardStream stream, const QString& text)
{
    std::FILE* file = stream == StandardStream::Output ? stdout : stderr;
    const HANDLE console =
        GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD consoleMode = 0;
    if (console == nullptr || console == INVALID_HANDLE_VALUE
        || !GetConsoleMode(console, &consoleMode)) {
        // A file or a pipe: UTF-8, as on Linux.
        const QByteArray bytes = text.toUtf8();
        const bool whole = std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), file)
                           == std::size_t(bytes.size());
        return std::fflush(file) == 0 && whole;
    }
    // A console takes UTF-16 whatever its code page: UTF-8 bytes on a Chinese Windows console
    // (code page 936) would come out as other characters.
    std::fflush(file);
    const auto* data = reinterpret_cast<const wchar_t*>(text.utf16());
    qsizetype left = text.size();
    while (left > 0) {
        qsizetype chunk = std::min<qsizetype>(left, 8192);
        if (chunk < left && QChar::isHighSurrogate(char16_t(data[chunk - 1])))
            --chunk; // a character's two halves go together
        DWORD written = 0;
        if (!WriteConsoleW(console, data, DWORD(chunk), &written, nullptr) || written == 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

const char* headlessGuiPlatform()
{
    return "minimal:enable_fonts";
}

QString missingDisplay()
{
    return {};
}

bool terminalTakesUnicode()
{
    return GetConsoleOutputCP() == CP_UTF8;
}

Descriptor openWakeDescriptor()
{
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        return noDescriptor;
    // Only a socket can be polled: a loopback UDP socket connected to itself. A datagram sent to it
    // and never read keeps it readable. The port is held exclusively, so that no other program
    // binds it too and sends the wake itself.
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        return noDescriptor;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    const BOOL exclusive = TRUE;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    u_long nonBlocking = 1;
    if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                     sizeof exclusive)
            != 0
        || ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        ::closesocket(s);
        return noDescriptor;
    }
    return Descriptor(s);
}

void signalWake(Descriptor descriptor) noexcept
{
    if (descriptor == noDescriptor)
        return;
    // Never read back: the socket stays readable for every later wait.
    ::send(SOCKET(descriptor), "w", 1, 0);
}

void closeDescriptor(Descriptor descriptor) noexcept
{
    if (descriptor != noDescriptor)
        ::closesocket(SOCKET(descriptor));
}

void shutdownSocket(qintptr socket) noexcept
{
    if (socket >= 0)
        ::shutdown(SOCKET(socket), SD_BOTH);
}

bool hasPeer(Descriptor socket) noexcept
{
    sockaddr_storage peer{};
    int length = sizeof peer;
    return socket != noDescriptor
           && ::getpeername(SOCKET(socket), reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

void lowerThisThreadsPriority() noexcept
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

int pollOnce(pollfd* descriptors, unsigned count, int timeoutMs)
{
    // WSAPoll refuses the whole call when one entry asks for POLLPRI, which Windows' own
    // provider does not support; out-of-band data is no concern of the wall's.
    std::vector<WSAPOLLFD> entries(descriptors, descriptors + count);
    for (WSAPOLLFD& entry : entries) {
        entry.events = short(entry.events & ~POLLPRI);
        entry.revents = 0;
    }
    const int ready = ::WSAPoll(entries.data(), ULONG(count), timeoutMs);
    for (unsigned i = 0; i < count; ++i)
        descriptors[i].revents = ready > 0 ? entries[i].revents : short(0);
    return ready < 0 ? -1 : ready;
}

namespace {

// Whether the text names one of the software adapters that virtual machines, containers and VPNs
// install and that claim to be Ethernet: "Hyper-V Virtual Ethernet Adapter" ("vEthernet (Default
// Switch)"), "VirtualBox Host-Only Ethernet Adapter", "VMware Virtual Ethernet Adapter for
// VMnet8", "TAP-Windows Adapter V9", "Wintun Userspace Tunnel", "WireGuard Tunnel", "Microsoft
// Wi-Fi Direct Virtual Adapter" (the laptop's own hotspot), "Npcap Loopback Adapter", and the many
// VPN clients' "... Virtual Miniport Adapter" / "Virtual Ethernet Adapter".
bool namesSoftwareAdapter(const QString& text)
{
    static const char* const markers[] = {"virtual", "vethernet", "hyper-v",  "vmware", "tap-",
                                          "wintun",  "wireguard", "loopback", "tunnel"};
    for (const char* marker : markers)
        if (text.contains(QLatin1String(marker), Qt::CaseInsensitive))
            return true;
    return false;
}

bool isSoftwareAdapter(const IP_ADAPTER_ADDRESSES& adapter)
{
    switch (adapter.IfType) {
    case IF_TYPE_SOFTWARE_LOOPBACK:
    case IF_TYPE_TUNNEL:       // Teredo, ISATAP, 6to4, IP-HTTPS
    case IF_TYPE_PROP_VIRTUAL: // Wintun and WireGuard, among others
        return true;
    default:
        break;
    }
    // The interface's own word: NDIS knows whether a miniport drives hardware (a USB tethering
    // adapter does); the virtual machines' host adapters and VPN adapters do not.
    MIB_IF_ROW2 row{};
    row.InterfaceLuid = adapter.Luid;
    if (GetIfEntry2(&row) == NO_ERROR && !row.InterfaceAndOperStatusFlags.HardwareInterface)
        return true;
    // A driver may claim hardware it has not: the known ones by their words.
    return (adapter.Description && namesSoftwareAdapter(fromWide(adapter.Description)))
           || (adapter.FriendlyName && namesSoftwareAdapter(fromWide(adapter.FriendlyName)));
}

} // namespace

std::vector<NetworkAdapter> networkAdapters()
{
    constexpr ULONG flags =
        GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The list is asked for again when it grew between two calls (an adapter came meanwhile).
    ULONG size = 16384;
    std::vector<ULONGLONG> buffer; // 8-byte aligned, as IP_ADAPTER_ADDRESSES needs
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size / sizeof(ULONGLONG) + 1);
        size = ULONG(buffer.size() * sizeof(ULONGLONG));
        result =
            GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                 reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR)
        return {};

    std::vector<NetworkAdapter> adapters;
    for (const IP_ADAPTER_ADDRESSES* entry = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
         entry; entry = entry->Next) {
        NetworkAdapter adapter;
        adapter.name = QString::fromLatin1(entry->AdapterName);
        adapter.displayName = entry->FriendlyName && *entry->FriendlyName
                                  ? fromWide(entry->FriendlyName)
                                  : adapter.name;
        adapter.kind = entry->IfType == IF_TYPE_IEEE80211         ? NetworkAdapter::Kind::WiFi
                       : entry->IfType == IF_TYPE_ETHERNET_CSMACD ? NetworkAdapter::Kind::Ethernet
                                                                  : NetworkAdapter::Kind::Other;
        adapter.up = entry->OperStatus == IfOperStatusUp;
        adapter.isLoopback = entry->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        adapter.isVirtual = isSoftwareAdapter(*entry);
        std::vector<IpAddress> v6;
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = entry->FirstUnicastAddress; unicast;
             unicast = unicast->Next) {
            // An address still being checked for a duplicate, or found to be one, is not in use.
            if (unicast->DadState != IpDadStatePreferred
                && unicast->DadState != IpDadStateDeprecated)
                continue;
            if (const std::optional<IpAddress> address = addressOf(unicast->Address.lpSockaddr))
                (address->v6 ? v6 : adapter.addresses).push_back(*address);
        }
        adapter.addresses.insert(adapter.addresses.end(), v6.begin(), v6.end());
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

} // namespace signwall::System
