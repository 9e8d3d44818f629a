#include "intake/CurlFetcher.h"

#include "base/System.h"
#include "intake/CurlTls.h"
#include "intake/StopSignal.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace signwall {

namespace {

constexpr const char* acceptHeader =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
constexpr const char* userAgentHeader = "User-Agent: Mozilla/3.0 (compatible; Indy Library)";

struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

struct Easy {
    CURL* handle = curl_easy_init();
    ~Easy() { curl_easy_cleanup(handle); }
};
struct Multi {
    CURLM* handle = curl_multi_init();
    ~Multi() { curl_multi_cleanup(handle); }
};
struct Url {
    CURLU* handle = curl_url();
    ~Url() { curl_url_cleanup(handle); }
};
struct Headers {
    curl_slist* list = nullptr;
    ~Headers() { curl_slist_free_all(list); }
    bool add(const std::string& line)
    {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown)
            list = grown;
        return grown != nullptr;
    }
};

using Clock = std::chrono::steady_clock;

// What one download has seen so far, for the callbacks.
struct Transfer {
    CURL* easy = nullptr;
    QByteArray* body = nullptr;
    std::size_t maxBody = 0;
    const StopSignal* stop = nullptr;
    long status = 0;
    bool tooBig = false;
    Clock::time_point lastHeard = Clock::now();
    std::size_t windowBytes = 0; // headers and body received since the current window began
};

bool success(long status)
{
    return status >= 200 && status <= 299;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    transfer.lastHeard = Clock::now();
    transfer.windowBytes += bytes;
    if (transfer.status == 0)
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &transfer.status);
    // The body of a refusal or a redirect never reaches the buffer; there is no point reading it.
    if (!success(transfer.status))
        return bytes == 0 ? 1 : 0;
    if (bytes > transfer.maxBody - std::size_t(transfer.body->size())) {
        transfer.tooBig = true;
        return bytes == 0 ? 1 : 0;
    }
    transfer.body->append(data, qsizetype(bytes));
    return bytes;
}

size_t onHeader(char*, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.lastHeard = Clock::now();
    transfer.windowBytes += size * count;
    return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(user)->stop->requested() ? 1 : 0;
}

// The address made safe to fetch, and the Host header it calls for; empty when it cannot be.
struct Target {
    Url url;
    std::string hostHeader;
};

bool prepareTarget(const QString& address, Target& target)
{
    const QByteArray text = address.toUtf8();
    if (!target.url.handle || curl_url_set(target.url.handle, CURLUPART_URL, text.constData(), 0))
        return false;
    char* part = nullptr;
    if (curl_url_get(target.url.handle, CURLUPART_SCHEME, &part, 0) != CURLUE_OK)
        return false;
    const std::string scheme = CurlText(part).get();
    if (scheme != "http" && scheme != "https")
        return false;
    // Credentials in an address come from outside and are never sent anywhere.
    curl_url_set(target.url.handle, CURLUPART_USER, nullptr, 0);
    curl_url_set(target.url.handle, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(target.url.handle, CURLUPART_OPTIONS, nullptr, 0);
    curl_url_set(target.url.handle, CURLUPART_FRAGMENT, nullptr, 0);

    if (curl_url_get(target.url.handle, CURLUPART_HOST, &part, 0) != CURLUE_OK)
        return false;
    target.hostHeader = CurlText(part).get();
    if (target.hostHeader.empty())
        return false;
    if (curl_url_get(target.url.handle, CURLUPART_PORT, &part, 0) == CURLUE_OK) {
        const std::string port = CurlText(part).get();
        if (port != (scheme == "https" ? "443" : "80"))
            target.hostHeader += ":" + port;
    }
    return true;
}

} // namespace

CurlFetcher::CurlFetcher(FetchLimits limits, QString caFile, std::shared_ptr<const StopSignal> stop)
    : limits_(limits), caFile_(caFile.toUtf8()), stop_(std::move(stop))
{
    initialiseLibrary();
}

void CurlFetcher::initialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void CurlFetcher::setDirectVerified(void* easy, const QByteArray& caFile)
{
    CURL* e = easy;
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    CurlTls::configure(e, caFile);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
}

bool CurlFetcher::fetch(const QString& address, QByteArray& body)
{
    last_ = Outcome{};
    Target target;
    if (!prepareTarget(address, target)) {
        last_.addressRefused = true;
        return false;
    }

    // curl's words on a failure; declared first, as curl may write into it until the handle goes.
    char curlMessage[CURL_ERROR_SIZE] = {};
    // A client of its own for each download: no connection, cookie, TLS session or DNS answer
    // passes from one to the next.
    Easy easy;
    Multi multi;
    Headers headers;
    if (!easy.handle || !multi.handle || !headers.add("Host: " + target.hostHeader)
        || !headers.add(acceptHeader) || !headers.add(userAgentHeader))
        return false;

    Transfer transfer{easy.handle, &body, limits_.maxBodyBytes, stop_.get()};
    CURL* e = easy.handle;
    curl_easy_setopt(e, CURLOPT_CURLU, target.url.handle);
    setDirectVerified(e, caFile_);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(limits_.connectTimeout.count()));
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits_.maxBodyBytes));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, curlMessage);

    if (curl_multi_add_handle(multi.handle, e) != CURLM_OK)
        return false;
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    const Clock::time_point began = Clock::now();
    Clock::time_point windowStart = began;
    transfer.lastHeard = began;
    const auto window = std::chrono::duration_cast<Clock::duration>(limits_.stallTimeout);
    const auto total = std::chrono::duration_cast<Clock::duration>(limits_.totalTimeout);
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.handle, &running) != CURLM_OK)
            break;
        int queued = 0;
        if (const CURLMsg* message = curl_multi_info_read(multi.handle, &queued);
            message && message->msg == CURLMSG_DONE) {
            result = message->data.result;
            break;
        }
        if (running == 0)
            break;
        // Every row after this one waits for the download, so a server may not drag it out. One
        // that sends nothing more for a window is given up on at once; one that keeps sending,
        // but less than the minimum in a window, or takes too long in all, is given up on too. A
        // byte now and then would otherwise hold the poller for hours. (curl's own low-speed check
        // averages over several seconds, so a trickle followed by silence would hold the poller
        // much longer.)
        const Clock::time_point now = Clock::now();
        if (now - transfer.lastHeard >= window) {
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        if (now - windowStart >= window) {
            if (transfer.windowBytes < limits_.minBytesPerWindow) {
                result = CURLE_OPERATION_TIMEDOUT;
                last_.tooSlow = true;
                break;
            }
            windowStart = now;
            transfer.windowBytes = 0;
        }
        if (now - began >= total) {
            result = CURLE_OPERATION_TIMEDOUT;
            last_.tooLong = true;
            break;
        }
        const Clock::time_point due =
            std::min({transfer.lastHeard + window, windowStart + window, began + total});
        const auto wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(due - now),
                                     std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
        // The stop request wakes the wait at once, so Quit never waits for a slow server.
        // (None is noDescriptor, not -1: on Windows the descriptor is an unsigned SOCKET.)
        const bool canWake = stop_->wakeDescriptor() != System::noDescriptor;
        curl_waitfd wake{curl_socket_t(stop_->wakeDescriptor()), CURL_WAIT_POLLIN, 0};
        if (curl_multi_poll(multi.handle, canWake ? &wake : nullptr, canWake ? 1 : 0,
                            int(canWake ? wait.count() : std::min<long>(wait.count(), 50)), nullptr)
            != CURLM_OK)
            break;
        if (stop_->requested())
            break;
    }
    curl_multi_remove_handle(multi.handle, e);

    if (transfer.status == 0)
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &transfer.status);
    last_.curlCode = int(result);
    if (result != CURLE_OK)
        last_.curlMessage = curlMessage[0] ? curlMessage : curl_easy_strerror(result);
    last_.status = transfer.status;
    last_.tooBig = transfer.tooBig;
    const char* info = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &info) == CURLE_OK && info)
        last_.contentType = info;
    info = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &info) == CURLE_OK && info)
        last_.redirect = info;
    // A body too big is no avatar; a refusal has no body; a body cut short keeps its leading part.
    if (transfer.tooBig || !success(transfer.status))
        body.clear();
    return result == CURLE_OK && success(transfer.status) && !transfer.tooBig;
}

} // namespace signwall
