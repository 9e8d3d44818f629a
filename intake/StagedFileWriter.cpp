#include "intake/StagedFileWriter.h"

#include "base/System.h"
#include "base/WorkingFolders.h"

namespace signwall {

StagedFileWriter::StagedFileWriter(const QString& stagingFolder)
    : folder_(stagingFolder), partPath_(stagingFolder + QLatin1String(partFileName))
{
}

bool StagedFileWriter::write(const QString& pictureName, const QByteArray& bytes) const
{
    const QString finalPath = folder_ + WorkingFolders::pictureFileName(pictureName);
    if (System::writeWholeFile(partPath_, bytes) == 0
        && System::moveReplacing(partPath_, finalPath) == 0)
        return true;
    System::removeFile(partPath_);
    return false;
}

} // namespace signwall
