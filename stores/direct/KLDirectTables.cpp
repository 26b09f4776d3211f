/*
 * Maps the direct store's album kinds to album types and collection subtypes through one fixed
 * table, works out which catalogue tables and columns a library's database really has, and reads
 * query rows by column name. KLDirectCatalogue::resolve takes names from the format layer's schema
 * where it has them and asks the database for the rest, listing every absent column as missing.
 * KLDirectResultSet::select builds one SELECT and binds its values, then serves typed reads by
 * bare column name, with defaults for columns it was not given.
 */
#include "stores/direct/KLDirectTables.h"

#include "foundation/core/RLReferenceDate.h"
#include "platform/photolibrary/LibrarySchema.h"

namespace velmora {

namespace {

// One row of the kind table: the kind, its four-character album type, and the collection subtype
// when the kind has one.
struct KindInfo
{
  KLDirectAlbumKind kind;
  quint32 albumType;
  std::optional<PHAssetCollectionSubtype> subtype;
};

constexpr std::optional<PHAssetCollectionSubtype> none = std::nullopt;

// Built once on first call; the lookups below scan it in order, so the first matching row wins.
// Several kinds share one album type code.
const std::array<KindInfo, 26> &kinds()
{
  using K = KLDirectAlbumKind;
  static const std::array<KindInfo, 26> table = {{
      {K::album, KLFourCharCode("albm"), PHAssetCollectionSubtypeAlbumRegular},
      {K::sharedAlbum, KLFourCharCode("shar"), none},
      {K::kind1506, KLFourCharCode("aluk"), none},
      {K::smartAlbum, KLFourCharCode("smrt"), PHAssetCollectionSubtypeSmartAlbumGeneric},
      {K::kind1508, KLFourCharCode("aluk"), none},
      {K::kind1509, KLFourCharCode("aluk"), none},
      {K::kind1510, KLFourCharCode("aluk"), none},
      {K::userLibrary, KLFourCharCode("aral"), PHAssetCollectionSubtypeSmartAlbumUserLibrary},
      {K::panoramas, KLFourCharCode("pano"), PHAssetCollectionSubtypeSmartAlbumPanoramas},
      {K::videos, KLFourCharCode("vido"), PHAssetCollectionSubtypeSmartAlbumVideos},
      {K::favorites, KLFourCharCode("favt"), PHAssetCollectionSubtypeSmartAlbumFavorites},
      {K::timelapses, KLFourCharCode("tlap"), PHAssetCollectionSubtypeSmartAlbumTimelapses},
      {K::bursts, KLFourCharCode("brst"), PHAssetCollectionSubtypeSmartAlbumBursts},
      {K::slomoVideos, KLFourCharCode("slow"), PHAssetCollectionSubtypeSmartAlbumSlomoVideos},
      {K::selfPortraits, KLFourCharCode("fcam"), PHAssetCollectionSubtypeSmartAlbumSelfPortraits},
      {K::screenshots, KLFourCharCode("scrn"), PHAssetCollectionSubtypeSmartAlbumScreenshots},
      {K::depthEffect, KLFourCharCode("dpth"), PHAssetCollectionSubtypeSmartAlbumDepthEffect},
      {K::livePhotos, KLFourCharCode("live"), PHAssetCollectionSubtypeSmartAlbumLivePhotos},
      {K::animated, KLFourCharCode("anim"), PHAssetCollectionSubtypeSmartAlbumAnimated},
      {K::longExposures, KLFourCharCode("lexp"), PHAssetCollectionSubtypeSmartAlbumLongExposures},
      {K::kind1627, KLFourCharCode("aluk"), none},
      {K::raw, KLFourCharCode("rawp"), PHAssetCollectionSubtypeSmartAlbumRAW},
      {K::cinematic, KLFourCharCode("cine"), PHAssetCollectionSubtypeSmartAlbumCinematic},
      {K::spatial, KLFourCharCode("spat"), PHAssetCollectionSubtypeSmartAlbumSpatial},
      {K::rootFolder, KLFourCharCode("topa"), none},
      {K::folder, KLFourCharCode("fldr"), none},
  }};
  return table;
}

// Adds the columns of one catalogue table as `table` (the database's name for it, empty when missing) has them.
template <KLDirectColumn T>
void resolveTable(const QString &table, const QSet<QString> &present, const QHash<QString, QString> &renamed,
                  QHash<QString, QString> &tables, QHash<QString, QString> &columns, QStringList &missing)
{
  // The logical table is recorded even when the database lacks it, mapped then to an empty name.
  tables.insert(tableName<T>(), table);
  for (size_t i = 0; i < KLDirectTable<T>::rawValues.size(); ++i) {
    const T column = T(i);
    // A renamed entry swaps the catalogue's raw name for the database's; with no entry the raw
    // name is looked up as it stands.
    const QString name = renamed.value(rawValue(column), rawValue(column));
    // A column counts only when its table exists and the name is among that table's columns; every
    // other column, including all of a missing table's, goes to the missing list under its logical
    // name.
    if (!table.isEmpty() && !name.isEmpty() && present.contains(name))
      columns.insert(columnName(column), name);
    else
      missing.append(columnName(column));
  }
}

} // namespace

// Only a number equal to one of the table's kinds gives a kind; any other gives none.
std::optional<KLDirectAlbumKind> KLDirectAlbumKindFromRawValue(qint64 rawValue)
{
  for (const KindInfo &info : kinds()) {
    if (qint64(info.kind) == rawValue)
      return info.kind;
  }
  return std::nullopt;
}

// Kinds outside the table fall back to the unknown type.
KLAlbumType albumType(KLDirectAlbumKind kind)
{
  for (const KindInfo &info : kinds()) {
    if (info.kind == kind)
      return KLAlbumType(info.albumType);
  }
  return KLAlbumTypes::unknown;
}

// Rows without a subtype hold none, which never equals a given subtype, so only rows that list one
// can match; each listed subtype appears once.
std::optional<KLDirectAlbumKind> albumKind(PHAssetCollectionSubtype subtype)
{
  for (const KindInfo &info : kinds()) {
    if (info.subtype == subtype)
      return info.kind;
  }
  return std::nullopt;
}

KLDirectCatalogue KLDirectCatalogue::resolve(const photolibrary::LibrarySchema &schema, RLSqliteDatabase &db)
{
  using namespace photolibrary;
  KLDirectCatalogue catalogue;
  auto &tables = catalogue.m_tables;
  auto &columns = catalogue.m_columns;
  auto &missing = catalogue.m_missing;
  // Empty renaming map: these tables keep the catalogue's raw column names.
  const QHash<QString, QString> same;
  auto table = [](const TableInfo &info) { return info.exists() ? info.name : QString(); };
  // For tables the schema does not describe, the database's own column list decides both existence
  // (an empty list means no table) and which columns are present.
  auto own = [&db](const QString &name) {
    const QStringList list = db.columns(name);
    return std::pair{list.isEmpty() ? QString() : name, QSet<QString>(list.begin(), list.end())};
  };

  resolveTable<KLDirectTables::Album>(table(schema.album), schema.album.columns, same, tables, columns, missing);
  resolveTable<KLDirectTables::Asset>(table(schema.asset), schema.asset.columns, same, tables, columns, missing);
  resolveTable<KLDirectTables::AdditionalAssetAttributes>(
      table(schema.additionalAttributes), schema.additionalAttributes.columns, same, tables, columns, missing);
  resolveTable<KLDirectTables::AssetDescription>(table(schema.assetDescription), schema.assetDescription.columns, same,
                                                 tables, columns, missing);
  resolveTable<KLDirectTables::ExtendedAttributes>(table(schema.extendedAttributes), schema.extendedAttributes.columns,
                                                   same, tables, columns, missing);
  resolveTable<KLDirectTables::InternalResource>(table(schema.internalResource), schema.internalResource.columns, same,
                                                 tables, columns, missing);
  resolveTable<KLDirectTables::Keyword>(table(schema.keyword), schema.keyword.columns, same, tables, columns, missing);
  // The format layer does not read these two; their names carry no entity number.
  const auto iptc = own(velmora::tableName<KLDirectTables::EditedIPTCAttributes>());
  resolveTable<KLDirectTables::EditedIPTCAttributes>(iptc.first, iptc.second, same, tables, columns, missing);
  const auto unmanaged = own(velmora::tableName<KLDirectTables::UnmanagedAdjustment>());
  resolveTable<KLDirectTables::UnmanagedAdjustment>(unmanaged.first, unmanaged.second, same, tables, columns, missing);

  // Join tables and their columns are named by entity numbers; the format layer found them from Z_PRIMARYKEY and
  // confirmed them against the table's columns.
  auto joinColumns = [&db](const JoinTableInfo &join) {
    const QStringList list = join.exists() ? db.columns(join.name) : QStringList();
    return QSet<QString>(list.begin(), list.end());
  };
  using KJ = KLDirectTables::AssetKeywordJoin;
  // Each logical join column is looked up under the numbered name the schema found: the left
  // column for the asset attributes side, the right column for the keywords side.
  resolveTable<KJ>(schema.assetKeywords.name, joinColumns(schema.assetKeywords),
                   {{rawValue(KJ::assetAttributes), schema.assetKeywords.leftColumn},
                    {rawValue(KJ::keywords), schema.assetKeywords.rightColumn}},
                   tables, columns, missing);
  using AJ = KLDirectTables::AlbumAssetJoin;
  resolveTable<AJ>(schema.albumAssets.name, joinColumns(schema.albumAssets),
                   {{rawValue(AJ::albums), schema.albumAssets.leftColumn},
                    {rawValue(AJ::assets), schema.albumAssets.rightColumn},
                    {rawValue(AJ::assetOrdering), schema.albumAssets.orderingColumn}},
                   tables, columns, missing);
  return catalogue;
}

QStringList KLDirectCatalogue::missingColumns() const
{
  return m_missing;
}

RLResult<KLDirectResultSet> KLDirectResultSet::select(RLSqliteDatabase &db, const QStringList &columns,
                                                      const QString &rest, const QVariantList &bind)
{
  KLDirectResultSet set;
  // The index drops any qualifier, so "T.name" is read as "name"; when two selected columns share
  // a bare name, the first one's position is kept.
  for (int i = 0; i < columns.size(); ++i) {
    const QString bare = columns[i].section(QLatin1Char('.'), -1);
    if (!set.m_index.contains(bare))
      set.m_index.insert(bare, i);
  }
  auto statement =
      db.prepareUncached(QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) + QLatin1Char(' ') + rest);
  if (!statement)
    return RLFailure(statement.error());
  set.m_statement = std::move(*statement);
  // SQLite parameters count from 1, hence i + 1; values bind in list order to the placeholders in
  // `rest`.
  for (int i = 0; i < bind.size(); ++i)
    set.m_statement->bindVariant(i + 1, bind[i]);
  return set;
}

std::optional<QString> KLDirectResultSet::stringAt(const QString &name) const
{
  const int index = indexOf(name);
  // Both an unselected column and an SQL NULL give none, so callers cannot tell them apart.
  if (index < 0 || m_statement->isNull(index))
    return std::nullopt;
  return m_statement->text(index);
}

qint64 KLDirectResultSet::integerAt(const QString &name) const
{
  const int index = indexOf(name);
  // An unselected column reads as 0 instead of failing.
  return index < 0 ? 0 : m_statement->int64(index);
}

double KLDirectResultSet::real(KLDirectTables::Asset column) const
{
  const int index = indexOf(rawValue(column));
  return index < 0 ? 0.0 : m_statement->real(index);
}

std::optional<QDateTime> KLDirectResultSet::date(KLDirectTables::Asset column) const
{
  // The column holds seconds since the reference date; an unselected column reads as 0.0 and is
  // converted like any other value.
  return RLDateFromReferenceSeconds(real(column));
}

} // namespace velmora
