// The page's writes to the embedded file, committed together: writes that arrive while a commit
// is under way go in with the next one, in one transaction; one that fails is taken back alone;
// one that cannot begin in time is withdrawn and never runs.
#include "join/SqliteGroupCommit.h"
#include "intake/SqliteDatabase.h"
#include "intake/StopSignal.h"
#include "support/SignInFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace signwall {
namespace {

using namespace std::chrono_literals;
using Value = SqliteDatabase::Value;
using Clock = std::chrono::steady_clock;

// A write that holds its commit open until let go: what arrives meanwhile queues.
class HeldWrite {
public:
    SqliteGroupCommit::Write write()
    {
        return [this](SqliteDatabase& database) {
            database.query("INSERT INTO qd_detail (qdid, openid, qdrq) VALUES ('E', 'held', '0')",
                           {}, 10s);
            running_.set_value();
            letGo_.wait();
        };
    }
    void waitUntilRunning() { running_.get_future().wait(); }
    void letGo() { promise_.set_value(); }

private:
    std::promise<void> running_;
    std::promise<void> promise_;
    std::shared_future<void> letGo_ = promise_.get_future().share();
};

bool waitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 1000 && !condition(); ++i)
        std::this_thread::sleep_for(10ms);
    return condition();
}

// Writes queued behind a commit go in together, in one transaction: a connection of another
// program sees none of them while they run, and sees all of them once the phones are told. The
// one that fails (a row it had written, then a refusal) is taken back alone.
TEST(SqliteGroupCommitTest, WritesThatArriveTogetherCommitTogetherAndOneBadOneFailsAlone)
{
    test::SignInFile file;
    const auto group = SqliteGroupCommit::shared(file.path(), 10s, std::make_shared<StopSignal>());
    HeldWrite held;
    auto first = std::async(std::launch::async, [&] { group->run(held.write()); });
    held.waitUntilRunning();

    constexpr int writers = 12;
    constexpr int bad = 5;
    std::mutex mutex;
    std::set<QString> seenOutside; // the other program's count while each write ran
    std::vector<std::future<std::optional<std::string>>> results;
    for (int w = 0; w < writers; ++w)
        results.push_back(std::async(std::launch::async, [&, w]() -> std::optional<std::string> {
            const SqliteGroupCommit::Write write = [&, w](SqliteDatabase& database) {
                database.query("INSERT INTO qd_detail (qdid, openid, qdrq) VALUES ('E', ?, '1')",
                               {Value::text(QStringLiteral("w%1").arg(w))}, 10s);
                SqliteDatabase outside(file.path(), SqliteDatabase::Access::ReadOnly,
                                       std::make_shared<StopSignal>());
                const auto count = outside.query("SELECT count(*) FROM qd_detail", {}, 10s);
                {
                    const std::lock_guard lock(mutex);
                    seenOutside.insert(QString::fromUtf8(count[0][0].value_or("?")));
                }
                if (w == bad)
                    throw std::runtime_error("refused");
            };
            try {
                group->run(write);
            } catch (const std::exception& error) {
                return error.what();
            }
            return std::nullopt;
        }));
    ASSERT_TRUE(waitFor([&] { return group->waiting() == writers; }));
    held.letGo();
    first.get();
    for (int w = 0; w < writers; ++w) {
        const std::optional<std::string> error = results[size_t(w)].get();
        if (w == bad)
            EXPECT_EQ(error, std::optional<std::string>("refused"));
        else
            EXPECT_EQ(error, std::nullopt) << "write " << w;
    }
    // Every write saw the held one committed and no other write of its own commit.
    EXPECT_EQ(seenOutside, std::set<QString>{QStringLiteral("1")});
    EXPECT_EQ(file.value(QStringLiteral("SELECT count(*) FROM qd_detail WHERE openid LIKE 'w%'")),
              QString::number(writers - 1));
    EXPECT_EQ(file.value(QStringLiteral("SELECT count(*) FROM qd_detail WHERE openid = 'w5'")),
              QStringLiteral("0"));
}

// A write that cannot begin within the limit, because the commit ahead of it does not end, fails
// as busy within about the limit, and never runs: the phone is told to try again, and nothing of
// it goes in later behind its back.
TEST(SqliteGroupCommitTest, AWriteThatCannotBeginInTimeIsWithdrawn)
{
    test::SignInFile file;
    const auto group =
        SqliteGroupCommit::shared(file.path(), 300ms, std::make_shared<StopSignal>());
    HeldWrite held;
    auto first = std::async(std::launch::async, [&] { group->run(held.write()); });
    held.waitUntilRunning();

    std::atomic<bool> ran{false};
    const auto start = Clock::now();
    try {
        group->run([&](SqliteDatabase&) { ran = true; });
        ADD_FAILURE() << "the write began behind a commit that did not end";
    } catch (const SqliteError& error) {
        EXPECT_EQ(error.kind(), SqliteError::Kind::Busy) << error.what();
    }
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 5s);
    held.letGo();
    first.get();
    group->run([](SqliteDatabase&) {}); // the group goes on
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace signwall
