#include "draw/DrawWorkbook.h"
#include "base/System.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>

// Readable failures for the texts read back.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace signwall {
namespace {

using test::TempFolder;

// The workbook is read back by openpyxl, a program of the Linux side: a Windows test cannot start
// it (under Wine the test is a Windows program, and python3 is a Linux one).
#ifdef _WIN32
constexpr bool readerRuns = false;
#else
constexpr bool readerRuns = true;
#endif
constexpr const char* noReader =
    "the workbook is read back by python3 with openpyxl, a Linux program that a Windows test "
    "cannot start";

const QStringList header = {QStringLiteral("轮次"), QStringLiteral("奖项"), QStringLiteral("姓名"),
                            QStringLiteral("时间"), QStringLiteral("状态")};

QDateTime at(int year, int month, int day, int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms));
}

QByteArray contentOf(const QString& file)
{
    QByteArray bytes;
    EXPECT_EQ(System::readFile(file, 64 << 20, bytes), 0) << file.toStdString();
    return bytes;
}

// What a zip file, and so an .xlsx workbook, starts with.
bool looksLikeAWorkbook(const QString& file)
{
    return contentOf(file).startsWith(QByteArray("PK\x03\x04", 4));
}

// The workbook as tests/draw/read_workbook.py prints it; nullopt (with the reason reported as a
// failure) when the reader did not run or failed.
std::optional<QJsonObject> readWorkbook(const QString& file)
{
    // The system's Python, which has Debian's openpyxl; a python earlier on PATH may not.
    const QString python = QStringLiteral("/usr/bin/python3");
    QProcess reader;
    reader.start(python,
                 {QStringLiteral(SIGNWALL_SOURCE_DIR "/tests/draw/read_workbook.py"), file});
    if (!reader.waitForFinished(120000) || reader.exitStatus() != QProcess::NormalExit
        || reader.exitCode() != 0) {
        ADD_FAILURE() << "read_workbook.py failed on " << file.toStdString()
                      << " (python3-openpyxl is installed by scripts/install-deps): "
                      << reader.errorString().toStdString() << "\n"
                      << reader.readAllStandardError().toStdString();
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(reader.readAllStandardOutput(), &error);
    if (!json.isObject()) {
        ADD_FAILURE() << "read_workbook.py printed no JSON: " << error.errorString().toStdString();
        return std::nullopt;
    }
    return json.object();
}

QJsonArray rowsOf(const QJsonObject& workbook)
{
    return workbook.value(QStringLiteral("rows")).toArray();
}

QJsonObject cellOf(const QJsonObject& workbook, int row, int column)
{
    return rowsOf(workbook).at(row).toArray().at(column).toObject();
}

QString typeOf(const QJsonObject& cell)
{
    return cell.value(QStringLiteral("type")).toString();
}

// The time as openpyxl gives a cell's datetime.
QString isoTime(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.000000"));
}

// One winner's row read back against what was written: the round a number, prize and name text
// (as Excel reads it), the time a date-time cell in the given format, the status in words.
void expectRow(const QJsonObject& workbook, int row, const WinnerRow& winner, const QString& status)
{
    SCOPED_TRACE("row " + std::to_string(row + 1));
    const QJsonObject round = cellOf(workbook, row, 0);
    EXPECT_EQ(typeOf(round), QStringLiteral("number"));
    EXPECT_EQ(round.value(QStringLiteral("value")).toDouble(), winner.round);
    for (const auto& [column, text] : {std::pair{1, winner.prize}, std::pair{2, winner.name}}) {
        const QJsonObject cell = cellOf(workbook, row, column);
        EXPECT_EQ(typeOf(cell), QStringLiteral("string")) << "column " << column;
        EXPECT_EQ(cell.value(QStringLiteral("text")).toString(), text) << "column " << column;
    }
    const QJsonObject time = cellOf(workbook, row, 3);
    EXPECT_EQ(typeOf(time), QStringLiteral("datetime"));
    EXPECT_EQ(time.value(QStringLiteral("value")).toString(), isoTime(winner.time));
    EXPECT_EQ(time.value(QStringLiteral("format")).toString(),
              QStringLiteral("yyyy-mm-dd hh:mm:ss"));
    const QJsonObject state = cellOf(workbook, row, 4);
    EXPECT_EQ(typeOf(state), QStringLiteral("string"));
    EXPECT_EQ(state.value(QStringLiteral("value")).toString(), status);
}

// Sets an environment variable for the length of a test and puts back what was there. On Windows
// through the wide call, so that a Chinese value survives a code page that has no Chinese.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QString& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qEnvironmentVariable(name))
    {
        set(value);
    }
    ~ScopedEnvironment()
    {
        if (had_)
            set(old_);
        else
            qunsetenv(name_);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void set(const QString& value) const
    {
#ifdef _WIN32
        _wputenv_s(QString::fromLatin1(name_).toStdWString().c_str(), value.toStdWString().c_str());
#else
        qputenv(name_, System::encodePath(value));
#endif
    }

    const char* name_;
    bool had_;
    QString old_;
};

// The C library's local time zone for the length of a test.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        zone_.emplace("TZ", QString::fromLatin1(zone));
        tzset();
    }
    ~ScopedTimeZone()
    {
        zone_.reset(); // the old zone back before the C library reads it again
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<ScopedEnvironment> zone_;
};

TEST(DrawWorkbook, HeaderThenOneTypedRowPerWinner)
{
    TempFolder folder;
    const QString file = folder.path() + "winners.xlsx";
    const QList<WinnerRow> rows = {
        {1, QStringLiteral("一等奖"), QStringLiteral("张伟"), at(2025, 1, 18, 20, 15, 7),
         WinnerRow::Won},
        {2, QStringLiteral("二等奖"), QStringLiteral("Li Lei"), at(2025, 1, 18, 20, 31, 45),
         WinnerRow::Absent},
        {12, QStringLiteral("三等奖"), QStringLiteral("王芳"), at(2025, 12, 31, 23, 59, 59),
         WinnerRow::Won},
    };
    ASSERT_EQ(writeWinnersWorkbook(file, rows), QString());
    EXPECT_TRUE(looksLikeAWorkbook(file));
    if (!readerRuns)
        GTEST_SKIP() << noReader;

    const auto workbook = readWorkbook(file);
    ASSERT_TRUE(workbook);
    EXPECT_EQ(workbook->value(QStringLiteral("sheets")).toArray(),
              QJsonArray{QStringLiteral("中奖名单")});
    // The header stays in view: the pane is frozen below its row.
    EXPECT_EQ(workbook->value(QStringLiteral("freeze")).toString(), QStringLiteral("A2"));
    ASSERT_EQ(rowsOf(*workbook).size(), 4);
    for (int column = 0; column < header.size(); ++column) {
        const QJsonObject title = cellOf(*workbook, 0, column);
        EXPECT_EQ(typeOf(title), QStringLiteral("string"));
        EXPECT_EQ(title.value(QStringLiteral("value")).toString(), header[column]);
        EXPECT_TRUE(title.value(QStringLiteral("bold")).toBool()) << column;
        EXPECT_FALSE(cellOf(*workbook, 1, column).value(QStringLiteral("bold")).toBool()) << column;
    }
    expectRow(*workbook, 1, rows[0], QStringLiteral("中奖"));
    expectRow(*workbook, 2, rows[1], QStringLiteral("未到场"));
    expectRow(*workbook, 3, rows[2], QStringLiteral("中奖"));
}

// A name is text whatever it looks like: never a formula, a number, a date, a truth value, nor,
// through Excel's "_xHHHH_" escapes, another name. The prize column takes the same texts.
TEST(DrawWorkbook, NamesStayTheTextTheyAre)
{
    const QStringList names = {
        QStringLiteral("=1+1"),
        QStringLiteral("=HYPERLINK(\"http://x\")"),
        QStringLiteral("+1"),
        QStringLiteral("-5"),
        QStringLiteral("@SUM(A1)"),
        QStringLiteral("0123"),
        QStringLiteral("1e5"),
        QStringLiteral("3.14"),
        QStringLiteral("TRUE"),
        QStringLiteral("false"),
        QStringLiteral("#N/A"),
        QStringLiteral("2025-01-18"),
        QStringLiteral("12:30"),
        QStringLiteral("'quoted"),
        QStringLiteral("_x0041_"),
        QStringLiteral("_x005F_x0041_"),
        QStringLiteral("a_x00e9_b_x0042_"),
        QStringLiteral("bell\u0007"),
        QStringLiteral("  blanks around  "),
        QStringLiteral("<b>&amp;</b>"),
        QStringLiteral("张伟"),
        QStringLiteral("欧阳娜娜"),
        QStringLiteral("🎉李雷👍"),
        QStringLiteral("👨‍👩‍👧 family"),
        QStringLiteral("Zoë Ødegård"),
        QStringLiteral("𠀀𠮷"), // beyond the Basic Multilingual Plane
        QStringLiteral("长名字").repeated(100),
        QStringLiteral("Anna-Maria ").repeated(30).trimmed(),
    };
    QList<WinnerRow> rows;
    for (int i = 0; i < names.size(); ++i)
        rows.append({i + 1, names[i], names[i], at(2025, 1, 18, 20, 0, i), WinnerRow::Won});
    TempFolder folder;
    const QString file = folder.path() + "winners.xlsx";
    ASSERT_EQ(writeWinnersWorkbook(file, rows), QString());
    if (!readerRuns)
        GTEST_SKIP() << noReader;

    const auto workbook = readWorkbook(file);
    ASSERT_TRUE(workbook);
    ASSERT_EQ(rowsOf(*workbook).size(), names.size() + 1);
    for (int i = 0; i < names.size(); ++i)
        expectRow(*workbook, i + 1, rows[i], QStringLiteral("中奖"));
}

TEST(DrawWorkbook, NoWinnersLeaveTheHeaderAlone)
{
    TempFolder folder;
    const QString file = folder.path() + "winners.xlsx";
    ASSERT_EQ(writeWinnersWorkbook(file, {}), QString());
    EXPECT_TRUE(looksLikeAWorkbook(file));
    if (!readerRuns)
        GTEST_SKIP() << noReader;

    const auto workbook = readWorkbook(file);
    ASSERT_TRUE(workbook);
    ASSERT_EQ(rowsOf(*workbook).size(), 1);
    for (int column = 0; column < header.size(); ++column)
        EXPECT_EQ(cellOf(*workbook, 0, column).value(QStringLiteral("value")).toString(),
                  header[column]);
}

// A whole evening's draw: every row comes back in order, none lost or shifted.
TEST(DrawWorkbook, FiveThousandRows)
{
    QList<WinnerRow> rows;
    const QDateTime start = at(2025, 1, 18, 19, 0, 0);
    for (int i = 0; i < 5000; ++i)
        rows.append({i / 100 + 1, QStringLiteral("奖项%1").arg(i % 7),
                     QStringLiteral("选手%1号").arg(i), start.addSecs(7 * i),
                     i % 9 == 0 ? WinnerRow::Absent : WinnerRow::Won});
    TempFolder folder;
    const QString file = folder.path() + "winners.xlsx";
    ASSERT_EQ(writeWinnersWorkbook(file, rows), QString());
    EXPECT_TRUE(looksLikeAWorkbook(file));
    if (!readerRuns)
        GTEST_SKIP() << noReader;

    const auto workbook = readWorkbook(file);
    ASSERT_TRUE(workbook);
    ASSERT_EQ(rowsOf(*workbook).size(), 5001);
    for (int i = 0; i < rows.size(); ++i) {
        expectRow(*workbook, i + 1, rows[i],
                  rows[i].status == WinnerRow::Absent ? QStringLiteral("未到场")
                                                      : QStringLiteral("中奖"));
        if (::testing::Test::HasFailure())
            break; // the first row that differs says enough
    }
}

// Chinese characters take about two digit widths each: the prize and name columns are wide enough
// for the longest of them, the time column for its format, and a name of hundreds of characters
// does not push the time and the status off the screen.
TEST(DrawWorkbook, ColumnsFitChineseNames)
{
    const QList<WinnerRow> rows = {
        {1, QStringLiteral("特等奖：智能手机"), QStringLiteral("欧阳娜娜娜"),
         at(2025, 1, 18, 20, 0, 0), WinnerRow::Won},
        {2, QStringLiteral("二等奖"), QStringLiteral("司马"), at(2025, 1, 18, 20, 1, 0),
         WinnerRow::Absent},
        {3, QStringLiteral("三等奖"), QStringLiteral("很长的名字").repeated(60),
         at(2025, 1, 18, 20, 2, 0), WinnerRow::Won},
    };
    TempFolder folder;
    const QString file = folder.path() + "winners.xlsx";
    ASSERT_EQ(writeWinnersWorkbook(file, rows), QString());
    if (!readerRuns)
        GTEST_SKIP() << noReader;

    const auto workbook = readWorkbook(file);
    ASSERT_TRUE(workbook);
    const QJsonObject widths = workbook->value(QStringLiteral("widths")).toObject();
    const auto width = [&](const char* column) { return widths.value(column).toDouble(); };
    EXPECT_GE(width("A"), 4);  // 轮次
    EXPECT_GE(width("B"), 16); // 特等奖：智能手机
    EXPECT_GE(width("C"), 10); // 欧阳娜娜娜
    EXPECT_LE(width("C"), 100);
    EXPECT_GE(width("D"), 19); // yyyy-mm-dd hh:mm:ss
    EXPECT_GE(width("E"), 6);  // 未到场
}

// The sheet shows the time of the room the draw was held in, to the second its format shows; a
// row without a time has an empty cell there.
TEST(DrawWorkbook, TimesAreLocalToTheSecond)
{
    // China Standard Time, eight hours ahead of UTC all year.
    ScopedTimeZone zone("CST-8");
    const QList<WinnerRow> rows = {
        {1, QStringLiteral("一等奖"), QStringLiteral("张伟"),
         QDateTime(QDate(2025, 1, 18), QTime(12, 15, 7, 999), QTimeZone::utc()), WinnerRow::Won},
        {2, QStringLiteral("二等奖"), QStringLiteral("王芳"), QDateTime(), WinnerRow::Won},
    };
    TempFolder folder;
    const QString file = folder.path() + "winners.xlsx";
    ASSERT_EQ(writeWinnersWorkbook(file, rows), QString());
    if (!readerRuns)
        GTEST_SKIP() << noReader;

    const auto workbook = readWorkbook(file);
    ASSERT_TRUE(workbook);
    const QJsonObject time = cellOf(*workbook, 1, 3);
    EXPECT_EQ(typeOf(time), QStringLiteral("datetime"));
    EXPECT_EQ(time.value(QStringLiteral("value")).toString(),
              QStringLiteral("2025-01-18T20:15:07.000000"));
    EXPECT_EQ(typeOf(cellOf(*workbook, 2, 3)), QStringLiteral("empty"));
    EXPECT_EQ(cellOf(*workbook, 2, 2).value(QStringLiteral("value")).toString(),
              QStringLiteral("王芳"));
}

// A new workbook takes the old one's place whole, and nothing of its making stays beside it.
TEST(DrawWorkbook, ReplacesTheOldFileWhole)
{
    TempFolder folder;
    const QString file = folder.write("winners.xlsx", "the list of last year");
    const QList<WinnerRow> rows = {{1, QStringLiteral("一等奖"), QStringLiteral("张伟"),
                                    at(2025, 1, 18, 20, 15, 7), WinnerRow::Won}};
    ASSERT_EQ(writeWinnersWorkbook(file, rows), QString());
    EXPECT_TRUE(looksLikeAWorkbook(file));
    EXPECT_EQ(folder.entries(""), QStringList{"winners.xlsx"});
    if (!readerRuns)
        GTEST_SKIP() << noReader;

    const auto workbook = readWorkbook(file);
    ASSERT_TRUE(workbook);
    ASSERT_EQ(rowsOf(*workbook).size(), 2);
    expectRow(*workbook, 1, rows[0], QStringLiteral("中奖"));
}

// The organiser's folder may be named in any script; on Windows libxlsxwriter's own file calls
// reach only names of the ANSI code page (1252 on a Western system), which has no Chinese and no
// emoji at all.
TEST(DrawWorkbook, WritesIntoFoldersNamedInAnyScript)
{
    const QList<WinnerRow> rows = {{1, QStringLiteral("一等奖"), QStringLiteral("张伟"),
                                    at(2025, 1, 18, 20, 15, 7), WinnerRow::Won}};
    for (const QString& name : {QStringLiteral("签到 墙"), QStringLiteral("抽奖🎉"),
                                QStringLiteral("Tirage été"), QStringLiteral("名单.xlsx")}) {
        SCOPED_TRACE(name.toStdString());
        TempFolder top;
        ASSERT_TRUE(System::makeFolders(top.path() + name));
        const QString file = top.path() + name + "/" + name + "-中奖.xlsx";
        ASSERT_EQ(writeWinnersWorkbook(file, rows), QString());
        EXPECT_TRUE(looksLikeAWorkbook(file));
        EXPECT_EQ(top.entries(name), QStringList{name + "-中奖.xlsx"});
        if (!readerRuns)
            continue;
        const auto workbook = readWorkbook(file);
        ASSERT_TRUE(workbook);
        ASSERT_EQ(rowsOf(*workbook).size(), 2);
        expectRow(*workbook, 1, rows[0], QStringLiteral("中奖"));
    }
    if (!readerRuns)
        GTEST_SKIP() << noReader;
}

// The system's temporary folder lies under the user's profile, whose name may be Chinese too; the
// scratch folder made there goes again once the workbook is in place.
TEST(DrawWorkbook, TemporaryFolderNamedInAnotherScript)
{
    TempFolder top;
    const QString temporary = top.path() + QStringLiteral("临时 文件");
    ASSERT_TRUE(System::makeFolders(temporary));
    const QString native = QDir::toNativeSeparators(temporary);
    ScopedEnvironment tmp("TMP", native);
    ScopedEnvironment temp("TEMP", native);
    ScopedEnvironment tmpdir("TMPDIR", native);
    ASSERT_EQ(QDir::cleanPath(QDir::tempPath()), QDir::cleanPath(temporary));

    const QString file = top.path() + "winners.xlsx";
    const QList<WinnerRow> rows = {{1, QStringLiteral("一等奖"), QStringLiteral("张伟"),
                                    at(2025, 1, 18, 20, 15, 7), WinnerRow::Won}};
    ASSERT_EQ(writeWinnersWorkbook(file, rows), QString());
    EXPECT_TRUE(looksLikeAWorkbook(file));
    EXPECT_EQ(top.entries(QStringLiteral("临时 文件")), QStringList());
}

TEST(DrawWorkbook, UnwritableFolderKeepsTheOldFile)
{
    TempFolder folder;
    const QString file = folder.write("winners.xlsx", "the list of last year");
    test::ReadOnlyFolder readOnly(folder.path());
    if (!readOnly.active())
        GTEST_SKIP() << "cannot make a read-only folder here";
    const QString error =
        writeWinnersWorkbook(file, {{1, QStringLiteral("一等奖"), QStringLiteral("张伟"),
                                     at(2025, 1, 18, 20, 15, 7), WinnerRow::Won}});
    EXPECT_TRUE(error.contains(file)) << error.toStdString();
    EXPECT_EQ(contentOf(file), "the list of last year");
    EXPECT_EQ(folder.entries(""), QStringList{"winners.xlsx"});
}

TEST(DrawWorkbook, MissingFolderIsAnErrorAndMakesNothing)
{
    TempFolder folder;
    const QString file = folder.path() + QStringLiteral("没有的文件夹/winners.xlsx");
    const QString error = writeWinnersWorkbook(file, {});
    EXPECT_TRUE(error.contains(file)) << error.toStdString();
    EXPECT_TRUE(error.contains(System::errorMessage(ENOENT))) << error.toStdString();
    EXPECT_EQ(folder.entries(""), QStringList());
}

// A name longer than a cell holds (32,767 characters) stops the whole workbook, the old file kept:
// a list with a cut name would pass for a whole one.
TEST(DrawWorkbook, NameTooLongForACellKeepsTheOldFile)
{
    TempFolder folder;
    const QString file = folder.write("winners.xlsx", "the list of last year");
    const QList<WinnerRow> rows = {
        {1, QStringLiteral("一等奖"), QStringLiteral("张伟"), at(2025, 1, 18, 20, 15, 7),
         WinnerRow::Won},
        {2, QStringLiteral("二等奖"), QString(40000, QLatin1Char('x')), at(2025, 1, 18, 20, 16, 0),
         WinnerRow::Won},
    };
    const QString error = writeWinnersWorkbook(file, rows);
    EXPECT_TRUE(error.contains(file)) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("第 3 行"))) << error.toStdString();
    EXPECT_EQ(contentOf(file), "the list of last year");
    EXPECT_EQ(folder.entries(""), QStringList{"winners.xlsx"});
}

} // namespace
} // namespace signwall
