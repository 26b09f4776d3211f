#pragma once

// Data sources whose order a background operation computes from a backing data source, showing the operation's
// progress meanwhile.

#include "appfoundation/operations/KLAsyncOperation.h"
#include "librarystore/datasources/KLAssetDataSource.h"
#include "librarystore/datasources/KLAssetListProvider.h"

namespace velmora {

// States: idle; waiting for the backing data source (its progress shown); computing (the operation's progress);
// loaded; loaded with no assets (a finished "No photos found" progress); failed (an error progress, the previous
// order kept); after a cancellation idle again, or computing anew when restartAfterCancellation was set. Progress
// changes are told to the observers, which is how views learn that a load ended. Made with `make`, which
// registers the data source with its backing data source.
class KLProgressDataSource : public KLAssetDataSource, public KLAssetDataSourceChangeObserver
{
public:
  template <class T, class... A>
  static std::shared_ptr<T> make(A &&...arguments)
  {
    auto dataSource = std::make_shared<T>(std::forward<A>(arguments)...);
    dataSource->attach();
    return dataSource;
  }

  KLProgressDataSource(std::shared_ptr<KLAssetDataSource> backingDataSource,
                       std::optional<KLKeySortDescriptor> photoSortDescriptor,
                       std::shared_ptr<const KLAssetListProvider> assetListProvider);
  ~KLProgressDataSource() override;

  const std::shared_ptr<KLAssetDataSource> &backingDataSource() const { return m_backing; }
  const std::shared_ptr<const KLAssetListProvider> &assetListProvider() const { return m_provider; }
  void setAssetListProvider(std::shared_ptr<const KLAssetListProvider> provider) { m_provider = std::move(provider); }
  const std::shared_ptr<KLAsyncOperation> &currentOperation() const { return m_operation; }
  bool restartAfterCancellation() const { return m_restartAfterCancellation; }
  void setRestartAfterCancellation(bool restart) { m_restartAfterCancellation = restart; }
  bool isWaitingForBackingDataSource() const { return m_waitingForBacking; }

  QString id() const override { return m_id; }
  qint64 assetCount() const override;
  // Null outside the list and for an identifier that no longer resolves.
  KLAssetPtr assetAtIndex(qint64 index) const override;
  std::optional<KLKeySortDescriptor> photoSortDescriptor() const override { return m_sortDescriptor; }
  bool canSortManually() const override { return m_backing->canSortManually(); }
  std::shared_ptr<RLProgressNode> progress() const override { return m_progress; }
  void startLoading() override;
  // Asks the running operation to cancel; the state changes when its completion arrives.
  void cancelLoading() override;
  std::optional<KLLibraryDescriptor> libraryDescriptor() const override { return m_backing->libraryDescriptor(); }
  KLLibraryStoreGroup libraryStoreGroup() const override { return m_group; }
  void setLogger(std::shared_ptr<RLLogger> logger) override;
  bool canDeleteAssets() const override { return m_backing->canDeleteAssets(); }
  QVariantMap debugDictionary() const override;

  void assetDataSourceDidChange(const std::shared_ptr<KLAssetDataSource> &,
                                const std::optional<KLFetchResultChangeDetails> &) override
  {}
  // Follows the backing data source's load while waiting for it.
  void assetDataSourceDidUpdateProgress(const std::shared_ptr<KLAssetDataSource> &dataSource,
                                        const std::shared_ptr<RLProgressNode> &progress) override;

protected:
  // A new, unstarted operation that computes the order.
  virtual std::shared_ptr<KLAsyncOperation> createOperation() = 0;
  // The finished operation's order, or its failure.
  virtual RLResult<std::shared_ptr<const KLAssetListProvider>> operationResult(KLAsyncOperation &operation) = 0;
  // Called with an operation that finished without being cancelled, before its result is stored.
  virtual void operationDidFinish(KLAsyncOperation &) {}
  void beginOperation();
  void setProgress(std::shared_ptr<RLProgressNode> progress);

private:
  void attach();
  void operationCompleted(const std::shared_ptr<KLAsyncOperation> &operation);

  QString m_id;
  std::shared_ptr<KLAssetDataSource> m_backing;
  std::optional<KLKeySortDescriptor> m_sortDescriptor;
  std::shared_ptr<KLAsyncOperation> m_operation;
  std::shared_ptr<const KLAssetListProvider> m_provider;
  std::shared_ptr<RLProgressNode> m_progress;
  KLLibraryStoreGroup m_group;
  bool m_restartAfterCancellation = false;
  bool m_waitingForBacking = false;
};

} // namespace velmora
