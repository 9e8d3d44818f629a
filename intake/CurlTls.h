#pragma once

#include <QByteArray>

namespace signwall::CurlTls {

// What the downloads' TLS library needs once in the process, before the first download; called
// by whoever starts the first client thread, while no download runs.
void initialiseLibrary();

// Sets the certificate checks of the curl handle `easy` (a CURL*) that differ with the TLS
// library curl was built with. `caFile`, when not empty, names a PEM file whose certificate
// authorities are trusted besides the system's own (never in their place); a file that cannot be
// read or holds no certificate fails every https transfer with CURLE_SSL_CACERT_BADFILE, as a
// mistake in it must show, not silently narrow what is trusted.
void configure(void* easy, const QByteArray& caFile);

} // namespace signwall::CurlTls
