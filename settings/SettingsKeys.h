#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <span>

namespace signwall {

class SettingsFile;

// Every key of signwall.ini, each written once: its section, its name, what its value is, its
// default and its range, which programs read it and one line of help. The programs take a key's
// value through judgeSetting below, and signwall-check and the organiser's console say what they
// make of a file through the same call, so no two of them can read one file two ways. README.md's
// settings blocks list the same keys with the same defaults (a test holds them together).
enum class SettingKey {
    DatabaseServer,
    DatabaseFile,
    DatabasePort,
    DatabaseName,
    DatabaseUserName,
    DatabasePassword,
    DatabaseCharacterSet,
    DatabaseLoginTimeout,
    DatabaseReadTimeout,
    DatabaseWriteTimeout,
    DatabaseCmdExecTimeout,
    DownloadCaFile,
    PollerRefetchAvatars,
    WallJoinUrl,
    WallJoinCaption,
    WallShowCount,
    WallAllowHide,
    WallScreen,
    JoinListen,
    JoinPublicUrl,
    JoinEvents,
    JoinEventName,
    JoinUserName,
    JoinPassword,
    JoinCertFile,
    JoinKeyFile,
    JoinPerAddressPerMinute,
    JoinIdleSeconds,
    JoinMaxConnections,
    JoinMaxPerAddress,
    JoinHeaderSeconds,
    JoinBodySeconds,
    JoinMaxBufferedMB,
    JoinTrustedProxies,
    DrawPrize, // Prize1 ... Prize99: a key family, numbered from 1
    DrawMaskNames,
};

// What a value is. A number and a yes/no are judged here; the rest are text, which each program
// takes as it is written (a list split at commas).
enum class SettingType {
    Text,
    Number,
    YesNo,   // yes/true/on/1 or no/false/off/0, any letter case (base/YesOrNo.h)
    List,    // comma-separated, each item trimmed, empty ones left out, each once
    Path,    // a file, relative to the settings file's folder where the program says so
    Url,     // an http:// or https:// address
    Address, // a network address and port, "0.0.0.0:8080"
    Secret,  // a password: never shown, read only from a file its owner alone may read
    Prize,   // "name, winners[, drawn at one press]", read by the draw (draw/DrawSettings.h)
};

enum class SettingUnit { None, Seconds, Milliseconds, Megabytes, PerMinute };

// The programs that read a key, as a bit set.
enum SettingProgram : unsigned {
    ReadByWall = 1,    // signwall
    ReadByPage = 2,    // signwall-join
    ReadByCheck = 4,   // signwall-check, which reads every key
    ReadByConsole = 8, // signwall-console: the keys an organiser sets for an evening
};

inline constexpr int maxPrizeNumber = 99;

struct SettingInfo {
    SettingKey key;
    const char* section; // as the README writes it; sections compare without letter case
    const char* name;    // of a family, the name before its number: "Prize"
    SettingType type;
    SettingUnit unit;
    const char* defaultValue; // as it would be written in the file; "" for none
    long long low;            // a number's range, both ends in it
    long long high;
    unsigned programs; // SettingProgram bits
    // An unusable value (not a yes or no) is refused rather than replaced by the default: the
    // program then leaves the whole section unused, as the draw is not offered on a typo.
    bool strict;
    int count; // 0: one key; else a family of keys name1 ... name<count>
    const char* help;

    bool secret() const { return type == SettingType::Secret; }
    bool family() const { return count > 0; }
    bool readBy(SettingProgram program) const { return (programs & program) != 0; }
    // The key's name in the file: "Port", or "Prize3" for `index` 3 of a family.
    QString nameAt(int index = 0) const;
    // The text the file gives the key, as written; nothing when the file leaves it out.
    std::optional<QString> writtenIn(const SettingsFile& file, int index = 0) const;
};

// Every key, in the order of SettingKey.
std::span<const SettingInfo> settingKeys();
const SettingInfo& settingInfo(SettingKey key);
// The key of `name` in `[section]` as a file may write it, without regard to letter case;
// `index` gets a family's number ("Prize3": 3), 0 for a single key.
std::optional<SettingKey> findSetting(const QString& section, const QString& name,
                                      int* index = nullptr);

// Whether a settings file of permission bits `mode` (-1: no regular file) may hold a secret:
// nobody but its owner may read or write it, as PostgreSQL treats its password file. A password
// in a file that others can read is no secret any more, and no program uses it.
inline bool mayHoldSecret(int mode)
{
    return mode >= 0 && (mode & 077) == 0;
}

// What the programs make of one key of a file.
struct SettingVerdict {
    enum class Kind {
        Given,         // the value as written
        Absent,        // the default: the file does not have the key
        Empty,         // the default: the key has no value
        OutOfRange,    // the default: a number outside the key's range
        NotANumber,    // the default: not a whole number
        NotYesOrNo,    // the default, or refused for a strict key
        SecretIgnored, // the default (none): a secret in a file others may read
    };
    Kind kind = Kind::Absent;
    QString text;         // the value the programs take: as written, or the default
    long long number = 0; // of a number; 1 or 0 of a yes/no
    bool refused = false; // a strict key's unusable value: the section is not used
    // Why, in a technician's words, naming the section and key ("[database] Port=70000 ...").
    // A secret's value is never in it.
    QString reason;

    bool isDefault() const { return kind != Kind::Given; }
    // A value was written, and is not used: what a technician is to be told about.
    bool replaced() const
    {
        return kind == Kind::OutOfRange || kind == Kind::NotANumber || kind == Kind::NotYesOrNo;
    }
    bool yes() const { return number != 0; }
    // A list's items (SettingType::List).
    QStringList list() const;
};

// The verdict on `written`, the text of key `key` (of number `index` in a family) as the reader
// gives it, nothing when it is absent. A secret is taken as given: the caller knows the file may
// hold it.
SettingVerdict judgeSetting(SettingKey key, const std::optional<QString>& written, int index = 0);
// The same for the key as `file` writes it; `fileMode` as System::regularFileMode gives it, which
// decides whether a secret is used (mayHoldSecret): without it, none is.
SettingVerdict judgeSetting(SettingKey key, const SettingsFile& file, int fileMode = -1,
                            int index = 0);

} // namespace signwall
