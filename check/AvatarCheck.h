#pragma once

#include "check/CheckFinding.h"
#include "intake/SignInRow.h"

#include <QByteArray>

namespace signwall {

class CurlFetcher;

// Downloads one sign-in's avatar with the wall's downloader and decodes it as the wall would, to
// say whether a card with a picture would appear, and if not, why.
class AvatarCheck {
public:
    static constexpr const char* section = "Avatars";

    // `caFile`: the installation's extra certificate authority, for the advice on TLS failures.
    AvatarCheck(CurlFetcher& fetcher, QString caFile);

    CheckFinding check(const SignInRow& row) const;

private:
    void checkPicture(const QByteArray& body, CheckFinding& finding) const;

    CurlFetcher& fetcher_;
    QString caFile_;
};

} // namespace signwall
