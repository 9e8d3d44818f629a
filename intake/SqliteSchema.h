#pragma once

#include <QString>

#include <chrono>

namespace signwall {

class SqliteDatabase;

namespace SqliteSchema {

// The embedded store's tables: the same tables, columns and keys as signwall-join makes on a
// MariaDB server (join/DatabaseSetup.cpp), with the same meaning, in SQLite's own terms only, so
// that any SQLite tool (the sqlite3 shell, DB Browser, Python, an ODBC driver) opens the file,
// counts and exports its sign-ins and runs SQLite's integrity check on it.
//
// qdid compares as MariaDB's default collation compares it: without regard to letter case, and
// with trailing spaces ignored ("Gala " is the event "gala"). SQLite's own collations cannot say
// that (NOCASE folds ASCII letters alone, RTRIM ignores no letter case), so every row carries its
// event id in compared form, qdkey (eventKey below), written by the page with the row; the wall
// and the page compare qdkey, and qdid stays as the page received it. The avatar table's columns
// compare byte for byte, as MariaDB's utf8mb4_bin does. qdrq is the UTC time to the microsecond,
// as text that sorts in time order ("2026-12-18 14:50:54.123456"); sign-ins within one
// microsecond keep their order by rowid.
//
// PRAGMA user_version marks the layout. 0 is the first release's: qdid declared with a collation
// of its own (legacyEventCollation) that only this system's programs register, and no qdkey.
// signwall-join brings such a file up to the current layout as it opens it (join/SqliteFile), and
// the wall reads either.
inline constexpr int firstLayout = 0;
inline constexpr int currentLayout = 1;

// The first release's collation of qdid. Every connection still registers it (SqliteDatabase):
// without it a file of that layout cannot be read, nor brought up to date.
inline constexpr const char* legacyEventCollation = "signwall_ci";
// eventKey as a function of SQL, for bringing the first release's rows up to date. Registered on
// every connection; nothing in the file names it.
inline constexpr const char* eventKeyFunction = "signwall_event_key";

// The event id as qdkey holds it: trailing spaces dropped, letters case folded. Two ids name one
// event exactly when their keys are equal.
QString eventKey(const QString& eventId);

inline constexpr const char* createSignInTable = "CREATE TABLE IF NOT EXISTS qd_detail ("
                                                 "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                                 "qdid TEXT, "
                                                 "openid TEXT, "
                                                 "name TEXT, "
                                                 "pic TEXT, "
                                                 "qdrq TEXT NOT NULL, "
                                                 "qdkey TEXT)";
inline constexpr const char* createSignInOrder =
    "CREATE INDEX IF NOT EXISTS qd_detail_by_event ON qd_detail (qdkey, qdrq)";
// With qdrq last, the phone's look-up (readPhone) finds its first sign-in in the index itself; on
// (qdkey, openid) alone SQLite would rather walk the whole event in order of qdrq.
inline constexpr const char* createPhoneIndex =
    "CREATE INDEX IF NOT EXISTS qd_detail_by_phone ON qd_detail (qdkey, openid, qdrq)";

inline constexpr const char* createAvatarTable = "CREATE TABLE IF NOT EXISTS signwall_avatar ("
                                                 "qdid TEXT NOT NULL, "
                                                 "openid TEXT NOT NULL, "
                                                 "name_key TEXT NULL, "
                                                 "jpeg BLOB NOT NULL, "
                                                 "time TEXT NOT NULL, "
                                                 "PRIMARY KEY (qdid, openid), "
                                                 "UNIQUE (qdid, name_key))";
inline constexpr const char* createAvatarIndex =
    "CREATE INDEX IF NOT EXISTS signwall_avatar_by_openid ON signwall_avatar (openid, time)";

inline constexpr const char* const all[] = {createSignInTable, createSignInOrder, createPhoneIndex,
                                            createAvatarTable, createAvatarIndex};

// The wall's one query on the current layout, bound to eventKey(event id); on the first layout it
// sends the server's (SignInStore::query), which the legacy collation makes mean the same.
inline constexpr const char* readEvent =
    "SELECT openid, name, pic FROM qd_detail WHERE qdkey = ? ORDER BY qdrq";

// The page's look-up of a phone's first sign-in to an event (current layout), bound to
// eventKey(event id) and the openid.
inline constexpr const char* readPhone =
    "SELECT name, pic FROM qd_detail WHERE qdkey = ? AND openid = ? ORDER BY qdrq LIMIT 1";

// The file's layout (PRAGMA user_version). Throws SqliteError.
int layoutOf(SqliteDatabase& database, std::chrono::milliseconds limit);

} // namespace SqliteSchema
} // namespace signwall
