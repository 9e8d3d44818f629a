#pragma once

#include <QImage>
#include <QStringList>

namespace signwall::test {

// Reads the QR codes in `picture` with zbar's decoder, called here and nowhere else in the tests,
// so a test of the code the wall draws does not rely on signwall-check's reader. In process, so
// that it runs wherever the tests do (a Windows test under Wine cannot read a Linux tool's output
// reliably). Each code's text, in the order zbar finds them; empty when it finds none.
QStringList readQrCodes(const QImage& picture);

} // namespace signwall::test
