/*
 * Turns the wins of a DrawState into workbook rows, in the order drawn, and hands them to the
 * workbook writer, whose error text comes back unchanged.
 */
#include "draw/DrawWinners.h"

#include "base/System.h"

namespace signwall::DrawWinners {

QString path(const QString& programFolder)
{
    return programFolder + fileName;
}

QList<WinnerRow> rowsOf(const DrawState& state, const NameOf& nameOf)
{
    QList<WinnerRow> rows;
    rows.reserve(qsizetype(state.wins.size()));
    for (const DrawWin& win : state.wins) {
        WinnerRow row;
        row.round = win.draw;
        // Without a nameOf function the key itself stands in for the name.
        row.prize = win.prize;
        // A name's bytes that are not UTF-8 show as U+FFFD, as on its card.
        row.name = System::displayText(nameOf ? nameOf(win.key) : win.key);
        // A time that does not parse gives an invalid QDateTime, which the workbook leaves blank.
        row.time = QDateTime::fromString(win.time, Qt::ISODate);
        row.status = win.absent ? WinnerRow::Absent : WinnerRow::Won;
        rows << row;
    }
    return rows;
}

QString write(const QString& file, const DrawState& state, const NameOf& nameOf)
{
    return writeWinnersWorkbook(file, rowsOf(state, nameOf));
}

} // namespace signwall::DrawWinners
