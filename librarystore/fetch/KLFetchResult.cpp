/*
 * Gives the fetch-result interfaces their shared behaviour and helpers. The base debug dictionary
 * names the class and address, and subclasses extend it; any dictionary becomes JSON by wrapping
 * it as an RLDebugDictionary. The multi fetch result joins its backing results by walking their
 * counts on each call. The enumeration helpers stop at the first failing action and hand its error
 * back.
 */
#include "librarystore/fetch/KLFetchResult.h"

#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLPersistentChangeToken.h"

#include "foundation/observation/RLObject.h"

#include <QStringList>

namespace velmora {

namespace {

// Wraps a plain map so RLDebugDictionary's JSON rendering can serve any dictionary, not only an
// object's own.
struct DebugDictionaryOf final : RLDebugDictionary
{
  explicit DebugDictionaryOf(QVariantMap dictionary) : dictionary(std::move(dictionary)) {}
  QVariantMap debugDictionary() const override { return dictionary; }
  QVariantMap dictionary;
};

// Ends at the first call, so an empty identifier collection yields nothing whatever count it
// reports.
class NoIdentifiers final : public KLAssetIdentifierCollection::Iterator
{
public:
  std::optional<KLObjectIdentifier> next() override { return std::nullopt; }
};

// {a, b} becomes ["a", "b"]: each uuid is put in double quotes as it stands, and the list is
// joined with ", " inside brackets.
QString quotedUuids(const QStringList &uuids)
{
  QStringList quoted;
  for (const QString &uuid : uuids)
    quoted << QLatin1Char('"') + uuid + QLatin1Char('"');
  return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

void KLFetchResult::addObserver(const std::shared_ptr<Observer> &)
{}

void KLFetchResult::removeObserver(const QString &)
{}

QVariantMap KLFetchResult::debugDictionary() const
{
  // className() is virtual, so each subclass shows its own name; the address is lowercase hex with
  // no padding.
  return {{QStringLiteral("__self__"), QStringLiteral("<%1: 0x%2>").arg(className()).arg(quintptr(this), 0, 16)}};
}

QString KLFetchResult::jsonDescription() const
{
  return KLJSONDescription(debugDictionary());
}

QString KLJSONDescription(const QVariantMap &debugDictionary)
{
  return DebugDictionaryOf(debugDictionary).jsonDescription();
}

KLAssetPtr KLFetchResultIterator::next()
{
  // A missing fetch result or an index at or past the current count yields null and leaves the
  // index where it is.
  if (!m_fetchResult || m_currentIndex >= m_fetchResult->count())
    return nullptr;
  return m_fetchResult->assetAtIndex(m_currentIndex++);
}

QVariantMap KLAssetArrayFetchResult::debugDictionary() const
{
  QVariantMap dictionary = KLFetchResult::debugDictionary();
  QStringList assets;
  for (const KLAssetPtr &asset : m_assets)
    assets << (asset ? asset->description() : QStringLiteral("null"));
  dictionary.insert(QStringLiteral("assets"), assets);
  return dictionary;
}

qint64 KLMultiFetchResult::count() const
{
  // Summed on every call, so a change in a backing result shows at once.
  qint64 total = 0;
  for (const KLFetchResultPtr &fetchResult : m_backing)
    total += fetchResult->count();
  return total;
}

KLAssetPtr KLMultiFetchResult::assetAtIndex(qint64 index) const
{
  // Without this, a negative index would satisfy index - offset < count for the first backing
  // result.
  if (index < 0)
    return nullptr;
  // With backing counts 3 and 2, index 4 skips the first (4 < 3 fails, offset becomes 3) and
  // returns the second's asset 1; index 5 passes both and yields null.
  qint64 offset = 0;
  for (const KLFetchResultPtr &fetchResult : m_backing) {
    const qint64 count = fetchResult->count();
    if (index - offset < count)
      return fetchResult->assetAtIndex(index - offset);
    offset += count;
  }
  return nullptr;
}

QVariantMap KLMultiFetchResult::debugDictionary() const
{
  QVariantMap dictionary = KLFetchResult::debugDictionary();
  QVariantList backing;
  for (const KLFetchResultPtr &fetchResult : m_backing)
    backing << fetchResult->debugDictionary();
  dictionary.insert(QStringLiteral("backingFetchResults"), backing);
  return dictionary;
}

std::unique_ptr<KLAssetIdentifierCollection::Iterator> KLEmptyAssetIdentifierCollection::makeIterator() const
{
  return std::make_unique<NoIdentifiers>();
}

RLResult<> KLFetchResultEnumerate(const KLFetchResult &fetchResult,
                                  const std::function<RLResult<>(const KLAssetPtr &)> &action)
{
  // The count is read once, before the walk.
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
  // A negative count is clamped to zero so its size_t conversion cannot wrap into a huge
  // reservation.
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
  auto uuids = [](const std::vector<KLAssetPtr> &assets) {
    QStringList list;
    for (const KLAssetPtr &asset : assets)
      list << asset->uuid();
    return quotedUuids(list);
  };
  QStringList deleted;
  for (const KLObjectIdentifier &identifier : m_deleted)
    deleted << identifier.uuid();
  return QStringLiteral("KLFixedChangeIterator: inserted %1, updated %2, deleted %3, lastChangeToken %4")
      .arg(uuids(m_inserted), uuids(m_updated), quotedUuids(deleted),
           m_lastChangeToken ? m_lastChangeToken->description() : QStringLiteral("null"));
}

RLResult<std::vector<KLObjectIdentifier>> KLAllAssetIdentifiers(KLAssetEnumerator &enumerator)
{
  std::vector<KLObjectIdentifier> identifiers;
  // Identifiers are collected in visit order; on failure the partial list is dropped.
  auto walked = enumerator.enumerateAssetIdentifiers([&](const KLObjectIdentifier &identifier) -> RLResult<> {
    identifiers.push_back(identifier);
    return {};
  });
  if (!walked)
    return RLFailure(walked.error());
  return identifiers;
}

RLResult<> KLCompoundAssetEnumerator::enumerateAssets(const AssetAction &action)
{
  // Children are walked in order, and a failing child's result is returned unchanged without
  // walking the rest.
  for (const auto &enumerator : m_enumerators)
    if (auto result = enumerator->enumerateAssets(action); !result)
      return result;
  return {};
}

RLResult<> KLCompoundAssetEnumerator::enumerateAssetIdentifiers(const IdentifierAction &action)
{
  for (const auto &enumerator : m_enumerators)
    if (auto result = enumerator->enumerateAssetIdentifiers(action); !result)
      return result;
  return {};
}

RLResult<> KLCompoundAssetEnumerator::enumerateAssetIdentifiersAsync(const IdentifierAction &action)
{
  for (const auto &enumerator : m_enumerators)
    if (auto result = enumerator->enumerateAssetIdentifiersAsync(action); !result)
      return result;
  return {};
}

qint64 KLCompoundAssetEnumerator::assetCount()
{
  qint64 total = 0;
  for (const auto &enumerator : m_enumerators)
    total += enumerator->assetCount();
  return total;
}

bool KLAssetChangeIteratorIsEmpty(KLAssetChangeIterator &iterator)
{
  // The && stops early, so later lists are not asked for once one is non-empty.
  return iterator.insertedAssets().empty() && iterator.updatedAssets().empty() &&
         iterator.deletedAssetIdentifiers().empty();
}

QString KLAssetChangeIteratorSummary(const QString &typeName, KLAssetChangeIterator &iterator)
{
  return QStringLiteral("%1: inserted %2, updated %3, deleted %4")
      .arg(typeName)
      .arg(iterator.insertedAssets().size())
      .arg(iterator.updatedAssets().size())
      .arg(iterator.deletedAssetIdentifiers().size());
}

} // namespace velmora
