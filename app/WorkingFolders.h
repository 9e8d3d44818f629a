#pragma once

#include <QString>

namespace signwall {

// The folder that holds the running executable, ending in "/". Taken from the executable's own
// path, never from the current directory: a launcher may start the wall from anywhere.
QString programFolder();

// The display name made safe as one file-name component: control characters and
// " * / : < > ? \ | become "_"; everything else, letter case included, stays.
QString MakePictureName(const QString& displayName);

// Empties (or creates) the working folder `folderName` ("pic" or "qdtmp") of `programFolder`.
// Every file directly in it goes, hidden ones too; sub-folders and their content stay. Throws
// WallError with the file system's message when a file cannot be deleted, and with
// "不能创建文件夹" + program folder + folder name when the folder cannot be created.
void PrepareWorkingFolder(const QString& programFolder, const QString& folderName);

} // namespace signwall
