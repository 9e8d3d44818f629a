#pragma once

#include <QDate>
#include <QString>

#include <functional>

namespace signwall::NewEvent {

// An event id made for a new event: the day and four letters or digits, e.g. "20270105-k7m3".
// It names the event's page (/e/<id>), its sign-ins and its draws, so it is short enough to read
// out, safe in an address as it stands, and another on each new event of a day. No letter that
// reads as another (0 and o, 1 and l). `random` gives uniform 32-bit numbers.
QString id(const QDate& day, const std::function<quint32()>& random);

// The letters and digits of the id's last part.
inline constexpr char alphabet[] = "23456789abcdefghjkmnpqrstuvwxyz";

} // namespace signwall::NewEvent
