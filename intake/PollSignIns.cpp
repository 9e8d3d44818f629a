#include "intake/PollSignIns.h"

#include "base/PictureDecoder.h"
#include "base/WorkingFolders.h"
#include "intake/AvatarFetcher.h"
#include "intake/SignInSource.h"
#include "intake/StagedFileWriter.h"
#include "intake/StopSignal.h"

#include <QSet>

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
    // With RefetchAvatars=no: the case-folded picture names that got a whole avatar in this run.
    // The intake tick keeps the first picture of a name for the run, so downloading it again
    // changes nothing on the wall; it only makes every new sign-in wait for all the rows before
    // it. A name whose avatar came broken is fetched again on every pass.
    QSet<QString> whole;

    for (;;) {
        if (config.pictureListExists && !config.pictureListExists->load())
            return;
        try {
            // The whole result is read before the first download, so a sign-in that arrives
            // during the pass waits for the next one.
            const std::vector<SignInRow> rows = source.readSignIns(config.eventId);
            if (config.roster) {
                QStringList names;
                names.reserve(qsizetype(rows.size()));
                for (const SignInRow& row : rows)
                    names.append(MakePictureName(row.name));
                config.roster->publish(std::move(names));
            }
            for (const SignInRow& row : rows) {
                download = QByteArray();
                const QString pictureName = MakePictureName(row.name);
                if (!config.settings.refetchAvatars && whole.contains(pictureName.toCaseFolded()))
                    continue; // no download, no staged file, no pause
                try {
                    const bool fetched = fetcher.fetch(row.pic, download);
                    // A download cut short by Quit is no avatar.
                    if (stop.requested())
                        return;
                    // A file that the full disk cut short is as broken as a download cut short:
                    // the name is fetched again until a whole copy is staged.
                    const bool stagedWhole =
                        writer.write(pictureName, download) == StagedFileWriter::Staged::Whole;
                    if (!config.settings.refetchAvatars && fetched && stagedWhole
                        && PictureDecoder::examineBytes(download).kind
                               == PictureDecoder::Examination::Whole)
                        whole.insert(pictureName.toCaseFolded());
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
