#pragma once

#include "foundation/core/RLSynchronized.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLSortDescriptors.h"
#include "platform/photos/PHFetchOptions.h"

#include <memory>
#include <optional>

namespace velmora {

class KLPhotoKitAssetCollection;

// The live list of the photos of one album of the photo framework store.
class KLPhotoKitAssetCollectionFetchResult : public KLFetchResult
{
public:
  static std::shared_ptr<KLPhotoKitAssetCollectionFetchResult>
  make(const std::shared_ptr<KLPhotoKitAssetCollection> &album, std::optional<KLKeySortDescriptor> sortDescriptor,
       std::optional<PHPredicate> filterPredicate);
  KLPhotoKitAssetCollectionFetchResult(const std::shared_ptr<KLPhotoKitAssetCollection> &album,
                                       std::optional<KLKeySortDescriptor> sortDescriptor,
                                       std::optional<PHPredicate> filterPredicate);
  ~KLPhotoKitAssetCollectionFetchResult() override;

  qint64 count() const override;
  KLAssetPtr assetAtIndex(qint64 index) const override;
  std::shared_ptr<RLLogger> logger() const override { return m_logger.get(); }
  void setLogger(std::shared_ptr<RLLogger> logger) override { m_logger.set(std::move(logger)); }
  QString className() const override { return QStringLiteral("KLPhotoKitAssetCollectionFetchResult"); }

private:
  const std::weak_ptr<KLPhotoKitAssetCollection> m_album;
  const std::optional<KLKeySortDescriptor> m_sortDescriptor;
  const std::optional<PHPredicate> m_filterPredicate;
  RLSynchronized<std::shared_ptr<RLLogger>> m_logger;
};

} // namespace velmora
