#pragma once

#include "foundation/core/RLSynchronized.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "platform/photos/PHFetchResult.h"

#include <memory>

namespace velmora {

class KLPhotoKitStore;

// The assets of one framework fetch, in the framework's order, made through the store's asset cache. The list
// never changes and reports nothing to observers.
class KLPhotoKitFetchResult final : public KLFetchResult
{
public:
  KLPhotoKitFetchResult(PHFetchResult<PHAsset> fetchResult, std::shared_ptr<KLPhotoKitStore> photoKitStore);

  const PHFetchResult<PHAsset> &fetchResult() const { return m_fetchResult; }
  qint64 count() const override { return m_fetchResult.count(); }
  // Null outside the list.
  KLAssetPtr assetAtIndex(qint64 index) const override;
  std::shared_ptr<RLLogger> logger() const override { return m_logger.get(); }
  void setLogger(std::shared_ptr<RLLogger> logger) override { m_logger.set(std::move(logger)); }
  QString className() const override { return QStringLiteral("KLPhotoKitFetchResult"); }

private:
  const PHFetchResult<PHAsset> m_fetchResult;
  const std::shared_ptr<KLPhotoKitStore> m_photoKitStore;
  RLSynchronized<std::shared_ptr<RLLogger>> m_logger;
};

} // namespace velmora
