/*
 * Turns a backing fetch result into preview assets and, optionally, replaces each photo with its
 * duplicate keeper. KLPreviewAssetFetchResult walks its backing result once, at the first count or
 * index read. For each backing asset it asks the preview store for a preview asset and keeps the
 * ones the store returns. KLDuplicateReplacingFetchResult wraps such a result and resolves each
 * index on its first read, caching the answer per index. Both hold the store or the replacer
 * weakly: without the store the preview result resolves empty, and without the replacer each photo
 * answers for itself.
 */
#include "stores/preview/KLPreviewFetchResults.h"

#include "foundation/logging/RLLogger.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "stores/preview/KLPreviewStore.h"

#include <algorithm>

namespace velmora {

KLPreviewAssetFetchResult::KLPreviewAssetFetchResult(KLFetchResultPtr backingFetchResult,
                                                     KLLibraryStoreType backingStoreType,
                                                     const std::shared_ptr<KLPreviewStore> &previewStore)
    : m_backingFetchResult(std::move(backingFetchResult)), m_backingStoreType(backingStoreType),
      m_previewStore(previewStore)
{
  // Starts with the backing result's logger; setLogger can replace it later.
  m_logger.set(m_backingFetchResult->logger());
}

const std::vector<KLAssetPtr> &KLPreviewAssetFetchResult::cachedAssets() const
{
  // std::call_once runs the walk once even with concurrent readers. Later calls read the vector
  // without a lock, which holds because it is written only inside this block. If the store has
  // expired at that first read, the result stays empty for good and count is 0.
  std::call_once(m_resolveOnce, [this] {
    const std::shared_ptr<KLPreviewStore> store = m_previewStore.lock();
    if (!store)
      return;
    // Only a capacity hint for this vector and for the store's cache; a negative count is clamped
    // to 0.
    const qint64 expected = m_backingFetchResult->count();
    m_cachedAssets.reserve(size_t(std::max<qint64>(expected, 0)));
    // The count is read at every step: a backing list that shrinks ends the walk.
    for (qint64 index = 0; index < m_backingFetchResult->count(); ++index) {
      const KLAssetPtr backing = m_backingFetchResult->assetAtIndex(index);
      if (!backing)
        continue;
      // Reserves room in one library's preview cache, chosen by the first asset's library. If the
      // asset at index 0 is null, no reservation is made.
      if (index == 0)
        store->reservePreviewAssets(backing->libraryIdentifier(), qsizetype(expected));
      // The store returns null for a photo it does not show, so the list can be shorter than the
      // backing one and indexes shift: with backing [a, b, c] and b hidden, index 1 holds c's
      // preview.
      if (KLAssetPtr preview = store->previewAsset(backing, m_backingStoreType))
        m_cachedAssets.push_back(std::move(preview));
    }
  });
  return m_cachedAssets;
}

qint64 KLPreviewAssetFetchResult::count() const
{
  // Triggers the one-time resolution; this is the number of kept preview assets, not the backing
  // count.
  return qint64(cachedAssets().size());
}

KLAssetPtr KLPreviewAssetFetchResult::assetAtIndex(qint64 index) const
{
  const std::vector<KLAssetPtr> &assets = cachedAssets();
  return index >= 0 && index < qint64(assets.size()) ? assets[size_t(index)] : nullptr;
}

QVariantMap KLPreviewAssetFetchResult::debugDictionary() const
{
  QVariantMap dictionary = KLFetchResult::debugDictionary();
  dictionary.insert(QStringLiteral("backingFetchResult"), m_backingFetchResult->debugDictionary());
  dictionary.insert(QStringLiteral("backingStoreType"), KLLibraryStoreTypeRawValue(m_backingStoreType));
  return dictionary;
}

KLDuplicateReplacingFetchResult::KLDuplicateReplacingFetchResult(KLFetchResultPtr backingFetchResult,
                                                                 std::weak_ptr<KLDuplicateReplacer> duplicateReplacer)
    : m_backingFetchResult(std::move(backingFetchResult)), m_duplicateReplacer(std::move(duplicateReplacer))
{}

KLAssetPtr KLDuplicateReplacingFetchResult::assetAtIndex(qint64 index) const
{
  // Read again on every call; the range check and the size of the answer table both use it.
  const qint64 count = m_backingFetchResult->count();
  if (index < 0 || index >= count)
    return nullptr;
  // Fast path under the read lock. Until the first write sizes the table it may be shorter than
  // count, which yields null here and falls through to resolution.
  if (KLAssetPtr cached = m_cachedAssets.read(
          [&](const auto &answers) { return index < qint64(answers.size()) ? answers[size_t(index)] : nullptr; }))
    return cached;
  const KLAssetPtr asset = m_backingFetchResult->assetAtIndex(index);
  if (!asset)
    return nullptr;
  // A copied photo is known to the analysis by its source identity (its own uuid is not made for this); a destination
  // photo by its own.
  const std::optional<KLObjectIdentifier> original = KLOriginalAssetIdentifier(*asset);
  const KLObjectIdentifier identity = original ? *original : KLAssetIdentifier(*asset);
  const std::shared_ptr<KLDuplicateReplacer> replacer = m_duplicateReplacer.lock();
  // With no replacer alive, or no replacement for this identity, the photo answers for itself.
  const KLAssetPtr replacement = replacer ? replacer->duplicateReplacement(identity) : nullptr;
  const KLAssetPtr answer = replacement ? replacement : asset;
  // Two readers may resolve the same index at once. The write keeps whichever answer landed first
  // and reports whether this call stored it, so the debug line below is logged once per index. The
  // first write grows the table to the full count, with unresolved slots left null.
  const bool first = m_cachedAssets.write([&](auto &answers) {
    if (qint64(answers.size()) < count)
      answers.resize(size_t(count));
    if (answers[size_t(index)])
      return false;
    answers[size_t(index)] = answer;
    return true;
  });
  if (const std::shared_ptr<RLLogger> logger = m_logger.get(); logger && first) {
    logger->logDebug([&]() -> QString {
      const QString shortDescription = QStringLiteral("<%1: 0x%2>").arg(className()).arg(quintptr(this), 0, 16);
      if (replacement)
        return QStringLiteral("%1: index %2 replacing duplicate %3 with keeper %4")
            .arg(shortDescription, QString::number(index), KLAssetIdentifier(*asset).description(),
                 KLAssetIdentifier(*replacement).description());
      return QStringLiteral("%1: index %2 keeping %3")
          .arg(shortDescription, QString::number(index), KLAssetIdentifier(*asset).description());
    });
  }
  // Reads the slot again instead of returning answer, so a caller that lost the race gets the same
  // asset as the winner.
  return m_cachedAssets.read([&](const auto &answers) { return answers[size_t(index)]; });
}

QVariantMap KLDuplicateReplacingFetchResult::debugDictionary() const
{
  QVariantMap dictionary = KLFetchResult::debugDictionary();
  dictionary.insert(QStringLiteral("backingFetchResult"), m_backingFetchResult->debugDictionary());
  return dictionary;
}

} // namespace velmora
