#pragma once

// First cut of the fetch-result interfaces that stores hand out: what the store model needs of them, in the form
// the fetch-result layer keeps when it fills them in.

#include "appfoundation/values/KLAssetCount.h"
#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"
#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/objects/KLObjectIdentifier.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

// The change description an observee hands to its observers; filled in by the fetch-result layer.
struct KLFetchResultChangeDetails
{};

// The ordered, observable list of assets. Positions must be below count().
class KLFetchResult
{
public:
  virtual ~KLFetchResult() = default;
  virtual qint64 count() const = 0;
  virtual KLAssetPtr assetAtIndex(qint64 index) const = 0;
  virtual std::shared_ptr<RLLogger> logger() const = 0;
  virtual void setLogger(std::shared_ptr<RLLogger> logger) = 0;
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

private:
  const std::vector<KLAssetPtr> m_assets;
  RLSynchronized<std::shared_ptr<RLLogger>> m_logger;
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

} // namespace velmora
