#pragma once

// One folder of a library read directly, or the library's top-level albums list, over its managed folder.

#include "foundation/core/RLSynchronized.h"
#include "librarystore/collections/KLGenericCollection.h"
#include "librarystore/fetch/KLLibraryObserverGroup.h"
#include "stores/direct/KLManagedObject.h"
#include "stores/direct/KLManagedObjectLock.h"

#include <QHash>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class KLAlbumTypeInfo;
class KLDirectStore;

// Lists the folder's plain albums, smart albums and sub-folders in the folder's own order, leaving out the ones in
// the trash, and keeps that list current: a change of the folder's children or of a child's trashed state makes
// the list again and tells the observers how it changed, at once, on the thread that delivered the change (the
// store's context). Child objects come from the store's collection cache, so a child keeps its identity across
// reloads. Nothing is written to the database; a rename goes to the photo application.
class KLDirectCollectionList : public KLGenericCollection, public KLCollectionList
{
public:
  RL_DECLARE_KEY_TABLE()
  // None for a folder that belongs to no context or whose kind is not a known album kind. The album-type
  // information (none for an ordinary folder) gives the top-level list its uuid and its name when it has no title.
  static std::shared_ptr<KLDirectCollectionList> make(const std::shared_ptr<KLManagedFolder> &managedFolder,
                                                      const std::shared_ptr<const KLAlbumTypeInfo> &albumTypeInfo,
                                                      const KLCollectionPtr &parentCollectionList,
                                                      const std::shared_ptr<KLDirectStore> &directStore);
  // Use make(); public for std::make_shared.
  KLDirectCollectionList(KLManagedObjectLock<KLManagedFolder> managedFolder, QString uuid, QString name,
                         KLAlbumType albumType, const KLCollectionPtr &parentCollectionList,
                         const std::shared_ptr<KLDirectStore> &directStore);
  ~KLDirectCollectionList() override;

  const KLManagedObjectLock<KLManagedFolder> &managedFolder() const { return m_managedFolder; }
  std::shared_ptr<KLDirectStore> directStore() const { return m_directStore.lock(); }

  KLCollectionList *asCollectionList() override { return this; }
  // Worked out at the first read, then the kept list, which only reloadChildCollections() changes.
  std::vector<KLCollectionPtr> childCollections() override;
  // Makes the list again and tells the observers how it changed (everything inserted when it was never read).
  void reloadChildCollections();
  bool hideEmptyChildren() const override { return false; }
  void addObserver(const std::shared_ptr<KLLibraryObserver<KLCollectionList>> &observer) override;
  void removeObserver(const std::shared_ptr<KLLibraryObserver<KLCollectionList>> &observer) override;

  bool canSortManually() const override { return false; }
  bool isLeaf() const override { return false; }
  bool canEditName() const override { return true; }
  // Sends the new name to the photo application after it has opened the library. A blocking call for task
  // threads.
  RLResult<> changeName(const QString &newName) override;
  // Folders only, not the top-level list.
  bool canDelete() const override;
  bool canRemoveAssets() const override { return false; }
  // A folder shows no photos of its own.
  std::vector<KLAssetPtr> orderedPhotos() override { return {}; }
  KLAssetCount assetCount() override { return KLAssetCount::zero(); }
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;
  bool isEmpty() override { return false; }
  QString className() const override { return QStringLiteral("KLDirectCollectionList"); }

private:
  // The children as they stand, following the trashed state of every child album met. On the folder's queue.
  std::vector<KLCollectionPtr> computeChildCollections();
  void observeTrashedState(const std::shared_ptr<KLManagedGenericAlbum> &album);
  void startObservingChildren();

  const KLManagedObjectLock<KLManagedFolder> m_managedFolder;
  const std::weak_ptr<KLDirectStore> m_directStore;
  RLSynchronized<KLLibraryObserverGroup<KLCollectionList>> m_observers;
  // Every child album whose trashed state is followed, by identifier. On the folder's queue.
  QHash<objectgraph::NSManagedObjectID, std::shared_ptr<KLManagedGenericAlbum>> m_cachedAlbums;
  RLSynchronized<std::optional<std::vector<KLCollectionPtr>>> m_cachedChildCollections;
  bool m_observingChildren = false; // on the folder's queue
};

} // namespace velmora
