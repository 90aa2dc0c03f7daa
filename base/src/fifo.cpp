// fifo.cpp: named pipes followed from writer to writer.
#include <kurvana/fifo.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace kurvana {

bool isFifo(int fd) noexcept {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

int reopenFifo(UniqueFd& fd, const std::string& path) noexcept {
  // Linux reports a hang-up on a reader that has seen a writer go, for good; a reader opened
  // afterwards reports one only once a writer has come and gone again (fs/pipe.c).
  const int fresh =
      retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
  if (fresh < 0) return errno;
  fd.reset(fresh);
  return 0;
}

}  // namespace kurvana
