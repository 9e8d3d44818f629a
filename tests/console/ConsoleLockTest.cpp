// One console a folder: the second is told the first runs; a lock left by a console that was
// killed is taken over.
#include "console/ConsoleLock.h"

#include "support/TempFolder.h"

#include <QCoreApplication>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>

namespace signwall {
namespace {

TEST(ConsoleLockTest, TheSecondConsoleOfAFolderIsToldTheFirstRuns)
{
    const test::TempFolder folder;
    std::optional<ConsoleLock> first(std::in_place, folder.path());
    ASSERT_TRUE(first->held());
    EXPECT_EQ(first->heldBy(), QString());
    {
        const ConsoleLock second(folder.path());
        EXPECT_FALSE(second.held());
        EXPECT_TRUE(second.heldBy().contains(QStringLiteral("已经在运行")))
            << second.heldBy().toStdString();
        EXPECT_TRUE(second.heldBy().contains(QString::number(QCoreApplication::applicationPid())));
    }
    EXPECT_TRUE(first->held()) << "a second console's try took the first one's lock";
    first.reset();
    EXPECT_TRUE(ConsoleLock(folder.path()).held());

    const test::TempFolder other;
    EXPECT_TRUE(ConsoleLock(other.path()).held()) << "another folder is another evening";
}

// The lock of a console that is gone (killed, a power cut) is stale: the next console starts.
TEST(ConsoleLockTest, TheLockOfAConsoleThatIsGoneIsTakenOver)
{
    const test::TempFolder folder;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A console that takes the folder and is killed: its lock file stays behind.
        const ConsoleLock killed(folder.path());
        ::_exit(killed.held() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(folder.exists(QLatin1String(ConsoleLock::fileName)));
    const ConsoleLock next(folder.path());
    EXPECT_TRUE(next.held()) << next.heldBy().toStdString();
}

} // namespace
} // namespace signwall
