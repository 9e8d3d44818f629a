#pragma once

#include "settings/SettingsKeys.h"

#include <QString>
#include <QStringList>

namespace signwall {

class SettingsFile;

// How the wall reaches the sign-in database, how it downloads and polls, and what it shows the
// room besides the tiles. Read from "signwall.ini" beside the program (see SettingsFile for how
// values are written):
//
//   [database]                   ; Server= or File=, never both: the one store of the sign-ins
//   File=signins.db              ; the embedded store (SQLite), relative to the settings' folder
//   Server=db.example.org        ; a MySQL/MariaDB server
//   Port=65535
//   Database=wx_tavrin
//   User_Name=wx_tavrin_user
//   Password=...                 ; only honoured when the file is readable by its owner alone
//   CharacterSet=utf8            ; read, but the connection always talks utf8mb4 (SignInStore)
//   LoginTimeout=15000           ; seconds
//   ReadTimeout=15000            ; seconds
//   WriteTimeout=15000           ; seconds
//   CmdExecTimeout=15000         ; milliseconds
//   [download]
//   CaFile=/etc/signwall/extra-ca.pem   ; trusted for https avatars besides the system's CAs
//   [poller]
//   RefetchAvatars=yes           ; no: a whole avatar is downloaded once a run (see PollSignIns)
//   [wall]
//   JoinUrl=https://example.org/signin?event=7   ; a QR code of it, bottom right; none without
//   JoinCaption=扫码签到         ; under the code
//   ShowCount=no                 ; yes: "已签到 N 人" top right
//   AllowHide=no                 ; yes: "隐藏此人" on a card's menu; hidden.txt keeps them off
//   Screen=HDMI-1                ; opens full screen on the screen of that name, when it is there
//   [join]                       ; the sign-in service for phones, signwall-join
//   Listen=0.0.0.0:8080
//   PublicUrl=https://join.example.org   ; how phones reach it; no built-in value
//   Events=活动1,活动2           ; the event ids it takes sign-ins for
//   User_Name=wall_join          ; may SELECT, INSERT, UPDATE (init-db: CREATE)
//   Password=...                 ; as [database]'s, or SIGNWALL_JOIN_DB_PASSWORD
//   CertFile=/etc/signwall/join.pem      ; HTTPS when both files are given
//   KeyFile=/etc/signwall/join.key
//   PerAddressPerMinute=60       ; sign-ins one network address may make in a minute
//   IdleSeconds=15               ; a connection that sends nothing for this long is closed
//   MaxConnections=512
//   MaxPerAddress=16             ; connections open at once from one network address (IPv6: /64)
//   HeaderSeconds=10             ; a request's head must be whole this long after it began
//   BodySeconds=120              ; and its body
//   MaxBufferedMB=256            ; photos held in memory while they arrive, all together
//   TrustedProxies=              ; reverse proxies whose X-Forwarded-For is believed
//
// The service reaches the server, port and database of [database], with its own user.
//
// Every key's default, range and meaning is the registry's (settings/SettingsKeys.h), which fills
// these members: a missing key, an empty value and a number out of its range all mean the default.
// The environment variable SIGNWALL_DB_PASSWORD, when set, overrides Password. The password is
// never logged, shown or written anywhere by the wall.
struct SignInSettings {
    QString server;
    QString file; // File=, made absolute against the folder of the settings file
    int port = 0;
    QString database;
    QString userName;
    QString password;
    QString characterSet;
    unsigned loginTimeoutSeconds = 0;
    unsigned readTimeoutSeconds = 0;
    unsigned writeTimeoutSeconds = 0;
    int cmdExecTimeoutMs = 0;
    QString caFile;
    bool refetchAvatars = true;
    QString joinUrl;
    QString joinCaption;
    bool showCount = false;
    bool allowHide = false;
    QString screen; // as the system names it (WallScreen); empty: the window opens as it always did

    // [join]
    struct Join {
        QString listen; // address:port
        QString publicUrl;
        QStringList events; // trimmed, none empty, each once
        QString eventName;  // the title of the page
        QString userName;
        QString password;
        QString certFile;
        QString keyFile;
        int perAddressPerMinute = 0;
        int idleSeconds = 0;
        int maxConnections = 0;
        int maxPerAddress = 0;
        int headerSeconds = 0;
        int bodySeconds = 0;
        int maxBufferedMB = 0;
        QStringList trustedProxies; // addresses, as written

        // HTTPS takes both CertFile and KeyFile; with neither the service speaks plain HTTP. One
        // without the other is a mistake signwall-join refuses to start with, rather than
        // serving plain HTTP to an operator who meant HTTPS.
        bool servesHttps() const { return !certFile.isEmpty() && !keyFile.isEmpty(); }
        bool httpsHalfSet() const { return certFile.isEmpty() != keyFile.isEmpty(); }

        // PublicUrl without the slashes it may end in: what the service's paths are put after.
        QString publicBase() const;
        // The service's page of `eventId`, "<PublicUrl>/e/<event id>", the id percent-encoded as
        // one path segment. The wall's code, the service and the check must all name the same
        // address, or a phone scans one the service does not answer.
        QString eventPage(const QString& eventId) const;
    } join;

    // Every key with its default.
    SignInSettings();

    // Which store holds the sign-ins. Exactly one of Server= and File= names it; with both or
    // neither the wall reads no sign-ins rather than guess which was meant, and signwall-check
    // says which key to remove or set.
    enum class Store { None, Server, File, Both };
    Store store() const;

    // The address the wall's join code shows for `eventId`: JoinUrl when it is set, else the page
    // of the project's own sign-in service for the event (join.eventPage); empty when neither is
    // set.
    QString joinAddress(const QString& eventId) const;

    // The variable whose value, when it is set, is the password.
    static constexpr const char* passwordVariable = "SIGNWALL_DB_PASSWORD";
    // The same for [join]'s password. A variable of its own: the service and the wall may run on
    // one computer as two users with two passwords.
    static constexpr const char* joinPasswordVariable = "SIGNWALL_JOIN_DB_PASSWORD";
    // Takes both variables out of the environment (System::eraseEnvironmentVariable) once the
    // settings hold the password. signwall-join faces the network and decodes strangers' photos;
    // what may read its environment must not find the database's passwords there. The wall
    // keeps them: nothing it runs is given them, and the check reads whether one is set.
    static void erasePasswordVariables();

    // Whether a settings file of permission bits `mode` (-1: no regular file) may hold the
    // password: nobody but its owner may read or write it, as PostgreSQL treats its password
    // file. A password in a file that others can read is no secret any more, and the wall will
    // not use it.
    static bool mayHoldPassword(int mode) { return mayHoldSecret(mode); }

    // The settings of `iniFile`; the defaults where the file or a key is missing or unusable.
    static SignInSettings load(const QString& iniFile);
    // The same from a file already read; `fileMode` as System::regularFileMode gives it. A
    // relative File= starts from `folder` (ending in "/"), the settings file's own folder, which
    // is the program's; with no folder it stays as written.
    static SignInSettings from(const SettingsFile& file, int fileMode, const QString& folder = {});
    // The folder of `iniFile`, ending in "/".
    static QString folderOf(const QString& iniFile);

    // The settings file of the program in `programFolder` (which ends in "/").
    static QString fileIn(const QString& programFolder);
};

} // namespace signwall
