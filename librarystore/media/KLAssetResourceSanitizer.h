#pragma once

// Which files of an asset can really be used before a transfer: its resources sorted into roles, the import mode
// applied, missing files replaced by a usable rendition or dropped, and the asset's resulting status.

#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/store/KLLibraryStoreAssetEnumerator.h"

#include "appfoundation/settings/KLPhotoTransferSettings.h"
#include "foundation/core/RLResult.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/observation/RLObject.h"

#include <QString>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class KLSanitizedAssetResources : public RLDebugDictionary
{
public:
  // The roles, in the order in which they are filled; raw values are the case names.
  enum class ResourceType {
    original,
    fullSize,
    posterFrame,
    adjustmentData,
    alternate,
    pairedVideo,
    fullSizePairedVideo,
    adjustmentBase,
    adjustmentBasePairedVideo
  };
  static const std::array<ResourceType, 9> &allResourceTypes();
  static QString rawValue(ResourceType role);
  static std::optional<ResourceType> resourceType(const QString &rawValue);
  // The photo framework's resource type of a role for a media type; none where the role has none.
  static std::optional<PHAssetResourceType> assetResourceType(ResourceType role, PHAssetMediaType mediaType);

  enum class ModificationType { replacedMissing, replacedUnsupported, removedMissing, removed };
  // {"<case>": {}}
  static QVariantMap encodeModificationType(ModificationType type);
  static RLResult<ModificationType> decodeModificationType(const QVariantMap &encoded);

  struct Modification
  {
    ModificationType type;
    QString description;
    // {"type": {"<case>": {}}, "description": "…"}
    QVariantMap encoded() const;
    static RLResult<Modification> decode(const QVariantMap &encoded);
    QString jsonText() const;
    friend bool operator==(const Modification &, const Modification &) = default;
  };

  // The asset's resources by role, the first resource of each role's type; status complete, no modifications.
  explicit KLSanitizedAssetResources(const KLAsset &asset);
  // A copy sharing the resource objects (init(sanitizedResources:)).
  KLSanitizedAssetResources(const KLSanitizedAssetResources &) = default;
  KLSanitizedAssetResources &operator=(const KLSanitizedAssetResources &) = default;

  std::map<ResourceType, std::shared_ptr<KLAssetResource>> resources;
  PHAssetMediaType mediaType = PHAssetMediaTypeUnknown;
  std::vector<Modification> modifications;
  KLAssetStatus assetStatus = KLAssetStatus::complete;

  std::shared_ptr<KLAssetResource> operator[](ResourceType role) const;
  // Stores the resource for the role, or removes the entry when given none.
  void set(ResourceType role, std::shared_ptr<KLAssetResource> resource);
  std::vector<std::shared_ptr<KLAssetResource>> allResources() const;
  // The resources' own types (not the roles' mapping).
  QSet<qint64> resourceTypes() const;
  bool isResourceAvailable(ResourceType role) const;
  bool isResourceMissing(ResourceType role) const;

  // Appends a modification when there is a description.
  void addModification(ModificationType type, const std::optional<QString> &description);
  // The target takes the source's resource (or loses its own when the source holds none); the source is emptied.
  void replace(ResourceType target, ResourceType source, const std::optional<QString> &description);
  void remove(ResourceType role, const std::optional<QString> &description);
  void removeIfUnavailable(ResourceType role, const std::optional<QString> &description);
  // Empties the resources; records nothing.
  void removeAll(const std::optional<QString> &description);

  QVariantMap debugDictionary() const override;
  // The JSON text of the debug dictionary.
  QString description() const;
};

class KLAssetResourceSanitizer
{
public:
  KLAssetResourceSanitizer(KLImportMode importMode, bool copyLivePhotoVideos,
                           RLLoggerLevel missingAndIncompleteLogLevel);
  explicit KLAssetResourceSanitizer(const KLPhotoTransferSettings &settings);

  KLImportMode importMode() const { return m_importMode; }
  bool copyLivePhotoVideos() const { return m_copyLivePhotoVideos; }
  RLLoggerLevel missingAndIncompleteLogLevel() const { return m_missingAndIncompleteLogLevel; }

  // The import-mode pass and, unless the asset lives in a cloud library, the availability pass.
  KLSanitizedAssetResources assetResources(const KLAsset &asset) const;
  // The status from the availability pass alone (the import mode plays no part); logs only with a logger.
  KLAssetStatus status(const KLAsset &asset, RLLogger *logger) const;

  // Whether an asset's store is a cloud library (whose files are not looked at); the store's own answer by default.
  void setICloudLibraryCheck(std::function<bool(const KLLibraryStore &)> check);

  void applyImportMode(KLSanitizedAssetResources &resources) const;
  static KLSanitizedAssetResources applyAvailability(const KLSanitizedAssetResources &resources);

private:
  KLImportMode m_importMode;
  bool m_copyLivePhotoVideos;
  RLLoggerLevel m_missingAndIncompleteLogLevel;
  std::function<bool(const KLLibraryStore &)> m_isICloudLibrary;

  bool isICloudLibrary(const KLAsset &asset) const;
};

} // namespace velmora
