#include "draw/DrawWorkbook.h"

#include "base/System.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <memory>

namespace signwall {

namespace {

enum Column : lxw_col_t { RoundColumn, PrizeColumn, NameColumn, TimeColumn, StatusColumn };

// Far above any workbook of winners (5,000 rows take some 200 KiB): a scratch file larger than
// this is no workbook of ours.
constexpr qint64 maxWorkbookBytes = 256 * 1024 * 1024;

// The widest a text column grows, in Excel's units (the width of a digit): a name of a few hundred
// characters is shown cut off rather than pushing the time and the status off the screen.
constexpr double widestTextColumn = 60;

struct WorkbookDeleter {
    void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};
using Workbook = std::unique_ptr<lxw_workbook, WorkbookDeleter>;

QString libraryError(lxw_error error)
{
    return QString::fromUtf8(lxw_strerror(error));
}

// Excel reads "_xHHHH_" in a cell's text as the character U+HHHH, the way libxlsxwriter writes
// the control characters it escapes; it does not escape an underscore that only looks like one.
// "_x005F_" is Excel's own escape for the underscore, so each underscore that starts such a
// sequence is written as that, and the name comes back as typed.
QByteArray cellText(const QString& text)
{
    static const QRegularExpression lookalike(QStringLiteral("_(?=x[0-9A-Fa-f]{4}_)"));
    QString escaped = text;
    escaped.replace(lookalike, QStringLiteral("_x005F_"));
    return escaped.toUtf8();
}

// How many digit widths `text` takes in a sheet's default font: a Chinese, Japanese or Korean
// character, a full-width form or an emoji about two, anything else one.
int displayWidth(const QString& text)
{
    int width = 0;
    for (const char32_t c : text.toUcs4()) {
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF)
                          || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF)
                          || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
                          || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF)
                          || (c >= 0x20000 && c <= 0x3FFFD);
        width += wide ? 2 : 1;
    }
    return width;
}

QString statusText(WinnerRow::Status status)
{
    return status == WinnerRow::Absent ? QStringLiteral("未到场") : QStringLiteral("中奖");
}

// Fills the sheet of `workbook`: empty, or why it could not, naming the row.
QString fillSheet(lxw_workbook* workbook, const QList<WinnerRow>& rows)
{
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "中奖名单");
    lxw_format* header = workbook_add_format(workbook);
    lxw_format* time = workbook_add_format(workbook);
    if (!sheet || !header || !time)
        return libraryError(LXW_ERROR_MEMORY_MALLOC_FAILED);
    format_set_bold(header);
    format_set_num_format(time, "yyyy-mm-dd hh:mm:ss");

    const std::array<QString, 5> titles = {QStringLiteral("轮次"), QStringLiteral("奖项"),
                                           QStringLiteral("姓名"), QStringLiteral("时间"),
                                           QStringLiteral("状态")};
    std::array<int, 5> widths{};
    for (lxw_col_t column = 0; column < titles.size(); ++column) {
        widths[column] = displayWidth(titles[column]);
        if (const lxw_error error = worksheet_write_string(
                sheet, 0, column, cellText(titles[column]).constData(), header))
            return libraryError(error);
    }
    widths[TimeColumn] = int(qstrlen("yyyy-mm-dd hh:mm:ss"));
    widths[StatusColumn] =
        std::max(widths[StatusColumn], displayWidth(statusText(WinnerRow::Absent)));

    lxw_row_t at = 1;
    for (const WinnerRow& row : rows) {
        lxw_error error = worksheet_write_number(sheet, at, RoundColumn, row.round, nullptr);
        if (!error)
            error = worksheet_write_string(sheet, at, PrizeColumn, cellText(row.prize).constData(),
                                           nullptr);
        if (!error)
            error = worksheet_write_string(sheet, at, NameColumn, cellText(row.name).constData(),
                                           nullptr);
        if (!error && row.time.isValid()) {
            // Excel keeps no time zone: the sheet shows the clock of the room the draw was held
            // in, to the second the format shows, so that the cell holds what it says.
            const QDateTime local = row.time.toLocalTime();
            lxw_datetime value{local.date().year(),   local.date().month(),
                               local.date().day(),    local.time().hour(),
                               local.time().minute(), double(local.time().second())};
            error = worksheet_write_datetime(sheet, at, TimeColumn, &value, time);
        }
        if (!error)
            error = worksheet_write_string(sheet, at, StatusColumn,
                                           cellText(statusText(row.status)).constData(), nullptr);
        if (error)
            return QStringLiteral("第 %1 行：%2").arg(at + 1).arg(libraryError(error));
        widths[PrizeColumn] = std::max(widths[PrizeColumn], displayWidth(row.prize));
        widths[NameColumn] = std::max(widths[NameColumn], displayWidth(row.name));
        ++at;
    }

    for (lxw_col_t column = 0; column < widths.size(); ++column)
        worksheet_set_column(sheet, column, column,
                             std::min(widths[column] + 2.0, widestTextColumn), nullptr);
    worksheet_freeze_panes(sheet, 1, 0);
    return {};
}

// The workbook's bytes, built in a private scratch folder in the system's temporary folder, or
// empty with `error` saying why. libxlsxwriter opens its files with the C runtime's narrow fopen
// and open: on Windows they read a path in the ANSI code page, so a target folder named in another
// script ("签到 墙" on a Western system, an emoji on any) is out of its reach. The scratch folder's
// path is given to it in a form those calls take, and the finished file is put in place by the
// wall's own calls instead. Its temporary files (one a part of the workbook) go there too, where
// they cannot be left beside the organiser's file, and are deleted as they are closed.
QByteArray buildWorkbook(const QList<WinnerRow>& rows, QString& error)
{
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/signwall-draw-XXXXXX"));
    if (!scratch.isValid()) {
        error = QStringLiteral("不能在临时文件夹 %1 里建文件夹：%2")
                    .arg(QDir::toNativeSeparators(QDir::tempPath()), scratch.errorString());
        return {};
    }
    QByteArray folder = System::narrowPath(scratch.path());
    if (folder.isEmpty()) {
        error = QStringLiteral("临时文件夹 %1 的路径在这台电脑的代码页里写不出来")
                    .arg(QDir::toNativeSeparators(scratch.path()));
        return {};
    }
    const QByteArray file = folder + "/winners.xlsx";

    lxw_workbook_options options{};
    options.tmpdir = folder.data();
    Workbook workbook(workbook_new_opt(file.constData(), &options));
    if (!workbook) {
        error = libraryError(LXW_ERROR_MEMORY_MALLOC_FAILED);
        return {};
    }
    error = fillSheet(workbook.get(), rows);
    if (!error.isEmpty())
        return {};
    // workbook_close frees the workbook whatever it returns.
    if (const lxw_error closing = workbook_close(workbook.release())) {
        error = libraryError(closing);
        return {};
    }

    QByteArray bytes;
    if (const int reading = System::readFile(scratch.path() + QStringLiteral("/winners.xlsx"),
                                             maxWorkbookBytes, bytes)) {
        error = System::errorMessage(reading);
        return {};
    }
    return bytes;
}

} // namespace

QString writeWinnersWorkbook(const QString& path, const QList<WinnerRow>& rows)
{
    const auto failed = [&](const QString& why) {
        return QStringLiteral("不能写入中奖名单“%1”：%2").arg(System::displayText(path), why);
    };
    QString error;
    const QByteArray bytes = buildWorkbook(rows, error);
    if (!error.isEmpty())
        return failed(error);
    if (const int replacing = System::replaceFileDurably(path, bytes))
        return failed(System::errorMessage(replacing));
    return {};
}

} // namespace signwall
