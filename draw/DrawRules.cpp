/*
 * Runs each draw as a chain of journal records: a step checks the status, fills a record, appends
 * it to the file and only then applies it to the state in memory, from which places and prizes are
 * counted. Loading replays the file into that state; a problem found there empties the state and
 * closes every step but starting over. The seed is held only in memory between a start and its
 * stop, so a draw found open at loading can only be cancelled.
 */
#include "draw/DrawRules.h"

#include "draw/DrawPool.h"
#include "draw/DrawStream.h"

#include <algorithm>

namespace signwall {

DrawRules::DrawRules(Setup setup) : setup_(std::move(setup))
{
    load();
}

void DrawRules::load()
{
    state_ = {};
    seed_.clear();
    // With settings that offer no draw the journal is neither read nor changed: no torn line is
    // cut and no open draw is cancelled.
    journalProblem_ = setup_.settings.offered() ? readJournal() : QString();
    // What a journal that does not add up says is not shown as the draw's state.
    if (!journalProblem_.isEmpty())
        state_ = {};
}

// Reads, mends and replays the journal, and returns the first problem or an empty string. It may
// leave state_ filled when it fails; load() empties it then.
QString DrawRules::readJournal()
{
    const QString& file = setup_.journalFile;
    const JournalReading reading = DrawJournal::read(file);
    if (!reading.error.isEmpty())
        return reading.error;
    // Checked before the torn tail is cut, so a journal with a broken line is reported and left as
    // it stands.
    if (!reading.badLines.empty()) {
        const JournalReading::BadLine& bad = reading.badLines.front();
        return QStringLiteral("The draw journal \"%1\" has a broken line %2 (%3)")
            .arg(System::displayText(file))
            .arg(bad.line)
            .arg(bad.why);
    }
    // The cut must come before the cancel below is appended, or that record would run on from the
    // torn line.
    if (reading.tornTail)
        if (QString error = DrawJournal::cutTornTail(file, setup_.clock()); !error.isEmpty())
            return error;
    state_ = DrawState::replay(reading.records);
    if (!state_.problems.isEmpty())
        return QStringLiteral("The draw journal \"%1\" does not add up: %2")
            .arg(System::displayText(file), state_.problems.front());
    if (QString error = checkAgainstSettings(); !error.isEmpty())
        return error;
    if (!state_.openDraw)
        return {};
    // load() has cleared the seed, so this draw can give no result. write() also applies the
    // cancel to state_, which takes the status out of Drawing; the draw's places stay open, as it
    // has no winners.
    JournalRecord cancel;
    cancel.kind = JournalRecord::Kind::Cancel;
    cancel.draw = state_.openDraw->draw;
    return write(cancel);
}

// Each past win must still find a prize of its number and name. With a win of prize 2, "B", in the
// journal, renaming Prize2 or taking it out is a problem, but changing its number of winners is
// not.
QString DrawRules::checkAgainstSettings() const
{
    const auto differs = [&](int number, const QString& name) {
        const DrawPrize* prize = setup_.settings.prize(number);
        return !prize || prize->name != name;
    };
    for (const DrawWin& win : state_.wins)
        if (differs(win.prizeNumber, win.prize))
            return QStringLiteral("The draw journal's draw %1 was for prize %2, \"%3\", which the "
                                  "settings do not have as Prize%2: put the settings back or start "
                                  "over")
                .arg(win.draw)
                .arg(win.prizeNumber)
                .arg(win.prize);
    return {};
}

// Stamps the record, appends it and applies it, in that order: when the append fails, state_ is as
// it was and the caller may try again.
QString DrawRules::write(JournalRecord record)
{
    const QString& file = setup_.journalFile;
    // The flag is cleared only once the cut has worked, so a cut that fails is tried again at the
    // next write.
    if (tailInDoubt_) {
        if (QString error = DrawJournal::cutTornTail(file, setup_.clock()); !error.isEmpty())
            return error;
        tailInDoubt_ = false;
    }
    record.time = DrawJournal::timeText(setup_.clock());
    if (QString error = DrawJournal::append(file, record); !error.isEmpty()) {
        tailInDoubt_ = true;
        return error;
    }
    state_.apply(record);
    return {};
}

// The order of the tests matters. Invalid settings come back without prizes, so testing for prizes
// first would report them as NoDraw.
DrawRules::Status DrawRules::status() const
{
    if (!setup_.settings.error.isEmpty())
        return Status::SettingsInvalid;
    if (setup_.settings.prizes.empty())
        return Status::NoDraw;
    if (!journalProblem_.isEmpty())
        return Status::JournalBroken;
    if (state_.openDraw)
        return Status::Drawing;
    return currentPrize() ? Status::Ready : Status::AllDrawn;
}

QString DrawRules::problem() const
{
    return !setup_.settings.error.isEmpty() ? setup_.settings.error : journalProblem_;
}

const DrawPrize* DrawRules::currentPrize() const
{
    // After a journal problem state_ is empty and every place would look free, so no prize is
    // offered.
    if (!setup_.settings.offered() || !journalProblem_.isEmpty())
        return nullptr;
    // Starts from the first prize on each call, so a winner of prize 1 marked absent brings the
    // choice back from prize 2 to prize 1. The pointer is into setup_ and lives as long as the
    // rules do.
    for (const DrawPrize& prize : setup_.settings.prizes)
        if (remaining(prize.number) > 0)
            return &prize;
    return nullptr;
}

int DrawRules::remaining(int prizeNumber) const
{
    const DrawPrize* prize = setup_.settings.prize(prizeNumber);
    // The settings may now give fewer winners than the journal holds: 3 places taken of 2 gives 0,
    // not -1. An unknown number gives 0 too.
    return prize ? std::max(0, prize->winners - state_.placesTaken(prizeNumber)) : 0;
}

int DrawRules::nextDrawSize(int prizeNumber) const
{
    const DrawPrize* prize = prizeNumber == 0 ? currentPrize() : setup_.settings.prize(prizeNumber);
    // currentPrize() is asked even for a chosen prize, as it also refuses when the journal is
    // broken.
    if (!prize || !currentPrize() || remaining(prize->number) == 0)
        return 0;
    // Prize of 10, 5 per press, 7 won and one of them marked absent: 4 places remain and 1 is
    // freed, so this draw is for 1. The next is for the 3 still left.
    if (state_.freedPlaces(prize->number) > 0)
        return 1;
    return pressSize(*prize, remaining(prize->number), setup_.screenCap);
}

int DrawRules::poolSize(const QStringList& keys, const QStringList& hidden) const
{
    // winnerKeys() holds the absent winners as well, so they need no list of their own here.
    // start() builds its pool in the same way.
    return int(DrawPool::build(keys, hidden + state_.winnerKeys()).size());
}

// Whatever can refuse the draw comes before the members change, with the write last, so a refused
// start leaves the draw's state alone.
DrawRules::Started DrawRules::start(const QStringList& keys, const QStringList& hidden,
                                    int prizeNumber)
{
    Started started;
    const auto refuse = [&](Refusal refusal, QString message) {
        started.refusal = refusal;
        started.message = std::move(message);
        return started;
    };
    switch (status()) {
    case Status::Ready:
        break;
    case Status::Drawing:
        return refuse(Refusal::NotReady, QStringLiteral("A draw is under way"));
    case Status::AllDrawn:
        return refuse(Refusal::NotReady, QStringLiteral("Every prize is drawn"));
    case Status::NoDraw:
        return refuse(Refusal::NotReady, QStringLiteral("The settings name no prize"));
    case Status::SettingsInvalid:
    case Status::JournalBroken:
        return refuse(Refusal::NotReady, problem());
    }
    const int count = nextDrawSize(prizeNumber);
    // The status is Ready, so currentPrize() has a place. Zero therefore means a chosen number
    // whose prize is full or does not exist.
    if (count == 0)
        return refuse(Refusal::PrizeDrawn,
                      QStringLiteral("Every place of prize %1 is drawn").arg(prizeNumber));
    if (keys.isEmpty())
        return refuse(Refusal::NoKeys, QStringLiteral("Nobody has signed in"));
    JournalRecord record;
    record.pool = DrawPool::build(keys, hidden + state_.winnerKeys());
    if (record.pool.isEmpty())
        return refuse(Refusal::EmptyPool,
                      QStringLiteral("Everyone signed in has won, is hidden or is absent"));
    QByteArray seed = setup_.random(DrawStream::seedBytes);
    if (seed.size() != DrawStream::seedBytes)
        return refuse(Refusal::NoRandomness, QStringLiteral("The system gives no random bytes"));

    // Neither pointer is null here: without a prize the count would have been 0.
    const DrawPrize& prize =
        prizeNumber == 0 ? *currentPrize() : *setup_.settings.prize(prizeNumber);
    record.kind = JournalRecord::Kind::Start;
    record.draw = state_.nextDraw;
    record.prize = prize.name;
    record.prizeNumber = prize.number;
    record.count = count;
    // The start record carries the commitment but not the seed, which reaches the journal with the
    // result.
    record.commitment = DrawStream::commitmentOf(seed);
    if (QString error = write(record); !error.isEmpty())
        return refuse(Refusal::JournalUnwritable, std::move(error));
    seed_ = std::move(seed);
    started.draw = record.draw;
    started.prizeNumber = prize.number;
    started.prize = prize.name;
    started.asked = record.count;
    started.poolSize = int(record.pool.size());
    // A draw for 5 places from a pool of 3 gives 3 winners; the other 2 places remain for a later
    // draw.
    started.drawn = std::min(started.asked, started.poolSize);
    started.commitment = record.commitment;
    started.shownCommitment = record.commitment.left(DrawStream::shownCommitmentLength);
    return started;
}

DrawRules::Stopped DrawRules::stop()
{
    Stopped stopped;
    if (status() != Status::Drawing) {
        stopped.error = QStringLiteral("No draw is under way");
        return stopped;
    }
    // A copy, because write() applies the result and that resets openDraw, while the fields are
    // needed afterwards.
    const JournalRecord started = *state_.openDraw;
    JournalRecord result;
    result.kind = JournalRecord::Kind::Result;
    result.draw = started.draw;
    result.seed = seed_;
    // Uses the pool and count of the start record, not the keys of this moment. After a failed
    // write the seed and the open draw are still there, so the next stop() comes to the same
    // winners.
    result.winners = DrawStream::winners(seed_, started.pool, started.count);
    if (QString error = write(result); !error.isEmpty()) {
        stopped.error = std::move(error);
        return stopped;
    }
    seed_.clear();
    stopped.draw = started.draw;
    stopped.prizeNumber = started.prizeNumber;
    stopped.prize = started.prize;
    stopped.winners = result.winners;
    stopped.seed = QString::fromLatin1(result.seed.toHex());
    return stopped;
}

QString DrawRules::cancel()
{
    if (status() != Status::Drawing)
        return QStringLiteral("No draw is under way");
    JournalRecord record;
    record.kind = JournalRecord::Kind::Cancel;
    record.draw = state_.openDraw->draw;
    QString error = write(record);
    // The seed goes only when the cancel is written; until then the draw is still open and can be
    // stopped with winners.
    if (error.isEmpty())
        seed_.clear();
    return error;
}

QString DrawRules::markAbsent(const QString& key)
{
    const Status now = status();
    if (now == Status::Drawing)
        return QStringLiteral("Not while a draw is under way");
    // AllDrawn is let through because marking someone absent frees a place, which can make the
    // status Ready again.
    if (now != Status::Ready && now != Status::AllDrawn)
        return problem().isEmpty() ? QStringLiteral("There is no draw") : problem();
    const DrawWin* win = state_.winOf(key);
    if (!win)
        return QStringLiteral("\"%1\" has won nothing").arg(System::displayText(key));
    if (win->absent)
        return QStringLiteral("\"%1\" is marked absent already").arg(System::displayText(key));
    JournalRecord record;
    record.kind = JournalRecord::Kind::Absent;
    // The draw number and the key together are what apply() looks for to find this win again.
    record.draw = win->draw;
    record.key = win->key;
    record.prize = win->prize;
    record.prizeNumber = win->prizeNumber;
    return write(record);
}

QString DrawRules::startOver(QString* movedTo)
{
    if (movedTo)
        movedTo->clear();
    // Only a running draw forbids this. A broken journal does not, since starting over is a way
    // out of it.
    if (status() == Status::Drawing)
        return QStringLiteral("Not while a draw is under way");
    if (System::isRegularFile(setup_.journalFile))
        if (QString error = DrawJournal::moveAside(setup_.journalFile, setup_.clock(), movedTo);
            !error.isEmpty())
            return error;
    // The doubt was about the file just moved; the next journal begins without a tail to cut.
    tailInDoubt_ = false;
    load();
    return {};
}

} // namespace signwall
