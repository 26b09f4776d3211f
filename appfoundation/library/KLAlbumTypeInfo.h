/*
 * Holds one album type's description as parsed from a dictionary: the album type plus optional
 * texts, flags and numbers, each read back through a const accessor. Parsing needs an "albumType"
 * that converts to a 64-bit integer known to KLAlbumType. Text fields require a value of string
 * type. Integer fields and flags accept whatever QVariant converts, so a numeric string such as
 * "12" still counts as an integer.
 */
#pragma once

// Stand-in until the library-information layer lands: the members the library stores use, with the signatures of
// that layer, header-only.

#include "appfoundation/values/KLAlbumType.h"
#include "foundation/core/RLResult.h"

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmora {

// Per-version description of one album type.
class KLAlbumTypeInfo
{
public:
  // Fails with "No album type for info" without an integer "albumType".
  static RLResult<std::shared_ptr<KLAlbumTypeInfo>> fromPlistRepresentation(const QVariantMap &dictionary)
  {
    bool ok = false;
    // toLongLong(&ok) also converts numeric strings and doubles. A missing key leaves ok false, so
    // the parse fails.
    const qint64 raw = dictionary.value(QStringLiteral("albumType")).toLongLong(&ok);
    const auto type = ok ? KLAlbumType::fromRawValue(raw) : std::nullopt;
    if (!type)
      return RLFailure(RLError::errorWithDescription(QStringLiteral("No album type for info")));
    auto info = std::make_shared<KLAlbumTypeInfo>();
    info->m_albumType = *type;
    info->m_uuid = text(dictionary, QStringLiteral("uuid"));
    info->m_customName = text(dictionary, QStringLiteral("customName"));
    info->m_customParentFolderUuid = text(dictionary, QStringLiteral("customParentFolderUuid"));
    // A missing key reads as false through QVariant::toBool.
    info->m_isSynthetic = dictionary.value(QStringLiteral("isSynthetic")).toBool();
    info->m_isRootAlbum = dictionary.value(QStringLiteral("isRootAlbum")).toBool();
    info->m_special = dictionary.value(QStringLiteral("special")).toBool();
    info->m_collectionListType = integer(dictionary, QStringLiteral("collectionListType"));
    info->m_assetCollectionType = integer(dictionary, QStringLiteral("assetCollectionType"));
    info->m_assetCollectionSubtype = integer(dictionary, QStringLiteral("assetCollectionSubtype"));
    return info;
  }

  KLAlbumType albumType() const { return m_albumType; }
  const std::optional<QString> &uuid() const { return m_uuid; }
  const std::optional<QString> &customName() const { return m_customName; }
  const std::optional<QString> &customParentFolderUuid() const { return m_customParentFolderUuid; }
  bool isRootAlbum() const { return m_isRootAlbum; }
  bool isSynthetic() const { return m_isSynthetic; }
  // One of the photo application's special albums (hidden while empty).
  bool special() const { return m_special; }
  const std::optional<qint64> &collectionListType() const { return m_collectionListType; }
  const std::optional<qint64> &assetCollectionType() const { return m_assetCollectionType; }
  const std::optional<qint64> &assetCollectionSubtype() const { return m_assetCollectionSubtype; }

private:
  // Only a value stored as a QString counts; a number under "uuid" gives none.
  static std::optional<QString> text(const QVariantMap &d, const QString &key)
  {
    const QVariant v = d.value(key);
    return v.typeId() == QMetaType::QString ? std::optional<QString>(v.toString()) : std::nullopt;
  }
  // Gives none when the key is missing or its value does not convert to a 64-bit integer.
  static std::optional<qint64> integer(const QVariantMap &d, const QString &key)
  {
    bool ok = false;
    const qint64 v = d.value(key).toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
  }

  // Default-constructed; fromPlistRepresentation assigns it before handing the object out.
  KLAlbumType m_albumType;
  std::optional<QString> m_uuid;
  std::optional<QString> m_customName;
  std::optional<QString> m_customParentFolderUuid;
  bool m_isRootAlbum = false;
  bool m_isSynthetic = false;
  bool m_special = false;
  std::optional<qint64> m_collectionListType;
  std::optional<qint64> m_assetCollectionType;
  std::optional<qint64> m_assetCollectionSubtype;
};

} // namespace velmora
