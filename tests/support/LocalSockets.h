#pragma once

#include "base/System.h"

#include <cstddef>

namespace signwall::test {

// TCP on 127.0.0.1 for the servers the tests run in their own process, on Linux's sockets and on
// Winsock alike. A socket is the system's own descriptor (System::Descriptor), so that it goes
// into the pollfd of System::pollOnce() and is closed with System::closeDescriptor().
using Socket = System::Descriptor;
inline constexpr Socket noSocket = System::noDescriptor;

// A socket listening on `port` of 127.0.0.1 (0: a free one, whose number is put in `boundPort`);
// throws when the port cannot be had. `reuse` lets a port that was just given up be taken again.
Socket listenLocally(int port, int backlog, int& boundPort, bool reuse = false);
// A connection to `port` of 127.0.0.1 from `from` (an address of 127.0.0.0/8; any when null), or
// noSocket when it fails, with the system's error number in `error` (errno, or Winsock's code).
Socket connectLocally(int port, const char* from = nullptr, int* error = nullptr);
// The next connection on `listener`, or noSocket.
Socket acceptConnection(Socket listener);
// Reads what is there, up to `size` bytes: the count, 0 when the peer closed, -1 on an error.
long receiveSome(Socket socket, char* data, std::size_t size);
// Sends all of `data`; false when the peer is gone. A peer that hung up never ends the process.
bool sendAll(Socket socket, const char* data, std::size_t size);

// Makes every later call on `socket` return at once rather than wait; whether it did.
bool setNonBlocking(Socket socket);
// What a call on a socket that does not wait did: wouldWait when it would have had to.
inline constexpr long wouldWait = -2;
// Reads what is there of a socket that does not wait (or, with `peek`, looks at it and leaves
// it): the count, 0 when the peer closed, wouldWait, or -1 on an error.
long receiveNow(Socket socket, char* data, std::size_t size, bool peek = false);
// Sends as much of `data` as goes out at once: the count, wouldWait, or -1 on an error (the peer
// gone).
long sendNow(Socket socket, const char* data, std::size_t size);

} // namespace signwall::test
