#pragma once

// Fixtures of the fetch-result and data-source tests: assets of a fake store, a fetch result whose content a test
// changes (telling its observers), an album over it, and an observer that records what it hears.

#include "librarystore/datasources/KLAssetDataSource.h"
#include "librarystore/fetch/KLFetchResultChangeDetails.h"
#include "librarystore/fetch/KLLibraryObserverGroup.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLCollection.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

namespace velmora::test {

// A store holding one photo per name, dated in the order of `dated` (names absent from it are undated), videos for
// names starting with "v".
inline std::shared_ptr<fake::FakeLibraryStore> storeWithAssets(const QStringList &names, const QString &library = "L")
{
  auto store = fake::FakeLibraryStore::make(library);
  const QDateTime base(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc());
  for (int i = 0; i < names.size(); ++i)
    store->addAsset({.uuid = names[i],
                     .filename = names[i] + QStringLiteral(".jpg"),
                     .mediaType = names[i].startsWith('v') ? fake::MediaType::video : fake::MediaType::image,
                     .date = base.addSecs(60 * i)});
  return store;
}

inline std::vector<KLAssetPtr> assetsNamed(KLLibraryStore &store, const QStringList &names)
{
  std::vector<KLAssetPtr> assets;
  for (const QString &name : names)
    assets.push_back(store.fetchAsset(name, false));
  return assets;
}

inline QStringList uuidsOf(const std::vector<KLAssetPtr> &assets)
{
  QStringList uuids;
  for (const KLAssetPtr &asset : assets)
    uuids << (asset ? asset->uuid() : QStringLiteral("null"));
  return uuids;
}

// A fetch result whose content the test replaces; observers hear change details made from the two lists.
class MutableFetchResult final : public KLFetchResult, public std::enable_shared_from_this<MutableFetchResult>
{
public:
  explicit MutableFetchResult(std::vector<KLAssetPtr> assets) : m_assets(std::move(assets)) {}
  qint64 count() const override { return qint64(m_assets.size()); }
  KLAssetPtr assetAtIndex(qint64 index) const override
  {
    return index >= 0 && index < count() ? m_assets[size_t(index)] : nullptr;
  }
  void addObserver(const std::shared_ptr<Observer> &observer) override
  {
    ++registrations;
    m_observers.addObserver(observer);
  }
  void removeObserver(const QString &identifier) override
  {
    ++unregistrations;
    m_observers.removeObserver(identifier);
  }
  std::shared_ptr<RLLogger> logger() const override { return m_logger; }
  void setLogger(std::shared_ptr<RLLogger> logger) override { m_logger = std::move(logger); }
  qsizetype observerCount() { return m_checkedCount(); }

  void setAssets(std::vector<KLAssetPtr> assets)
  {
    std::vector<KLObjectIdentifier> before, after;
    for (const KLAssetPtr &asset : m_assets)
      before.push_back(KLAssetIdentifier(*asset));
    for (const KLAssetPtr &asset : assets)
      after.push_back(KLAssetIdentifier(*asset));
    m_assets = std::move(assets);
    m_observers.notifyObservers(shared_from_this(), KLFetchResultChangeDetails::fromIdentifiers(before, after));
  }

  int registrations = 0;
  int unregistrations = 0;

private:
  qsizetype m_checkedCount()
  {
    m_observers.checkEmpty();
    return m_observers.count();
  }
  std::vector<KLAssetPtr> m_assets;
  KLLibraryObserverGroup<KLFetchResult> m_observers;
  std::shared_ptr<RLLogger> m_logger;
};

// An album whose fetch result is a MutableFetchResult, shared by every fetch.
class MutableAlbum final : public KLCollection
{
public:
  MutableAlbum(KLLibraryStorePtr store, QString uuid, std::vector<KLAssetPtr> assets,
               KLAlbumType albumType = KLAlbumType(0x616C626D))
      : m_store(std::move(store)), m_uuid(std::move(uuid)), m_albumType(albumType),
        fetchResult(std::make_shared<MutableFetchResult>(std::move(assets)))
  {}
  KLLibraryStorePtr libraryStore() const override { return m_store; }
  QString uuid() const override { return m_uuid; }
  QString name() const override { return m_uuid; }
  KLAlbumType albumType() const override { return m_albumType; }
  bool canSortManually() const override { return true; }
  KLCollectionPtr parent() const override { return nullptr; }
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &, std::optional<PHAssetMediaType>) override
  {
    ++fetches;
    return fetchResult;
  }

  int fetches = 0;

private:
  KLLibraryStorePtr m_store;
  QString m_uuid;
  KLAlbumType m_albumType;

public:
  std::shared_ptr<MutableFetchResult> fetchResult;
};

// Records what a data source tells its observers.
class RecordingObserver final : public KLAssetDataSourceChangeObserver
{
public:
  explicit RecordingObserver(QString id = QStringLiteral("recorder")) : m_id(std::move(id)) {}
  QString id() const override { return m_id; }
  void assetDataSourceDidChange(const std::shared_ptr<KLAssetDataSource> &,
                                const std::optional<KLFetchResultChangeDetails> &details) override
  {
    changes.push_back(details);
  }
  void assetDataSourceDidUpdateProgress(const std::shared_ptr<KLAssetDataSource> &,
                                        const std::shared_ptr<RLProgressNode> &progress) override
  {
    progresses.push_back(progress);
  }

  std::vector<std::optional<KLFetchResultChangeDetails>> changes;
  std::vector<std::shared_ptr<RLProgressNode>> progresses;

private:
  QString m_id;
};

} // namespace velmora::test
