#pragma once

#include "draw/DrawState.h"
#include "draw/DrawWorkbook.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

namespace signwall {

// winners.xlsx beside the program: every winner the journal holds, written whole again after each
// draw and each absent mark, so that the organiser has the list whatever happens to the evening.
// The same rows go to the workbook the operator exports.
namespace DrawWinners {

inline constexpr QLatin1String fileName{"winners.xlsx"};

// The workbook of the program in `programFolder` (which ends in "/").
QString path(const QString& programFolder);

// The name the workbook shows for a key: the whole name, never masked.
using NameOf = std::function<QString(const QString& key)>;

// One row a winner, in the order drawn: the draw's number, its prize, the name, the time of its
// result, and 中奖 or 未到场.
QList<WinnerRow> rowsOf(const DrawState& state, const NameOf& nameOf);

// Writes the workbook of `state` to `file`: empty, or why not.
QString write(const QString& file, const DrawState& state, const NameOf& nameOf);

} // namespace DrawWinners
} // namespace signwall
