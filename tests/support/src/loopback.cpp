// loopback.cpp: a raw request over loopback.
#include <kurvana/test/loopback.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace kurvana {
namespace test {

// Returns the connected socket, which the caller must close, or -1 with nothing left open. The
// answer is left unread.
int openLoopbackGet(int port, const std::string& path, int receiveBuffer) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  // This has to come before connect: TCP settles its window scaling in the handshake, so a later
  // change would not fully take effect.
  if (receiveBuffer > 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace test
}  // namespace kurvana
