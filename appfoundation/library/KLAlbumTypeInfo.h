#pragma once

#include "appfoundation/values/KLAlbumType.h"
#include "appfoundation/values/KLEntity.h"
#include "foundation/core/RLResult.h"

#include <QIcon>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmora {

// Well-known uuids of synthetic and built-in albums.
inline const QString KLUUIDTopLevelAlbums = QStringLiteral("TopLevelAlbums");
inline const QString KLUUIDLibraryFolder = QStringLiteral("LibraryFolder");
inline const QString KLUUIDMomentsGroup = QStringLiteral("MomentsGroup");
inline const QString KLUUIDAlbumsGroup = QStringLiteral("AlbumsGroup");
inline const QString KLUUIDAllPhotosAlbum = QStringLiteral("allPhotosAlbum");
inline const QString KLUUIDMediaTypesSmartAlbums = QStringLiteral("MediaTypesSmartAlbums");
inline const QString KLUUIDVideoAlbum = QStringLiteral("videoAlbum");
inline const QString KLUUIDICloudSharedAlbums = QStringLiteral("iCloudSharedAlbums");
inline const QString KLUUIDFavoritesAlbum = QStringLiteral("favoritesAlbum");

// What one album type is in one version of a photo application: its name, order, icon, flags, database entity,
// old-database class numbers and photo-framework collection kind. Immutable.
class KLAlbumTypeInfo
{
public:
  // Reads the keys of an album-type dictionary; fails with "No album type for info" without an integer
  // "albumType"; every other key takes its default when missing or of another type.
  static RLResult<std::shared_ptr<KLAlbumTypeInfo>> fromPlistRepresentation(const QVariantMap &dictionary);

  KLAlbumType albumType() const { return m_albumType; }
  const std::optional<QString> &uuid() const { return m_uuid; }
  const std::optional<QString> &customName() const { return m_customName; }
  const std::optional<QString> &customParentFolderUuid() const { return m_customParentFolderUuid; }
  bool special() const { return m_special; }
  bool ignored() const { return m_ignored; }
  qint64 orderNumber() const { return m_orderNumber; }
  KLEntity entity() const { return m_entity; }
  const std::optional<qint64> &albumClass() const { return m_albumClass; }
  const std::optional<qint64> &albumSubclass() const { return m_albumSubclass; }
  const std::optional<QString> &iconName() const { return m_iconName; }
  const std::optional<QString> &systemIconName() const { return m_systemIconName; }
  bool isRootAlbum() const { return m_isRootAlbum; }
  bool isSynthetic() const { return m_isSynthetic; }
  const std::optional<qint64> &assetCollectionType() const { return m_assetCollectionType; }
  const std::optional<qint64> &assetCollectionSubtype() const { return m_assetCollectionSubtype; }
  const std::optional<qint64> &collectionListType() const { return m_collectionListType; }
  const std::optional<qint64> &collectionListSubtype() const { return m_collectionListSubtype; }

  // The theme's icon of the system icon name, else the application's named image; a null icon when neither exists.
  QIcon icon() const;
  QString description() const;

private:
  KLAlbumTypeInfo() = default;

  KLAlbumType m_albumType;
  std::optional<QString> m_uuid;
  std::optional<QString> m_customName;
  std::optional<QString> m_customParentFolderUuid;
  bool m_special = false;
  bool m_ignored = false;
  qint64 m_orderNumber = 0;
  KLEntity m_entity = KLEntity::album;
  std::optional<qint64> m_albumClass;
  std::optional<qint64> m_albumSubclass;
  std::optional<QString> m_iconName;
  std::optional<QString> m_systemIconName;
  bool m_isRootAlbum = false;
  bool m_isSynthetic = false;
  std::optional<qint64> m_assetCollectionType;
  std::optional<qint64> m_assetCollectionSubtype;
  std::optional<qint64> m_collectionListType;
  std::optional<qint64> m_collectionListSubtype;
};

// A collection of the photo framework as the album-type lookup sees it: an asset collection (album, smart album) or
// a collection list (folder), with its type and subtype numbers.
struct KLCollectionKind
{
  enum class Kind { AssetCollection, CollectionList, Other };
  Kind kind = Kind::Other;
  qint64 type = 0;
  qint64 subtype = 0;
};

} // namespace velmora
