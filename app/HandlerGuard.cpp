#include "app/HandlerGuard.h"

#include <QMessageBox>
#include <QWidget>

namespace signwall {

void showHandlerError(QWidget* parent, const QString& message)
{
    try {
        QMessageBox box(QMessageBox::Critical, parent ? parent->windowTitle() : QString(), message,
                        QMessageBox::Ok, parent);
        box.exec();
    } catch (...) {
        // Nothing more can be shown; the wall keeps running.
    }
}

} // namespace signwall
