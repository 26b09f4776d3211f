#pragma once

#include "foundation/core/RLSynchronized.h"
#include "foundation/operations/RLOperation.h"

#include <memory>

namespace velmora {

// The total byte size of a file, or of every non-folder item below a folder (hidden items included; symbolic links
// count with their own size and are not followed).
class RLCalculateFolderSizeOperation : public RLOperation, public RLSyncOperationProtocol<qint64>
{
public:
  explicit RLCalculateFolderSizeOperation(QString path);
  const QString &url() const { return m_path; }
  qint64 perform() override;

private:
  const QString m_path;
};

class KLCopyFileOperation;

class KLCopyFileDelegate
{
public:
  virtual ~KLCopyFileDelegate() = default;
  virtual void copyFileOperationDidUpdateProgress(KLCopyFileOperation &operation) = 0;
};

// Copies a file or a folder with its whole contents (data, permissions, modification times and extended
// attributes), by a copy-on-write clone where the file system offers one and asked for. The destination must not
// exist. The copy is made under a temporary name in the destination folder and renamed into place only when it is
// complete, so a failed or cancelled copy leaves nothing behind. The progress counts bytes; its total is the size
// measured first by a folder-size sub-operation.
class KLCopyFileOperation : public RLOperation, public RLSyncOperationProtocol<void>
{
public:
  KLCopyFileOperation(QString sourceURL, QString destinationURL, bool cloneIfPossible);

  const QString &sourceURL() const { return m_source; }
  const QString &destinationURL() const { return m_destination; }
  bool cloneIfPossible() const { return m_cloneIfPossible; }
  // Set when at least one file was cloned rather than copied byte by byte.
  bool didPerformClone() const;
  void setDidPerformClone(bool cloned);
  // Source path of the file being copied now; null between files.
  QString currentFilePath() const;
  qint64 currentFileLastKnownBytesCopied() const;
  std::shared_ptr<KLCopyFileDelegate> copyDelegate() const;
  void setCopyDelegate(const std::shared_ptr<KLCopyFileDelegate> &delegate);

  void perform() override;

  // The stages the copy reports, one call each; answer false to stop the copy.
  enum class Stage { FileStart, FileProgress, FileFinish, Error };

private:
  struct Copier;
  bool stage(Stage stage, const QString &sourcePath, qint64 bytesCopied, int errorNumber);
  void recordError(const RLError &error);

  const QString m_source;
  const QString m_destination;
  const bool m_cloneIfPossible;
  struct State
  {
    bool didPerformClone = false;
    QString currentFilePath;
    qint64 currentFileLastKnownBytesCopied = 0;
    RLError fileCopyError;
    std::weak_ptr<KLCopyFileDelegate> copyDelegate;
  };
  RLSynchronized<State> m_state;
};

} // namespace velmora
