#pragma once

// An older library in the layout that later iPhoto and Aperture libraries share (docs/architecture/older-libraries.md),
// read once when it is loaded and answered from memory afterwards.

#include "foundation/core/RLResult.h"
#include "stores/migration/KLMigratorRecords.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velmora {

class OlderLibrary
{
public:
  // Reads the package at `path`; a package in another layout is refused with an error that says what is missing.
  static RLResult<std::unique_ptr<OlderLibrary>> open(const QString &path);

  // The version of the application that last wrote the library ("9.6.1").
  const QString &versionString() const { return m_version; }

  // The photos of an album, in its order: a user album, or one of the special albums by its well-known uuid
  // ("allPhotosAlbum" lists every photo). Empty for a uuid the library does not have.
  QList<KLAssetInfo> assetsInCollection(const QString &uuid) const;
  std::optional<KLAssetInfo> asset(const QString &uuid) const;
  // The record of the list of top-level albums.
  KLCollectionInfo topLevelAlbumsCollection() const;
  // The albums and folders inside a folder, in its order.
  QList<KLCollectionInfo> childCollections(const QString &folderUuid) const;

  struct Photo;
  struct Album;
  struct Folder;

private:
  OlderLibrary() = default;
  RLResult<> read();
  std::optional<QString> fileInside(const QString &relativePath) const;
  std::optional<QString> firstPictureIn(const QString &relativeFolder, bool skipVariants) const;
  KLAssetInfo recordOf(const Photo &photo) const;
  QList<KLAssetInfo> recordsOf(QList<const Photo *> photos) const;
  bool isInCycle(const QString &folderUuid) const;

  QString m_root;
  QString m_canonicalRoot;
  QString m_version;
  qint64 m_lastMonths = 12;
  QList<std::shared_ptr<Photo>> m_photos; // every photo shown in the library, by model id
  QHash<QString, const Photo *> m_photosByUuid;
  QHash<qint64, Photo *> m_photosById;
  QHash<QString, std::shared_ptr<Album>> m_albums;
  QHash<QString, std::shared_ptr<Folder>> m_folders;
  QHash<QString, QHash<QString, qint64>> m_sortOrder; // container uuid -> object uuid -> position
};

} // namespace velmora
