#pragma once

#include "check/CheckFinding.h"
#include "intake/FetchLimits.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace signwall {

class CheckReport;
class JoinStoreCheck;
class SettingsCheck;

// The project's own sign-in page, signwall-join, as the phones and the wall meet it, from the
// [join] keys: that its page of the event answers at PublicUrl, that Events= lists the event,
// that its database user may store a sign-in, and that a photo sent to it comes back as the
// avatar the wall downloads. Says only that it is not set up when [join] sets neither PublicUrl
// nor Events.
//
// The test sign-in never goes to the event the wall shows. A row in qd_detail for that event is
// on the room's wall within one pass, and removing it afterwards cannot take back a card once
// shown: an organiser expects the check to leave the wall untouched. So the test photo goes to
// the event testEvent, which no wall shows, and only when Events= lists it (otherwise the check
// says how to enable it); its rows are then removed again when the join user may DELETE, and
// the check says how to remove them when it may not. The page, the event and the grants are
// checked for the wall's own event without writing anything.
class JoinCheck {
public:
    static constexpr const char* section = "Join";
    // The event of the check's test sign-in, and the start of the name it signs in with: each run
    // adds a number of its own, since a test sign-in the check could not remove holds its name.
    static constexpr const char* testEvent = "signwall-check";
    static constexpr const char* testName = "signwall-check";

    // `loginWaitSeconds`: the longest wait for the database login; `limits`: the wall's download
    // limits, for the avatar; `requestTimeout`: the longest one request of the page may take.
    JoinCheck(const SettingsCheck& settings, unsigned loginWaitSeconds, FetchLimits limits,
              std::chrono::milliseconds requestTimeout = std::chrono::seconds(10));

    void run(const QString& eventId, CheckReport& report) const;

    // The photo the check sends: a JPEG of a few kilobytes, larger than the avatar on one side
    // and smaller on the other, so that the service both crops and scales it.
    static QByteArray testPhoto();

private:
    // CertFile= and KeyFile= as signwall-join takes them: both or neither, the key private.
    void checkHttpsFiles(CheckReport& report) const;
    enum class Page { Answers, UnknownEvent, Fails };
    Page checkPage(const QString& eventId, CheckReport& report) const;
    void checkTestPhoto(JoinStoreCheck& store, CheckReport& report) const;
    // Takes the test sign-in stored under `openid` back out of the database; or the finding that
    // says how to.
    std::optional<CheckFinding> removeTestSignIn(JoinStoreCheck& store,
                                                 const QString& openid) const;

    const SettingsCheck& settings_;
    unsigned loginWaitSeconds_;
    FetchLimits limits_;
    std::chrono::milliseconds requestTimeout_;
};

} // namespace signwall
