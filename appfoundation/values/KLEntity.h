#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// The record kinds (entities) of the older library databases, named as the photo application names them. The raw
// value is the entity's name in the database.
enum class KLEntity {
  album,
  albumFilter,
  anyTextFilter,
  bookAlbum,
  dateFilter,
  filter,
  folderAlbum,
  keyword,
  master,
  modelResource,
  multiFilter,
  photo,
  photoAttributeFilter,
  place,
  smartAlbum,
  thumbnail,
  volume,
};

// "IPAlbum" … "IPVolume".
QString KLEntityName(KLEntity entity);
// The entity of a raw name; none for any text that is not exactly one of the 17 names.
std::optional<KLEntity> KLEntityFromRawValue(const QString &rawValue);
// Every entity in declaration order.
const QList<KLEntity> &KLEntityAllCases();

inline size_t qHash(KLEntity entity, size_t seed = 0)
{
  return ::qHash(int(entity), seed);
}

} // namespace velmora
