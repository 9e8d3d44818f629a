#pragma once

namespace signwall::SqliteSchema {

// The embedded store's tables: the same tables, columns and keys as signwall-join makes on a
// MariaDB server (join/DatabaseSetup.cpp), with the same meaning.
//
// qdid compares as MariaDB's default collation compares it: without regard to letter case, and
// with trailing spaces ignored ("Gala " is the event "gala"). SQLite would compare bytes; the
// collation below, which every connection registers as it opens (SqliteDatabase), keeps the wall's
// one query meaning the same on both stores. The avatar table's columns compare byte for byte, as
// MariaDB's utf8mb4_bin does. qdrq is the UTC time to the microsecond, as text that sorts in time
// order ("2026-12-18 14:50:54.123456"); sign-ins within one microsecond keep their order by rowid.
inline constexpr const char* eventCollation = "signwall_ci";

inline constexpr const char* createSignInTable = "CREATE TABLE IF NOT EXISTS qd_detail ("
                                                 "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                                 "qdid TEXT COLLATE signwall_ci, "
                                                 "openid TEXT, "
                                                 "name TEXT, "
                                                 "pic TEXT, "
                                                 "qdrq TEXT NOT NULL)";
inline constexpr const char* createSignInOrder =
    "CREATE INDEX IF NOT EXISTS qd_detail_by_event ON qd_detail (qdid, qdrq)";
inline constexpr const char* createPhoneIndex =
    "CREATE INDEX IF NOT EXISTS qd_detail_by_phone ON qd_detail (qdid, openid)";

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

} // namespace signwall::SqliteSchema
