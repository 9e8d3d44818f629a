/*
 * Sends one HTTP request per call through a fresh libcurl handle and gathers what comes back into
 * a Reply. get() and postSignIn() both end in perform(), which sends a form only when it is handed
 * one. During the transfer libcurl calls onBody() and onHeader() with a pointer to the Transfer on
 * perform()'s stack, and both fill the same Reply. No cookie is carried over to a later request;
 * the caller finds it in cookieToken.
 */
#include "check/JoinHttp.h"

#include "intake/CurlFetcher.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace signwall {

namespace {

struct Transfer {
    JoinHttp::Reply* reply = nullptr;
};

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto& reply = *static_cast<Transfer*>(user)->reply;
    const size_t bytes = size * count;
    // Cannot fall below zero, since no append takes the body past maxBodyBytes. With 1,048,000
    // bytes held, room is 576 and a chunk of 16,384 adds just its first 576.
    const qsizetype room = JoinHttp::maxBodyBytes - reply.body.size();
    // The rest of a page larger than any of the service's is of no use to the check.
    reply.body.append(data, std::min<qsizetype>(room, qsizetype(bytes)));
    // The whole chunk is claimed even when part of it was dropped: a smaller count would make
    // libcurl abort the transfer with a write error.
    return bytes;
}

// "Set-Cookie: signwall_join=<token>; Max-Age=...", "Location: /e/..."
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto& reply = *static_cast<Transfer*>(user)->reply;
    const size_t bytes = size * count;
    const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
    const qsizetype colon = line.indexOf(':');
    // The status line and the blank line that ends the headers have no colon and are passed over.
    if (colon <= 0)
        return bytes;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "location") {
        reply.location = value;
    } else if (name == "set-cookie") {
        // Under HTTPS the cookie's name carries the __Host- prefix.
        for (const QByteArray& cookie :
             {QByteArray(JoinHttp::cookieName), QByteArray("__Host-") + JoinHttp::cookieName}) {
            // The '=' is part of the prefix so that a longer cookie name does not match. In
            // "signwall_join=abc; Max-Age=60" the prefix is 14 characters and the ';' stands at
            // 17, which leaves the 3 characters "abc"; with no ';' the length -1 takes the rest.
            const QByteArray prefix = cookie + '=';
            if (value.startsWith(prefix)) {
                const qsizetype end = value.indexOf(';');
                reply.cookieToken = value.mid(prefix.size(), end < 0 ? -1 : end - prefix.size());
            }
        }
    }
    return bytes;
}

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

} // namespace

JoinHttp::JoinHttp(QString caFile, std::chrono::milliseconds timeout)
    : caFile_(caFile.toUtf8()), timeout_(timeout)
{
    CurlFetcher::initialiseLibrary();
}

JoinHttp::Reply JoinHttp::get(const QString& url) const
{
    return perform(url, nullptr);
}

JoinHttp::Reply JoinHttp::postSignIn(const QString& url, const QString& name,
                                     const QByteArray& photo) const
{
    const Form form{name.toUtf8(), photo};
    return perform(url, &form);
}

JoinHttp::Reply JoinHttp::perform(const QString& url, const Form* form) const
{
    Reply reply;
    // Declared before the handle, so it is destroyed after it: libcurl keeps the pointer it gets
    // through CURLOPT_ERRORBUFFER.
    char curlMessage[CURL_ERROR_SIZE] = {};
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) {
        reply.curlCode = CURLE_OUT_OF_MEMORY;
        reply.curlMessage = "out of memory";
        return reply;
    }
    const QByteArray address = url.toUtf8();
    Transfer transfer{&reply};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, address.constData());
    CurlFetcher::setDirectVerified(e, caFile_);
    // One bound for the whole request: the connection, the upload, the service's decode of the
    // photo and its answer. The check waits for nothing longer.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(timeout_.count()));
    // The timeout has to be above zero, because libcurl takes 0 here as no limit at all.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(timeout_.count()));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, curlMessage);
    std::unique_ptr<curl_mime, MimeFree> mime;
    if (form) {
        mime.reset(curl_mime_init(e));
        if (!mime) {
            reply.curlCode = CURLE_OUT_OF_MEMORY;
            reply.curlMessage = "out of memory";
            return reply;
        }
        curl_mimepart* field = curl_mime_addpart(mime.get());
        curl_mime_name(field, "name");
        curl_mime_data(field, form->name.constData(), size_t(form->name.size()));
        curl_mimepart* file = curl_mime_addpart(mime.get());
        curl_mime_name(file, "photo");
        curl_mime_filename(file, "signwall-check.jpg");
        curl_mime_type(file, "image/jpeg");
        // The size is passed explicitly because a JPEG contains zero bytes, at which a length
        // found by strlen would stop.
        curl_mime_data(file, form->photo.constData(), size_t(form->photo.size()));
        curl_easy_setopt(e, CURLOPT_MIMEPOST, mime.get());
    }

    const CURLcode result = curl_easy_perform(e);
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.curlCode = int(result);
    if (result != CURLE_OK) {
        // libcurl leaves the buffer empty for some failures; the general text for the code stands
        // in then.
        reply.curlMessage = curlMessage[0] ? curlMessage : curl_easy_strerror(result);
        // An answer cut off is no answer to judge.
        reply.status = 0;
    }
    return reply;
}

} // namespace signwall
