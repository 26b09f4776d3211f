#pragma once

#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/objects/KLObjectIdentifier.h"

#include <QString>

#include <optional>
#include <vector>

namespace velmora {

// What a view selects after an operation: assets, an album or folder, and whether to start editing its name.
class KLSelectionTarget
{
public:
  KLSelectionTarget(std::vector<KLObjectIdentifier> assetIdentifiers,
                    std::optional<KLObjectIdentifier> collectionIdentifier, bool beginEditing)
      : m_assetIdentifiers(std::move(assetIdentifiers)), m_collectionIdentifier(std::move(collectionIdentifier)),
        m_beginEditing(beginEditing)
  {}
  // The assets' and the collection's identifiers.
  static KLSelectionTarget withAssets(const std::vector<KLAssetPtr> &assets, const KLCollectionPtr &collection,
                                      bool beginEditing);

  const std::vector<KLObjectIdentifier> &assetIdentifiers() const { return m_assetIdentifiers; }
  const std::optional<KLObjectIdentifier> &collectionIdentifier() const { return m_collectionIdentifier; }
  bool beginEditing() const { return m_beginEditing; }
  // The first asset's library, else the collection's, else none.
  std::optional<QString> libraryIdentifier() const;
  // The assets the store still has, in identifier order (bursts not included).
  std::vector<KLAssetPtr> assets(KLLibraryStore &store) const;

private:
  std::vector<KLObjectIdentifier> m_assetIdentifiers;
  std::optional<KLObjectIdentifier> m_collectionIdentifier;
  bool m_beginEditing;
};

} // namespace velmora
