#pragma once

#include "duplicates/results/KLDuplicateAnalysis.h"
#include "foundation/core/RLSynchronized.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/store/KLLibraryStoreType.h"

#include <QHash>

#include <memory>
#include <mutex>
#include <vector>

namespace velmora {

class KLPreviewStore;

// A fetch result of a source or of the destination as the preview assets the destination will hold: every backing
// asset the transfer keeps, in backing order. Resolved at the first read and kept; never changes afterwards.
class KLPreviewAssetFetchResult final : public KLFetchResult
{
public:
  KLPreviewAssetFetchResult(KLFetchResultPtr backingFetchResult, KLLibraryStoreType backingStoreType,
                            const std::shared_ptr<KLPreviewStore> &previewStore);
  const KLFetchResultPtr &backingFetchResult() const { return m_backingFetchResult; }
  KLLibraryStoreType backingStoreType() const { return m_backingStoreType; }
  qint64 count() const override;
  // Null outside 0 to count - 1.
  KLAssetPtr assetAtIndex(qint64 index) const override;
  std::shared_ptr<RLLogger> logger() const override { return m_logger.get(); }
  void setLogger(std::shared_ptr<RLLogger> logger) override { m_logger.set(std::move(logger)); }
  QVariantMap debugDictionary() const override;
  QString className() const override { return QStringLiteral("KLPreviewAssetFetchResult"); }

private:
  const std::vector<KLAssetPtr> &cachedAssets() const;

  const KLFetchResultPtr m_backingFetchResult;
  const KLLibraryStoreType m_backingStoreType;
  const std::weak_ptr<KLPreviewStore> m_previewStore;
  RLSynchronized<std::shared_ptr<RLLogger>> m_logger;
  mutable std::once_flag m_resolveOnce;
  mutable std::vector<KLAssetPtr> m_cachedAssets;
};

// Hands out, at every index of the backing result, the keeper that stands for the photo there (or the photo itself).
// Keeps the backing count, so a keeper of several duplicates stands at each of their indexes; merged album results
// take it once. Each index is resolved on its first read and kept.
class KLDuplicateReplacingFetchResult final : public KLFetchResult
{
public:
  KLDuplicateReplacingFetchResult(KLFetchResultPtr backingFetchResult,
                                  std::weak_ptr<KLDuplicateReplacer> duplicateReplacer);
  const KLFetchResultPtr &backingFetchResult() const { return m_backingFetchResult; }
  qint64 count() const override { return m_backingFetchResult->count(); }
  // Null outside 0 to count - 1.
  KLAssetPtr assetAtIndex(qint64 index) const override;
  std::shared_ptr<RLLogger> logger() const override { return m_logger.get(); }
  void setLogger(std::shared_ptr<RLLogger> logger) override { m_logger.set(std::move(logger)); }
  QVariantMap debugDictionary() const override;
  QString className() const override { return QStringLiteral("KLDuplicateReplacingFetchResult"); }

private:
  const KLFetchResultPtr m_backingFetchResult;
  const std::weak_ptr<KLDuplicateReplacer> m_duplicateReplacer;
  RLSynchronized<std::shared_ptr<RLLogger>> m_logger;
  // By index; the backing preview result is a snapshot, so its count does not change.
  mutable RLSynchronized<std::vector<KLAssetPtr>> m_cachedAssets;
};

} // namespace velmora
