#pragma once

#include <QString>

namespace signwall {

// A winner's name as the screen shows it when [Draw] MaskNames=yes, so that the room sees who won
// without the whole name on a wall:
//
//   - The name is taken in graphemes, what a reader sees as one character (a letter with its
//     accents, an emoji with its skin tone or its joined family, a flag), so that a star always
//     stands for one whole character and never for half of one. A stray surrogate (a name from
//     bytes that are not UTF-8) shows as U+FFFD.
//   - A name holding any CJK character (Han, kana, Hangul, bopomofo) keeps its first and its last
//     character and stars each one between: 张小三 → 张*三, 欧阳小明 → 欧**明; a name of two
//     keeps the first: 张三 → 张*. Blanks and the middle dots of transcribed names (·, ・) are
//     kept and do not count: 阿依古丽·买买提 → 阿***·**提.
//   - Any other name is split into words at blanks and hyphens, which are kept; each word keeps
//     its first character and stars the rest: Tom Lee → T** L**, Jean-Luc → J***-L**,
//     Dr. A. Smith → D** A* S****.
//   - A name of one character shows as it is: there is nothing to hide but the name itself, and a
//     lone star would tell the room nothing at all.
//
// One star a hidden character: the length shows, as it does on a printed list with stars.
QString maskName(const QString& name);

} // namespace signwall
