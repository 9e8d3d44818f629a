#include "base/SilentMessages.h"

#include <QtGlobal>

namespace signwall {

namespace {

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

void installSilentMessageHandler()
{
    qInstallMessageHandler(dropMessage);
}

} // namespace signwall
