/*
 * Runs a search against a library's shared index and, when smart albums are given, narrows the
 * result to their members. The factory fetches the index from the registry and hands it, with the
 * caller's store, to the operation. perform brings the index up to date and queries it through
 * that store. The pause, resume and cancel calls are forwarded to the index and its running
 * update.
 */
#include "librarystore/index/KLSearchLibraryIndexOperation.h"

#include "foundation/logging/RLLogger.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/index/KLLibraryIndex.h"
#include "librarystore/index/KLLibraryIndexRegistry.h"
#include "librarystore/index/KLUpdateLibraryIndexOperation.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/store/KLLibraryStore.h"

#include <QSet>

namespace velmora {

KLSearchLibraryIndexOperation::KLSearchLibraryIndexOperation(KLLibraryStorePtr libraryStore,
                                                             std::shared_ptr<KLLibraryIndex> libraryIndex,
                                                             KLSearchQuery searchQuery, bool resetIndex,
                                                             std::vector<KLObjectIdentifier> smartCollectionIdentifiers)
    : KLAssetSearchOperation("KLSearchLibraryIndexOperation"), m_libraryStore(std::move(libraryStore)),
      m_libraryIndex(std::move(libraryIndex)), m_searchQuery(std::move(searchQuery)), m_resetIndex(resetIndex),
      m_smartCollectionIdentifiers(std::move(smartCollectionIdentifiers))
{}

QStringList KLSearchLibraryIndexOperation::perform()
{
  // The caller's store updates the index: making another from a descriptor could find a library that has moved.
  QStringList uuids =
      m_libraryIndex->executeQuery(m_searchQuery, m_resetIndex, logger(), m_libraryStore).valueOrThrow();
  // With no albums given, the index's result is returned as it is.
  if (m_smartCollectionIdentifiers.empty())
    return uuids;

  // The union of every found album's asset uuids. The filter below keeps the index's order: result
  // [a, b, c] with members {c, a} gives [a, c].
  QSet<QString> members;
  for (const KLObjectIdentifier &identifier : m_smartCollectionIdentifiers) {
    const KLCollectionPtr album = m_libraryStore->collectionForUuid(identifier.uuid());
    if (!album) {
      if (const auto log = logger())
        log->logDebugString(QStringLiteral("Smart album not found for search: ") + identifier.description());
      continue;
    }
    const KLFetchResultPtr assets = album->fetchAssets(std::nullopt, std::nullopt);
    // A null fetch result adds nothing for that album.
    for (qint64 i = 0; assets && i < assets->count(); ++i)
      if (const KLAssetPtr asset = assets->assetAtIndex(i))
        members.insert(asset->uuid());
  }
  // Restricted to albums that hold nothing (or that are gone), the search finds nothing, not the whole library.
  uuids.removeIf([&](const QString &uuid) { return !members.contains(uuid); });
  return uuids;
}

void KLSearchLibraryIndexOperation::cancel()
{
  // The index is told to stop its work before this operation is marked cancelled.
  m_libraryIndex->cancel();
  KLAssetSearchOperation::cancel();
}

void KLSearchLibraryIndexOperation::pause()
{
  // With no update running, pausing does nothing.
  if (const auto update = m_libraryIndex->currentUpdateOperation())
    update->pause();
}

void KLSearchLibraryIndexOperation::pauseAsync()
{
  // A failure to pause the index is thrown.
  m_libraryIndex->pause().valueOrThrow();
}

void KLSearchLibraryIndexOperation::resume()
{
  m_libraryIndex->resume();
}

RLResult<std::shared_ptr<KLAssetSearchOperation>>
KLLibraryIndexSearchOperation(const KLLibraryStorePtr &libraryStore, const KLSearchQuery &query, bool resetIndex,
                              const std::vector<KLObjectIdentifier> &smartCollectionIdentifiers)
{
  // The registry lookup also points an existing index at the store's current location when the
  // library has moved.
  auto index = KLLibraryIndexRegistry::shared().libraryIndex(libraryStore->libraryDescriptor());
  if (!index)
    return RLFailure(index.error());
  return std::shared_ptr<KLAssetSearchOperation>(std::make_shared<KLSearchLibraryIndexOperation>(
      libraryStore, *index, query, resetIndex, smartCollectionIdentifiers));
}

std::vector<KLObjectIdentifier> KLAssetIdentifiers(const std::vector<KLAssetPtr> &assets)
{
  std::vector<KLObjectIdentifier> identifiers;
  identifiers.reserve(assets.size());
  for (const KLAssetPtr &asset : assets)
    identifiers.push_back(KLAssetIdentifier(*asset));
  return identifiers;
}

} // namespace velmora
