#pragma once

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/core/RLResult.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace velmora {

// How a finished temporary file takes its final name.
enum class RLWriteMode {
  // Renamed over whatever is at the destination.
  Replace,
  // Fails with EEXIST when something is at the destination, also when it appears meanwhile.
  RefuseExisting,
};

// A file written under a hidden temporary name next to its destination and put in place in one step, so readers
// see the old file or the whole new one, never a part. Until commit succeeds, destroying the object removes the
// temporary file. The one way to write a file that others may read.
class RLAtomicFile
{
public:
  // Creates ".NAME.XXXXXX" in the destination's folder with `permissions` (not masked by the umask).
  static RLResult<RLAtomicFile> create(const QString &destination, mode_t permissions = 0644);

  RLAtomicFile(RLAtomicFile &&other) noexcept;
  RLAtomicFile &operator=(RLAtomicFile &&other) noexcept;
  ~RLAtomicFile();

  // The open temporary file, for writers that stream (copies, clones).
  int fd() const { return m_fd.get(); }
  const QString &destination() const { return m_destination; }

  RLResult<> write(const char *data, qsizetype size);
  RLResult<> write(const QByteArray &data) { return write(data.constData(), data.size()); }

  // Flushes to disk, closes and moves the file to its destination. After a failure the temporary file is gone.
  RLResult<> commit(RLWriteMode mode);

private:
  RLAtomicFile(QString destination, QByteArray temporaryPath, RLFileDescriptor fd);
  void discard();

  QString m_destination;
  QByteArray m_temporaryPath;
  RLFileDescriptor m_fd;
};

// Writes `data` to `path` through RLAtomicFile.
RLResult<> RLWriteFileAtomically(const QString &path, const QByteArray &data, RLWriteMode mode,
                                 mode_t permissions = 0644);

// Makes `path` a symbolic link to `target` in one step: a link made under a temporary name, renamed into place
// (over an existing entry with Replace; refused with EEXIST with RefuseExisting).
RLResult<> RLCreateSymbolicLinkAtomically(const QString &target, const QString &path, RLWriteMode mode);

} // namespace velmora
