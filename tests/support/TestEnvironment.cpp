#include "support/TestEnvironment.h"

#include "base/SilentMessages.h"
#include "base/System.h"

#include <QByteArray>
#include <QtGlobal>

namespace signwall::test {

void prepareTestEnvironment()
{
    installSilentMessageHandler();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", System::headlessGuiPlatform());
    if (qEnvironmentVariableIsEmpty("SIGNWALL_BINARY_DIR"))
        qputenv("SIGNWALL_BINARY_DIR", SIGNWALL_BINARY_DIR);
    if (qEnvironmentVariableIsEmpty("SIGNWALL_SOURCE_DIR"))
        qputenv("SIGNWALL_SOURCE_DIR", SIGNWALL_SOURCE_DIR);
}

} // namespace signwall::test
