#pragma once

// First cut of the resource and media-loading interfaces the asset model hands out; the loadable-media layer fills
// them in.

#include "librarystore/KLLibraryStoreTypes.h"
#include "platform/photos/PHAssetTypes.h"

#include <QString>

#include <memory>

namespace velmora {

enum class KLAssetResourceAvailability { available, missing, noResource };

// One file resource of an asset, of one of the photo framework's resource types.
class KLAssetResource
{
public:
  virtual ~KLAssetResource() = default;
  virtual PHAssetResourceType type() const = 0;
  virtual bool isLocallyAvailable() const = 0;
  virtual qint64 dataSize() const = 0;
  KLAssetResourceAvailability availability() const
  {
    return isLocallyAvailable() ? KLAssetResourceAvailability::available : KLAssetResourceAvailability::missing;
  }
};

// The placeholder of a resource whose file is missing. It keeps its store weakly, as every object a store hands out.
class KLMissingAssetResource final : public KLAssetResource
{
public:
  KLMissingAssetResource(PHAssetResourceType type, QString assetUuid, QString filename, QString typeIdentifier,
                         std::weak_ptr<KLLibraryStore> libraryStore)
      : m_type(type), m_assetUuid(std::move(assetUuid)), m_filename(std::move(filename)),
        m_typeIdentifier(std::move(typeIdentifier)), m_libraryStore(std::move(libraryStore))
  {}
  PHAssetResourceType type() const override { return m_type; }
  bool isLocallyAvailable() const override { return false; }
  qint64 dataSize() const override { return 0; }
  const QString &assetUuid() const { return m_assetUuid; }
  const QString &filename() const { return m_filename; }
  const QString &typeIdentifier() const { return m_typeIdentifier; }
  KLLibraryStorePtr libraryStore() const { return m_libraryStore.lock(); }

private:
  PHAssetResourceType m_type;
  QString m_assetUuid;
  QString m_filename;
  QString m_typeIdentifier;
  std::weak_ptr<KLLibraryStore> m_libraryStore;
};

// An operation that loads a thumbnail, image, video or live photo of an asset.
class KLLoadMediaOperation
{
public:
  virtual ~KLLoadMediaOperation() = default;
};

} // namespace velmora
