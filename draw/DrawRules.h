#pragma once

#include "base/System.h"
#include "draw/DrawSettings.h"
#include "draw/DrawState.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace signwall {

// The lucky draw's rules for a screen to show: which prize comes next, how many places it has left,
// who can win, and the steps of a draw, each on the journal's disk before it counts.
//
// A draw starts on a press: the pool is frozen from the keys signed in at that moment (less the
// hidden, the winners and the absent), a seed is drawn, and the start with its commitment is on
// the disk before the commitment comes back to be shown. The next press stops it: the winners
// follow from the seed and the frozen list (DrawStream.h), the result is on the disk, and only then
// do the winners and the seed come back. Who signs in while a draw runs is in the keys of the next
// start. A step the journal cannot take (a read-only folder, a full disk) is refused with the
// system's words and changes nothing: a draw that cannot be written does not start, and winners
// that cannot be written are not shown (stop may be pressed again).
//
// The next prize is the first, in the settings' order, with a place left, unless the operator
// chooses another that has places left. A prize's places left
// are its winners less those who won it and were there; a place freed by a winner marked absent
// is drawn first, one winner in a draw of its own. Any other press draws pressSize() places, or
// the whole pool when it is smaller (Started::drawn says so).
//
// At its construction the rules read the journal: a torn last line is cut off (kept beside it), a
// draw left open by a crash is written as cancelled (its seed went with the program), and a
// journal that does not add up (a bad line in its middle, a record that does not follow, a prize
// that is not the settings' prize of its number) stops the draw until the settings are put back or
// the operator starts over, which moves the journal aside, never deleting it.
class DrawRules {
public:
    // `count` random bytes (tests give fixed seeds); empty when there are none.
    using RandomSource = std::function<QByteArray(int count)>;
    using Clock = std::function<QDateTime()>;

    struct Setup {
        DrawSettings settings;
        QString journalFile;
        int screenCap = 10; // the most winners the screen shows at once
        RandomSource random = [](int count) { return System::randomBytes(count); };
        Clock clock = &QDateTime::currentDateTime;
    };

    enum class Status {
        Ready,           // a press starts a draw
        Drawing,         // a press stops it
        AllDrawn,        // every place of every prize is taken
        NoDraw,          // the settings name no prize
        SettingsInvalid, // problem() says why
        JournalBroken,   // problem() says why
    };

    explicit DrawRules(Setup setup);

    Status status() const;
    QString problem() const;
    const DrawSettings& settings() const { return setup_.settings; }
    const DrawState& state() const { return state_; }

    // The prize the next draw is for; null when none has a place left (or there is no draw).
    const DrawPrize* currentPrize() const;
    // The places prize `prizeNumber` has left.
    int remaining(int prizeNumber) const;
    // How many places the next draw of prize `prizeNumber` is for (0: of currentPrize()); 0 when
    // it has none left.
    int nextDrawSize(int prizeNumber = 0) const;
    // How many of `keys` could win now, `hidden` left out.
    int poolSize(const QStringList& keys, const QStringList& hidden) const;

    enum class Refusal {
        None,
        NotReady,
        PrizeDrawn, // the chosen prize has no place left
        NoKeys,
        EmptyPool,
        NoRandomness,
        JournalUnwritable,
    };
    struct Started {
        Refusal refusal = Refusal::None;
        QString message; // why it did not start
        int draw = 0;
        int prizeNumber = 0;
        QString prize;
        int asked = 0; // places the draw is for
        int drawn = 0; // winners it gives: fewer than asked when the pool is smaller
        int poolSize = 0;
        QString commitment;      // 64 hex digits
        QString shownCommitment; // its first DrawStream::shownCommitmentLength
        bool ok() const { return refusal == Refusal::None; }
    };
    // A draw of prize `prizeNumber`, which the operator may choose; 0 draws currentPrize().
    Started start(const QStringList& keys, const QStringList& hidden, int prizeNumber = 0);

    struct Stopped {
        QString error;
        int draw = 0;
        int prizeNumber = 0;
        QString prize;
        QStringList winners; // in the order drawn
        QString seed;        // 64 hex digits
        bool ok() const { return error.isEmpty(); }
    };
    Stopped stop();
    // Ends the draw under way without winners. Empty, or why not.
    QString cancel();
    // Marks the winner `key` as not there to take their prize; their place is drawn anew. Empty,
    // or why not.
    QString markAbsent(const QString& key);
    // Moves the journal aside (DrawJournal::moveAside) and begins with no draw done. Empty, or why
    // not; `movedTo` is where the journal went (empty when there was none).
    QString startOver(QString* movedTo = nullptr);

private:
    void load();
    QString readJournal();
    QString checkAgainstSettings() const;
    QString write(JournalRecord record);

    Setup setup_;
    DrawState state_;
    QString journalProblem_;
    QByteArray seed_;          // of the draw under way, until it stops
    bool tailInDoubt_ = false; // a write failed: it may have left a torn line
};

} // namespace signwall
