/*
 * Holds one compile-time table row for each settings key and turns the text a file gives a key
 * into the value used. A lookup goes either from a key to its row, by position, or from a section
 * and name to the key, by search. The row then steers the judging: its type decides whether the
 * text is parsed, its range whether the number stands, and its default what replaces an unusable
 * value. The file-based verdict first withholds a secret from a file open to others, then hands
 * over to the text-based one. Nothing here changes after start-up, so no call depends on an
 * earlier one.
 */
#include "settings/SettingsKeys.h"

#include "base/YesOrNo.h"
#include "settings/SettingsFile.h"

#include <cstdlib>
#include <iterator>
#include <limits>

namespace signwall {

namespace {

using K = SettingKey;
using T = SettingType;
using U = SettingUnit;

// Upper ends for keys without a tighter ceiling, held as long long so that the range test compares
// them with a parsed value in one signed type.
constexpr long long maxUnsigned = std::numeric_limits<unsigned>::max();
constexpr long long maxInt = std::numeric_limits<int>::max();

// Who reads what. The check reads every key; the console only those an organiser sets for an
// evening, and leaves the technician's (the database, the service's limits) alone.
constexpr unsigned wall = ReadByWall | ReadByCheck;
constexpr unsigned page = ReadByPage | ReadByCheck;
constexpr unsigned both = ReadByWall | ReadByPage | ReadByCheck;
// Not a full reader set like the three above: a row adds it to one of them with "|", which is
// where ReadByCheck comes from.
constexpr unsigned evening = ReadByConsole;

// For keys whose text is taken as written. The range 0 to 0 is only filler, since judgeSetting
// compares a range for numbers and yes/no keys alone.
constexpr SettingInfo text(K key, const char* section, const char* name, T type,
                           const char* defaultValue, unsigned programs, const char* help)
{
    return {key, section, name, type, U::None, defaultValue, 0, 0, programs, false, 0, help};
}

// The default is text because it goes through the same parser as a file's value. It has to be a
// plain decimal number inside low to high, since judgeSetting parses it but does not hold it
// against the range.
constexpr SettingInfo number(K key, const char* section, const char* name, U unit,
                             const char* defaultValue, long long low, long long high,
                             unsigned programs, const char* help)
{
    return {key, section, name, T::Number, unit, defaultValue, low, high, programs, false, 0, help};
}

// The range 0 to 1 lets a parsed flag pass the same range test as a number. With `strict`, an
// unusable value is refused instead of quietly giving way to the default.
constexpr SettingInfo yesNo(K key, const char* section, const char* name, const char* defaultValue,
                            unsigned programs, const char* help, bool strict = false)
{
    return {key, section, name, T::YesNo, U::None, defaultValue, 0, 1, programs, strict, 0, help};
}

// The help lines are the README's comments on its settings blocks. The time-outs start at 1: a
// typo must not turn one into zero, which means "wait for ever".
constexpr SettingInfo table[] = {
    text(K::DatabaseServer, "database", "Server", T::Text, "", both,
         "host of the MySQL/MariaDB server; or File=, never both"),
    text(K::DatabaseFile, "database", "File", T::Path, "", both,
         "the embedded store, a file beside the wall; or Server=, never both"),
    number(K::DatabasePort, "database", "Port", U::None, "65535", 1, 65535, both,
           "port of the MySQL/MariaDB server"),
    text(K::DatabaseName, "database", "Database", T::Text, "wx_tavrin", both,
         "the database holding qd_detail"),
    text(K::DatabaseUserName, "database", "User_Name", T::Text, "wx_tavrin_user", wall,
         "a user that may SELECT on qd_detail"),
    text(K::DatabasePassword, "database", "Password", T::Secret, "", wall,
         "the wall's user's password, or SIGNWALL_DB_PASSWORD; from an owner-only file alone"),
    text(K::DatabaseCharacterSet, "database", "CharacterSet", T::Text, "utf8", wall,
         "read, but the wall always talks utf8mb4"),
    number(K::DatabaseLoginTimeout, "database", "LoginTimeout", U::Seconds, "15000", 1, maxUnsigned,
           both, "seconds to connect; a login is given up after 30 s at most"),
    number(K::DatabaseReadTimeout, "database", "ReadTimeout", U::Seconds, "15000", 1, maxUnsigned,
           both, "seconds for one read from the server"),
    number(K::DatabaseWriteTimeout, "database", "WriteTimeout", U::Seconds, "15000", 1, maxUnsigned,
           both, "seconds for one write to the server"),
    number(K::DatabaseCmdExecTimeout, "database", "CmdExecTimeout", U::Milliseconds, "15000", 1,
           maxInt, both, "milliseconds one query may take; past it the query is cancelled"),
    text(K::DownloadCaFile, "download", "CaFile", T::Path, "", wall,
         "optional: a CA trusted for https avatars besides the system's"),
    yesNo(K::PollerRefetchAvatars, "poller", "RefetchAvatars", "yes", wall,
          "no: a whole avatar is downloaded once a run (large events)"),
    text(K::WallJoinUrl, "wall", "JoinUrl", T::Url, "", wall | evening,
         "optional: a QR code of it on the wall"),
    text(K::WallJoinCaption, "wall", "JoinCaption", T::Text, "扫码签到", wall | evening,
         "under the code"),
    yesNo(K::WallShowCount, "wall", "ShowCount", "no", wall | evening,
          "yes: \"已签到 N 人\" on the wall"),
    yesNo(K::WallAllowHide, "wall", "AllowHide", "no", wall | evening,
          "yes: \"隐藏此人\" in a card's menu takes it off the wall"),
    text(K::WallScreen, "wall", "Screen", T::Text, "", wall | evening,
         "optional: the wall opens full screen on that screen"),
    text(K::JoinListen, "join", "Listen", T::Address, "0.0.0.0:8080", page,
         "address and port to serve on"),
    text(K::JoinPublicUrl, "join", "PublicUrl", T::Url, "", both | evening,
         "how phones and the wall reach it"),
    text(K::JoinEvents, "join", "Events", T::List, "", page | evening,
         "the event ids it signs in for, comma-separated"),
    text(K::JoinEventName, "join", "EventName", T::Text, "签到", page | evening,
         "the event's name, the title of its sign-in page"),
    text(K::JoinUserName, "join", "User_Name", T::Text, "wall_join", page,
         "a user that may insert (the wall's own user only reads)"),
    text(K::JoinPassword, "join", "Password", T::Secret, "", page,
         "or SIGNWALL_JOIN_DB_PASSWORD; owner-only file, as the wall's"),
    text(K::JoinCertFile, "join", "CertFile", T::Path, "", page, "with KeyFile: HTTPS"),
    text(K::JoinKeyFile, "join", "KeyFile", T::Path, "", page,
         "with CertFile: HTTPS; keep it to its owner"),
    // The service faces the public: each limit has a ceiling, so that a typo cannot lift it.
    number(K::JoinPerAddressPerMinute, "join", "PerAddressPerMinute", U::PerMinute, "60", 1, 10'000,
           page, "sign-ins a minute from one address"),
    number(K::JoinIdleSeconds, "join", "IdleSeconds", U::Seconds, "15", 1, 3600, page,
           "an idle connection is dropped after this"),
    number(K::JoinMaxConnections, "join", "MaxConnections", U::None, "512", 1, 100'000, page,
           "connections in all"),
    number(K::JoinMaxPerAddress, "join", "MaxPerAddress", U::None, "16", 1, 100'000, page,
           "connections from one address (IPv6: one /64)"),
    number(K::JoinHeaderSeconds, "join", "HeaderSeconds", U::Seconds, "10", 1, 3600, page,
           "a request's head must be in this long after it began"),
    number(K::JoinBodySeconds, "join", "BodySeconds", U::Seconds, "120", 1, 3600, page,
           "and its body (the photo) this long"),
    number(K::JoinMaxBufferedMB, "join", "MaxBufferedMB", U::Megabytes, "256", 16, 65'536, page,
           "photos held in memory while they arrive, all together"),
    text(K::JoinTrustedProxies, "join", "TrustedProxies", T::List, "", page,
         "reverse proxies whose X-Forwarded-For is believed"),
    {K::DrawPrize, "Draw", "Prize", T::Prize, U::None, "", 0, 0, wall | evening, false,
     maxPrizeNumber,
     "the prize's name, how many win it and how many one press draws (default: all that remain)"},
    yesNo(K::DrawMaskNames, "Draw", "MaskNames", "no", wall | evening,
          "yes: names on the draw screen as 张*三, 张*, T** L**", true),
};

// The loop finds a swapped, doubled or missing row before the end, and the size test finds rows
// left out at the end, which the loop cannot see. DrawMaskNames stands here for the last key, so a
// key added after it in the enum must take its place in the return line.
constexpr bool inKeyOrder()
{
    for (std::size_t i = 0; i < std::size(table); ++i)
        if (std::size_t(table[i].key) != i)
            return false;
    return std::size(table) == std::size_t(K::DrawMaskNames) + 1;
}
// settingInfo takes a row by the key's number alone: two swapped rows would give each key the
// other's section, default and range without any sign of it.
static_assert(inKeyOrder(), "the table holds every SettingKey, in its order");

// A number's or a yes/no's value of `text`; nothing when it has none.
std::optional<long long> numberOf(const SettingInfo& info, const QString& text)
{
    if (info.type == T::YesNo) {
        // A negative result means the word is neither yes nor no. It becomes "nothing" here, so
        // that it cannot be taken for a number.
        const int flag = yesOrNo(text);
        return flag < 0 ? std::nullopt : std::optional<long long>(flag);
    }
    bool ok = false;
    // Text such as "12s" and digits too many for a long long both leave `ok` false.
    // Port=99999999999999999999 is therefore reported as not a number, while Port=70000 parses and
    // fails the range test later.
    const long long value = text.toLongLong(&ok);
    return ok ? std::optional<long long>(value) : std::nullopt;
}

} // namespace

// An index given for a single key is ignored, and index 0 of a family gives the bare name. The
// index is not held against `count` here; findSetting does that for names coming from a file.
QString SettingInfo::nameAt(int index) const
{
    const QString base = QString::fromUtf8(name);
    return family() && index > 0 ? base + QString::number(index) : base;
}

// A key present without a value gives an empty string, not nothing. judgeSetting relies on that
// difference to tell Empty from Absent.
std::optional<QString> SettingInfo::writtenIn(const SettingsFile& file, int index) const
{
    return file.value(QString::fromUtf8(section), nameAt(index));
}

// The span views the static table, so it and the rows it reaches stay valid for the whole run.
std::span<const SettingInfo> settingKeys()
{
    return table;
}

const SettingInfo& settingInfo(SettingKey key)
{
    const auto at = std::size_t(key);
    // The cast to an unsigned type turns a negative key value into a huge one, so this single
    // comparison covers both ends.
    if (at >= std::size(table))
        std::abort(); // no such key: a programming error
    return table[at];
}

// `index` is written only when a key is found; after an empty result it still holds what the
// caller put there.
std::optional<SettingKey> findSetting(const QString& section, const QString& name, int* index)
{
    for (const SettingInfo& info : table) {
        // The section has to match first, since names repeat between sections: User_Name and
        // Password stand in both [database] and [join].
        if (section.compare(QString::fromUtf8(info.section), Qt::CaseInsensitive) != 0)
            continue;
        const QString base = QString::fromUtf8(info.name);
        if (!info.family()) {
            if (name.compare(base, Qt::CaseInsensitive) != 0)
                continue;
            if (index)
                *index = 0;
            return info.key;
        }
        // Prize7 is read, Prize07 is not: only the number as the programs ask for it.
        if (!name.startsWith(base, Qt::CaseInsensitive))
            continue;
        const QString digits = name.mid(base.size());
        bool ok = false;
        const int number = digits.toInt(&ok);
        // "Prize" alone leaves no digits and fails to parse, Prize0 and Prize100 fall outside 1 to
        // 99, and "Prize+7" parses as 7 but differs from "7" when written back.
        if (!ok || number < 1 || number > info.count || digits != QString::number(number))
            continue;
        if (index)
            *index = number;
        return info.key;
    }
    return std::nullopt;
}

// Items keep the order of their first appearance, and duplicates are compared with letter case:
// "7, 9,,7" gives 7 and 9. Empty text gives an empty list.
QStringList SettingVerdict::list() const
{
    QStringList items;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString item = part.trimmed();
        if (!item.isEmpty() && !items.contains(item))
            items << item;
    }
    return items;
}

// Each early return goes through fallBack, so a verdict that is not Given carries the default in
// both `text` and `number`. The order matters: absent and empty are settled before parsing, which
// would otherwise report them as not a number.
SettingVerdict judgeSetting(SettingKey key, const std::optional<QString>& written, int index)
{
    using Kind = SettingVerdict::Kind;
    const SettingInfo& info = settingInfo(key);
    const QString named =
        QStringLiteral("[%1] %2").arg(QString::fromUtf8(info.section), info.nameAt(index));
    const QString byDefault = QString::fromUtf8(info.defaultValue);
    const bool judged = info.type == T::Number || info.type == T::YesNo;

    SettingVerdict verdict;
    // Fills the shared `verdict` and also returns a copy, so a caller may return the result at
    // once or go on changing `verdict`, as the strict case does.
    const auto fallBack = [&](Kind kind, const QString& why) {
        verdict.kind = kind;
        verdict.text = byDefault;
        verdict.number = judged ? numberOf(info, byDefault).value_or(0) : 0;
        // All parts go into one arg() call, which replaces the markers together; a written value
        // that itself holds "%1" stays as it is in the message.
        verdict.reason =
            byDefault.isEmpty()
                ? QStringLiteral("%1%2").arg(named, why)
                : QStringLiteral("%1%2: the default %3 is used").arg(named, why, byDefault);
        return verdict;
    };
    if (!written)
        return fallBack(Kind::Absent, QStringLiteral("= is not set"));
    // An empty prize line is a prize without a name or count, which the draw names; every other
    // key cleared by an installer takes the programs' own value.
    if (written->isEmpty() && info.type != T::Prize)
        return fallBack(Kind::Empty, byDefault.isEmpty()
                                         ? QStringLiteral("= is empty, as if not set")
                                         : QStringLiteral("= is empty"));
    const QString as = QStringLiteral("=%1").arg(*written);
    if (judged) {
        const std::optional<long long> value = numberOf(info, *written);
        if (info.type == T::YesNo && !value) {
            if (info.strict) {
                // Called for its effect only: kind, text and number take the default, then the
                // reason is replaced. MaskNames=maybe ends with number 0, refused true and "[Draw]
                // MaskNames=maybe: write yes or no".
                fallBack(Kind::NotYesOrNo, QString());
                verdict.refused = true;
                verdict.reason = QStringLiteral("%1%2: write yes or no").arg(named, as);
                return verdict;
            }
            return fallBack(Kind::NotYesOrNo, as + QStringLiteral(" is neither yes nor no"));
        }
        if (!value)
            return fallBack(Kind::NotANumber,
                            QStringLiteral("%1 is not a whole number from %2 to %3")
                                .arg(as, QString::number(info.low), QString::number(info.high)));
        // Both ends are allowed. Port=70000 gives "[database] Port=70000 is not from 1 to 65535:
        // the default 65535 is used", with number 65535.
        if (*value < info.low || *value > info.high)
            return fallBack(Kind::OutOfRange,
                            QStringLiteral("%1 is not from %2 to %3")
                                .arg(as, QString::number(info.low), QString::number(info.high)));
        // Only the number is normalised; `text` below keeps the written form, so ShowCount=on has
        // text "on" and number 1.
        verdict.number = *value;
    }
    verdict.kind = Kind::Given;
    verdict.text = *written;
    // A secret is not of a judged type, so the branches above that quote the written value are not
    // reached for it, and this line is where its value has to be kept out of the reason.
    verdict.reason = info.secret() ? named + QStringLiteral("= is set (not shown)") : named + as;
    return verdict;
}

SettingVerdict judgeSetting(SettingKey key, const SettingsFile& file, int fileMode, int index)
{
    const SettingInfo& info = settingInfo(key);
    const std::optional<QString> written = info.writtenIn(file, index);
    // Only a secret with a value is stopped here; an absent or empty one gets the ordinary verdict
    // below. Mode 0600 passes, while 0640 fails on the group's read bit and -1 fails as no regular
    // file.
    if (info.secret() && written && !written->isEmpty() && !mayHoldSecret(fileMode)) {
        SettingVerdict verdict;
        // The written password is not copied into the verdict: `text` stays empty, and the reason
        // names only the section and key.
        verdict.kind = SettingVerdict::Kind::SecretIgnored;
        verdict.reason = QStringLiteral("[%1] %2= is not used: others may read the settings file")
                             .arg(QString::fromUtf8(info.section), info.nameAt(index));
        return verdict;
    }
    return judgeSetting(key, written, index);
}

} // namespace signwall
