#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace signwall {

class CheckReport;
class SettingsCheck;

// What signwall-join needs of the store the settings name, checked for the sign-in page's section:
// that it may store a sign-in there, and the reads and removal of the check's own test sign-in.
// One for each store: the server's (JoinDatabaseCheck, as [join]'s user) and the embedded file's
// (JoinFileCheck).
class JoinStoreCheck {
public:
    virtual ~JoinStoreCheck() = default;

    // Whether signwall-join can sign attendees in there. Adds its findings to `report`.
    virtual bool run(CheckReport& report) = 0;
    // Whether the check may take its test sign-in back out.
    virtual bool mayDelete() const = 0;
    // The avatar address of the sign-in of `openid` at `eventId` in qd_detail, as the wall would
    // download it; nothing when there is no such row. Throws SignInStoreError.
    virtual std::optional<QString> picOf(const QString& eventId, const QString& openid) = 0;
    // Removes the sign-in of `openid` at `eventId` from qd_detail and signwall_avatar. Throws
    // SignInStoreError.
    virtual void remove(const QString& eventId, const QString& openid) = 0;
    // Where the wall reads the sign-ins: "database wx_tavrin on db.example.org", "the file ...".
    virtual QString where() const = 0;
    // How to take the test sign-ins of `eventId` out by hand, when the check could not.
    virtual QString removalAdvice(const QString& eventId) = 0;

    // The check of the store `settings` name; `loginBound`: the longest wait for a server's login.
    static std::unique_ptr<JoinStoreCheck> forStore(const SettingsCheck& settings,
                                                    std::chrono::milliseconds loginBound);
};

} // namespace signwall
