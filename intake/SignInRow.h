#pragma once

#include <QString>

namespace signwall {

// One sign-in as the query returns it; a NULL column reads as empty text.
struct SignInRow {
    QString openid;
    QString name; // the attendee's display name
    QString pic;  // the address of the attendee's avatar
};

} // namespace signwall
