#pragma once

#include <QString>

namespace signwall {

// The wall's working area beside its executable, and the rules that tie the poller, the intake
// tick and the tiles together through it: the poller writes "<picture name>.jpg" into the staging
// folder `qdtmp/`, the intake tick moves it into the picture folder `pic/`, and a tile loads it
// from there by its picture name. Every one of those names is spelled here and nowhere else.
namespace WorkingFolders {

inline constexpr QLatin1String pictureFolderName{"pic"};     // `pic\`
inline constexpr QLatin1String stagingFolderName{"qdtmp"};   // `qdtmp\`: sign-in staging
inline constexpr QLatin1String backgroundFileName{"bj.jpg"}; // bj = background
inline constexpr QLatin1String pictureExtension{".jpg"};

// The longest picture name, in bytes, that leaves room for ".jpg" in a file name of 255 bytes,
// the limit of Linux's file systems. The staged files' temporary name is shorter still.
inline constexpr qsizetype maxPictureNameBytes = 255 - 4;

// The picture folder and the staging folder of `programFolder` (which ends in "/"), each ending
// in "/".
QString pictureFolder(const QString& programFolder);
QString stagingFolder(const QString& programFolder);
QString backgroundFile(const QString& programFolder);

// The background picture file of `programFolder` as it is on disk: the regular file whose name is
// "bj.jpg" in any letter case (the exact spelling first). Empty when there is none: a folder of
// that name is no background either.
QString findBackgroundFile(const QString& programFolder);

// The file name of a picture: its picture name and ".jpg".
QString pictureFileName(const QString& pictureName);

// Whether a file in the staging folder is a staged picture: its name ends in ".jpg" in any letter
// case, hidden ones included.
bool isPictureFileName(const QString& fileName);

// The picture name of a staged or picture file: its name without the part from the last "." on.
// Every such name ends in ".jpg", so a file named just ".jpg" gives the empty name.
QString pictureNameOf(const QString& fileName);

} // namespace WorkingFolders

// The folder that holds the running executable, ending in "/" (`path`). Taken from
// the executable's own path, never from the current directory: a launcher may start the wall from
// anywhere.
QString programFolder();

// The display name made safe as one file-name component: control characters and
// " * / : < > ? \ | become "_"; everything else, letter case included, stays. A name too long
// for a file name is cut between two characters and ends in "…"; two long names that share the
// cut form are one picture, as "A/B" and "A:B" are.
QString MakePictureName(const QString& displayName);

// Empties (or creates) the working folder `folderName` ("pic" or "qdtmp") of `programFolder`.
// Every file directly in it goes, hidden ones too; sub-folders and their content stay. Throws
// WallError with the file system's message when a file cannot be deleted, and with
// "不能创建文件夹" + program folder + folder name when the folder cannot be created.
void PrepareWorkingFolder(const QString& programFolder, const QString& folderName);

} // namespace signwall
