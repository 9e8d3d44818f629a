#pragma once

#include "intake/SignInRow.h"

#include <QString>

#include <vector>

namespace signwall {

// Where the poller reads an event's sign-ins from. The database connection is the real one; the
// seam lets the poller's loop be driven without a server.
class SignInSource {
public:
    virtual ~SignInSource() = default;

    // Every sign-in of `eventId`, in the order they signed in. Throws on any failure.
    virtual std::vector<SignInRow> readSignIns(const QString& eventId) = 0;
};

} // namespace signwall
