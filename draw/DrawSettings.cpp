/*
 * Reads the numbered prize lines and the name-masking switch into one settings object, and works
 * out how many places a press draws. Values come through a function, so the reader does not depend
 * on where they are kept; the overload for a settings file only supplies such a function. The
 * first fault ends the reading and gives back an object holding nothing but its message, never
 * part of a prize list.
 */
#include "draw/DrawSettings.h"

#include "settings/SettingsFile.h"
#include "settings/SettingsKeys.h"

#include <QStringList>

#include <algorithm>

namespace signwall {

namespace {

// A whole number of ASCII digits in [1, max]; -1 for anything else.
int numberIn(const QString& text, int max)
{
    // Nine digits at most, so the sum below stays within a 32-bit int (999999999 is less than
    // 2147483647). Leading zeros count towards the nine: "007" gives 7.
    if (text.isEmpty() || text.size() > 9)
        return -1;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value >= 1 && value <= max ? value : -1;
}

// The prize of line `key`, or the reason it is none.
std::optional<DrawPrize> prizeOf(const QString& key, int number, const QString& value,
                                 QString& error)
{
    const auto fail = [&](const QString& why) {
        error = QStringLiteral("[Draw] %1=%2: %3").arg(key, value, why);
        return std::nullopt;
    };
    // split() keeps empty fields, so a comma at the end counts: "A,3," has three fields and fails
    // on its empty third one.
    QStringList fields = QString(value).replace(QChar(0xFF0C), u',').split(u',');
    for (QString& field : fields)
        field = field.trimmed();
    if (fields.size() < 2)
        return fail(QStringLiteral("the number of winners is missing (write: name, count)"));
    if (fields.size() > 3)
        return fail(QStringLiteral(
            "more than three fields (write: name, count or name, count, per press; a name holds "
            "no comma)"));
    if (fields.at(0).isEmpty())
        return fail(QStringLiteral("the prize has no name"));
    DrawPrize prize;
    prize.number = number;
    prize.name = fields.at(0);
    prize.winners = numberIn(fields.at(1), maxWinners);
    if (prize.winners < 0)
        return fail(
            QStringLiteral("the number of winners, \"%1\", is not a whole number from 1 to %2")
                .arg(fields.at(1))
                .arg(maxWinners));
    if (fields.size() == 3) {
        // The limit is this prize's own count, so the winners must be read first: "B, 10, 20" is
        // refused. Without a third field perPress stays 0.
        prize.perPress = numberIn(fields.at(2), prize.winners);
        if (prize.perPress < 0)
            return fail(QStringLiteral("the number drawn at one press, \"%1\", is not a whole "
                                       "number from 1 to the number of winners, %2")
                            .arg(fields.at(2))
                            .arg(prize.winners));
    }
    return prize;
}

} // namespace

DrawSettings readDrawSettings(const DrawSettingValue& valueOf)
{
    DrawSettings settings;
    const auto invalid = [&](QString error) {
        DrawSettings broken;
        broken.error = std::move(error);
        return broken;
    };
    const SettingInfo& prizeKey = settingInfo(SettingKey::DrawPrize);
    int missing = 0; // the first number without a line
    for (int number = 1; number <= prizeKey.count; ++number) {
        const QString key = prizeKey.nameAt(number);
        const SettingVerdict verdict = judgeSetting(SettingKey::DrawPrize, valueOf(key), number);
        if (verdict.kind == SettingVerdict::Kind::Absent) {
            if (missing == 0)
                missing = number;
            continue;
        }
        if (missing != 0)
            return invalid(QStringLiteral("[Draw] %1 is given but Prize%2 is not: prizes are "
                                          "numbered 1, 2, 3, ... without a gap")
                               .arg(key)
                               .arg(missing));
        QString error;
        const std::optional<DrawPrize> prize = prizeOf(key, number, verdict.text, error);
        if (!prize)
            return invalid(error);
        // A gap has been refused by now, so prize N lands at index N - 1, where
        // DrawSettings::prize() looks for it.
        settings.prizes.push_back(*prize);
    }
    const SettingInfo& maskKey = settingInfo(SettingKey::DrawMaskNames);
    const SettingVerdict mask = judgeSetting(maskKey.key, valueOf(QString::fromUtf8(maskKey.name)));
    // A bad mask value makes the draw invalid as well, and the prizes already read are dropped.
    if (mask.refused)
        return invalid(mask.reason);
    settings.maskNames = mask.yes();
    return settings;
}

DrawSettings readDrawSettings(const SettingsFile& file)
{
    const QString section = QString::fromUtf8(settingInfo(SettingKey::DrawPrize).section);
    return readDrawSettings([&](const QString& key) { return file.value(section, key); });
}

int pressSize(const DrawPrize& prize, int remaining, int screenCap)
{
    if (remaining <= 0)
        return 0;
    const int press = prize.perPress > 0 ? prize.perPress : remaining;
    // With no per-press count, 12 places left and a screen of 10, this gives 10 and then 2. The
    // floor of 1 keeps a screen cap of 0 from giving a draw of no places.
    return std::max(1, std::min({press, remaining, screenCap}));
}

} // namespace signwall
