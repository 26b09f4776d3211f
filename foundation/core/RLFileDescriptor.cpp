#include "foundation/core/RLFileDescriptor.h"

#include <cerrno>
#include <unistd.h>

namespace velmora {

void RLFileDescriptor::reset(int fd)
{
  const int old = std::exchange(m_fd, fd);
  if (old >= 0)
    ::close(old);
}

int RLFileDescriptor::close()
{
  const int old = release();
  if (old < 0)
    return 0;
  // Linux releases the descriptor even when close fails, so it is never retried.
  return ::close(old) == 0 ? 0 : errno;
}

} // namespace velmora
