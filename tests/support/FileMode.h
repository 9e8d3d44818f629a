#pragma once

#include <QString>

namespace signwall::test {

// Gives `file` the permission bits `mode` (0600, 0644, 0200...) as the wall reads them back with
// System::regularFileMode. On Linux that is chmod. On Windows the file gets an access list of its
// own instead of the inherited one: its owner is allowed what the owner bits say, and Everyone is
// allowed to read when a group or other read bit is set, which is what makes a file "readable by
// others" there. Whether it was done.
bool setFileMode(const QString& file, int mode);

// Windows' password rule asks who may read the file, and setFileMode gives others only reading
// there; Linux refuses any access by others, writing too (0620, 0602).
#ifdef _WIN32
inline constexpr bool onWindows = true;
#else
inline constexpr bool onWindows = false;
#endif

// Whether this process may read, write and delete whatever the permissions say: root on Linux (as
// in CI). A Windows user is held to the access lists.
bool permissionsStopNothing();

} // namespace signwall::test
