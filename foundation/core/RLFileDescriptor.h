#pragma once

#include <utility>

namespace velmora {

// Sole owner of an open file descriptor: closes it when destroyed. -1 is "none".
class RLFileDescriptor
{
public:
  RLFileDescriptor() = default;
  explicit RLFileDescriptor(int fd) : m_fd(fd) {}
  RLFileDescriptor(RLFileDescriptor &&other) noexcept : m_fd(other.release()) {}
  RLFileDescriptor &operator=(RLFileDescriptor &&other) noexcept
  {
    if (this != &other)
      reset(other.release());
    return *this;
  }
  RLFileDescriptor(const RLFileDescriptor &) = delete;
  RLFileDescriptor &operator=(const RLFileDescriptor &) = delete;
  ~RLFileDescriptor() { reset(); }

  int get() const { return m_fd; }
  bool isValid() const { return m_fd >= 0; }
  explicit operator bool() const { return isValid(); }

  // Gives up ownership without closing.
  int release() { return std::exchange(m_fd, -1); }
  // Closes the descriptor held (if any) and takes `fd`. Errors of close(2) are not reported here; a writer that
  // must know them calls close() first.
  void reset(int fd = -1);
  // Closes now and answers close(2)'s errno, or 0.
  int close();

private:
  int m_fd = -1;
};

} // namespace velmora
