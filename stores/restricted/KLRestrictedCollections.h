#pragma once

// The albums, folders and fetch results of a restricted store: wrappers of the backing store's, each made only for a
// collection the restriction admits, each showing only the allowed photos.

#include "foundation/core/RLSynchronized.h"
#include "librarystore/collections/KLGenericCollection.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLCollection.h"

#include <QSet>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora {

class KLRestrictedStore;

// What a restricted store and its wrappers share: the completed restriction's two sets (fixed after construction),
// the library's version, and the store, held weakly (the store owns its wrappers through its caches, and wrappers
// never keep it alive). `libraryStore` is the weak store the wrappers hand out as their store.
struct KLRestrictedScope
{
  QSet<QString> albumUuids;
  QSet<QString> photoUuids;
  KLVersionInfoPtr versionInfo;
  std::weak_ptr<KLRestrictedStore> store;
  KLLibraryStorePtr libraryStore;

  std::shared_ptr<KLRestrictedStore> lockedStore() const { return store.lock(); }
  std::shared_ptr<RLLogger> logger() const;
  // The all-photos album, the library's root folders, albums of synthetic or special album types, and the albums
  // and folders of the album set.
  bool admits(const KLCollection &backing) const;
  std::vector<KLAssetPtr> allowedAssets(const std::vector<KLAssetPtr> &assets) const;
};

using KLRestrictedScopePtr = std::shared_ptr<const KLRestrictedScope>;

// The wrapper of an admitted backing collection, or none. Without a parent given, the backing parent chain is wrapped
// as far up as it is admitted folders, and the new chain is kept alive by the wrapper it was made for.
KLCollectionPtr KLRestrictedWrapCollection(const KLRestrictedScopePtr &scope, const KLCollectionPtr &backing,
                                           const KLCollectionPtr &parent);

// A backing fetch result with the photos outside the restriction left out, in the backing order; worked out at the
// first read and kept.
class KLRestrictedFetchResult final : public KLFetchResult
{
public:
  KLRestrictedFetchResult(KLFetchResultPtr backingFetchResult, KLRestrictedScopePtr scope,
                          std::shared_ptr<RLLogger> logger);
  const KLFetchResultPtr &backingFetchResult() const { return m_backingFetchResult; }
  qint64 count() const override;
  // Null outside 0 to count - 1.
  KLAssetPtr assetAtIndex(qint64 index) const override;
  std::shared_ptr<RLLogger> logger() const override { return m_logger.get(); }
  void setLogger(std::shared_ptr<RLLogger> logger) override { m_logger.set(std::move(logger)); }
  QVariantMap debugDictionary() const override;
  QString className() const override { return QStringLiteral("KLRestrictedFetchResult"); }

private:
  const std::vector<KLAssetPtr> &assets() const;

  const KLFetchResultPtr m_backingFetchResult;
  const KLRestrictedScopePtr m_scope;
  RLSynchronized<std::shared_ptr<RLLogger>> m_logger;
  mutable std::once_flag m_filtered;
  mutable std::vector<KLAssetPtr> m_assets;
};

// The library's all-photos album: the store's allowed photos.
class KLRestrictedAllPhotosCollection final : public KLGenericCollection
{
public:
  KLRestrictedAllPhotosCollection(QString uuid, QString name, const KLCollectionPtr &parent,
                                  KLCollectionPtr parentKeepAlive, KLRestrictedScopePtr scope);
  QString className() const override { return QStringLiteral("KLRestrictedAllPhotosCollection"); }
  bool isLeaf() const override { return true; }
  std::vector<KLAssetPtr> orderedPhotos() override;
  // Every allowed uuid counts as a photo, found in the library or not.
  KLAssetCount assetCount() override;
  bool isEmpty() override { return assetCount().isEmpty(); }
  // The store's asset list; the order and media type asked for are not applied.
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;

private:
  const KLCollectionPtr m_parentKeepAlive;
  const KLRestrictedScopePtr m_scope;
};

// A smart album or media-type album, shown as a plain album of its allowed photos.
class KLRestrictedSyntheticCollection final : public KLGenericCollection
{
public:
  KLRestrictedSyntheticCollection(KLCollectionPtr backingCollection, const KLCollectionPtr &parent,
                                  KLCollectionPtr parentKeepAlive, KLRestrictedScopePtr scope);
  const KLCollectionPtr &backingCollection() const { return m_backingCollection; }
  QString className() const override { return QStringLiteral("KLRestrictedSyntheticCollection"); }
  QVariantMap debugDictionary() const override;
  QString description() const override;
  bool isLeaf() const override { return true; }
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;
  KLAssetCount assetCount() override;
  bool isEmpty() override { return assetCount().isEmpty(); }
  bool isBackedByCollectionIdentifier(const KLObjectIdentifier &identifier) const override;

private:
  const KLCollectionPtr m_backingCollection;
  const KLCollectionPtr m_parentKeepAlive;
  const KLRestrictedScopePtr m_scope;
};

// What the two plain wrappers share: the backing collection's identity and looks, a parent, no renaming, no sizes.
class KLRestrictedWrapper : public KLCollection
{
public:
  KLRestrictedWrapper(KLCollectionPtr backing, const KLCollectionPtr &parent, KLCollectionPtr parentKeepAlive,
                      KLRestrictedScopePtr scope);
  const KLCollectionPtr &backing() const { return m_backing; }

  QString uuid() const override { return m_backing->uuid(); }
  QString name() const override { return m_backing->name(); }
  KLAlbumType albumType() const override { return m_backing->albumType(); }
  bool canSortManually() const override { return m_backing->canSortManually(); }
  bool isSpecialAlbum() const override { return m_backing->isSpecialAlbum(); }
  qint64 customSortKey() const override { return m_backing->customSortKey(); }
  QIcon icon() const override;
  bool isLeaf() const override { return m_backing->isLeaf(); }
  KLCollectionPtr parent() const override { return m_parent.get().lock(); }
  void setParent(const KLCollectionPtr &parent) { m_parent.set(parent); }
  KLLibraryStorePtr libraryStore() const override { return m_scope->libraryStore; }
  bool isEmpty() override { return assetCount().isEmpty(); }
  std::optional<KLObjectIdentifier> originalCollectionIdentifier() const override;
  bool isBackedByCollectionIdentifier(const KLObjectIdentifier &identifier) const override;
  // The backing size counts photos outside the restriction: none.
  std::optional<qint64> totalSize() const override { return std::nullopt; }
  // An operation that works out no sizes.
  std::shared_ptr<KLCalculateStatsOperation> calculateStatsOperation() override;
  QString description() const override;

protected:
  const KLCollectionPtr m_backing;
  const KLCollectionPtr m_parentKeepAlive;
  const KLRestrictedScopePtr m_scope;

private:
  RLSynchronized<std::weak_ptr<KLCollection>> m_parent;
};

// An album of the backing store with only its allowed photos.
class KLRestrictedAssetCollection final : public KLRestrictedWrapper
{
public:
  using KLRestrictedWrapper::KLRestrictedWrapper;
  QString className() const override { return QStringLiteral("KLRestrictedAssetCollection"); }
  QVariantMap debugDictionary() const override;
  // A restricted fetch result over the backing album's fetch with the same arguments.
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;
  // Worked out at the first read and kept.
  std::vector<KLAssetPtr> orderedPhotos() override;
  KLAssetCount assetCount() override;

private:
  RLSynchronized<std::optional<std::vector<KLAssetPtr>>> m_cachedAssets;
};

// A folder of the backing store with only its admitted children and allowed photos. Below the top-level albums
// folder, albums and folders whose own folder is not admitted are lifted to the top level.
class KLRestrictedCollectionList final : public KLRestrictedWrapper, public KLCollectionList
{
public:
  using KLRestrictedWrapper::KLRestrictedWrapper;
  KLCollectionList *asCollectionList() override { return this; }
  QString className() const override { return QStringLiteral("KLRestrictedCollectionList"); }
  QVariantMap debugDictionary() const override;
  // Worked out at the first read and kept.
  std::vector<KLCollectionPtr> childCollections() override;
  bool hideEmptyChildren() const override;
  // The backing folder's allowed photos, worked out at the first read and kept.
  std::vector<KLAssetPtr> orderedPhotos() override;
  // Counted at each read.
  KLAssetCount assetCount() override;
  // The folder's photos; the order and media type asked for are not applied.
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;

private:
  std::vector<KLCollectionPtr> restrictedChildren();
  std::vector<KLCollectionPtr> liftedTopLevelChildren();

  RLSynchronized<std::optional<std::vector<KLCollectionPtr>>> m_childCollections;
  RLSynchronized<std::optional<std::vector<KLAssetPtr>>> m_orderedPhotos;
};

} // namespace velmora
