/*
 * Reads the library's persistent history after a starting token and sorts the asset changes into
 * inserted, updated and deleted lists. changes() runs readChanges() once under a once flag and
 * keeps the result, so every accessor sees the same lists and the history is fetched a single time
 * per iterator. readChanges() works inside the store's perform on its context. It skips changes to
 * entities that are not assets, turns inserts and updates into the store's asset objects and
 * deletes into identifiers made from the tombstone's uuid, and moves the reported token forward
 * after each transaction.
 */
#include "stores/direct/KLDirectAssetChangeIterator.h"

#include "foundation/logging/RLLogger.h"
#include "librarystore/objects/KLAsset.h"
#include "platform/objectgraph/NSManagedObjectModel.h"
#include "stores/direct/KLDirectAsset.h"
#include "stores/direct/KLDirectStore.h"
#include "stores/direct/KLManagedObject.h"

namespace velmora {

using objectgraph::NSManagedObjectContext;
using objectgraph::NSPersistentHistoryChangeRequest;
using objectgraph::NSPersistentHistoryChangeType;
using objectgraph::NSPersistentHistoryToken;
using objectgraph::NSPersistentHistoryTransaction;

KLDirectAssetChangeIterator::KLDirectAssetChangeIterator(std::shared_ptr<KLDirectStore> directStore,
                                                         NSPersistentHistoryToken historyToken)
    : m_directStore(std::move(directStore)), m_historyToken(std::move(historyToken))
{}

const KLDirectAssetChangeIterator::Changes &KLDirectAssetChangeIterator::changes() const
{
  // m_changes is written only here, inside call_once, so the reference returned stays valid and
  // unchanged for the iterator's life.
  std::call_once(m_once, [&] { m_changes = readChanges(); });
  return *m_changes;
}

KLDirectAssetChangeIterator::Changes KLDirectAssetChangeIterator::readChanges() const
{
  Changes out;
  // Seeding the result with the starting token means a failed read or an empty history reports
  // that same token, so the next iterator starts again from the same place.
  out.lastToken = m_historyToken;
  const QString assetEntity = KLManagedAsset::entityName();
  const QString libraryIdentifier = m_directStore->libraryIdentifier();
  m_directStore->perform([&](NSManagedObjectContext &context) {
    RLResult<QList<NSPersistentHistoryTransaction>> history =
        context.execute(NSPersistentHistoryChangeRequest::fetchHistoryAfterToken(m_historyToken));
    if (!history) {
      if (const std::shared_ptr<RLLogger> logger = m_directStore->logger())
        logger->logDebug(QStringLiteral("Could not read the history after %@: %@"), m_historyToken.description(),
                         history.error().localizedDescription());
      // Leaves all three lists empty and lastToken at the starting token; the failure is only
      // logged, and only when the store has a logger.
      return;
    }
    for (const NSPersistentHistoryTransaction &transaction : std::as_const(*history)) {
      for (const auto &change : transaction.changes) {
        // Sub-entities of the asset entity count as assets; anything else (albums, keywords) is left out.
        const objectgraph::NSEntityDescription *entity = context.model().entity(change.entityName);
        // A change whose entity name the model does not know is skipped as well.
        if (!entity || !context.model().isKindOf(*entity, assetEntity))
          continue;
        switch (change.changeType) {
        case NSPersistentHistoryChangeType::Insert:
          // When directAsset gives no asset, the insert is dropped without being logged; updates
          // below are handled the same way.
          if (KLAssetPtr asset = m_directStore->directAsset(change.changedObjectID, context))
            out.inserted.push_back(std::move(asset));
          break;
        case NSPersistentHistoryChangeType::Update:
          if (KLAssetPtr asset = m_directStore->directAsset(change.changedObjectID, context))
            out.updated.push_back(std::move(asset));
          break;
        case NSPersistentHistoryChangeType::Delete: {
          // A deleted object can no longer be read, so its uuid comes from the tombstone. A
          // missing, non-string or empty uuid drops the delete. The identifier pairs it with the
          // library identifier read before perform.
          const QVariant uuid = change.tombstone.value(QStringLiteral("uuid"));
          if (uuid.typeId() == QMetaType::QString && !uuid.toString().isEmpty())
            out.deleted.emplace_back(uuid.toString(), libraryIdentifier);
          break;
        }
        }
      }
      // Advances after every transaction, including those with no asset changes, so the next visit
      // skips them too.
      out.lastToken = transaction.token;
    }
  });
  return out;
}

// Each accessor returns a copy of the kept list, so callers cannot alter what later calls see.
std::vector<KLAssetPtr> KLDirectAssetChangeIterator::insertedAssets()
{
  return changes().inserted;
}

std::vector<KLAssetPtr> KLDirectAssetChangeIterator::updatedAssets()
{
  return changes().updated;
}

std::vector<KLObjectIdentifier> KLDirectAssetChangeIterator::deletedAssetIdentifiers()
{
  return changes().deleted;
}

KLChangeTokenPtr KLDirectAssetChangeIterator::lastChangeToken() const
{
  return KLDirectChangeToken(changes().lastToken);
}

QString KLDirectAssetChangeIterator::description()
{
  return KLAssetChangeIteratorSummary(QStringLiteral("KLDirectAssetChangeIterator"), *this);
}

} // namespace velmora
