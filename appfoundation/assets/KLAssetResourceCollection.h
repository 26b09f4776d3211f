#pragma once

#include "appfoundation/assets/KLAssetResourceData.h"

#include <QImage>
#include <QList>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmora {

class PHAssetCreationRequest;

// Everything needed to recreate one photo or video in a library: its resources, the original-resource choice to
// hand to the photo framework, a thumbnail and free-form metadata. Saved as a folder (a package with the extension
// "phasset"): "resources.plist" (the resources' coded forms, binary), "metadata.plist" (XML, when there is
// metadata), "thumbnail.jpg" (PNG data, when there is a thumbnail) and, when embedded, one file per resource named by
// its file name.
class KLAssetResourceCollection
{
public:
  static QString assetResourcePathExtension() { return QStringLiteral("phasset"); }
  static QUrl resourcesURL(const QUrl &folder);
  static QUrl metadataURL(const QUrl &folder);

  explicit KLAssetResourceCollection(QList<KLAssetResourceDataPtr> resources);
  // Reads a folder. Fails when "resources.plist" cannot be read or decoded, or names a file outside the folder, a
  // file that a link leads out of the folder or one that is not a regular file; a missing or broken
  // "metadata.plist" only leaves the metadata absent. Each resource's file is its name inside the folder, links
  // resolved. The thumbnail is not read.
  static RLResult<std::shared_ptr<KLAssetResourceCollection>> fromContentsOfURL(const QUrl &folder);

  // Writes a folder; stops at the first failure (what was written stays). Embedded resources are copied (files) or
  // written (bytes, which makes them file-backed) into the folder under names made unique within it, and their file
  // names follow.
  RLResult<> write(const QUrl &folder, bool embedResources);
  RLResult<> writeResourcesList(const QUrl &folder) const;
  static RLResult<> writeMetadata(const QVariantMap &metadata, const QUrl &folder);

  const QList<KLAssetResourceDataPtr> &resources() const { return m_resources; }
  qint64 originalResourceChoice() const { return m_originalResourceChoice; }
  void setOriginalResourceChoice(qint64 choice) { m_originalResourceChoice = choice; }
  const std::optional<QImage> &thumbnailImage() const { return m_thumbnailImage; }
  void setThumbnailImage(const std::optional<QImage> &image) { m_thumbnailImage = image; }
  const std::optional<QVariantMap> &metadata() const { return m_metadata; }
  void setMetadata(const std::optional<QVariantMap> &metadata) { m_metadata = metadata; }

  // Whether the photo framework's creation request takes this combination of resource types.
  bool supportsAssetResourceTypes() const;
  // A new asset-creation request of the photo framework with every resource, in order, and the original-resource
  // choice; only inside a change block. A resource to be handed over as data whose file cannot be read fails it
  // (the caller passes the failure on, which leaves the change unsaved); so does, for a collection read from a
  // folder, a file that is missing or no longer resolves to a regular file inside that folder.
  RLResult<std::shared_ptr<PHAssetCreationRequest>> creationRequest() const;

  // The first resource of that type.
  KLAssetResourceDataPtr resource(PHAssetResourceType resourceType) const;
  // The metadata's "originalFilename" when it is a text.
  std::optional<QString> originalFilename() const;
  // The resources' descriptions, one per line.
  QString description() const;

private:
  QList<KLAssetResourceDataPtr> m_resources;
  qint64 m_originalResourceChoice = 0;
  std::optional<QImage> m_thumbnailImage;
  std::optional<QVariantMap> m_metadata;
  // The canonical folder the collection was read from.
  std::optional<QString> m_folder;
};

} // namespace velmora
