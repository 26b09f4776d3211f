#pragma once

// The vocabulary of a library database at the level of its SQLite file: eleven tables and their columns, a join-clause
// builder, typed readers of a result row and the album kinds of the generic-album table. The names are those of the
// model version the library format of the photo application's 15.x releases writes; KLDirectCatalogue resolves them
// against the database at hand (older and newer models number their join tables differently and lack some columns).

#include "appfoundation/values/KLAlbumType.h"
#include "platform/photos/PHTypes.h"
#include "sqlite/RLSqliteDatabase.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <concepts>
#include <memory>
#include <optional>
#include <string_view>

namespace velmora {

namespace photolibrary {
class LibrarySchema;
}

// The eleven tables, each an enumeration of its columns. A member's raw value is the column name exactly as the
// database spells it (KLDirectTable<T>::rawValues).
struct KLDirectTables
{
  enum class Album {
    rowID,
    uuid,
    cachedCount,
    cachedPhotosCount,
    cachedVideosCount,
    customSortAscending,
    customSortKey,
    kind,
    trashedState,
    parentFolderID,
    parentFolderOrdering,
    creationDate,
    name,
    userQueryData,
  };
  enum class Asset {
    rowID,
    uuid,
    date,
    filename,
    typeIdentifier,
    adjustmentsState,
    avalancheKind,
    avalanchePickType,
    depthType,
    favorite,
    hdrType,
    height,
    hidden,
    kind,
    kindSubtype,
    playbackStyle,
    playbackVariation,
    savedAssetType,
    spatialType,
    trashedState,
    videoCPDurationValue,
    visibilityState,
    width,
    additionalAttributesID,
    extendedAttributesID,
    addedDate,
    duration,
    latitude,
    longitude,
    modificationDate,
    mediaGroupUuid,
  };
  enum class AdditionalAssetAttributes {
    rowID,
    assetID,
    inferredTimezoneOffset,
    originalFileSize,
    originalHeight,
    originalResourceChoice,
    originalWidth,
    timezoneOffset,
    assetDescriptionID,
    editedIPTCAttributesID,
    originalFilename,
    title,
    reverseLocationData,
  };
  enum class AssetDescription { rowID, assetAttributesID, longDescription };
  enum class EditedIPTCAttributes { rowID, assetAttributesID, caption, dateCreated, keywords };
  enum class ExtendedAttributes {
    rowID,
    assetId,
    flashFired,
    focalLengthIn35mm,
    iso,
    timezoneOffset,
    aperture,
    dateCreated,
    duration,
    focalLength,
    latitude,
    longitude,
    shutterSpeed,
    cameraMake,
    cameraModel,
    lensModel,
  };
  enum class InternalResource {
    rowID,
    assetId,
    dataLength,
    dataStoreSubtype,
    resourceType,
    trashedState,
    version,
    fileSystemBookmark,
    fileSystemVolume,
    codecFourCharCodeName,
    compactUTI,
    fingerprint,
  };
  enum class Keyword { rowID, uuid, shortcut, name };
  enum class UnmanagedAdjustment {
    rowID,
    uuid,
    assetAttributesID,
    adjustmentBaseImageFormat,
    adjustmentFormatIdentifier,
    adjustmentFormatVersion,
  };
  enum class AssetKeywordJoin { assetAttributes, keywords };
  enum class AlbumAssetJoin { albums, assets, assetOrdering };
};

// The table of a column enumeration: its name and the raw value of each member, in member order.
template <class T>
struct KLDirectTable;

#define KL_DIRECT_TABLE(Type, name, ...)                                                                               \
  template <>                                                                                                          \
  struct KLDirectTable<KLDirectTables::Type>                                                                           \
  {                                                                                                                    \
    static constexpr std::string_view tableName = name;                                                                \
    static constexpr auto rawValues = std::to_array<std::string_view>({__VA_ARGS__});                                  \
  };

KL_DIRECT_TABLE(Album, "ZGENERICALBUM", "Z_PK", "ZUUID", "ZCACHEDCOUNT", "ZCACHEDPHOTOSCOUNT", "ZCACHEDVIDEOSCOUNT",
                "ZCUSTOMSORTASCENDING", "ZCUSTOMSORTKEY", "ZKIND", "ZTRASHEDSTATE", "ZPARENTFOLDER",
                "Z_FOK_PARENTFOLDER", "ZCREATIONDATE", "ZTITLE", "ZUSERQUERYDATA")
KL_DIRECT_TABLE(Asset, "ZASSET", "Z_PK", "ZUUID", "ZDATECREATED", "ZFILENAME", "ZUNIFORMTYPEIDENTIFIER",
                "ZADJUSTMENTSSTATE", "ZAVALANCHEKIND", "ZAVALANCHEPICKTYPE", "ZDEPTHTYPE", "ZFAVORITE", "ZHDRTYPE",
                "ZHEIGHT", "ZHIDDEN", "ZKIND", "ZKINDSUBTYPE", "ZPLAYBACKSTYLE", "ZPLAYBACKVARIATION",
                "ZSAVEDASSETTYPE", "ZSPATIALTYPE", "ZTRASHEDSTATE", "ZVIDEOCPDURATIONVALUE", "ZVISIBILITYSTATE",
                "ZWIDTH", "ZADDITIONALATTRIBUTES", "ZEXTENDEDATTRIBUTES", "ZADDEDDATE", "ZDURATION", "ZLATITUDE",
                "ZLONGITUDE", "ZMODIFICATIONDATE", "ZMEDIAGROUPUUID")
KL_DIRECT_TABLE(AdditionalAssetAttributes, "ZADDITIONALASSETATTRIBUTES", "Z_PK", "ZASSET", "ZINFERREDTIMEZONEOFFSET",
                "ZORIGINALFILESIZE", "ZORIGINALHEIGHT", "ZORIGINALRESOURCECHOICE", "ZORIGINALWIDTH", "ZTIMEZONEOFFSET",
                "ZASSETDESCRIPTION", "ZEDITEDIPTCATTRIBUTES", "ZORIGINALFILENAME", "ZTITLE", "ZREVERSELOCATIONDATA")
KL_DIRECT_TABLE(AssetDescription, "ZASSETDESCRIPTION", "Z_PK", "ZASSETATTRIBUTES", "ZLONGDESCRIPTION")
KL_DIRECT_TABLE(EditedIPTCAttributes, "ZEDITEDIPTCATTRIBUTES", "Z_PK", "ZASSETATTRIBUTES", "ZCAPTION", "ZDATECREATED",
                "ZKEYWORDS")
KL_DIRECT_TABLE(ExtendedAttributes, "ZEXTENDEDATTRIBUTES", "Z_PK", "ZASSET", "ZFLASHFIRED", "ZFOCALLENGTHIN35MM",
                "ZISO", "ZTIMEZONEOFFSET", "ZAPERTURE", "ZDATECREATED", "ZDURATION", "ZFOCALLENGTH", "ZLATITUDE",
                "ZLONGITUDE", "ZSHUTTERSPEED", "ZCAMERAMAKE", "ZCAMERAMODEL", "ZLENSMODEL")
KL_DIRECT_TABLE(InternalResource, "ZINTERNALRESOURCE", "Z_PK", "ZASSET", "ZDATALENGTH", "ZDATASTORESUBTYPE",
                "ZRESOURCETYPE", "ZTRASHEDSTATE", "ZVERSION", "ZFILESYSTEMBOOKMARK", "ZFILESYSTEMVOLUME",
                "ZCODECFOURCHARCODENAME", "ZCOMPACTUTI", "ZFINGERPRINT")
KL_DIRECT_TABLE(Keyword, "ZKEYWORD", "Z_PK", "ZUUID", "ZSHORTCUT", "ZTITLE")
KL_DIRECT_TABLE(UnmanagedAdjustment, "ZUNMANAGEDADJUSTMENT", "Z_PK", "ZUUID", "ZASSETATTRIBUTES",
                "ZADJUSTMENTBASEIMAGEFORMAT", "ZADJUSTMENTFORMATIDENTIFIER", "ZADJUSTMENTFORMATVERSION")
KL_DIRECT_TABLE(AssetKeywordJoin, "Z_1KEYWORDS", "Z_1ASSETATTRIBUTES", "Z_47KEYWORDS")
KL_DIRECT_TABLE(AlbumAssetJoin, "Z_30ASSETS", "Z_30ALBUMS", "Z_3ASSETS", "Z_FOK_3ASSETS")

#undef KL_DIRECT_TABLE

// A column enumeration of the catalogue.
template <class T>
concept KLDirectColumn = std::is_enum_v<T> && requires
{
  KLDirectTable<T>::tableName;
};

template <KLDirectColumn T>
QString tableName()
{
  const std::string_view name = KLDirectTable<T>::tableName;
  return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

// The column name of a member (its raw value).
template <KLDirectColumn T>
QString rawValue(T column)
{
  const std::string_view name = KLDirectTable<T>::rawValues[size_t(column)];
  return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

// The member whose column name is exactly `rawValue` (case-sensitive), or none.
template <KLDirectColumn T>
std::optional<T> columnFromRawValue(const QString &value)
{
  const auto &names = KLDirectTable<T>::rawValues;
  for (size_t i = 0; i < names.size(); ++i) {
    if (value == QLatin1String(names[i].data(), qsizetype(names[i].size())))
      return T(i);
  }
  return std::nullopt;
}

// "TABLE.COLUMN".
template <KLDirectColumn T>
QString columnName(T column)
{
  return tableName<T>() + QLatin1Char('.') + rawValue(column);
}

// "INNER JOIN <table of T> ON <left> = <right>".
template <KLDirectColumn T, KLDirectColumn L, KLDirectColumn R>
QString innerJoinClause(L leftColumn, R rightColumn)
{
  return QStringLiteral("INNER JOIN ") + tableName<T>() + QStringLiteral(" ON ") + columnName(leftColumn) +
         QStringLiteral(" = ") + columnName(rightColumn);
}

// The album kinds stored in the generic-album table's kind column.
enum class KLDirectAlbumKind : qint64 {
  album = 2,
  sharedAlbum = 1505,
  kind1506 = 1506,
  smartAlbum = 1507,
  kind1508 = 1508,
  kind1509 = 1509,
  kind1510 = 1510,
  userLibrary = 1600,
  panoramas = 1605,
  videos = 1606,
  favorites = 1609,
  timelapses = 1610,
  bursts = 1614,
  slomoVideos = 1615,
  selfPortraits = 1617,
  screenshots = 1618,
  depthEffect = 1620,
  livePhotos = 1621,
  animated = 1622,
  longExposures = 1623,
  kind1627 = 1627,
  raw = 1630,
  cinematic = 1631,
  spatial = 1639,
  rootFolder = 3999,
  folder = 4000,
};

// The kind of a stored value; none for a value that is not one of the 26 kinds.
std::optional<KLDirectAlbumKind> KLDirectAlbumKindFromRawValue(qint64 rawValue);
KLAlbumType albumType(KLDirectAlbumKind kind);
// The built-in album of a photo-framework subtype; none for the subtypes without one (hidden, recently added, unable
// to upload and every other value).
std::optional<KLDirectAlbumKind> albumKind(PHAssetCollectionSubtype subtype);

// Entity numbers of three kinds of row; nothing fills or reads it yet.
struct KLDirectEntityInfo
{
  qint64 regularAlbum = 0;
  qint64 folder = 0;
  qint64 moment = 0;
};

// The catalogue resolved against one database: the table and column names it really has. Join tables and their
// columns are numbered by the database's own entities (Z_PRIMARYKEY), the asset table is ZGENERICASSET in older
// models, and a column the database lacks resolves to none, so readers treat it as absent.
class KLDirectCatalogue
{
public:
  static KLDirectCatalogue resolve(const photolibrary::LibrarySchema &schema, RLSqliteDatabase &db);

  template <KLDirectColumn T>
  QString tableName() const
  {
    return m_tables.value(velmora::tableName<T>());
  }
  // "TABLE.COLUMN" as this database spells it, or none when the table or column is missing.
  template <KLDirectColumn T>
  std::optional<QString> columnName(T column) const
  {
    const QString table = tableName<T>();
    const QString name = m_columns.value(velmora::columnName(column));
    if (table.isEmpty() || name.isEmpty())
      return std::nullopt;
    return table + QLatin1Char('.') + name;
  }
  // Catalogue columns ("TABLE.COLUMN" in the catalogue's own names) this database does not have.
  QStringList missingColumns() const;

private:
  QHash<QString, QString> m_tables;  // catalogue table name → this database's
  QHash<QString, QString> m_columns; // catalogue "TABLE.COLUMN" → this database's bare column name (present ones)
  QStringList m_missing;
};

// One statement's rows read by catalogue column: a select of catalogue columns, each row read by the member's bare
// column name as the database's own result sets do. A column that was not selected reads as absent (text, date) or
// as 0 (numbers), like a NULL cell.
class KLDirectResultSet
{
public:
  // Runs "SELECT <columns> <rest>"; `columns` are qualified names ("ZASSET.ZUUID", as the catalogue resolves them),
  // `rest` the FROM clause and whatever follows, with values bound through `bind`.
  static RLResult<KLDirectResultSet> select(RLSqliteDatabase &db, const QStringList &columns, const QString &rest,
                                            const QVariantList &bind = {});

  RLResult<bool> next() { return m_statement->step(); }

  std::optional<QString> string(KLDirectTables::Album column) const { return stringAt(rawValue(column)); }
  std::optional<QString> string(KLDirectTables::Asset column) const { return stringAt(rawValue(column)); }
  bool boolean(KLDirectTables::Asset column) const { return integerAt(rawValue(column)) != 0; }
  qint64 integer(KLDirectTables::Asset column) const { return integerAt(rawValue(column)); }
  double real(KLDirectTables::Asset column) const;
  // Seconds since 2001-01-01 00:00 UTC; 0 gives that date, a NULL cell too (as its number reads 0).
  std::optional<QDateTime> date(KLDirectTables::Asset column) const;

private:
  std::optional<QString> stringAt(const QString &name) const;
  qint64 integerAt(const QString &name) const;
  int indexOf(const QString &name) const { return m_index.value(name, -1); }

  std::unique_ptr<RLSqliteStatement> m_statement;
  QHash<QString, int> m_index; // bare column name → first position selected under that name
};

} // namespace velmora
