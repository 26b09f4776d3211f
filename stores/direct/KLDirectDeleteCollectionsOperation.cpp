/*
 * Turns each collection into a path of uuid and folder-flag components when the operation is made.
 * perform opens the library in the photo application, then walks every path level by level. At
 * each level it looks for the component's uuid among the current folder's folders or albums, and
 * it sends a delete Apple event for the object found last. Any lookup failure throws out of
 * deletePath and ends perform.
 */
#include "stores/direct/KLDirectDeleteCollectionsOperation.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/photoapp/KLOpenLibraryURLOperation.h"
#include "appfoundation/photoapp/KLPhotoAppOperationSupport.h"
#include "appleevents/AUAppleEvent.h"
#include "appleevents/CUAppleEventOperation.h"
#include "librarystore/collections/KLCollectionOperations.h"
#include "librarystore/objects/KLCollection.h"
#include "scripting/KLXScriptObject.h"
#include "stores/direct/KLDirectAlbumOperationSupport.h"

#include <QSet>

namespace velmora {

namespace {

QList<KLDirectDeleteCollectionsOperation::Path> pathsOf(const std::vector<KLCollectionPtr> &collections)
{
  QList<KLDirectDeleteCollectionsOperation::Path> paths;
  for (const KLCollectionPtr &collection : collections)
    if (collection)
      paths.append(KLDirectDeleteCollectionsOperation::pathOfCollection(*collection));
  return paths;
}

} // namespace

KLDirectDeleteCollectionsOperation::KLDirectDeleteCollectionsOperation(KLLibraryDescriptor libraryDescriptor,
                                                                       const std::vector<KLCollectionPtr> &collections)
    : KLAsyncOperation("KLDirectDeleteCollectionsOperation"), m_libraryDescriptor(std::move(libraryDescriptor)),
      m_collectionUuidPaths(pathsOf(collections))
{}

KLDirectDeleteCollectionsOperation::Path
KLDirectDeleteCollectionsOperation::pathOfCollection(const KLCollection &collection)
{
  // The first component is the collection itself, marked as a folder when it is a collection list.
  Path path{PathComponent{collection.uuid(), collection.asCollectionList() != nullptr}};
  // A parent met again (a cycle in a damaged library) ends the path.
  QSet<const KLCollection *> seen{&collection};
  // The walk stops at a missing parent, at a root album or at a parent already seen. For album A
  // in folder F in root R, the path is [F folder, A album].
  for (KLCollectionPtr parent = collection.parent(); parent && !seen.contains(parent.get());
       parent = parent->parent()) {
    const std::shared_ptr<KLAlbumTypeInfo> info = KLCollectionAlbumTypeInfo(*parent);
    if (info && info->isRootAlbum())
      break;
    seen.insert(parent.get());
    // Parents are always recorded as folders, since they contain the collection.
    path.prepend(PathComponent{parent->uuid(), true});
  }
  return path;
}

void KLDirectDeleteCollectionsOperation::perform()
{
  openLibraryURL(*this, m_libraryDescriptor.url(), {.waitForPhotoAppToLoad = true});
  // A throw from one path skips all later ones.
  for (const Path &path : m_collectionUuidPaths)
    deletePath(path);
}

void KLDirectDeleteCollectionsOperation::deletePath(const Path &path)
{
  if (path.isEmpty())
    return;
  // The folder the walk stands in (none: the application's top level) and the object to delete, both addressed by
  // identifier inside their parents.
  std::shared_ptr<KLXScriptFolder> folder;
  std::shared_ptr<KLXScriptContainer> target;
  for (const PathComponent &component : path) {
    const auto kind = component.isFolder ? kl_direct_ops::ElementKind::folder : kl_direct_ops::ElementKind::album;
    std::shared_ptr<KLXScriptContainer> found;
    // With no folder yet, the elements listed are those at the application's top level.
    for (const auto &element : kl_direct_ops::elementsOfContainer(*this, folder, kind))
      if (kl_direct_ops::identifiesUuid(element->uuid(), component.uuid)) {
        found = element;
        break;
      }
    if (!found)
      throw RLErrorException(
          RLError::errorWithDescription(QStringLiteral("Could not find child id %1 of container %2")
                                            .arg(component.uuid, folder ? QStringLiteral("folder ") + folder->uuid()
                                                                        : QStringLiteral("application"))));
    if (component.isFolder) {
      // The folder becomes the container for the next component, and also the target in case it is
      // the last one.
      folder = KLXScriptFolder::withUuid(found->uuid(), folder);
      target = folder;
    } else {
      target = KLXScriptAlbum::withUuid(found->uuid(), folder);
    }
  }
  // The delete goes through the application's scripting interface, run as a sub-operation so that
  // its failure reaches this operation.
  auto event = AUAppleEvent::eventWithEventClass(KLXScriptCode::PhotosSuite, KLXScriptCode::Delete,
                                                 KLXScriptObject::targetAddress());
  event->setParameter(AE::keyDirectObject, target->convertToDescriptor());
  KLPerformSubOperation(*this, std::make_shared<CUAppleEventOperation>(event), 0);
}

} // namespace velmora
