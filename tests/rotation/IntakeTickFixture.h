#pragma once

#include "base/WorkingFolders.h"
#include "rotation/IntakeFiles.h"
#include "rotation/IntakeTick.h"
#include "rotation/PictureFolder.h"
#include "rotation/PictureList.h"
#include "support/HeldWorker.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <ostream>

// Readable failures for names and lists of names.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace signwall::test {

// The real file system, with a hand on the few things a test cannot arrange on disk: the order of
// the listing (the file system picks it), a delete refused as if the file were in use (root deletes
// anything), and a count of the decodes.
class ScriptedFiles : public IntakeFiles {
public:
    // Gets the real listing and returns the one the tick sees.
    std::function<QStringList(const QStringList&)> arrange;
    QStringList lastListing;
    // File name -> errno a delete of that staged file returns, leaving the file where it is.
    std::map<QString, int> refuseDelete;
    // Runs before each move into the picture folder; may throw, as a failing allocation would.
    std::function<void(const QString& from)> beforeMove;
    bool refuseReplace = false;

    QStringList listStaged(const QString& folder) override
    {
        QStringList names = IntakeFiles::listStaged(folder);
        if (arrange)
            names = arrange(names);
        lastListing = names;
        return names;
    }
    int remove(const QString& file) override
    {
        const auto refusal = refuseDelete.find(file.mid(file.lastIndexOf(QLatin1Char('/')) + 1));
        return refusal != refuseDelete.end() ? refusal->second : IntakeFiles::remove(file);
    }
    bool moveNoReplace(const QString& from, const QString& to) override
    {
        if (beforeMove)
            beforeMove(from);
        return IntakeFiles::moveNoReplace(from, to);
    }
    bool moveReplacing(const QString& from, const QString& to) override
    {
        return !refuseReplace && IntakeFiles::moveReplacing(from, to);
    }
};

// A program folder with an empty pic/ and qdtmp/, the window's picture list and picture folder,
// and a tick whose calls into the window are written to `log` ("disarm", "pause 100", "fade 3",
// "arm"). Its checks go to a held worker: runTick() lets the worker answer them right after the
// tick, as the wall's worker does well within the 2 s to the next one; with `holdAnswers` set
// they wait until the test runs the worker itself.
class IntakeTickFixture : public ::testing::Test {
protected:
    TempFolder program;
    PictureList list;
    PictureFolder folder{program.path() + QStringLiteral("pic/")};
    std::vector<std::string> log;
    std::function<void(int)> onFadeOut; // runs inside startFadeOut; may throw
    ScriptedFiles* files = nullptr;     // owned by `tick`
    HeldWorker worker;
    bool holdAnswers = false;
    std::unique_ptr<IntakeTick> tick;

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(program.path() + QStringLiteral("pic")));
        ASSERT_TRUE(QDir().mkpath(program.path() + QStringLiteral("qdtmp")));
        auto scripted = std::make_unique<ScriptedFiles>();
        files = scripted.get();
        IntakeTick::Window window;
        window.disarm = [this] { log.push_back("disarm"); };
        window.arm = [this] { log.push_back("arm"); };
        window.pause = [this](int ms) { log.push_back("pause " + std::to_string(ms)); };
        window.startFadeOut = [this](int tile) {
            if (onFadeOut)
                onFadeOut(tile);
            log.push_back("fade " + std::to_string(tile));
        };
        tick = std::make_unique<IntakeTick>(program.path(), list, folder, std::move(window), worker,
                                            std::move(scripted));
    }

    // One tick; `log` then holds its calls alone.
    void runTick()
    {
        log.clear();
        tick->run();
        if (!holdAnswers)
            worker.runAll();
    }

    QString stage(const QString& fileName, const QByteArray& bytes = jpegBytes())
    {
        return program.write(QStringLiteral("qdtmp/") + fileName, bytes);
    }

    // A picture taken in by an earlier tick: its file in pic/ and its name in the list.
    void takenInBefore(const QString& fileName, const QByteArray& bytes = jpegBytes())
    {
        program.write(QStringLiteral("pic/") + fileName, bytes);
        folder.add(fileName);
        list.insertAtCursor(fileName.left(fileName.lastIndexOf(QLatin1Char('.'))));
    }

    QByteArray contentOf(const QString& relativePath) const
    {
        QFile file(program.path() + relativePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The staged pictures, as the tick lists them; copies the tick is checking are not among them.
    QStringList staged() const
    {
        QStringList names = program.entries(QStringLiteral("qdtmp"));
        names.removeIf(
            [](const QString& name) { return !WorkingFolders::isPictureFileName(name); });
        return names;
    }
    // Everything in the staging folder.
    QStringList stagingFolder() const { return program.entries(QStringLiteral("qdtmp")); }
    QStringList pictures() const { return program.entries(QStringLiteral("pic")); }
};

namespace {

// A case of a table shows in test names and failures by its label. (The tables live in the test
// files' unnamed namespaces, which is where argument-dependent look-up searches.)
template <class Case>
requires requires(const Case& c)
{
    c.label;
}
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.label;
}

} // namespace

// The fixture for a table of cases: each case gets folders of its own.
template <class Case>
class IntakeTickCases : public IntakeTickFixture, public ::testing::WithParamInterface<Case> {
};

// Every way out of a tick: disarmed first, armed again last, each exactly once.
inline ::testing::AssertionResult rearmedOnce(const std::vector<std::string>& log)
{
    const auto count = [&](const char* call) { return std::count(log.begin(), log.end(), call); };
    if (log.empty() || log.front() != "disarm" || log.back() != "arm" || count("disarm") != 1
        || count("arm") != 1)
        return ::testing::AssertionFailure() << "calls: " << ::testing::PrintToString(log);
    return ::testing::AssertionSuccess();
}

} // namespace signwall::test
