#pragma once

// Every resource of one photo-framework asset gathered into one resource collection: into memory, or one file per
// resource inside a folder.

#include "appfoundation/assets/KLAssetResourceCollection.h"
#include "appfoundation/operations/KLOperation.h"

#include "foundation/core/RLSynchronized.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHObject.h"

#include <QSet>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class KLAssetResourceCollectionRequestOperation final
    : public KLOperation,
      public RLSyncOperationProtocol<std::shared_ptr<KLAssetResourceCollection>>
{
public:
  KLAssetResourceCollectionRequestOperation(std::shared_ptr<const PHAsset> asset, std::optional<QUrl> destinationURL,
                                            bool isNetworkAccessAllowed, bool isICloudLibrary, bool skipErrors);

  const std::shared_ptr<const PHAsset> &asset() const { return m_asset; }
  const std::optional<QUrl> &destinationURL() const { return m_destinationURL; }
  bool isNetworkAccessAllowed() const { return m_isNetworkAccessAllowed; }
  bool isICloudLibrary() const { return m_isICloudLibrary; }
  bool skipErrors() const { return m_skipErrors; }
  std::shared_ptr<KLAssetResourceCollection> assetResourceCollection() const { return m_assetResourceCollection.get(); }
  void setAssetResourceCollection(std::shared_ptr<KLAssetResourceCollection> collection)
  {
    m_assetResourceCollection.set(std::move(collection));
  }

  // What lists the asset's resources (PHAssetResource::assetResourcesForAsset); tests replace it before the
  // operation runs.
  using ResourceLister = std::function<QList<PHAssetResource>(const PHAsset &asset)>;
  void setResourceLister(ResourceLister lister) { m_resourceLister = std::move(lister); }

  // The resources in the framework's order; with a destination the folder is made first. Without skipErrors the
  // first resource that cannot be read ends the operation (the files already written stay).
  std::shared_ptr<KLAssetResourceCollection> perform() override;

  // The resource type's name and the first file-name extension of its type identifier ("Photo.heic"); the name
  // alone when the type has none.
  static QString resourceFilename(const PHAssetResource &resource);

private:
  std::shared_ptr<KLAssetResourceData> requestResourceData(const PHAssetResource &resource, QSet<QString> &usedNames);
  // The resource's file name, numbered (" 2", " 3", ...) when an earlier resource of the collection or a file already
  // in the folder has it, so that no resource takes another's place.
  std::optional<QString> uniqueFilename(const PHAssetResource &resource, QSet<QString> &usedNames) const;

  const std::shared_ptr<const PHAsset> m_asset;
  const std::optional<QUrl> m_destinationURL;
  const bool m_isNetworkAccessAllowed;
  const bool m_isICloudLibrary;
  const bool m_skipErrors;
  RLSynchronized<std::shared_ptr<KLAssetResourceCollection>> m_assetResourceCollection;
  ResourceLister m_resourceLister;
};

} // namespace velmora
