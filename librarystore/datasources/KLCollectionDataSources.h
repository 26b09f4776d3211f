#pragma once

// Data sources over albums: one album through its live fetch result, or several albums and folders as one list
// holding every asset once, computed in the background.

#include "appfoundation/operations/KLAsyncOperation.h"
#include "librarystore/datasources/KLAssetDataSource.h"
#include "librarystore/datasources/KLAssetListProvider.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLObjectDescriptor.h"

namespace velmora {

// One album. Its fetch result is made on first use and kept; while the data source has observers it observes the
// fetch result and passes its change details on unchanged.
class KLSingleCollectionDataSource final : public KLAssetDataSource, public KLLibraryObserver<KLFetchResult>
{
public:
  KLSingleCollectionDataSource(KLCollectionPtr collection, std::optional<KLKeySortDescriptor> sortDescriptor);
  ~KLSingleCollectionDataSource() override;

  const KLCollectionPtr &collection() const { return m_collection; }
  QString id() const override { return m_id; }
  bool isObservingFetchResult() const { return m_isObservingFetchResult; }
  const KLFetchResultPtr &fetchResult() const;

  void handleChangeNotification(const std::shared_ptr<KLFetchResult> &observee,
                                const KLFetchResultChangeDetails &changeDetails) override;
  qint64 assetCount() const override;
  KLAssetPtr assetAtIndex(qint64 index) const override;
  std::optional<KLKeySortDescriptor> photoSortDescriptor() const override { return m_sortDescriptor; }
  void setPhotoSortDescriptor(std::optional<KLKeySortDescriptor> descriptor) { m_sortDescriptor = descriptor; }
  // Plain albums only.
  bool canSortManually() const override;
  std::shared_ptr<RLProgressNode> progress() const override { return nullptr; }
  void startLoading() override {}
  void cancelLoading() override {}
  std::optional<KLLibraryDescriptor> libraryDescriptor() const override;
  KLLibraryStoreGroup libraryStoreGroup() const override { return m_group; }
  std::shared_ptr<KLAssetDataSource> createCopy() const override;
  // Over the same album looked up in a copy of its store, for work on another thread.
  std::shared_ptr<KLAssetDataSource> createIsolatedCopy() const override;
  bool canEditAssets(const RLIndexSet &indexes) const override;
  bool canDeleteAssets() const override;
  QString className() const override { return QStringLiteral("KLSingleCollectionDataSource"); }
  QVariantMap debugDictionary() const override;

protected:
  void observersDidChange() override;

private:
  std::shared_ptr<KLLibraryObserver<KLFetchResult>> selfAsObserver();

  KLCollectionPtr m_collection;
  QString m_id;
  std::optional<KLKeySortDescriptor> m_sortDescriptor;
  KLLibraryStoreGroup m_group;
  mutable KLFetchResultPtr m_fetchResult;
  bool m_isObservingFetchResult = false;
};

// What the uniquify operation hands back: the merged order and the album fetch results it was made from.
struct KLUniquifyAssetsResult
{
  std::shared_ptr<const KLAssetMapResult> assetMapResult;
  std::vector<KLFetchResultPtr> fetchResults;
  KLLibraryStorePtr fetchResultsLibraryStore;
};

// Fetches every album (looked up by uuid in its own copy of the store) and merges them by the sort descriptor, every
// asset once. Albums the store cannot sort natively by the descriptor are sorted before the merge.
class KLUniquifyAssetsOperation final : public KLAsyncOperation, public RLAsyncOperationProtocol<KLUniquifyAssetsResult>
{
public:
  KLUniquifyAssetsOperation(const KLLibraryStorePtr &libraryStore,
                            std::vector<KLObjectDescriptor> collectionDescriptors,
                            std::optional<KLKeySortDescriptor> sortDescriptor);
  // Fails with "Could not find album “name” for display”" for an album that is not there, and when cancelled.
  KLUniquifyAssetsResult perform() override;
  void calculateSegmentCosts() override;

private:
  KLLibraryStorePtr m_originalLibraryStore;
  KLLibraryStorePtr m_libraryStore;
  std::vector<KLObjectDescriptor> m_collectionDescriptors;
  std::optional<KLKeySortDescriptor> m_sortDescriptor;
};

// Several albums and folders (folders expanded into their albums at any depth) as one list holding every asset once.
// States: unloaded, loading (progress of the operation), loaded, failed (progress "An error occurred: …"). A change
// of any album fetch result drops the list, tells the observers to re-read (absent change details) and loads again.
class KLMultipleCollectionDataSource final : public KLAssetDataSource, public KLLibraryObserver<KLFetchResult>
{
public:
  // None for no collections. The store is that of the first collection.
  static std::shared_ptr<KLMultipleCollectionDataSource>
  make(const std::vector<KLCollectionPtr> &collections, std::optional<KLKeySortDescriptor> sortDescriptor,
       std::optional<std::vector<KLObjectIdentifier>> assetIdentifiers = std::nullopt);
  // With identifiers the data source is loaded from the start and observes no fetch result.
  KLMultipleCollectionDataSource(KLLibraryStorePtr libraryStore, std::vector<KLObjectDescriptor> collectionDescriptors,
                                 std::optional<KLKeySortDescriptor> sortDescriptor,
                                 std::optional<std::vector<KLObjectIdentifier>> assetIdentifiers);
  ~KLMultipleCollectionDataSource() override;

  const std::vector<KLObjectDescriptor> &collectionDescriptors() const { return m_collectionDescriptors; }
  const std::optional<KLUniquifyAssetsResult> &uniquifyResult() const { return m_result; }
  bool isLoading() const { return m_operation != nullptr; }
  QString id() const override { return m_id; }

  void handleChangeNotification(const std::shared_ptr<KLFetchResult> &observee,
                                const KLFetchResultChangeDetails &changeDetails) override;
  // 0 until the list is known.
  qint64 assetCount() const override;
  // Null until the list is known, outside it, and for an asset no longer in the store.
  KLAssetPtr assetAtIndex(qint64 index) const override;
  std::optional<KLKeySortDescriptor> photoSortDescriptor() const override { return m_sortDescriptor; }
  void setPhotoSortDescriptor(std::optional<KLKeySortDescriptor> descriptor) { m_sortDescriptor = descriptor; }
  bool canSortManually() const override { return false; }
  std::shared_ptr<RLProgressNode> progress() const override { return m_progress; }
  void startLoading() override;
  void cancelLoading() override;
  std::optional<KLLibraryDescriptor> libraryDescriptor() const override;
  KLLibraryStoreGroup libraryStoreGroup() const override { return m_group; }
  // Loaded with the same order when this one is loaded.
  std::shared_ptr<KLAssetDataSource> createCopy() const override;
  bool canEditAssets(const RLIndexSet &indexes) const override;
  bool canDeleteAssets() const override;
  QString className() const override { return QStringLiteral("KLMultipleCollectionDataSource"); }
  QVariantMap debugDictionary() const override;

private:
  void setResult(std::optional<KLUniquifyAssetsResult> result);
  void setProgress(std::shared_ptr<RLProgressNode> progress);

  KLLibraryStorePtr m_libraryStore;
  std::vector<KLObjectDescriptor> m_collectionDescriptors;
  std::optional<KLKeySortDescriptor> m_sortDescriptor;
  QString m_id;
  KLLibraryStoreGroup m_group;
  std::shared_ptr<KLUniquifyAssetsOperation> m_operation;
  std::optional<KLUniquifyAssetsResult> m_result;
  std::shared_ptr<RLProgressNode> m_progress;
};

} // namespace velmora
