#include "support/FileMode.h"

#include <QFile>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>

#include <vector>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace signwall::test {

#ifdef _WIN32

bool setFileMode(const QString& file, int mode)
{
    // The current user, from the process's token.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size);
    const bool gotUser = GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    if (!gotUser)
        return false;
    PSID owner = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

    BYTE everyoneSid[SECURITY_MAX_SID_SIZE];
    DWORD everyoneSize = sizeof everyoneSid;
    if (!CreateWellKnownSid(WinWorldSid, nullptr, everyoneSid, &everyoneSize))
        return false;

    std::vector<EXPLICIT_ACCESSW> entries;
    DWORD ownerRights = 0;
    if (mode & 0400)
        ownerRights |= GENERIC_READ;
    if (mode & 0200)
        ownerRights |= GENERIC_WRITE | DELETE;
    if (ownerRights) {
        EXPLICIT_ACCESSW e{};
        e.grfAccessPermissions = ownerRights;
        e.grfAccessMode = SET_ACCESS;
        e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        e.Trustee.TrusteeType = TRUSTEE_IS_USER;
        e.Trustee.ptstrName = static_cast<LPWSTR>(owner);
        entries.push_back(e);
    }
    if (mode & 0044) {
        EXPLICIT_ACCESSW e{};
        e.grfAccessPermissions = GENERIC_READ;
        e.grfAccessMode = SET_ACCESS;
        e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        e.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        e.Trustee.ptstrName = static_cast<LPWSTR>(static_cast<PSID>(everyoneSid));
        entries.push_back(e);
    }
    PACL acl = nullptr;
    if (SetEntriesInAclW(ULONG(entries.size()), entries.data(), nullptr, &acl) != ERROR_SUCCESS)
        return false;
    std::wstring path = QString(file).replace(QLatin1Char('/'), QLatin1Char('\\')).toStdWString();
    const DWORD done =
        SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    return done == ERROR_SUCCESS;
}

bool permissionsStopNothing()
{
    return false;
}

#else

bool setFileMode(const QString& file, int mode)
{
    return ::chmod(QFile::encodeName(file).constData(), mode_t(mode)) == 0;
}

bool permissionsStopNothing()
{
    return ::geteuid() == 0;
}

#endif

} // namespace signwall::test
