#pragma once

// One album of a library read directly (plain, smart or built in), over its managed album.

#include "foundation/core/RLSynchronized.h"
#include "librarystore/collections/KLGenericCollection.h"
#include "stores/direct/KLManagedObject.h"
#include "stores/direct/KLManagedObjectLock.h"

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class KLDirectStore;
class KLXScriptContainer;

// Sets the name of the album or folder `proxy` stands for in the photo application, once the application has opened
// and loaded the collection's library. Nothing of the collection changes here. A blocking call for task threads.
RLResult<> KLDirectSetContainerName(const KLCollection &collection, const std::shared_ptr<KLXScriptContainer> &proxy,
                                    const QString &newName);

// Everything is read from the managed album, on its context; nothing is written to the database. A rename goes to
// the photo application, and the new title comes back through the album's title once the store has merged it.
// Counts and the photo list are worked out at the first read and kept for the object's life: membership changes
// reach views through the fetch results and through new collection objects.
class KLDirectAssetCollection : public KLGenericCollection
{
public:
  // None for an album that belongs to no context or whose album type the store's version does not know.
  static std::shared_ptr<KLDirectAssetCollection> make(const std::shared_ptr<KLManagedGenericAlbum> &managedAlbum,
                                                       const KLCollectionPtr &parentCollectionList,
                                                       const std::shared_ptr<KLDirectStore> &directStore);
  // Use make(); public for std::make_shared.
  KLDirectAssetCollection(KLManagedObjectLock<KLManagedGenericAlbum> managedAlbum, QString uuid, QString name,
                          KLAlbumType albumType, const KLCollectionPtr &parentCollectionList,
                          const std::shared_ptr<KLDirectStore> &directStore);
  ~KLDirectAssetCollection() override;

  const KLManagedObjectLock<KLManagedGenericAlbum> &managedAlbum() const { return m_managedAlbum; }
  std::shared_ptr<KLDirectStore> directStore() const { return m_directStore.lock(); }

  // Plain albums only.
  bool canSortManually() const override;
  bool isLeaf() const override { return true; }
  bool canEditName() const override { return true; }
  // Sends the new name to the photo application after it has opened the library. A blocking call for task
  // threads.
  RLResult<> changeName(const QString &newName) override;
  // Plain and smart albums.
  bool canDelete() const override;
  bool canRemoveAssets() const override { return false; }
  // Empty when the store is gone at the first read.
  std::vector<KLAssetPtr> orderedPhotos() override;
  KLAssetCount assetCount() override;
  // A plain album answers every member in its own order whatever is asked; the others a live fetch sorted and
  // limited as asked. An empty list once the store is gone.
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;
  bool isEmpty() override { return assetCount().isEmpty(); }
  QString className() const override { return QStringLiteral("KLDirectAssetCollection"); }

private:
  void startObservingTitle();

  const KLManagedObjectLock<KLManagedGenericAlbum> m_managedAlbum;
  const std::weak_ptr<KLDirectStore> m_directStore;
  RLSynchronized<std::optional<KLAssetCount>> m_assetCount;
  RLSynchronized<std::optional<std::vector<KLAssetPtr>>> m_orderedPhotos;
};

} // namespace velmora
