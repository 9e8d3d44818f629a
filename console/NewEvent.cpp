#include "console/NewEvent.h"

namespace signwall::NewEvent {

QString id(const QDate& day, const std::function<quint32()>& random)
{
    constexpr quint32 letters = sizeof alphabet - 1;
    QString made = day.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('-');
    for (int i = 0; i < 4; ++i) {
        // Drawn without the bias of a plain modulo: numbers past the last whole run are drawn
        // again.
        constexpr quint32 limit = quint32(0x100000000ull - 0x100000000ull % letters);
        quint32 n = random();
        while (n >= limit)
            n = random();
        made += QLatin1Char(alphabet[n % letters]);
    }
    return made;
}

} // namespace signwall::NewEvent
