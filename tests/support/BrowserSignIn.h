#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace signwall::test {

// A sign-in on signwall-join's page in headless Chromium, driven by
// tests/join/browser/sign_in.py (Selenium) in a process group of its own, so that the script,
// chromedriver and the browser all go when the object does, whatever state they are in.
class BrowserSignIn {
public:
    // Why a browser cannot be driven here (chromium, chromedriver or Selenium missing); empty
    // when it can.
    static QString missing();

    BrowserSignIn();
    ~BrowserSignIn();
    BrowserSignIn(const BrowserSignIn&) = delete;
    BrowserSignIn& operator=(const BrowserSignIn&) = delete;

    // Starts the script with `arguments` (see its --help); --url and --out are given here.
    void start(const QString& pageUrl, const QStringList& arguments);
    // Whether the script still runs (also without an event loop to tell the process's end).
    bool running()
    {
        return process_.state() != QProcess::NotRunning && !process_.waitForFinished(0);
    }
    // Waits for the script to end; when it has not within `ms`, ends it and all it started.
    // True when it went through its steps.
    bool finish(int ms = 180000);

    // What the browser saw (the script's JSON), once finished.
    const QJsonObject& result() const { return result_; }
    // The script's standard error: Selenium's and the script's complaints, for a failure message.
    const QByteArray& errors() const { return errors_; }

private:
    void killGroup();

    QTemporaryDir folder_;
    QProcess process_;
    qint64 group_ = 0; // the script's process id, which is its group's
    QJsonObject result_;
    QByteArray errors_;
};

} // namespace signwall::test
