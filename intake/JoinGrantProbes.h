#pragma once

namespace signwall {

// Each kind of statement signwall-join sends to the sign-in database, made to touch no row: the
// server still checks the user's grant and every column named, and nothing is written, whatever
// the table's engine. `signwall-join --init-db` runs them to name a grant its user lacks before
// the first phone finds out, and signwall-check runs them to say the same to the technician; one
// list, so that the two never try other statements than the service sends. Each takes two
// parameters (an event id and a phone's token).
struct JoinGrantProbe {
    const char* privilege; // "SELECT", "INSERT", "UPDATE"
    const char* table;     // in the settings' database
    const char* sql;
};

inline constexpr JoinGrantProbe joinGrantProbes[] = {
    {"SELECT", "qd_detail",
     "SELECT name, pic FROM qd_detail WHERE qdid = ? AND openid = ? LIMIT 0"},
    {"INSERT", "qd_detail",
     "INSERT INTO qd_detail (qdid, openid, name, pic, qdrq) "
     "SELECT ?, ?, NULL, NULL, NOW(6) FROM DUAL WHERE FALSE"},
    {"SELECT", "signwall_avatar",
     "SELECT jpeg, name_key FROM signwall_avatar WHERE qdid = ? AND openid = ? LIMIT 0"},
    {"INSERT", "signwall_avatar",
     "INSERT INTO signwall_avatar (qdid, openid, name_key, jpeg, `time`) "
     "SELECT ?, ?, NULL, '', NOW(6) FROM DUAL WHERE FALSE"},
    {"UPDATE", "signwall_avatar",
     "UPDATE signwall_avatar SET name_key = name_key, jpeg = jpeg, `time` = `time` "
     "WHERE qdid = ? AND openid = ? AND FALSE"},
};

} // namespace signwall
