#pragma once

#include <QImage>
#include <QStringList>

namespace signwall::test {

// Reads the QR codes in `picture` with zbarimg, a decoder that shares no code with the wall or
// with signwall-check, so a test of the code the wall draws does not rely on the check's reader.
// Each code's text, in the order zbarimg finds them; empty when it finds none.
QStringList readQrCodes(const QImage& picture);

} // namespace signwall::test
