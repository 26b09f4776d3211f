#pragma once

// The rows of a library's search index: one KLIndexedAsset per photo or video, one KLIndexedAlbumAssetJoin per album
// membership, and the stored forms of the values they hold. The tables and column names are fixed: searches name
// them in SQL.

#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/search/KLSearchQuery.h"
#include "librarystore/store/KLLibraryStoreAssetEnumerator.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace velmora {

// A list of texts stored as one text: a tab before every item and one after the last (two tabs for no items).
struct KLIndexedStringList
{
  QStringList strings;

  QString unifiedRepresentation() const { return KLIndexedStringListUnifiedRepresentation(strings); }
  // Splits at every tab and keeps the non-empty pieces: empty items are lost, an item holding a tab comes back as two.
  static KLIndexedStringList fromUnifiedRepresentation(const QString &text);
  // The piece of a list text one whole item occupies: tab, keyword, tab.
  static QString exactMatchQueryArgument(const QString &keyword);
  friend bool operator==(const KLIndexedStringList &, const KLIndexedStringList &) = default;
};

// The format the index records for an asset: RAW plus JPEG pairs first, then any camera-RAW type by conformance,
// then nine exact type identifiers; none for anything else.
std::optional<KLIndexedFormat> KLIndexedFormatForAsset(const KLAsset &asset);
std::optional<KLIndexedFormat> KLIndexedFormatFor(bool isRAWPlusJPEG, const QString &typeIdentifier);

// One row of the table "KLIndexedAsset", primary key `uuid`. Members in the table's column order.
struct KLIndexedAsset
{
  std::optional<QDateTime> addedDate;
  QString albums;
  qint64 assetMediaType = 0;
  qint64 burstPickType = 0;
  std::optional<QString> burstUuid;
  std::optional<QString> caption;
  std::optional<QDateTime> date;
  std::optional<double> duration;
  bool edited = false;
  bool favorite = false;
  qint64 fileSize = 0;
  QString filename;
  std::optional<KLIndexedFormat> format;
  bool isReferenced = false;
  QString keywords;
  qint64 kindSubtype = 0;
  QString localizedKindString;
  qint64 mediaType = 0;
  qint64 mediaSubtype = 0;
  std::optional<QString> name;
  qint64 pixelHeight = 0;
  qint64 pixelWidth = 0;
  std::optional<QString> placeName;
  qint64 playbackStyle = 0;
  qint64 playbackVariation = 0;
  std::optional<KLAssetStatus> status;
  QString typeIdentifier;
  QString uuid;

  // The row of an asset: plain albums only, their names in the file browser's order; keywords in the asset's order;
  // duration only for videos; no status.
  static KLIndexedAsset fromAsset(const KLAsset &asset);

  // The 28 column names in table order.
  static const QStringList &columnNames();
  // The serialised form: every column under its name, null for an empty optional.
  QVariantMap serialized() const;
  // The serialised form as indented JSON, for logs.
  QString description() const;

  // LIKE pattern finding one whole item of a list column: "%", tab, value, tab, "%". Not escaped: "%" and "_" in
  // the value keep their LIKE meaning.
  static QString toManyExactMatchArgument(const QString &searchValue);
  // The stored form of a list without items: two tabs.
  static QString toManyMatchNoneArgument();

  friend bool operator==(const KLIndexedAsset &, const KLIndexedAsset &) = default;
};

// Rows hash by their identity (the uuid) only: two rows of one asset that differ elsewhere are unequal yet hash alike.
inline size_t qHash(const KLIndexedAsset &row, size_t seed = 0)
{
  return qHashMulti(seed, 1, row.uuid);
}

// One row of the table "KLIndexedAlbumAssetJoin", primary key (albumUuid, assetUuid).
struct KLIndexedAlbumAssetJoin
{
  QString assetUuid;
  QString albumUuid;

  friend bool operator==(const KLIndexedAlbumAssetJoin &, const KLIndexedAlbumAssetJoin &) = default;
};

inline size_t qHash(const KLIndexedAlbumAssetJoin &row, size_t seed = 0)
{
  return qHashMulti(seed, 2, row.albumUuid, row.assetUuid);
}

} // namespace velmora
