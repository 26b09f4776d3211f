#pragma once

// The assets of one plain album in the album's own order, as the direct store's asset objects.

#include "foundation/core/RLSynchronized.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "stores/direct/KLManagedObject.h"
#include "stores/direct/KLManagedObjectLock.h"

#include <memory>

namespace velmora {

class KLDirectStore;

class KLDirectAssetCollectionFetchResult : public KLFetchResult,
                                           public std::enable_shared_from_this<KLDirectAssetCollectionFetchResult>
{
public:
  // None for an album that belongs to no context.
  static std::shared_ptr<KLDirectAssetCollectionFetchResult> make(const std::shared_ptr<KLManagedAlbum> &managedAlbum,
                                                                  const std::shared_ptr<KLDirectStore> &directStore);
  // Use make(); public for std::make_shared.
  KLDirectAssetCollectionFetchResult(KLManagedObjectLock<KLManagedAlbum> managedAlbum,
                                     const std::shared_ptr<KLDirectStore> &directStore);
  ~KLDirectAssetCollectionFetchResult() override;

  const KLManagedObjectLock<KLManagedAlbum> &managedAlbum() const { return m_managedAlbum; }

  qint64 count() const override;
  KLAssetPtr assetAtIndex(qint64 index) const override;
  std::shared_ptr<RLLogger> logger() const override { return m_logger.get(); }
  void setLogger(std::shared_ptr<RLLogger> logger) override { m_logger.set(std::move(logger)); }
  QString className() const override { return QStringLiteral("KLDirectAssetCollectionFetchResult"); }

private:
  const KLManagedObjectLock<KLManagedAlbum> m_managedAlbum;
  const std::weak_ptr<KLDirectStore> m_directStore;
  RLSynchronized<std::shared_ptr<RLLogger>> m_logger;
};

} // namespace velmora
