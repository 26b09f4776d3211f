// The album's add and delete events, and the proxies of a store's albums and folders.

#include "scripting/KLXScriptObject.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appleevents/AUAppleEvent.h"
#include "appleevents/CUAppleEventOperation.h"
#include "librarystore/collections/KLCollectionOperations.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/objects/KLObjectIdentifier.h"

#include <QSet>

#include <vector>

namespace velmora {

namespace {

// The folder proxy of a collection's parent, nested along the folder path: none at the top and none for the
// store's root list, which the photo application does not show as a folder. Built from the top down, without
// recursion; a parent met again (a cycle in a damaged library) ends the path.
std::shared_ptr<KLXScriptFolder> parentFolderOf(const KLCollection &collection)
{
  std::vector<KLCollectionPtr> path;
  QSet<const KLCollection *> seen{&collection};
  for (KLCollectionPtr parent = collection.parent(); parent && !seen.contains(parent.get());
       parent = parent->parent()) {
    const std::shared_ptr<KLAlbumTypeInfo> info = KLCollectionAlbumTypeInfo(*parent);
    if (info && info->isRootAlbum())
      break;
    seen.insert(parent.get());
    path.push_back(parent);
  }
  std::shared_ptr<KLXScriptFolder> folder;
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    folder = KLXScriptFolder::withUuid(KLLocalIdentifierFromFolderUUID((*it)->uuid()), folder);
  return folder;
}

} // namespace

std::shared_ptr<CUAppleEventOperation>
KLXScriptAlbum::operationToAdd(const QList<std::shared_ptr<KLXScriptMediaItem>> &mediaItems) const
{
  QList<AUDescriptorPtr> items;
  for (const auto &item : mediaItems)
    items.append(item->convertToDescriptor());
  auto event = AUAppleEvent::eventWithEventClass(KLXScriptCode::PhotosSuite, KLXScriptCode::AddItems, address());
  event->setParameter(AE::keyDirectObject, AUList::listWithDescriptors(items));
  event->setParameter(KLXScriptCode::keyToAlbum, convertToDescriptor());
  return std::make_shared<CUAppleEventOperation>(event);
}

std::shared_ptr<CUAppleEventOperation> KLXScriptAlbum::operationToDelete() const
{
  auto event = AUAppleEvent::eventWithEventClass(AE::kAECoreSuite, KLXScriptCode::Delete, address());
  event->setParameter(AE::keyDirectObject, convertToDescriptor());
  return std::make_shared<CUAppleEventOperation>(event);
}

std::shared_ptr<KLXScriptAlbum> KLXScriptAlbum::withCollection(const KLCollection &collection)
{
  return withUuid(KLLocalIdentifierFromAlbumUUID(collection.uuid()), parentFolderOf(collection));
}

std::shared_ptr<KLXScriptFolder> KLXScriptFolder::withCollectionList(const KLCollection &folder)
{
  return withUuid(KLLocalIdentifierFromFolderUUID(folder.uuid()), parentFolderOf(folder));
}

} // namespace velmora
