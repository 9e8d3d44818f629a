#pragma once

namespace signwall {

// The wall runs in front of a room and writes nothing to standard output or standard error:
// toolkit and image-decoder warnings are dropped, and a fatal one ends the process with exit
// code 1. Installed before anything of Qt starts.
void installSilentMessageHandler();

} // namespace signwall
