#pragma once

#include <QProcess>
#include <QString>

namespace signwall::test {

// A private X server (Xvfb) for tests that need real windows, optionally with a window manager so
// frames and full screen behave as on an operator's PC. Stopped with the object.
class XvfbDisplay {
public:
    explicit XvfbDisplay(bool withWindowManager = false, const QString& size = "1920x1080x24");
    ~XvfbDisplay();

    bool ok() const { return !display_.isEmpty(); }
    // Whether a window manager runs on the display.
    bool hasWindowManager() const;
    // ":N", for DISPLAY.
    const QString& display() const { return display_; }

    // Runs an X client (xdotool, import, xwininfo...) on this display; returns its stdout, trimmed.
    QString run(const QString& program, const QStringList& arguments,
                int* exitCode = nullptr) const;
    // The id of the first window whose name matches `pattern`, waiting up to `ms`; empty if none.
    QString waitForWindow(const QString& pattern, int ms) const;
    // Saves the whole screen as a PNG.
    bool screenshot(const QString& pngPath) const;

private:
    QProcess server_;
    QProcess windowManager_;
    QString display_;
};

} // namespace signwall::test
