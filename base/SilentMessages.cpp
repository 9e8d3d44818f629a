#include "base/SilentMessages.h"

#include <QtGlobal>

#include <cstdlib>

namespace signwall {

namespace {

// A fatal message (for instance: no display to show the window on) would abort the process with
// a core dump and exit code 134. The wall ends as any failed start-up does instead: exit code 1,
// nothing printed.
void dropMessage(QtMsgType type, const QMessageLogContext&, const QString&)
{
    if (type == QtFatalMsg)
        std::_Exit(1);
}

} // namespace

void installSilentMessageHandler()
{
    qInstallMessageHandler(dropMessage);
}

} // namespace signwall
