#include "join/JoinService.h"

#include "join/AvatarMaker.h"
#include "join/JoinPage.h"
#include "join/JoinStore.h"
#include "join/JoinStoreError.h"
#include "join/NameRule.h"
#include "join/SignInToken.h"

#include <QUrl>

#include <algorithm>
#include <thread>

namespace signwall {

namespace {

using Kind = JoinStoreError::Kind;

constexpr std::chrono::minutes logRepeatAfter{1};

// Pages change with every sign-in and carry a phone's own name: nobody keeps them. The policy
// lets the page load its own style sheet and script, and pictures from itself and the preview's
// blob: address; nothing from anywhere else, and no inline script an attendee's name could smuggle
// in.
const std::vector<std::pair<QByteArray, QByteArray>> pageHeaders = {
    {"Cache-Control", "no-store"},
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
     "connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    // Nothing of a page's address goes to another site; to this one, the form's post names its
    // origin (under no-referrer a browser sends "Origin: null" with the form, and the post could
    // not be told from another site's).
    {"Referrer-Policy", "same-origin"},
};

JoinResponse html(int status, QByteArray body)
{
    JoinResponse response{status, "text/html; charset=utf-8", std::move(body), pageHeaders};
    return response;
}

JoinResponse notFound(const QString& title)
{
    return html(404, JoinPage::message(title, JoinPage::unknownEvent()));
}

JoinResponse busy(const QString& title, int status = 503)
{
    JoinResponse response = html(status, JoinPage::message(title, JoinStoreError::busyText()));
    response.headers.emplace_back("Retry-After", "5");
    return response;
}

JoinResponse asset(const QByteArray& contentType, const QByteArray& body)
{
    return {200,
            contentType,
            body,
            {{"Cache-Control", "public, max-age=3600"}, {"X-Content-Type-Options", "nosniff"}}};
}

bool isRead(const QByteArray& method)
{
    return method == "GET" || method == "HEAD";
}

// "host" or "host:port" of an http(s) address, lower case, without the scheme's own port.
QByteArray authorityOf(const QUrl& url)
{
    if (!url.isValid()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return {};
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    QByteArray authority = url.host(QUrl::FullyEncoded).toLower().toLatin1();
    if (url.host().contains(QLatin1Char(':')))
        authority = '[' + authority + ']';
    if (url.port(defaultPort) != defaultPort)
        authority += ':' + QByteArray::number(url.port());
    return authority;
}

// The Host header as the authority it names: lower case, without the default port.
QByteArray hostAuthority(const QByteArray& host, bool https)
{
    return authorityOf(
        QUrl(QString::fromLatin1((https ? "https://" : "http://") + host.trimmed())));
}

} // namespace

// A store of the pool (a connection to the server, or to the file), returned when the request is
// done. A connection that broke is returned too: the store opens it again on its next request.
class JoinService::StoreLease {
public:
    explicit StoreLease(JoinService& service) : service_(service)
    {
        {
            std::lock_guard lock(service.storesMutex_);
            if (!service.idleStores_.empty()) {
                store_ = std::move(service.idleStores_.back());
                service.idleStores_.pop_back();
            }
        }
        if (!store_)
            store_ = openJoinStore(service.settings_, service.stop_);
    }
    ~StoreLease()
    {
        std::lock_guard lock(service_.storesMutex_);
        service_.idleStores_.push_back(std::move(store_));
    }
    StoreLease(const StoreLease&) = delete;
    StoreLease& operator=(const StoreLease&) = delete;
    JoinStore& operator*() { return *store_; }

private:
    JoinService& service_;
    std::unique_ptr<JoinStore> store_;
};

template <typename Work>
auto JoinService::withStore(Work&& work) -> decltype(work(std::declval<JoinStore&>()))
{
    StoreLease store(*this);
    return work(*store);
}

JoinService::JoinService(const SignInSettings& settings, std::shared_ptr<const StopSignal> stop,
                         Log log, AddressRateLimit::Clock clock)
    : settings_(settings), stop_(std::move(stop)), log_(std::move(log)),
      rateLimit_(settings.join.perAddressPerMinute, clock), phoneLimit_(perPhonePerMinute, clock),
      cookieRequests_(cookieRequestsPerAddressPerMinute, clock),
      // A decode of a large photo takes a core and some 50 MB for a moment; more at once than
      // there are cores only adds memory.
      decodeSlots_(std::clamp(int(std::thread::hardware_concurrency()), 1, 64))
{
    secureCookie_ = settings.join.servesHttps()
                    || settings.join.publicUrl.startsWith(QLatin1String("https://"));
    publicAuthority_ = authorityOf(QUrl(settings.join.publicUrl));
}

QByteArray JoinService::cookieName() const
{
    return secureCookie_ ? secureCookieName : plainCookieName;
}

// A form posted from a page of another site (cross-site request forgery): the browser says so in
// Sec-Fetch-Site, or names the other site in Origin. A request that says neither (an old browser,
// a script) is let through: the cookie's SameSite=Lax already keeps a phone's token out of it.
bool JoinService::fromAnotherSite(const JoinRequest& request) const
{
    const QByteArray site = request.fetchSite.trimmed().toLower();
    if (site == "cross-site")
        return true;
    const QByteArray origin = request.origin.trimmed();
    if (origin.isEmpty())
        return false;
    // "null": a sandboxed frame, or a page that hides where it came from (a page served before
    // its policy was same-origin, too): ours only when the browser says so.
    const QByteArray from = authorityOf(QUrl(QString::fromLatin1(origin)));
    if (from.isEmpty())
        return site != "same-origin";
    return from != publicAuthority_ && from != hostAuthority(request.host, false)
           && from != hostAuthority(request.host, true);
}

// GETs that carry a phone's cookie ask the database; so many from one address in a minute are
// someone walking through tokens, not people reloading their page.
std::optional<JoinResponse> JoinService::cookieRequestLimited(const JoinRequest& request)
{
    if (request.cookieToken.isEmpty() || cookieRequests_.admit(request.clientAddress))
        return std::nullopt;
    JoinResponse response = html(429, JoinPage::message(settings_.join.eventName, tooManyText()));
    response.headers.emplace_back("Retry-After", "60");
    return response;
}

JoinService::~JoinService() = default;

QString JoinService::tooManyText()
{
    return QStringLiteral("签到太频繁，请稍后再试");
}

QString JoinService::unreadableFormText()
{
    return QStringLiteral("提交的内容不完整，请重新提交");
}

QString JoinService::crossSiteText()
{
    return QStringLiteral("请在签到页面上签到");
}

std::optional<QString> JoinService::eventOf(const QByteArray& path) const
{
    if (!path.startsWith("/e/"))
        return std::nullopt;
    QByteArray segment = path.mid(3);
    if (segment.endsWith('/'))
        segment.chop(1);
    const QByteArray bytes = QByteArray::fromPercentEncoding(segment);
    const QString id = QString::fromUtf8(bytes);
    // An id that is not UTF-8, or that another spelling of the same bytes would give, is none
    // of ours.
    if (id.isEmpty() || id.toUtf8() != bytes || !settings_.join.events.contains(id))
        return std::nullopt;
    return id;
}

std::optional<JoinResponse> JoinService::quickAnswer(const JoinRequest& request)
{
    const QByteArray& path = request.path;
    if (isRead(request.method)) {
        if (path == JoinPage::styleSheetPath)
            return asset("text/css; charset=utf-8", JoinPage::styleSheet());
        if (path == JoinPage::scriptPath)
            return asset("text/javascript; charset=utf-8", JoinPage::script());
        if (path.startsWith("/a/")) {
            const QByteArray file = path.mid(3);
            if (!file.endsWith(".jpg")
                || !SignInToken::isWellFormed(QString::fromLatin1(file.chopped(4))))
                return notFound(settings_.join.eventName);
            return std::nullopt;
        }
    }
    const std::optional<QString> event = eventOf(path);
    if (!event)
        return notFound(settings_.join.eventName);
    if (request.method == "POST") {
        if (fromAnotherSite(request))
            return html(403, JoinPage::message(settings_.join.eventName, crossSiteText()));
        if (request.overBudget)
            return formAgain(503, *event, JoinStoreError::busyText(), {});
        if (request.bodyTooLarge)
            return formAgain(413, *event, AvatarMaker::tooLarge(),
                             QString::fromUtf8(request.name.left(256)));
        return std::nullopt;
    }
    if (!isRead(request.method)) {
        JoinResponse response =
            html(405, JoinPage::message(settings_.join.eventName, JoinPage::unknownEvent()));
        response.headers.emplace_back("Allow", "GET, HEAD, POST");
        return response;
    }
    if (SignInToken::isWellFormed(QString::fromLatin1(request.cookieToken)))
        return std::nullopt; // its sign-in, if it has one, is in the database
    // A phone without a token gets one with the form, so that a second tap of the button, or a
    // second tab, signs in the same phone.
    const QString token = SignInToken::make();
    JoinResponse response = html(200, JoinPage::form(settings_.join.eventName, *event));
    if (!token.isEmpty())
        response.headers.emplace_back("Set-Cookie", cookie(token));
    return response;
}

JoinResponse JoinService::answer(const JoinRequest& request)
{
    if (std::optional<JoinResponse> quick = quickAnswer(request))
        return std::move(*quick);
    if (isRead(request.method))
        if (std::optional<JoinResponse> limited = cookieRequestLimited(request))
            return std::move(*limited);
    if (request.path.startsWith("/a/"))
        return avatar(QString::fromLatin1(request.path.mid(3).chopped(4)), request);
    const QString event = *eventOf(request.path);
    if (request.method == "POST")
        return signIn(event, request);
    return page(event, request);
}

JoinResponse JoinService::page(const QString& eventId, const JoinRequest& request)
{
    const QString token = QString::fromLatin1(request.cookieToken);
    try {
        const std::optional<JoinStore::SignIn> done =
            withStore([&](JoinStore& store) { return store.signInOf(eventId, token); });
        if (done)
            return html(200,
                        JoinPage::signedIn(settings_.join.eventName, done->name, done->openid));
    } catch (const JoinStoreError& error) {
        // The form, as to a phone that has not signed in: posting it tells whether the
        // database is back, and a phone that had signed in gets its first sign-in back.
        if (error.kind() == Kind::Refused)
            tell(QString::fromUtf8(error.what()));
    }
    return html(200, JoinPage::form(settings_.join.eventName, eventId));
}

JoinResponse JoinService::formAgain(int status, const QString& eventId, const QString& error,
                                    const QString& typedName) const
{
    JoinResponse response =
        html(status, JoinPage::form(settings_.join.eventName, eventId, error, typedName));
    if (status == 503)
        response.headers.emplace_back("Retry-After", "5");
    return response;
}

JoinResponse JoinService::signIn(const QString& eventId, const JoinRequest& request)
{
    // Shown back in the field when the sign-in is refused; never more than a field's worth.
    const QString typed = QString::fromUtf8(request.name.left(256));
    // A body that ends inside a part, or a part whose header is past the parser's bound, is no
    // form: what the phone typed may be whole, but its photo is not, and "fill in your name"
    // would send the attendee looking for a fault that is not theirs.
    if (request.notAForm)
        return formAgain(400, eventId, unreadableFormText(), typed);
    const std::optional<QString> name = NameRule::fromUtf8(request.name);
    if (!name)
        return formAgain(400, eventId, NameRule::refusal(), typed);
    // A crowd behind one address (a venue's Wi-Fi, a proxy) shares the address's sign-ins; one
    // phone gets a few of its own, whatever address it comes from.
    if (!rateLimit_.admit(request.clientAddress)
        || (!request.cookieToken.isEmpty() && !phoneLimit_.admit(request.cookieToken))) {
        JoinResponse response = formAgain(429, eventId, tooManyText(), typed);
        response.headers.emplace_back("Retry-After", "60");
        return response;
    }
    QString token = QString::fromLatin1(request.cookieToken);
    if (!SignInToken::isWellFormed(token))
        token = SignInToken::make();
    if (token.isEmpty())
        return formAgain(503, eventId, JoinStoreError::busyText(), *name);

    AvatarMaker::Result avatar;
    {
        decodeSlots_.acquire();
        struct Release {
            DecodeSlots& freed;
            ~Release() { freed.release(); }
        } release{decodeSlots_};
        avatar = AvatarMaker::make(request.photo, *name);
    }
    if (avatar.jpeg.isEmpty()) {
        const int status = avatar.refusal == AvatarMaker::tooLarge() ? 413 : 400;
        return formAgain(status, eventId, avatar.refusal, *name);
    }

    try {
        withStore([&](JoinStore& store) { store.signIn(eventId, token, *name, avatar.jpeg); });
    } catch (const JoinStoreError& error) {
        switch (error.kind()) {
        case Kind::Unstorable:
            return formAgain(400, eventId, NameRule::refusal(), *name);
        case Kind::NameTaken:
            // 409: the name itself is fine, but it is someone else's card on this wall.
            return formAgain(409, eventId, NameRule::taken(), *name);
        case Kind::Refused:
            tell(QString::fromUtf8(error.what()));
            return formAgain(503, eventId, JoinStoreError::busyText(), *name);
        case Kind::Busy:
        case Kind::Stopped:
            return formAgain(503, eventId, JoinStoreError::busyText(), *name);
        }
    }
    // Post, redirect, get: the page the phone lands on is its sign-in, and reloading it does not
    // post again.
    JoinResponse response{303, "text/html; charset=utf-8",
                          JoinPage::message(settings_.join.eventName, {}), pageHeaders};
    response.headers.emplace_back("Location", JoinPage::eventPath(eventId));
    response.headers.emplace_back("Set-Cookie", cookie(token));
    return response;
}

JoinResponse JoinService::avatar(const QString& openid, const JoinRequest& request)
{
    try {
        std::optional<JoinStore::Avatar> found =
            withStore([&](JoinStore& store) { return store.avatar(openid); });
        if (!found)
            return notFound(settings_.join.eventName);
        // The wall downloads each avatar once; a browser showing the card asks again and gets
        // 304 while the picture is the same.
        std::vector<std::pair<QByteArray, QByteArray>> headers = {
            {"ETag", found->etag},
            {"Cache-Control", "no-cache"},
            {"X-Content-Type-Options", "nosniff"},
        };
        if (request.ifNoneMatch == found->etag)
            return {304, {}, {}, headers};
        return {200, "image/jpeg", std::move(found->jpeg), headers};
    } catch (const JoinStoreError& error) {
        if (error.kind() == Kind::Refused)
            tell(QString::fromUtf8(error.what()));
        return busy(settings_.join.eventName);
    }
}

QByteArray JoinService::cookie(const QString& token) const
{
    QByteArray value = cookieName() + '=' + token.toLatin1() + "; Max-Age="
                       + QByteArray::number(cookieSeconds) + "; Path=/; HttpOnly; SameSite=Lax";
    if (secureCookie_)
        value += "; Secure";
    return value;
}

void JoinService::tell(const QString& message)
{
    if (!log_)
        return;
    {
        std::lock_guard lock(logMutex_);
        const auto now = std::chrono::steady_clock::now();
        if (message == lastLogged_ && now - lastLoggedAt_ < logRepeatAfter)
            return;
        lastLogged_ = message;
        lastLoggedAt_ = now;
    }
    log_(message);
}

} // namespace signwall
