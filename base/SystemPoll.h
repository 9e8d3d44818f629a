#pragma once

// pollfd and the POLL* flags that System::pollOnce() takes, from each system's own header: <poll.h>
// on Linux, <winsock2.h> on Windows (WSAPoll's, from Windows Vista on). Code that builds a pollfd
// includes this header and nothing of either system.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX // std::min and std::max, not the macros of <windows.h>
#endif
#include <winsock2.h>
#else
#include <poll.h>
#endif
