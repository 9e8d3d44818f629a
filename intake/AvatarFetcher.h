#pragma once

#include <QByteArray>
#include <QString>

namespace signwall {

// How the poller downloads an avatar. The real one speaks HTTP(S) through libcurl; the seam lets
// the poller's loop be driven without a network.
class AvatarFetcher {
public:
    virtual ~AvatarFetcher() = default;

    // GETs `address` into `body`, which the caller has emptied. True when an answer of status
    // 200-299 came in whole. On failure `body` holds what the download rules keep: nothing, or the
    // leading part of a body whose connection broke.
    virtual bool fetch(const QString& address, QByteArray& body) = 0;
};

} // namespace signwall
