/*
 * Maps each KLEntity to its database name through one table indexed by the enum's raw value, and
 * maps names back by searching that table; the list of all cases is built once from the same
 * table.
 */
#include "appfoundation/values/KLEntity.h"

#include <array>

namespace velmora {

namespace {

// Order must match the KLEntity declaration, because a name's index is its case's raw value.
constexpr std::array<const char *, 17> kNames = {
    "IPAlbum",
    "IPAlbumFilter",
    "IPAnyTextFilter",
    "IPBookAlbum",
    "IPDateFilter",
    "IPFilter",
    "IPFolderAlbum",
    "IPKeyword",
    "IPMaster",
    "IPModelResource",
    "IPMultiFilter",
    "IPPhoto",
    "IPPhotoAttributeFilter",
    "IPPlace",
    "IPSmartAlbum",
    "IPThumbnail",
    "IPVolume",
};

} // namespace

QString KLEntityName(KLEntity entity)
{
  return QString::fromLatin1(kNames.at(size_t(entity)));
}

std::optional<KLEntity> KLEntityFromRawValue(const QString &rawValue)
{
  for (size_t index = 0; index < kNames.size(); ++index) {
    if (rawValue == QLatin1String(kNames[index]))
      return KLEntity(index);
  }
  return std::nullopt;
}

const QList<KLEntity> &KLEntityAllCases()
{
  static const QList<KLEntity> all = [] {
    QList<KLEntity> list;
    for (size_t index = 0; index < kNames.size(); ++index)
      list << KLEntity(index);
    return list;
  }();
  return all;
}

} // namespace velmora
