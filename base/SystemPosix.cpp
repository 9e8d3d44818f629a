// The Linux calls of the system layer (base/System.h).
#include "base/System.h"

#include "base/WallError.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <langinfo.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace signwall::System {

namespace {

QByteArray native(const QString& path)
{
    return encodePath(path);
}

bool isFolderEntry(const QByteArray& path, unsigned char type)
{
    if (type == DT_DIR)
        return true;
    if (type != DT_LNK && type != DT_UNKNOWN)
        return false;
    // A link counts as what it points to; some file systems do not fill in the entry's type.
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

[[noreturn]] void throwListingError(const QString& folder, int error)
{
    throw WallError(
        QStringLiteral("Cannot list folder \"%1\": %2").arg(folder, errorMessage(error)));
}

} // namespace

bool isFolder(const QString& path)
{
    struct stat info {};
    return ::stat(native(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(const QString& path)
{
    struct stat info {};
    return ::stat(native(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool makeFolders(const QString& path)
{
    QByteArray bytes = native(path);
    while (bytes.size() > 1 && bytes.endsWith('/'))
        bytes.chop(1);
    for (qsizetype slash = bytes.indexOf('/', 1);; slash = bytes.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? bytes : bytes.left(slash);
        if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST) {
            // A part that exists but cannot be looked into gives its own error below.
        }
        if (slash < 0)
            break;
    }
    struct stat info {};
    return ::stat(bytes.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

QByteArray findIgnoringCase(const QString& folder, const QString& name)
{
    const QByteArray exact = native(name);
    struct stat info {};
    if (::lstat(entryPath(folder, exact).constData(), &info) == 0)
        return exact;
    const QString folded = name.toCaseFolded();
    try {
        for (const FolderEntry& entry : listFolder(folder))
            if (decodePath(entry.name).toCaseFolded() == folded)
                return entry.name;
    } catch (const WallError&) {
    }
    return {};
}

int readFile(const QString& file, qint64 maxBytes, QByteArray& bytes)
{
    bytes.clear();
    // Not blocking: opening a named pipe for reading would wait for a writer, for ever. A regular
    // file reads as it always does.
    const int fd = ::open(native(file).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return EISDIR;
    if (info.st_size > maxBytes)
        return EFBIG;
    bytes.resize(qsizetype(info.st_size));
    qsizetype done = 0;
    for (;;) {
        if (done == bytes.size()) {
            // The file may have grown since it was measured; it may not pass the bound.
            if (done >= maxBytes)
                break;
            bytes.resize(std::min<qint64>(done + 65536, maxBytes + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            bytes.clear();
            return error;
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

QStringList launchArguments(int argc, char* argv[])
{
    // Qt takes the local 8-bit encoding for UTF-8 on Linux.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

QByteArray narrowPath(const QString& path)
{
    return encodePath(path);
}

QString programFile(const QString& folder, const QString& name)
{
    return QDir(folder).filePath(name);
}

QString executablePath()
{
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || size_t(length) >= sizeof buffer)
        return {};
    return decodePath(QByteArray(buffer, qsizetype(length)));
}

std::vector<FolderEntry> listFolder(const QString& folder)
{
    QByteArray path = native(folder);
    if (!path.endsWith('/'))
        path += '/';
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        throwListingError(folder, errno);
    struct Closer {
        DIR* dir;
        ~Closer() { ::closedir(dir); }
    } closer{dir};

    std::vector<FolderEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        entries.push_back({QByteArray(name), isFolderEntry(path + name, entry->d_type)});
    }
    if (errno != 0)
        throwListingError(folder, errno);
    return entries;
}

int removeFile(const QString& file)
{
    return removeFile(native(file));
}

int removeFile(const QByteArray& nativePath)
{
    return ::unlink(nativePath.constData()) == 0 ? 0 : errno;
}

bool moveNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = native(from);
    const QByteArray target = native(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE)
        == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename. Only the display thread writes the picture
    // folder, so a test followed by a plain rename cannot race with another writer there.
    struct stat info {};
    if (::lstat(target.constData(), &info) == 0 || errno != ENOENT)
        return false;
    return std::rename(source.constData(), target.constData()) == 0;
}

namespace {

// Flushes the entry of `path` in its folder to the disk: a file's bytes on the disk are worth
// nothing while its name, or its move over another, is not. 0, or the error number.
int syncFolderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder =
        slash < 0 ? QByteArray(".") : path.left(std::max<qsizetype>(slash, 1));
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return errno;
    const int error = ::fsync(folderFd) == 0 ? 0 : errno;
    ::close(folderFd);
    return error;
}

} // namespace

int moveReplacing(const QString& from, const QString& to, bool durable)
{
    const QByteArray target = native(to);
    if (std::rename(native(from).constData(), target.constData()) != 0)
        return errno;
    return durable ? syncFolderOf(target) : 0;
}

namespace {

// Writes all of `bytes` to `fd`, however the kernel splits them: 0, or the error number.
int writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno != EINTR)
            return errno;
        if (n > 0) {
            data += n;
            left -= n;
        }
    }
    return 0;
}

} // namespace

int writeWholeFile(const QString& file, const QByteArray& bytes, bool durable)
{
    const int fd = ::open(native(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    int error = writeAll(fd, bytes);
    if (error == 0 && durable && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

int createFileDurably(const QString& file, const QByteArray& bytes, int mode)
{
    // Made with no more than `mode` allows (the umask may take bits away), then given exactly
    // `mode` before anything is written.
    const int fd = ::open(native(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          mode_t(mode & 0777));
    if (fd < 0)
        return errno;
    int error = ::fchmod(fd, mode_t(mode & 0777)) == 0 ? 0 : errno;
    if (error == 0)
        error = writeAll(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0)
        error = syncFolderOf(native(file));
    return error;
}

int appendDurably(const QString& file, const QByteArray& bytes)
{
    const QByteArray path = native(file);
    bool created = false;
    int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST) // another writer made it meanwhile
            fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (fd < 0)
        return errno;
    int error = writeAll(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && created)
        error = syncFolderOf(path);
    return error;
}

int regularFileMode(const QString& file)
{
    struct stat info {};
    if (::stat(native(file).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return int(info.st_mode & 07777);
}

QString ownerOnlyCommand(const QString& file)
{
    return QStringLiteral("chmod 600 %1").arg(file);
}

ConnectError connectErrorOf(int error) noexcept
{
    if (error == ECONNREFUSED)
        return ConnectError::Refused;
    if (error == EHOSTUNREACH || error == ENETUNREACH)
        return ConnectError::Unreachable;
    return ConnectError::Other;
}

FileIdentity fileIdentity(const QString& path)
{
    struct stat info {};
    if (::stat(native(path).constData(), &info) != 0)
        return {};
    return {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

bool isGoneDeniedOrInUse(int error)
{
    switch (error) {
    case ENOENT:
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ETXTBSY:
        return true;
    default:
        return false;
    }
}

bool isOutOfSpace(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

bool isNameTooLong(int error)
{
    return error == ENAMETOOLONG;
}

QString errorMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray randomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < count) {
        const ssize_t n = ::getrandom(bytes.data() + filled, size_t(count - filled), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        filled += n;
    }
    return bytes;
}

void eraseEnvironmentVariable(const char* name)
{
    const std::size_t length = std::strlen(name);
    std::vector<char*> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=')
            entries.push_back(*entry);
    ::unsetenv(name);
    // The strings the program started with lie in the block /proc/<pid>/environ reads; unsetenv
    // only drops the pointers to them.
    for (char* entry : entries)
        std::memset(entry, 0, std::strlen(entry));
}

void refuseSessionBusAutolaunch()
{
    // An abstract socket no program binds: the connection is refused at once, nothing is forked.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:abstract=signwall-no-session-bus");
}

bool discardStandardStream(StandardStream stream)
{
    const int target = stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return false;
    int done = -1;
    do
        done = ::dup2(null, target); // the copy is not closed on exec, as a standard stream
    while (done < 0 && errno == EINTR);
    if (null != target)
        ::close(null);
    return done == target;
}

bool writeText(StandardStream stream, const QString& text)
{
    std::FILE* file = stream == StandardStream::Output ? stdout : stderr;
    const QByteArray bytes = text.toUtf8();
    const bool whole = std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), file)
                       == std::size_t(bytes.size());
    return std::fflush(file) == 0 && whole;
}

const char* headlessGuiPlatform()
{
    return "offscreen";
}

QString missingDisplay()
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return {};
    return QStringLiteral("no display is named here (neither DISPLAY nor WAYLAND_DISPLAY is set)");
}

bool terminalTakesUnicode()
{
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

Descriptor openWakeDescriptor()
{
    return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void signalWake(Descriptor descriptor) noexcept
{
    if (descriptor < 0)
        return;
    // Never read back: the descriptor stays readable for every later wait.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(descriptor, &one, sizeof one);
}

void closeDescriptor(Descriptor descriptor) noexcept
{
    if (descriptor >= 0)
        ::close(descriptor);
}

void shutdownSocket(qintptr socket) noexcept
{
    if (socket >= 0)
        ::shutdown(int(socket), SHUT_RDWR);
}

bool hasPeer(Descriptor socket) noexcept
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return socket >= 0 && ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

void lowerThisThreadsPriority() noexcept
{
    // On Linux a nice value belongs to the thread named by its id.
    ::setpriority(PRIO_PROCESS, id_t(::gettid()), 10);
}

int pollOnce(pollfd* descriptors, unsigned count, int timeoutMs)
{
    const int ready = ::poll(descriptors, nfds_t(count), timeoutMs);
    if (ready < 0 && errno == EINTR) {
        for (unsigned i = 0; i < count; ++i)
            descriptors[i].revents = 0;
        return 0;
    }
    return ready;
}

namespace {

const QString netDevices = QStringLiteral("/sys/class/net/");

// One line of a network device's attribute file in sysfs ("1" for its type); empty when there is
// none (no sysfs, as in some containers).
QByteArray deviceAttribute(const QString& device, const char* attribute)
{
    QByteArray bytes;
    // sysfs gives every attribute file the size of a page, whatever it holds.
    readFile(netDevices + device + QLatin1Char('/') + QLatin1String(attribute), 65536, bytes);
    return bytes.trimmed();
}

// The DEVTYPE of the device's uevent: "wlan", "wwan", "bridge", "vlan", ...; empty for plain
// Ethernet, which has none.
QByteArray deviceType(const QString& device)
{
    for (const QByteArray& line : deviceAttribute(device, "uevent").split('\n'))
        if (line.startsWith("DEVTYPE="))
            return line.mid(8);
    return {};
}

bool isVirtualDevice(const QString& device)
{
    return isFolder(QStringLiteral("/sys/devices/virtual/net/") + device);
}

// The physical device under `device`, through the lower devices a bridge, a bond, a VLAN or a
// macvlan is stacked on (its lower_* links); `device` itself when it is physical, empty when there
// is none below it. A laptop whose Ethernet was put in a bridge (for its virtual machines) has the
// network's address on the bridge, while docker0 and virbr0 have only virtual ports below them.
QString physicalDeviceUnder(const QString& device, int depth = 0)
{
    if (!isVirtualDevice(device))
        return device;
    if (depth == 4) // stacks are one or two deep; the kernel allows no loops, this is a bound
        return {};
    try {
        for (const FolderEntry& entry : listFolder(netDevices + device)) {
            if (!entry.name.startsWith("lower_"))
                continue;
            const QString physical = physicalDeviceUnder(decodePath(entry.name.mid(6)), depth + 1);
            if (!physical.isEmpty())
                return physical;
        }
    } catch (const WallError&) {
    }
    return {};
}

NetworkAdapter::Kind kindOf(const QString& device)
{
    const QString folder = netDevices + device;
    const QByteArray type = deviceType(device);
    // wireless/ is the old wireless extensions', phy80211 the cfg80211 drivers' link to their
    // radio.
    if (type == "wlan" || isFolder(folder + QStringLiteral("/wireless"))
        || isFolder(folder + QStringLiteral("/phy80211")))
        return NetworkAdapter::Kind::WiFi;
    // ARPHRD_ETHER: cables, and a phone's USB tethering (rndis_host, cdc_ether, ipheth); a mobile
    // broadband modem may frame as Ethernet too, but reaches no phone on the venue's network.
    if (deviceAttribute(device, "type") == "1" && type != "wwan")
        return NetworkAdapter::Kind::Ethernet;
    return NetworkAdapter::Kind::Other;
}

} // namespace

std::vector<NetworkAdapter> networkAdapters()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    struct Found {
        NetworkAdapter adapter;
        std::vector<IpAddress> v6;
    };
    std::vector<Found> found;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An IPv4 address with a label of its own comes as "eth0:1"; no device name holds a colon.
        QByteArray name(entry->ifa_name);
        if (const qsizetype colon = name.indexOf(':'); colon >= 0)
            name.truncate(colon);
        const QString device = decodePath(name);
        auto it = std::find_if(found.begin(), found.end(),
                               [&](const Found& f) { return f.adapter.name == device; });
        if (it == found.end()) {
            found.push_back({});
            it = found.end() - 1;
            it->adapter.name = device;
            it->adapter.displayName = displayText(device);
        }
        NetworkAdapter& adapter = it->adapter;
        // Running: the carrier is there (a cable, a joined Wi-Fi network), not only switched on.
        adapter.up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
        adapter.isLoopback = entry->ifa_flags & IFF_LOOPBACK;
        if (const std::optional<IpAddress> address = addressOf(entry->ifa_addr))
            (address->v6 ? it->v6 : adapter.addresses).push_back(*address);
    }
    ::freeifaddrs(list);

    std::vector<NetworkAdapter> adapters;
    for (Found& f : found) {
        NetworkAdapter& adapter = f.adapter;
        adapter.addresses.insert(adapter.addresses.end(), f.v6.begin(), f.v6.end());
        const QString physical = physicalDeviceUnder(adapter.name);
        adapter.isVirtual = adapter.isLoopback || physical.isEmpty();
        adapter.kind = kindOf(physical.isEmpty() ? adapter.name : physical);
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

} // namespace signwall::System
