#pragma once

// Packs files and folders into one bzip2-compressed tar archive, written by tar straight into the file (nothing of
// the archive is held in memory).
//
// The archive's folder must be the caller's private folder: it is made (0700) when missing and refused when it is a
// link, another user's or open to others; the archive is created exclusively and never through a link, and removed
// again when packing fails or is cancelled. Folders are packed with their contents; what cannot be read, what is
// gone by the time it is packed and what is neither a file, a folder nor a link is left out with a log line, so one
// bad file never fails the archive. The archive holds each item under its absolute path without the leading "/".

#include "foundation/operations/RLOperation.h"

#include <QList>
#include <QUrl>

namespace velmora {

class RLCompressFilesOperation : public RLOperation, public RLSyncOperationProtocol<void>
{
public:
  RLCompressFilesOperation(QList<QUrl> filesToCompress, QUrl archiveURL);

  const QList<QUrl> &filesToCompress() const { return m_filesToCompress; }
  const QUrl &archiveURL() const { return m_archiveURL; }

  // Replaces an archive at the URL.
  void perform() override;

  // The tar program; a test points it elsewhere.
  static QString tarPath();

private:
  // The paths tar is given, folders expanded, in order; each left-out item is logged.
  QList<QByteArray> archivedPaths() const;

  const QList<QUrl> m_filesToCompress;
  const QUrl m_archiveURL;
};

} // namespace velmora
