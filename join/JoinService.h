#pragma once

#include "intake/SignInSettings.h"
#include "join/AddressRateLimit.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace signwall {

class JoinStore;
class StopSignal;

// A request as the HTTP server read it. The service trusts none of it.
struct JoinRequest {
    QByteArray method;        // GET, HEAD, POST, ...
    QByteArray path;          // as sent, without the query
    QByteArray clientAddress; // the client's limit key (ClientAddress), for the rate limits
    QByteArray cookieToken;   // the value of the phone's cookie, as sent
    QByteArray ifNoneMatch;
    QByteArray origin;    // the Origin header: the site whose page sent a POST
    QByteArray fetchSite; // Sec-Fetch-Site: same-origin, same-site, cross-site or none
    QByteArray host;      // the Host header
    // A POST's form: the fields as sent, and whether the body could not be read as a form or
    // was larger than maxBodyBytes (what was past the limit is not here).
    bool notAForm = false;
    bool bodyTooLarge = false;
    // The bodies held in memory took the server's whole budget: this one was not read.
    bool overBudget = false;
    QByteArray name;
    QByteArray photo;
};

struct JoinResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
};

// What signwall-join answers, without the HTTP around it:
//   GET  /e/<event>        the form, or the phone's sign-in when its cookie has one
//   POST /e/<event>        a sign-in: the name and the photo checked, the avatar made, the row and
//                          the avatar stored in one transaction; then 303 back to the page
//   GET  /a/<openid>.jpg   an avatar, with its length and ETag, for the wall to download
//   GET  /s/...            the page's style sheet and script
// Bad input is answered on the page, with the reason, and nothing is stored. Thread-safe: the
// server calls answer() from several threads at once; each call takes a store (JoinStore, the one
// the settings name) of its own from a pool, and at most decodeSlots photos are decoded at a time.
class JoinService {
public:
    // A body larger than this is refused unread: a phone's photo shrunk by the page is some
    // 300 kB, one posted without scripts a few MB.
    static constexpr qint64 maxBodyBytes = 12ll << 20;
    // The name of the phone's cookie, which holds its sign-in token; under HTTPS it carries the
    // __Host- prefix, which browsers keep only from a secure page for this host and path "/", so
    // that a neighbouring host or a plain-HTTP page cannot plant a token of its choosing.
    static constexpr const char* plainCookieName = "signwall_join";
    static constexpr const char* secureCookieName = "__Host-signwall_join";
    // A phone's own sign-ins in a minute: a person who corrects a refused form tries a few times.
    static constexpr int perPhonePerMinute = 5;
    // Requests that carry a phone's cookie (its page, its card's avatar), a minute from one
    // address: each asks the database. The wall's downloads carry no cookie and are not counted.
    static constexpr int cookieRequestsPerAddressPerMinute = 600;
    static constexpr int cookieSeconds = 24 * 60 * 60;

    using Log = std::function<void(const QString&)>;

    // `settings`: [join] and the [database] server. `log` hears what the operator must act on
    // (a missing grant, a wrong password), each message at most once a minute.
    JoinService(const SignInSettings& settings, std::shared_ptr<const StopSignal> stop,
                Log log = {}, AddressRateLimit::Clock clock = &std::chrono::steady_clock::now);
    ~JoinService();

    // The answer when it needs neither the database nor a decode (assets, unknown addresses, the
    // form of a phone without a token); nothing when answer() must be asked, which may wait.
    // For a POST, ask when its body has been read.
    std::optional<JoinResponse> quickAnswer(const JoinRequest& request);
    // The answer to any request. May wait for the database (bounded by its time-outs) and for a
    // decode; call it off the server's network threads.
    JoinResponse answer(const JoinRequest& request);

    // The cookie this service names the phone's token by.
    QByteArray cookieName() const;

    // What the phone is told of a name that is refused, a photo too large or unreadable, a
    // rate limit reached.
    static QString tooManyText();
    // What a POST whose body is no whole form is told (400).
    static QString unreadableFormText();
    // What a form posted from another site's page is told (403).
    static QString crossSiteText();

private:
    class StoreLease;

    std::optional<QString> eventOf(const QByteArray& path) const;
    JoinResponse page(const QString& eventId, const JoinRequest& request);
    JoinResponse signIn(const QString& eventId, const JoinRequest& request);
    JoinResponse avatar(const QString& openid, const JoinRequest& request);
    template <typename Work>
    auto withStore(Work&& work) -> decltype(work(std::declval<JoinStore&>()));
    JoinResponse formAgain(int status, const QString& eventId, const QString& error,
                           const QString& typedName) const;
    bool fromAnotherSite(const JoinRequest& request) const;
    std::optional<JoinResponse> cookieRequestLimited(const JoinRequest& request);
    QByteArray cookie(const QString& token) const;
    void tell(const QString& message);

    SignInSettings settings_;
    std::shared_ptr<const StopSignal> stop_;
    Log log_;
    AddressRateLimit rateLimit_;
    AddressRateLimit phoneLimit_;
    AddressRateLimit cookieRequests_;
    QByteArray publicAuthority_; // host[:port] of PublicUrl, lower case
    bool secureCookie_ = false;

    std::mutex storesMutex_;
    std::vector<std::unique_ptr<JoinStore>> idleStores_;

    // At most one photo a core decoded at once. A mutex and a condition variable, not
    // std::counting_semaphore: with MinGW's libstdc++ 12 its wait can miss a wake-up (it reads the
    // count outside the lock it then sleeps on), and a sign-in would wait for good.
    class DecodeSlots {
    public:
        explicit DecodeSlots(int count) : free_(count) {}
        void acquire()
        {
            std::unique_lock lock(mutex_);
            freed_.wait(lock, [this] { return free_ > 0; });
            --free_;
        }
        void release()
        {
            {
                const std::lock_guard lock(mutex_);
                ++free_;
            }
            freed_.notify_one();
        }

    private:
        std::mutex mutex_;
        std::condition_variable freed_;
        int free_;
    };
    DecodeSlots decodeSlots_;

    std::mutex logMutex_;
    QString lastLogged_;
    std::chrono::steady_clock::time_point lastLoggedAt_{};
};

} // namespace signwall
