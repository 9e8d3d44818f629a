#pragma once

#include <cerrno>

namespace signwall {

// The refusals of a file delete that mean the file is gone, access to it is denied, or it is in
// use. Start-up and the intake tick stop at such a file (the wall's file rules were made for a
// file system that reports exactly these); anything else the file system says is passed over.
inline bool isGoneDeniedOrInUse(int error)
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

} // namespace signwall
