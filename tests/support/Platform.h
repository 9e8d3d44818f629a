#pragma once

// What the file system under the tests can hold. A few cases build names or links that only Linux
// has; on Windows they skip with the reason given here rather than test something else.
namespace signwall::test {

#ifdef _WIN32
// Windows names are UTF-16: no name holds bytes that are not UTF-8, so there is nothing to keep.
inline constexpr bool namesAreBytes = false;
// NTFS compares names without regard to letter case: "bj.jpg" and "BJ.JPG" are one name.
inline constexpr bool namesKeepCaseApart = false;
// A symbolic link needs a privilege that an organiser's account lacks (QFile::link makes a .lnk
// shortcut there, an ordinary file).
inline constexpr bool symbolicLinks = false;
#else
inline constexpr bool namesAreBytes = true;
inline constexpr bool namesKeepCaseApart = true;
inline constexpr bool symbolicLinks = true;
#endif

inline constexpr const char* namesAreUtf16 =
    "Windows names are UTF-16: a name of bytes that are not UTF-8 cannot exist there";
inline constexpr const char* noSymbolicLinks =
    "Windows gives symbolic links to privileged accounts only; QFile::link makes a shortcut file";

// Whether the tests run under Wine rather than on Windows itself. Only for what Wine lacks.
bool underWine();
inline constexpr const char* wineColourEmojiCrash =
    "Qt's colour-font engine crashes on Wine's DirectWrite with the host's Noto Color Emoji; "
    "Windows draws Segoe UI Emoji";

} // namespace signwall::test
