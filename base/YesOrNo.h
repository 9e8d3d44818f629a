#pragma once

#include <QString>

namespace signwall {

// A yes or a no as people write them in a settings file, in any letter case: 1 for yes, true, on
// and 1; 0 for no, false, off and 0; -1 for anything else. The wall's keys and the draw's read
// their flags alike.
inline int yesOrNo(const QString& text)
{
    static const char* const yes[] = {"yes", "true", "on", "1"};
    static const char* const no[] = {"no", "false", "off", "0"};
    for (const char* word : yes)
        if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return 1;
    for (const char* word : no)
        if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return 0;
    return -1;
}

} // namespace signwall
