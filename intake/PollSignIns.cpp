#include "intake/PollSignIns.h"

#include "base/WorkingFolders.h"
#include "intake/AvatarFetcher.h"
#include "intake/SignInSource.h"
#include "intake/StagedFileWriter.h"
#include "intake/StopSignal.h"

namespace signwall {

void PollSignIns(const PollerConfig& config, const StopSignal& stop, SignInSource& source,
                 AvatarFetcher& fetcher)
{
    const StagedFileWriter writer(WorkingFolders::stagingFolder(config.programFolder));
    const auto ending = [&] {
        return stop.requested() || (config.applicationEnding && config.applicationEnding->load());
    };
    // One buffer for the poller's life, emptied (and its memory given back) before every row.
    QByteArray download;

    for (;;) {
        if (config.pictureListExists && !config.pictureListExists->load())
            return;
        try {
            // The whole result is read before the first download, so a sign-in that arrives
            // during the pass waits for the next one.
            const std::vector<SignInRow> rows = source.readSignIns(config.eventId);
            for (const SignInRow& row : rows) {
                download = QByteArray();
                try {
                    fetcher.fetch(row.pic, download);
                    // A download cut short by Quit is no avatar.
                    if (stop.requested())
                        return;
                    writer.write(MakePictureName(row.name), download);
                } catch (...) {
                    // A row that fails is skipped; the next pass tries it again.
                }
                if (stop.sleepFor(config.rowPause) || ending())
                    return;
            }
        } catch (...) {
            // The read failed (no server, refused login, time-out, lost connection): the pass
            // ends here and the next one tries again.
        }
        download = QByteArray();
        if (stop.sleepFor(config.passPause) || ending())
            return;
    }
}

} // namespace signwall
