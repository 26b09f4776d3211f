/*
 * Builds one level of a merged preview tree: mergedChildren feeds the destination folder's
 * children, then each source folder's, to a merger that groups them by name in separate tables for
 * albums and folders, and turns each group into a preview album or folder through the preview
 * store. The order of first appearance is kept in one list, so destination names come first and a
 * name met only in sources follows.
 */
#include "stores/preview/KLCollectionListMerger.h"

#include "foundation/logging/RLLogger.h"
#include "librarystore/collections/KLCollectionOperations.h"
#include "stores/preview/KLPreviewStore.h"

namespace velmora {

// Text for debug logs: the kind, the quoted name, every source's description and the
// destination's.
QString KLMergedChild::describe(const QString &kind) const
{
  QStringList sources;
  for (const KLCollectionPtr &source : sourceCollections)
    sources.append(source->description());
  return kind + QStringLiteral(" \u201C") + m_name + QStringLiteral("\u201D: sourceCollections: [") +
         sources.join(QStringLiteral(", ")) + QStringLiteral("], destinationCollection: ") +
         KLOptionalDescription(destinationCollection);
}

KLCollectionPtr KLMergedChildCollection::previewCollection(KLPreviewStore &previewStore,
                                                           const KLCollectionPtr &parentCollectionList)
{
  return previewStore.mergedAssetCollection(sourceCollections, destinationCollection, parentCollectionList);
}

KLCollectionPtr KLMergedChildCollectionList::previewCollection(KLPreviewStore &previewStore,
                                                               const KLCollectionPtr &parentCollectionList)
{
  return previewStore.mergedCollectionList(sourceCollections, destinationCollection, parentCollectionList);
}

void KLCollectionListMerger::merge(KLCollectionList &collectionList, const KLCollection &listCollection,
                                   KLLibraryStoreType storeType)
{
  if (m_logger)
    m_logger->logDebug([&] {
      return QStringLiteral("KLCollectionListMerger merging ") + KLLibraryStoreTypeRawValue(storeType) +
             QStringLiteral(" collection list ") + listCollection.description();
    });
  // Null children are skipped; albums and folders go to separate tables, so an album and a folder
  // both named Trips become two merged children.
  for (const KLCollectionPtr &child : collectionList.childCollections()) {
    if (!child)
      continue;
    if (child->asCollectionList())
      mergeChildCollectionList(child, storeType);
    else
      mergeChildCollection(child, storeType);
  }
}

void KLCollectionListMerger::mergeChildCollection(const KLCollectionPtr &child, KLLibraryStoreType storeType)
{
  mergeChild<KLMergedChildCollection>(m_childAssetCollectionsByName, child, storeType);
}

void KLCollectionListMerger::mergeChildCollectionList(const KLCollectionPtr &child, KLLibraryStoreType storeType)
{
  mergeChild<KLMergedChildCollectionList>(m_childCollectionListsByName, child, storeType);
}

template <class Child>
void KLCollectionListMerger::mergeChild(QHash<QString, std::shared_ptr<KLMergedChild>> &byName,
                                        const KLCollectionPtr &child, KLLibraryStoreType storeType)
{
  const QString name = child->name();
  std::shared_ptr<KLMergedChild> merged = byName.value(name);
  // Set when the name already has a group holding a destination child and another destination
  // child arrives: with destination albums Trips, Trips and a source Trips, the first group gets
  // the source and the second stays alone.
  const bool secondDestination =
      merged && storeType == KLLibraryStoreType::destination && merged->destinationCollection;
  if (!merged || secondDestination) {
    merged = std::make_shared<Child>(name);
    // A second destination child of the name is shown on its own; the sources keep joining the first.
    if (!secondDestination)
      byName.insert(name, merged);
    // Every new group is appended, whether or not it went into the name table, which fixes the
    // output order at first appearance.
    m_mergedChildren.push_back(merged);
    if (m_logger)
      m_logger->logDebug(
          [&] { return QStringLiteral("KLCollectionListMerger created new merged child ") + merged->description(); });
  }
  // A source joins the group's list; a destination child fills the single slot, which is always
  // empty here because a filled one would have made a new group above.
  if (storeType == KLLibraryStoreType::source)
    merged->sourceCollections.push_back(child);
  else
    merged->destinationCollection = child;
  if (m_logger)
    m_logger->logDebug([&] {
      return QStringLiteral("KLCollectionListMerger added ") + child->description() + QStringLiteral(" to ") +
             merged->description();
    });
}

std::vector<KLCollectionPtr> KLCollectionListMerger::mergedChildren(
    KLPreviewStore &previewStore, const std::vector<KLCollectionPtr> &sourceCollectionLists,
    const KLCollectionPtr &destinationCollectionList, const KLCollectionPtr &parentCollectionList)
{
  const std::shared_ptr<RLLogger> logger = previewStore.logger();
  if (logger)
    logger->logDebug(
        [&] { return QStringLiteral("Preview folder merging children: ") + parentCollectionList->description(); });
  KLCollectionListMerger merger(logger);
  // The destination goes first so its children lead the order and each later source child of a
  // name joins the destination's group; a null destination or one that is no folder adds nothing.
  if (destinationCollectionList)
    if (KLCollectionList *list = destinationCollectionList->asCollectionList())
      merger.merge(*list, *destinationCollectionList, KLLibraryStoreType::destination);
  for (const KLCollectionPtr &source : sourceCollectionLists)
    if (KLCollectionList *list = source ? source->asCollectionList() : nullptr)
      merger.merge(*list, *source, KLLibraryStoreType::source);
  std::vector<KLCollectionPtr> children;
  // Groups for which the preview store returns no collection are dropped from the result.
  for (const std::shared_ptr<KLMergedChild> &merged : merger.mergedChildren()) {
    KLCollectionPtr preview = merged->previewCollection(previewStore, parentCollectionList);
    if (logger)
      logger->logDebug([&] {
        return QStringLiteral("KLCollectionListMerger created merged child ") + KLOptionalDescription(preview);
      });
    if (preview)
      children.push_back(std::move(preview));
  }
  return children;
}

} // namespace velmora
