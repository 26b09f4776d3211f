/*
 * Computes an asset order with one background operation at a time and serves it through an asset
 * list provider. Every state change is published as a progress notification to observers.
 * `startLoading` first starts the backing data source and, while that reports progress, mirrors
 * it. When the backing progress becomes null, its own operation runs. Subclasses create the
 * operation and extract its result. A completion is applied only if it belongs to the operation
 * still stored.
 */
#include "librarystore/datasources/KLProgressDataSource.h"

#include "foundation/core/RLStringUtils.h"
#include "foundation/dispatch/RLProgressNode.h"
#include "librarystore/datasources/KLDataSourceTexts.h"
#include "librarystore/fetch/KLAssetSorting.h"
#include "librarystore/fetch/KLFetchResultChangeDetails.h"

namespace velmora {

KLProgressDataSource::KLProgressDataSource(std::shared_ptr<KLAssetDataSource> backingDataSource,
                                           std::optional<KLKeySortDescriptor> photoSortDescriptor,
                                           std::shared_ptr<const KLAssetListProvider> assetListProvider)
    : m_id(UUIDString()), m_backing(std::move(backingDataSource)), m_sortDescriptor(std::move(photoSortDescriptor)),
      m_provider(std::move(assetListProvider)), m_group(m_backing->libraryStoreGroup())
{
  // The backing data source's logger is taken at construction. Later `setLogger` calls push the
  // new logger back down to it.
  KLAssetDataSource::setLogger(m_backing->logger());
}

KLProgressDataSource::~KLProgressDataSource()
{
  // Observation is removed by id. A pending completion after destruction is dropped through its
  // weak pointer, so the operation is cancelled here.
  m_backing->removeObserver(m_id);
  if (m_operation)
    m_operation->cancel();
}

void KLProgressDataSource::attach()
{
  // This cannot run in the constructor because `shared_from_this` needs an owning shared pointer.
  // That is why `make` calls it afterwards.
  m_backing->addObserver(std::static_pointer_cast<KLProgressDataSource>(shared_from_this()));
}

qint64 KLProgressDataSource::assetCount() const
{
  return m_provider ? m_provider->assetCount() : 0;
}

KLAssetPtr KLProgressDataSource::assetAtIndex(qint64 index) const
{
  return m_provider ? m_provider->assetAtIndex(index) : nullptr;
}

void KLProgressDataSource::setLogger(std::shared_ptr<RLLogger> logger)
{
  KLAssetDataSource::setLogger(logger);
  m_backing->setLogger(std::move(logger));
}

void KLProgressDataSource::setProgress(std::shared_ptr<RLProgressNode> progress)
{
  m_progress = std::move(progress);
  // Every change, including a reset to null, is told to observers, and null is how they learn a
  // load succeeded.
  notifyObservers(m_progress);
}

void KLProgressDataSource::startLoading()
{
  // Any existing progress blocks a new load, so a load already running, a wait, a failure or "No
  // photos found" all return here, as does an existing provider.
  if (m_progress || m_provider)
    return;
  m_backing->startLoading();
  // The backing progress is read after the backing load starts. Null means the backing data source
  // is ready, so the operation starts at once.
  if (auto backingProgress = m_backing->progress()) {
    m_waitingForBacking = true;
    setProgress(std::move(backingProgress));
  } else {
    beginOperation();
  }
}

void KLProgressDataSource::assetDataSourceDidUpdateProgress(const std::shared_ptr<KLAssetDataSource> &,
                                                            const std::shared_ptr<RLProgressNode> &progress)
{
  if (!m_waitingForBacking)
    return;
  if (progress) {
    setProgress(progress);
    return;
  }
  // Progress is cleared so that the guard in `startLoading` passes. The second `startLoading` then
  // calls the backing's `startLoading` again, finds no backing progress and begins the operation.
  m_waitingForBacking = false;
  m_progress.reset();
  startLoading();
}

void KLProgressDataSource::cancelLoading()
{
  if (m_operation)
    m_operation->cancel();
}

void KLProgressDataSource::beginOperation()
{
  auto operation = createOperation();
  operation->setEnableMainThreadProgress(true);
  // The operation is stored before it starts, so its completion compares equal to `m_operation`.
  m_operation = operation;
  // The completion holds only a weak pointer, so a running operation does not keep the data source
  // alive.
  std::weak_ptr<KLAssetDataSource> weakSelf = weak_from_this();
  RLOperation::startInBackgroundWithMainThreadCompletionHandler<KLAsyncOperation>(
      operation, [weakSelf](const std::shared_ptr<KLAsyncOperation> &finished) {
        if (auto self = std::static_pointer_cast<KLProgressDataSource>(weakSelf.lock()))
          self->operationCompleted(finished);
      });
  setProgress(operation->mainThreadProgress());
}

void KLProgressDataSource::operationCompleted(const std::shared_ptr<KLAsyncOperation> &operation)
{
  // A completion of an operation replaced meanwhile changes nothing.
  if (operation != m_operation)
    return;
  if (operation->isCancelled()) {
    m_operation.reset();
    // A cancellation also drops any earlier order, so `assetCount` becomes 0.
    m_provider.reset();
    setProgress(nullptr);
    if (m_restartAfterCancellation) {
      m_restartAfterCancellation = false;
      startLoading();
    }
    return;
  }
  operationDidFinish(*operation);
  auto result = operationResult(*operation);
  m_operation.reset();
  if (result) {
    m_provider = std::move(*result);
    // An empty order gets a finished progress of 1 of 1 units with the "No photos found" text,
    // rather than null.
    if (m_provider->assetCount() != 0) {
      setProgress(nullptr);
    } else {
      auto none = RLProgressNode::create(1);
      none->setCompletedUnitCount(1);
      none->setLocalizedDescription(KLDataSourceTexts::noPhotosFound());
      setProgress(none);
    }
  } else {
    // The failure progress has no unit count. `m_provider` is left as it was, and the search error
    // text is used for every subclass.
    auto failure = RLProgressNode::create();
    failure->setLocalizedDescription(KLDataSourceTexts::searchErrorOccurred(result.error().localizedDescription()));
    setProgress(failure);
  }
}

QVariantMap KLProgressDataSource::debugDictionary() const
{
  QVariantMap dictionary = KLAssetDataSource::debugDictionary();
  dictionary.insert(QStringLiteral("backingDataSource"), m_backing->debugDictionary());
  dictionary.insert(QStringLiteral("assetListProvider"),
                    m_provider ? m_provider->description() : QStringLiteral("null"));
  dictionary.insert(QStringLiteral("photoSortDescriptor"),
                    m_sortDescriptor ? QVariant(KLSortDescriptorDebugDictionary(*m_sortDescriptor))
                                     : QVariant(QStringLiteral("null")));
  return dictionary;
}

} // namespace velmora
