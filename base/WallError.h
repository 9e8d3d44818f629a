#pragma once

#include <QString>

#include <exception>

namespace signwall {

// The one error type of the wall. Its message is what an operator sees in an error box, so it is
// kept as the QString it was written in (working-folder messages are Chinese) and only turned
// into bytes for what().
class WallError : public std::exception {
public:
    explicit WallError(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

} // namespace signwall
