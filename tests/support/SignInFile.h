#pragma once

#include "intake/SignInSettings.h"
#include "intake/SqliteDatabase.h"
#include "support/PrivateMariaDb.h"
#include "support/TempFolder.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <ostream>

namespace signwall::test {

// The embedded sign-in store of a test: a SQLite file in a folder of its own, with the tables the
// sign-in page makes (SqliteSchema.h) in write-ahead-log mode, as signwall-join leaves it. The
// test writes to it on a connection of its own, as the page would.
class SignInFile {
public:
    SignInFile();

    QString path() const { return path_; }
    const TempFolder& folder() const { return folder_; }
    // Settings that name this file (File=), with quick time-outs.
    SignInSettings settings() const;

    // Runs `sql` on the test's connection; fails the test on an error.
    void exec(const QString& sql);
    // The first column of the first row of `sql`, as text.
    QString value(const QString& sql);
    // As PrivateMariaDb::addSignIn: a null `name` or `pic` is NULL, each row a second after the
    // last.
    void addSignIn(const QString& eventId, const QString& name, const QString& pic,
                   const QString& openid = QStringLiteral("o"));
    void clearSignIns();
    // Closes the test's connection (a test that replaces or damages the file does first).
    void close();

private:
    TempFolder folder_;
    QString path_;
    std::unique_ptr<SqliteDatabase> database_;
    int rowsAdded_ = 0;
};

// A sign-in file as the first release of signwall-join left it, made from that release's own
// statements: qdid declared with its collation (which only this system's programs register), no
// event key, PRAGMA user_version 0, a write-ahead log. `rows` sign-ins, a millisecond apart, their
// events taken in turn from `events`; the row with id 1 is removed again, and so is the last, so
// that the ids have a gap and AUTOINCREMENT's next id is past the largest left.
void makeFirstLayoutFile(const QString& path, int rows, const QStringList& events);

// One store of the sign-ins as a test sees it, whichever it is: the cases that hold for both run
// once for each, from one table.
class TestSignInStore {
public:
    enum class Kind { Server, File };
    virtual ~TestSignInStore() = default;
    virtual SignInSettings settings() const = 0;
    virtual void addSignIn(const QString& eventId, const QString& name, const QString& pic,
                           const QString& openid = QStringLiteral("o")) = 0;
    virtual void clearSignIns() = 0;

    static std::unique_ptr<TestSignInStore> make(Kind kind);
};

// "server" or "file", for the names of parameterised cases.
const char* nameOf(TestSignInStore::Kind kind);
inline void PrintTo(TestSignInStore::Kind kind, std::ostream* out)
{
    *out << nameOf(kind);
}

} // namespace signwall::test
