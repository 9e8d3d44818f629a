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
// A connection to `port` of 127.0.0.1, or noSocket when it is refused.
Socket connectLocally(int port);
// The next connection on `listener`, or noSocket.
Socket acceptConnection(Socket listener);
// Reads what is there, up to `size` bytes: the count, 0 when the peer closed, -1 on an error.
long receiveSome(Socket socket, char* data, std::size_t size);
// Sends all of `data`; false when the peer is gone. A peer that hung up never ends the process.
bool sendAll(Socket socket, const char* data, std::size_t size);

} // namespace signwall::test
