#include "intake/StagedFileWriter.h"

#include "base/System.h"
#include "base/WorkingFolders.h"

namespace signwall {

StagedFileWriter::StagedFileWriter(const QString& stagingFolder)
    : folder_(stagingFolder), partPath_(stagingFolder + QLatin1String(partFileName))
{
}

StagedFileWriter::Staged StagedFileWriter::write(const QString& pictureName,
                                                 const QByteArray& bytes) const
{
    const QString finalPath = folder_ + WorkingFolders::pictureFileName(pictureName);
    const int error = System::writeWholeFile(partPath_, bytes);
    // A rename needs no room, so what fitted of a full disk's write can still be staged.
    if ((error == 0 || System::isOutOfSpace(error))
        && System::moveReplacing(partPath_, finalPath) == 0)
        return error == 0 ? Staged::Whole : Staged::Partly;
    System::removeFile(partPath_);
    return Staged::Nothing;
}

} // namespace signwall
