// loopback.h: a raw request over loopback, for tests that read a stream at their own pace.
#pragma once

#include <string>

namespace kurvana {
namespace test {

/// Connects to 127.0.0.1:`port` and sends "GET `path`"; what comes back is the caller's to read.
/// `receiveBuffer` > 0 sets that receive buffer before connecting (a small one fills quickly
/// when the caller stops reading). @return the socket, the caller's to close; -1 when the
/// connection or the request failed.
int openLoopbackGet(int port, const std::string& path, int receiveBuffer = 0);

}  // namespace test
}  // namespace kurvana
