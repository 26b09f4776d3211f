/*
 * Builds the empty asset collection from its identity, album type, parent and store, and answers
 * every asset fetch with an empty list.
 */
#include "librarystore/fetch/KLEmptyCollections.h"

#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLSortDescriptors.h"

namespace velmora {

KLEmptyAssetCollection::KLEmptyAssetCollection(QString uuid, QString name, KLAlbumType albumType,
                                               const KLCollectionPtr &parent, KLLibraryStorePtr weakLibraryStore)
    : m_uuid(std::move(uuid)), m_name(std::move(name)), m_albumType(albumType), m_parent(parent),
      m_libraryStore(std::move(weakLibraryStore))
{}

KLFetchResultPtr KLEmptyAssetCollection::fetchAssets(const std::optional<KLKeySortDescriptor> &, std::optional<qint64>)
{
  // The sort descriptor and limit are ignored, since an empty list has no order and nothing to
  // cut.
  return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{});
}

} // namespace velmora
