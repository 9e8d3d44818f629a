#pragma once

#include "intake/SignInRow.h"
#include "intake/SignInSettings.h"
#include "join/JoinStore.h"
#include "support/SignInFile.h"

#include <QString>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace signwall {
class JoinStoreError;
}

namespace signwall::test {

// A sign-in store as an installation of signwall-join has it, either kind: the server with the
// wall's table and user, the page's user wall_join with the README's grants and init-db run; or
// the embedded file as the page's first start leaves it. The cases that hold for both stores run
// once for each, from one table.
class TestJoinStore {
public:
    using Kind = TestSignInStore::Kind;
    virtual ~TestJoinStore() = default;

    static std::unique_ptr<TestJoinStore> make(Kind kind);

    // The page's settings: [database] for this store, [join] with `events` and `publicUrl`.
    virtual SignInSettings settings() const = 0;
    // A store of the page's (openJoinStore), with `changed` applied to the settings first.
    std::unique_ptr<JoinStore> open(const std::function<void(SignInSettings&)>& changed = {}) const;
    // The event's sign-ins as the wall's poller reads them, with the wall's own source.
    virtual std::vector<SignInRow> wallReads(const QString& eventId) = 0;
    // Runs `sql` as the store's owner; its tables named as they are, qd_detail and
    // signwall_avatar. value(): the first column of the first row, as text.
    virtual void exec(const QString& sql) = 0;
    virtual QString value(const QString& sql) = 0;
    // Makes the store unable to take a sign-in for a while: the server stopped, or the file's
    // write lock held by another program (as an editor with changes not yet saved holds it);
    // false where the test cannot (a server shared with other tests). release() ends it.
    virtual bool hold() = 0;
    virtual void release() = 0;
    int count(const QString& table)
    {
        return value(QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt();
    }

    QStringList events = {QStringLiteral("活动1"), QStringLiteral("活动2")};
    QString publicUrl = QStringLiteral("https://join.example.org/");
};

// A case on one store of each kind: the page's store (openJoinStore) over `world_`.
class JoinStoresFixture : public ::testing::TestWithParam<TestSignInStore::Kind> {
public:
    static inline const QString event = QStringLiteral("活动1");

protected:
    JoinStore& store()
    {
        if (!store_)
            store_ = world_->open();
        return *store_;
    }
    // The names of the event's sign-ins as the wall reads them, in its order.
    QStringList wallNames(const QString& eventId = event)
    {
        QStringList names;
        for (const SignInRow& row : world_->wallReads(eventId))
            names << row.name;
        return names;
    }
    int count(const char* table) { return world_->count(QLatin1String(table)); }

    std::unique_ptr<TestJoinStore> world_ = TestJoinStore::make(GetParam());
    std::unique_ptr<JoinStore> store_;
};

// Runs the cases of `suite` (a JoinStoresFixture) on the server and on the file.
#define SIGNWALL_BOTH_JOIN_STORES(suite)                                                           \
    INSTANTIATE_TEST_SUITE_P(                                                                      \
        Stores, suite,                                                                             \
        ::testing::Values(::signwall::test::TestSignInStore::Kind::Server,                         \
                          ::signwall::test::TestSignInStore::Kind::File),                          \
        [](const auto& info) { return std::string(::signwall::test::nameOf(info.param)); })

// Lets `parties` threads go on together once all have arrived. Not std::barrier: mingw's
// libstdc++ 12 waits on an atomic by reading it outside its mutex, and a wake-up that comes between
// is lost; under Wine a case hung there for good.
class StartLine {
public:
    explicit StartLine(int parties) : left_(parties) {}
    void arrive_and_wait()
    {
        std::unique_lock lock(mutex_);
        if (--left_ == 0)
            all_.notify_all();
        all_.wait(lock, [this] { return left_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_;
    int left_;
};

// The JoinStoreError `call` throws; nothing when it throws none.
std::optional<JoinStoreError> joinErrorOf(const std::function<void()>& call);

// A JPEG's first bytes and `fill`: what the store takes for an avatar.
inline QByteArray fakeJpeg(char fill = 'a')
{
    return "\xFF\xD8\xFF" + QByteArray(3000, fill);
}

} // namespace signwall::test
