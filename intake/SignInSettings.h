#pragma once

#include <QString>

namespace signwall {

// How the wall reaches the sign-in database, and the one download setting an installation may
// give. Read from "signwall.ini" beside the program:
//
//   [database]
//   Server=db.example.org        ; no built-in value: without it every pass fails quietly
//   Port=65535
//   Database=wx_tavrin
//   User_Name=wx_tavrin_user
//   Password=...                 ; only honoured when the file is readable by its owner alone
//   CharacterSet=utf8
//   LoginTimeout=15000           ; seconds
//   ReadTimeout=15000            ; seconds
//   WriteTimeout=15000           ; seconds
//   CmdExecTimeout=15000         ; milliseconds
//   [download]
//   CaFile=/etc/signwall/extra-ca.pem   ; trusted for https avatars besides the system's CAs
//
// The environment variable SIGNWALL_DB_PASSWORD, when set, overrides Password. The password is
// never logged, shown or written anywhere by the wall.
struct SignInSettings {
    QString server;
    int port = 65535;
    QString database = QStringLiteral("wx_tavrin");
    QString userName = QStringLiteral("wx_tavrin_user");
    QString password;
    QString characterSet = QStringLiteral("utf8");
    unsigned loginTimeoutSeconds = 15000;
    unsigned readTimeoutSeconds = 15000;
    unsigned writeTimeoutSeconds = 15000;
    int cmdExecTimeoutMs = 15000;
    QString caFile;

    // The character set the connection really asks for. MySQL's "utf8" holds at most three bytes
    // a character and turns emoji into "?", so it is widened to its superset utf8mb4.
    QString connectionCharacterSet() const;

    // The settings of `iniFile`; the defaults where the file or a key is missing or unreadable.
    // Password is taken from the file only when no one but its owner may read or write it (as
    // PostgreSQL treats its password file): a password in a file that others can read is no
    // secret any more, and the wall will not use it.
    static SignInSettings load(const QString& iniFile);

    // The settings file of the program in `programFolder` (which ends in "/").
    static QString fileIn(const QString& programFolder);
};

} // namespace signwall
