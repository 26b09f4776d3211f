/*
 * Builds selection targets from live assets and collections by keeping only their identifiers.
 * When the selection is applied, a store turns the asset identifiers back into assets.
 */
#include "librarystore/collections/KLSelectionTarget.h"

#include "librarystore/collections/KLCollectionOperations.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/store/KLLibraryStore.h"

namespace velmora {

KLSelectionTarget KLSelectionTarget::withAssets(const std::vector<KLAssetPtr> &assets,
                                                const KLCollectionPtr &collection, bool beginEditing)
{
  std::vector<KLObjectIdentifier> identifiers;
  // Identifiers keep the order of the assets given; each asset is dereferenced, so none may be
  // null.
  for (const KLAssetPtr &asset : assets)
    identifiers.push_back(KLAssetIdentifier(*asset));
  // A null collection leaves the target without a collection identifier.
  return KLSelectionTarget(std::move(identifiers),
                           collection ? std::optional(KLCollectionIdentifier(*collection)) : std::nullopt,
                           beginEditing);
}

std::optional<QString> KLSelectionTarget::libraryIdentifier() const
{
  // Asset identifiers take precedence over the collection's, and only the first asset is read, so
  // mixed libraries report the first asset's library.
  if (!m_assetIdentifiers.empty())
    return m_assetIdentifiers.front().libraryIdentifier();
  if (m_collectionIdentifier)
    return m_collectionIdentifier->libraryIdentifier();
  return std::nullopt;
}

std::vector<KLAssetPtr> KLSelectionTarget::assets(KLLibraryStore &store) const
{
  std::vector<KLAssetPtr> found;
  // Looked up by uuid alone; identifiers the store no longer has are dropped without notice.
  for (const KLObjectIdentifier &identifier : m_assetIdentifiers)
    if (KLAssetPtr asset = store.fetchAsset(identifier.uuid(), false))
      found.push_back(std::move(asset));
  return found;
}

} // namespace velmora
