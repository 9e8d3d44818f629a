#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace signwall {

// One line of the winners' workbook: who was drawn, in which round and for which prize, when, and
// whether they came up for it.
struct WinnerRow {
    enum Status { Won, Absent };

    int round = 0;
    QString prize;
    QString name;
    QDateTime time;
    Status status = Won;
};

// Writes `rows`, in their order, as the Excel workbook `path` that the organiser takes home after
// the draw. Its one sheet, 中奖名单, opens with the bold header 轮次 奖项 姓名 时间 状态, which
// stays in view while the sheet scrolls; each row below is one winner: the round a number, the
// prize and the name text exactly as given (a name "=1+1", "0123", "TRUE" or "_x0041_" is never a
// formula, a number, a truth value or another name), the time a date-time cell in the computer's
// local time, to the second, shown as yyyy-mm-dd hh:mm:ss (blank when the row has none), the status
// 中奖 or 未到场. The columns are wide enough for Chinese names.
//
// The file is replaced whole or not at all: a failure leaves what stood at `path` as it was, and
// nothing of the attempt beside it. Empty on success, else why the workbook was not written,
// naming the file.
QString writeWinnersWorkbook(const QString& path, const QList<WinnerRow>& rows);

} // namespace signwall
