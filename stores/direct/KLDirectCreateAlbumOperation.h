#pragma once

// Creating an album through the running photo application and filling it with a selection of photos, in batches of
// "addToAlbumBatchSize" (default 50). A batch whose event fails because the photo application crashed is sent again
// after a relaunch, at most "importMaxRetries" times (default 3) in all; when the attempts run out the operation
// fails. With "delete existing", albums of the same name in the place the new album goes are deleted first, each
// addressed by its identifier; albums of that name elsewhere stay.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "appfoundation/operations/KLOperation.h"
#include "appfoundation/values/KLTransferValues.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/operations/RLUndoableOperation.h"
#include "librarystore/changes/KLAlbumOperations.h"
#include "librarystore/selection/KLAssetSelection.h"
#include "librarystore/tracker/KLTransferStats.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace velmora {

class KLLibraryStore;
class KLXScriptAlbum;
class KLXScriptApplication;
class KLXScriptFolder;
class KLXScriptMediaItem;

inline const QString KLAddToAlbumBatchSizeDefaultsKey = QStringLiteral("addToAlbumBatchSize");
inline const QString KLImportMaxRetriesDefaultsKey = QStringLiteral("importMaxRetries");

class KLDirectCreateAlbumOperation : public KLOperation,
                                     public RLSyncOperationProtocol<QString>,
                                     public KLCreateAlbumOperationProtocol,
                                     public RLUndoableOperation,
                                     public KLTransferStatTracker
{
public:
  static constexpr qint64 DefaultBatchSize = 50;
  static constexpr qint64 DefaultMaxRetries = 3;

  // The parent folder is looked up in the store now; the selection is taken over a copy of its data source, so later
  // changes of the view do not change what is added.
  KLDirectCreateAlbumOperation(KLLibraryStore &store, const std::optional<KLCreateAlbumLocation> &location,
                               const KLAssetSelection &assets, QString albumName, bool deleteExistingAlbum);

  const KLLibraryDescriptor &libraryDescriptor() const { return m_libraryDescriptor; }
  const KLAssetSelection &assets() const { return m_assets; }
  const QString &albumName() const { return m_albumName; }
  bool deleteExistingAlbum() const { return m_deleteExistingAlbum; }
  const std::shared_ptr<KLXScriptApplication> &scriptApplication() const { return m_scriptApplication; }
  const std::shared_ptr<KLXScriptFolder> &parentFolder() const { return m_parentFolder; }

  // Carried for the surrounding transfer; not touched.
  std::shared_ptr<KLTransferStats> transferStats() const override { return m_transferStats.get(); }
  void setTransferStats(std::shared_ptr<KLTransferStats> stats) override { m_transferStats.set(std::move(stats)); }
  // The photo application offers no undo of its scripted changes.
  std::shared_ptr<RLOperation> undoOperation() const override { return nullptr; }

  // Photos the photo application has taken into the album so far; readable while the operation runs.
  qint64 numPhotosAdded() const { return m_numPhotosAdded.load(); }
  void setNumPhotosAdded(qint64 count) { m_numPhotosAdded.store(count); }

  // The new album's uuid (without the local-identifier suffix).
  QString perform() override;

protected:
  void calculateSegmentCosts() override;

private:
  // A user default that counts something: the fallback when unset or not a whole number; a value below 1 fails
  // the operation before anything changes.
  static qint64 positiveIntegerDefault(const QString &key, qint64 fallback);
  void deleteExistingAlbums();
  std::shared_ptr<KLXScriptAlbum> createAlbum();
  void addPhotos(const std::shared_ptr<KLXScriptAlbum> &album, qint64 batchSize, qint64 maxAttempts);
  void sendBatch(const KLXScriptAlbum &album, const QList<std::shared_ptr<KLXScriptMediaItem>> &items,
                 qint64 maxAttempts);
  QString creatingStatus() const;

  const KLLibraryDescriptor m_libraryDescriptor;
  const KLAssetSelection m_assets;
  const QString m_albumName;
  const bool m_deleteExistingAlbum;
  const std::shared_ptr<KLXScriptApplication> m_scriptApplication;
  const std::shared_ptr<KLXScriptFolder> m_parentFolder;
  RLSynchronized<std::shared_ptr<KLTransferStats>> m_transferStats;
  std::atomic<qint64> m_numPhotosAdded{0};
};

} // namespace velmora
