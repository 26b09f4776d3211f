#pragma once

// One folder of a library read directly, or the library's top-level albums list, over its managed folder.

#include "librarystore/collections/KLGenericCollection.h"
#include "stores/direct/KLManagedObject.h"
#include "stores/direct/KLManagedObjectLock.h"

#include <memory>

namespace velmora {

class KLAlbumTypeInfo;
class KLDirectStore;

class KLDirectCollectionList : public KLGenericCollection, public KLCollectionList
{
public:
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
  std::vector<KLCollectionPtr> childCollections() override;
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;
  QString className() const override { return QStringLiteral("KLDirectCollectionList"); }

private:
  const KLManagedObjectLock<KLManagedFolder> m_managedFolder;
  const std::weak_ptr<KLDirectStore> m_directStore;
};

} // namespace velmora
