#pragma once

#include "foundation/core/RLSynchronized.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/fetch/KLLibraryObserverGroup.h"
#include "librarystore/objects/KLSortDescriptors.h"
#include "platform/photos/PHChange.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHFetchResult.h"

#include <QHash>

#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

class KLPhotoKitAssetCollection;
class PHPhotoLibrary;

// The live list of the photos of one album of the photo framework store, as the album's fetchAssets hands it out.
// It maps positions to the store's asset objects, follows the library's changes while it has observers (and only
// then: without observers it is not registered and keeps the result it had), refreshes the asset objects of changed
// photos and tells its observers on the main thread.
//
// Readers may run on any thread while changes are taken over on the framework's: the current framework result and
// the index cache are kept together under one lock, so an index cached for one result never lands in another.
class KLPhotoKitAssetCollectionFetchResult : public KLFetchResult,
                                             public PHPhotoLibraryChangeObserver,
                                             public std::enable_shared_from_this<KLPhotoKitAssetCollectionFetchResult>
{
public:
  static std::shared_ptr<KLPhotoKitAssetCollectionFetchResult>
  make(const std::shared_ptr<KLPhotoKitAssetCollection> &album, std::optional<KLKeySortDescriptor> sortDescriptor,
       std::optional<PHPredicate> filterPredicate);
  // Use make(); public for std::make_shared. Neither fetches nor registers.
  KLPhotoKitAssetCollectionFetchResult(const std::shared_ptr<KLPhotoKitAssetCollection> &album,
                                       std::optional<KLKeySortDescriptor> sortDescriptor,
                                       std::optional<PHPredicate> filterPredicate);
  ~KLPhotoKitAssetCollectionFetchResult() override;

  const std::shared_ptr<KLPhotoKitAssetCollection> &photoKitAssetCollection() const { return m_album; }
  // The current framework result: the kept one, else a new fetch (kept); none while the store is gone.
  std::optional<PHFetchResult<PHAsset>> photoKitFetchResult() const;
  bool isObservingLibrary() const;

  // 0 when there is no framework result.
  qint64 count() const override;
  // The asset object at the position; null, with an error logged, once the store is gone or for a position outside
  // the current result (views may still ask after their library has closed).
  KLAssetPtr assetAtIndex(qint64 index) const override;
  // Observation of the library starts with the first observer and ends when none is left.
  void addObserver(const std::shared_ptr<Observer> &observer) override;
  void removeObserver(const QString &identifier) override;
  std::shared_ptr<RLLogger> logger() const override { return m_logger.get(); }
  void setLogger(std::shared_ptr<RLLogger> logger) override { m_logger.set(std::move(logger)); }
  // Adds "photoKitAssetCollection", "sortDescriptors" (when there is one) and "filterPredicate" ("<null>" without).
  QVariantMap debugDictionary() const override;
  QString className() const override { return QStringLiteral("KLPhotoKitAssetCollectionFetchResult"); }

  void photoLibraryDidChange(const PHChange &changeInstance) override;

private:
  struct Current
  {
    std::optional<PHFetchResult<PHAsset>> fetchResult;
    // Position in fetchResult -> uuid of the asset object there; filled only under strong asset caching.
    QHash<qint64, QString> cachedAssets;
  };

  void updateLibraryObservation();
  void processChange(const PHChange &changeInstance);
  QString shortDescription() const;

  const std::shared_ptr<KLPhotoKitAssetCollection> m_album;
  const KLLibraryStorePtr m_libraryStore;
  const std::optional<KLKeySortDescriptor> m_sortDescriptor;
  const std::optional<PHPredicate> m_filterPredicate;
  RLSynchronized<std::shared_ptr<RLLogger>> m_logger;
  mutable RLSynchronized<Current> m_current;
  // Observers are added and removed by their owners; notifications walk a copy taken under the lock.
  RLSynchronized<KLLibraryObserverGroup<KLFetchResult>> m_observers;
  // Guards the registration with the library, which must not change twice at once.
  mutable std::mutex m_observationMutex;
  bool m_isObservingLibrary = false;
  std::weak_ptr<PHPhotoLibrary> m_observedLibrary;
};

} // namespace velmora
