#include "librarystore/fetch/KLFetchResult.h"

#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLPersistentChangeToken.h"

namespace velmora {

RLResult<> KLFetchResultEnumerate(const KLFetchResult &fetchResult,
                                  const std::function<RLResult<>(const KLAssetPtr &)> &action)
{
  const qint64 count = fetchResult.count();
  for (qint64 index = 0; index < count; ++index)
    if (auto result = action(fetchResult.assetAtIndex(index)); !result)
      return RLFailure(result.error());
  return {};
}

std::vector<KLAssetPtr> KLFetchResultAllAssets(const KLFetchResult &fetchResult)
{
  std::vector<KLAssetPtr> assets;
  const qint64 count = fetchResult.count();
  assets.reserve(size_t(std::max<qint64>(count, 0)));
  for (qint64 index = 0; index < count; ++index)
    assets.push_back(fetchResult.assetAtIndex(index));
  return assets;
}

KLAssetCount KLFetchResultAssetCount(const KLFetchResult &fetchResult)
{
  return KLAssetCountOfAssets(KLFetchResultAllAssets(fetchResult));
}

QString KLFixedChangeIterator::description()
{
  return QStringLiteral("KLFixedChangeIterator {insertedAssets: %1, updatedAssets: %2, deletedAssetIdentifiers: %3, "
                        "lastChangeToken: %4}")
      .arg(m_inserted.size())
      .arg(m_updated.size())
      .arg(m_deleted.size())
      .arg(m_lastChangeToken ? m_lastChangeToken->description() : QStringLiteral("null"));
}

} // namespace velmora
