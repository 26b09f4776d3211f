#pragma once

// Stand-in until the library-information layer lands: the members the library stores use, with the signatures of
// that layer, header-only.

#include "appfoundation/library/KLAlbumTypeInfo.h"

#include <QList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmora {

using KLAlbumTypeInfoList = QList<std::shared_ptr<KLAlbumTypeInfo>>;

inline const QString kKLVersionAlbumTypeInfoList = QStringLiteral("albumTypeInfoList");
inline const QString kKLVersionRequiresDirectStoreNumber = QStringLiteral("requiresDirectStoreNumber");

// One known version of a photo application: here only its album types and the direct-store flag.
class KLVersionInfo : public std::enable_shared_from_this<KLVersionInfo>
{
public:
  explicit KLVersionInfo(const QVariantMap &versionInfoDictionary)
  {
    if (const QVariant list = versionInfoDictionary.value(kKLVersionAlbumTypeInfoList);
        list.typeId() == QMetaType::QVariantList) {
      KLAlbumTypeInfoList infos;
      for (const QVariant &entry : list.toList())
        if (auto info = KLAlbumTypeInfo::fromPlistRepresentation(entry.toMap()))
          infos.append(*info);
      m_albumTypeInfoList = infos;
    }
    if (const QVariant direct = versionInfoDictionary.value(kKLVersionRequiresDirectStoreNumber); direct.isValid())
      m_requiresDirectStore = direct.toBool();
  }

  std::optional<KLAlbumTypeInfoList> albumTypeInfoList() const { return m_albumTypeInfoList; }
  bool requiresDirectStore() const { return m_requiresDirectStore; }

  std::shared_ptr<KLAlbumTypeInfo> albumTypeInfoForAlbumType(KLAlbumType albumType) const
  {
    for (const auto &info : m_albumTypeInfoList.value_or(KLAlbumTypeInfoList()))
      if (info->albumType() == albumType)
        return info;
    return nullptr;
  }
  std::shared_ptr<KLAlbumTypeInfo> albumTypeInfoForUuid(const QString &uuid) const
  {
    for (const auto &info : m_albumTypeInfoList.value_or(KLAlbumTypeInfoList()))
      if (info->uuid() && *info->uuid() == uuid)
        return info;
    return nullptr;
  }
  std::shared_ptr<KLAlbumTypeInfo> albumTypeInfoForAssetCollectionType(qint64 type, qint64 subtype) const
  {
    for (const auto &info : m_albumTypeInfoList.value_or(KLAlbumTypeInfoList()))
      if (info->assetCollectionType() && info->assetCollectionSubtype() && *info->assetCollectionType() == type &&
          *info->assetCollectionSubtype() == subtype)
        return info;
    return nullptr;
  }

private:
  std::optional<KLAlbumTypeInfoList> m_albumTypeInfoList;
  bool m_requiresDirectStore = false;
};

} // namespace velmora
