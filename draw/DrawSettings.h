#pragma once

#include "settings/SettingsKeys.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace signwall {

class SettingsFile;

// The lucky draw's settings, section [Draw] of the settings file:
//
//   [Draw]
//   Prize1=一等奖, 3        ; the prize's name and how many win it
//   Prize2=二等奖, 10, 5    ; and how many are drawn at one press
//   MaskNames=no            ; yes: winners' names shown as 张*三, T** L** (NameMask.h)
//
// Prizes are drawn in the order of their numbers. A prize line is two or three fields split by ","
// (or the full-width "，" a Chinese keyboard types), blanks around each field left out: a name that
// is not empty and holds no comma; a count of winners, a whole number from 1 to maxWinners; and,
// optionally, how many one press draws, from 1 to the count. Without it a press draws all the
// places that remain, as many as the screen shows at once (pressSize()). Numbers are ASCII digits
// only.
//
// Prizes are numbered 1, 2, 3, ... without a gap, up to Prize99 (keys beyond are not read): a
// missing PrizeN ends the list only if no later number is given. A gap, like every malformed line,
// makes the whole draw's settings invalid, with a message naming the key, so that the draw is
// never offered with a prize missing. No prize at all means the event has no draw; that is no
// error. MaskNames takes yes/true/on/1 and no/false/off/0 in any letter case; empty or missing is
// no; anything else is an error too.
struct DrawPrize {
    int number = 0; // N of PrizeN, from 1
    QString name;
    int winners = 0;
    int perPress = 0; // 0: all that remain, as many as the screen shows
};

struct DrawSettings {
    std::vector<DrawPrize> prizes; // in draw order, number i at index i - 1
    bool maskNames = false;
    QString error; // what is wrong, naming the key; empty when the settings are usable

    // Whether there is a draw to offer at all.
    bool offered() const { return error.isEmpty() && !prizes.empty(); }
    // Prize `number` (N of PrizeN); null when there is none of that number.
    const DrawPrize* prize(int number) const
    {
        return number >= 1 && number <= int(prizes.size()) ? &prizes[std::size_t(number - 1)]
                                                           : nullptr;
    }
};

inline constexpr int maxPrizes = maxPrizeNumber;
inline constexpr int maxWinners = 100000;

// The value of a key of [Draw] as the settings reader gives it (blanks trimmed, one pair of quotes
// taken off); nothing when the key is missing.
using DrawSettingValue = std::function<std::optional<QString>(const QString& key)>;

// Each key judged by the registry (settings/SettingsKeys.h), as signwall-check judges it.
DrawSettings readDrawSettings(const DrawSettingValue& valueOf);
// The [Draw] section of `file`.
DrawSettings readDrawSettings(const SettingsFile& file);

// How many one press of `prize` draws when `remaining` places are left and the screen shows
// `screenCap` winners at once: its per-press count or all that remain, never more than the screen
// shows. At least 1 while any place remains.
int pressSize(const DrawPrize& prize, int remaining, int screenCap);

} // namespace signwall
