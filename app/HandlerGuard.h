#pragma once

#include "base/WallError.h"

#include <QString>

#include <exception>

class QWidget;

namespace signwall {

// Shows an error that left one of the window's event handlers: one dialog with the message and
// an OK button. The wall goes on running behind it (the dialog's own event loop keeps the timers
// and the animation going).
void showHandlerError(QWidget* parent, const QString& message);

// Runs an event handler of the window. Qt lets no exception through its event loop, so every
// handler goes through here: an error is shown to the operator and the wall carries on.
template <class Handler> void guarded(QWidget* parent, Handler&& handler) noexcept
{
    try {
        handler();
    } catch (const WallError& error) {
        showHandlerError(parent, error.message());
    } catch (const std::exception& error) {
        showHandlerError(parent, QString::fromUtf8(error.what()));
    } catch (...) {
        showHandlerError(parent, QStringLiteral("Unknown error"));
    }
}

} // namespace signwall
