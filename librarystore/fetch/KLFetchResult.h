#pragma once

// First cut of the fetch-result interfaces that stores hand out: what the store model needs of them, in the form
// the fetch-result layer keeps when it fills them in.

#include "appfoundation/values/KLAssetCount.h"
#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"
#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/objects/KLObjectIdentifier.h"

#include <QString>

#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class KLFetchResultChangeDetails;

// An observer of change notifications of one kind of observee (a fetch result or a collection list).
template <class Observee>
class KLLibraryObserver
{
public:
  virtual ~KLLibraryObserver() = default;
  virtual QString id() const = 0;
  virtual void handleChangeNotification(const std::shared_ptr<Observee> &observee,
                                        const KLFetchResultChangeDetails &changeDetails) = 0;
};

// The ordered, observable list of assets. Positions must be below count(); lists that can change under their reader
// answer null for a position that is no longer there.
class KLFetchResult
{
public:
  using Observer = KLLibraryObserver<KLFetchResult>;

  virtual ~KLFetchResult() = default;
  virtual qint64 count() const = 0;
  virtual KLAssetPtr assetAtIndex(qint64 index) const = 0;
  // A list that never changes keeps no observers: the defaults do nothing.
  virtual void addObserver(const std::shared_ptr<Observer> &observer);
  virtual void removeObserver(const QString &identifier);
  virtual std::shared_ptr<RLLogger> logger() const = 0;
  virtual void setLogger(std::shared_ptr<RLLogger> logger) = 0;
  // {"__self__": "<ClassName: 0x…>"}; implementations add their entries.
  virtual QVariantMap debugDictionary() const;
  virtual QString className() const { return QStringLiteral("KLFetchResult"); }
  // The debug dictionary as pretty-printed JSON.
  QString jsonDescription() const;
};

// A debug dictionary as pretty-printed JSON (or the reason it has no JSON form).
QString KLJSONDescription(const QVariantMap &debugDictionary);

// Walks a fetch result; the count is read at every step, so a list that shrinks ends the walk early.
class KLFetchResultIterator
{
public:
  explicit KLFetchResultIterator(KLFetchResultPtr fetchResult) : m_fetchResult(std::move(fetchResult)) {}
  // The next asset; null at the end.
  KLAssetPtr next();
  qint64 currentIndex() const { return m_currentIndex; }

private:
  KLFetchResultPtr m_fetchResult;
  qint64 m_currentIndex = 0;
};

// Calls `action` for every asset in index order; the first failure ends the walk and is handed back.
RLResult<> KLFetchResultEnumerate(const KLFetchResult &fetchResult,
                                  const std::function<RLResult<>(const KLAssetPtr &)> &action);
// All assets in order.
std::vector<KLAssetPtr> KLFetchResultAllAssets(const KLFetchResult &fetchResult);
// Photos and videos over all assets.
KLAssetCount KLFetchResultAssetCount(const KLFetchResult &fetchResult);

// A fetch result over a fixed list of assets.
class KLAssetArrayFetchResult final : public KLFetchResult
{
public:
  explicit KLAssetArrayFetchResult(std::vector<KLAssetPtr> assets) : m_assets(std::move(assets)) {}
  qint64 count() const override { return qint64(m_assets.size()); }
  KLAssetPtr assetAtIndex(qint64 index) const override { return m_assets.at(size_t(index)); }
  std::shared_ptr<RLLogger> logger() const override { return m_logger.get(); }
  void setLogger(std::shared_ptr<RLLogger> logger) override { m_logger.set(std::move(logger)); }
  // Adds "assets": each asset's description in order.
  QVariantMap debugDictionary() const override;
  QString className() const override { return QStringLiteral("KLAssetArrayFetchResult"); }

private:
  const std::vector<KLAssetPtr> m_assets;
  RLSynchronized<std::shared_ptr<RLLogger>> m_logger;
};

// The backing fetch results one after the other, read afresh on every call. The logger is kept here only.
class KLMultiFetchResult final : public KLFetchResult
{
public:
  explicit KLMultiFetchResult(std::vector<KLFetchResultPtr> backingFetchResults,
                              std::shared_ptr<RLLogger> logger = nullptr)
      : m_backing(std::move(backingFetchResults)), m_logger(std::move(logger))
  {}
  const std::vector<KLFetchResultPtr> &backingFetchResults() const { return m_backing; }
  qint64 count() const override;
  // Null for a position beyond the backing results (they may have shrunk since the count was read).
  KLAssetPtr assetAtIndex(qint64 index) const override;
  std::shared_ptr<RLLogger> logger() const override { return m_logger.get(); }
  void setLogger(std::shared_ptr<RLLogger> logger) override { m_logger.set(std::move(logger)); }
  // Adds "backingFetchResults": their debug dictionaries in order.
  QVariantMap debugDictionary() const override;
  QString className() const override { return QStringLiteral("KLMultiFetchResult"); }

private:
  const std::vector<KLFetchResultPtr> m_backing;
  RLSynchronized<std::shared_ptr<RLLogger>> m_logger;
};

// A sequence of asset identifiers that knows its length up front.
class KLAssetIdentifierCollection
{
public:
  class Iterator
  {
  public:
    virtual ~Iterator() = default;
    // None at the end.
    virtual std::optional<KLObjectIdentifier> next() = 0;
  };
  virtual ~KLAssetIdentifierCollection() = default;
  virtual qint64 count() const = 0;
  virtual std::unique_ptr<Iterator> makeIterator() const = 0;
};

// Yields nothing, whatever count it is given.
class KLEmptyAssetIdentifierCollection final : public KLAssetIdentifierCollection
{
public:
  explicit KLEmptyAssetIdentifierCollection(qint64 count = 0) : m_count(count) {}
  qint64 count() const override { return m_count; }
  void setCount(qint64 count) { m_count = count; }
  std::unique_ptr<Iterator> makeIterator() const override;

private:
  qint64 m_count;
};

// A random-access view of a fetch result that reads each asset when asked.
class KLFetchResultCollection
{
public:
  explicit KLFetchResultCollection(KLFetchResultPtr fetchResult) : m_fetchResult(std::move(fetchResult)) {}
  const KLFetchResultPtr &fetchResult() const { return m_fetchResult; }
  qint64 count() const { return m_fetchResult ? m_fetchResult->count() : 0; }
  KLAssetPtr at(qint64 index) const { return m_fetchResult->assetAtIndex(index); }

private:
  KLFetchResultPtr m_fetchResult;
};

// What changed in a store since a change token.
class KLAssetChangeIterator
{
public:
  virtual ~KLAssetChangeIterator() = default;
  virtual std::vector<KLAssetPtr> insertedAssets() = 0;
  virtual std::vector<KLAssetPtr> updatedAssets() = 0;
  virtual std::vector<KLObjectIdentifier> deletedAssetIdentifiers() = 0;
  virtual KLChangeTokenPtr lastChangeToken() const = 0;
  virtual QString description() = 0;
};

// True when nothing was inserted, updated or deleted (tested in that order).
bool KLAssetChangeIteratorIsEmpty(KLAssetChangeIterator &iterator);
// "<typeName>: inserted N, updated N, deleted N", the description of an iterator that has no better one.
QString KLAssetChangeIteratorSummary(const QString &typeName, KLAssetChangeIterator &iterator);

// A change iterator of given lists and token.
class KLFixedChangeIterator final : public KLAssetChangeIterator
{
public:
  KLFixedChangeIterator(std::vector<KLAssetPtr> inserted = {}, std::vector<KLAssetPtr> updated = {},
                        std::vector<KLObjectIdentifier> deleted = {}, KLChangeTokenPtr lastChangeToken = {})
      : m_inserted(std::move(inserted)), m_updated(std::move(updated)), m_deleted(std::move(deleted)),
        m_lastChangeToken(std::move(lastChangeToken))
  {}
  std::vector<KLAssetPtr> insertedAssets() override { return m_inserted; }
  std::vector<KLAssetPtr> updatedAssets() override { return m_updated; }
  std::vector<KLObjectIdentifier> deletedAssetIdentifiers() override { return m_deleted; }
  KLChangeTokenPtr lastChangeToken() const override { return m_lastChangeToken; }
  // "KLFixedChangeIterator: inserted ["u1"], updated [], deleted [], lastChangeToken null"
  QString description() override;

private:
  std::vector<KLAssetPtr> m_inserted;
  std::vector<KLAssetPtr> m_updated;
  std::vector<KLObjectIdentifier> m_deleted;
  KLChangeTokenPtr m_lastChangeToken;
};

// Walks many assets. The "async" walk is a blocking call for task threads: it awaits each action before the next,
// so actions never overlap.
class KLAssetEnumerator
{
public:
  using AssetAction = std::function<RLResult<>(const KLAssetPtr &)>;
  using IdentifierAction = std::function<RLResult<>(const KLObjectIdentifier &)>;
  virtual ~KLAssetEnumerator() = default;
  virtual RLResult<> enumerateAssets(const AssetAction &action) = 0;
  virtual RLResult<> enumerateAssetIdentifiers(const IdentifierAction &action) = 0;
  virtual RLResult<> enumerateAssetIdentifiersAsync(const IdentifierAction &action) = 0;
  virtual qint64 assetCount() = 0;
};

// Every identifier the enumerator visits, in order; a failed walk hands back its failure and no partial list.
RLResult<std::vector<KLObjectIdentifier>> KLAllAssetIdentifiers(KLAssetEnumerator &enumerator);

// The children one after the other; the first failure ends the walk.
class KLCompoundAssetEnumerator final : public KLAssetEnumerator
{
public:
  explicit KLCompoundAssetEnumerator(std::vector<std::shared_ptr<KLAssetEnumerator>> assetEnumerators)
      : m_enumerators(std::move(assetEnumerators))
  {}
  const std::vector<std::shared_ptr<KLAssetEnumerator>> &assetEnumerators() const { return m_enumerators; }
  RLResult<> enumerateAssets(const AssetAction &action) override;
  RLResult<> enumerateAssetIdentifiers(const IdentifierAction &action) override;
  RLResult<> enumerateAssetIdentifiersAsync(const IdentifierAction &action) override;
  // The children's counts, read afresh.
  qint64 assetCount() override;

private:
  std::vector<std::shared_ptr<KLAssetEnumerator>> m_enumerators;
};

// Visits nothing; reports whatever count its owner gives it.
class KLEmptyAssetEnumerator final : public KLAssetEnumerator
{
public:
  RLResult<> enumerateAssets(const AssetAction &) override { return {}; }
  RLResult<> enumerateAssetIdentifiers(const IdentifierAction &) override { return {}; }
  RLResult<> enumerateAssetIdentifiersAsync(const IdentifierAction &) override { return {}; }
  qint64 assetCount() override { return m_assetCount; }
  void setAssetCount(qint64 count) { m_assetCount = count; }

private:
  qint64 m_assetCount = 0;
};

} // namespace velmora
