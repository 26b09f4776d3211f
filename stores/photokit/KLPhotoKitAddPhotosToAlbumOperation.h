#pragma once

// Adding photos of a library opened through the photo framework to one of its albums, all or nothing: an album that
// is missing or takes no photos, or any photo the library lacks, fails the run before anything changes. Its undo
// removes exactly the photos it added.

#include "librarystore/changes/KLAlbumMembershipOperations.h"
#include "librarystore/selection/KLAssetSelection.h"

#include <variant>

namespace velmora {

class KLPhotoKitAddPhotosToAlbumOperation : public KLAddPhotosToAlbumOperation
{
public:
  // The photos to add: a selection of a view (over a copy of its data source, so later changes of the view do not
  // reach it), or local identifiers.
  using AssetInfo = std::variant<KLAssetSelection, QStringList>;

  KLPhotoKitAddPhotosToAlbumOperation(KLLibraryDescriptor libraryDescriptor, const KLAssetSelection &assets,
                                      QString albumUuid, QString albumName);
  KLPhotoKitAddPhotosToAlbumOperation(KLLibraryDescriptor libraryDescriptor, QStringList assetUuids, QString albumUuid,
                                      QString albumName);

  const AssetInfo &assetInfo() const { return m_assetInfo; }
  // The uuids of the photos to add, in selection order.
  const QStringList &assetUuids() const { return photoUuids(); }

  // Throws "Could not add photos to album “…” in library …" for an album that takes no photos (a smart album).
  void perform() override;

private:
  KLPhotoKitAddPhotosToAlbumOperation(KLLibraryDescriptor libraryDescriptor, AssetInfo assetInfo, QStringList uuids,
                                      QString albumUuid, QString albumName);

  const KLLibraryDescriptor m_libraryDescriptor;
  const AssetInfo m_assetInfo;
  const QString m_albumName;
};

} // namespace velmora
