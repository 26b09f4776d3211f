/*
 * Builds a LibrarySchema from an open library database by reading Core Data's entity table
 * (Z_PRIMARYKEY) into a number-to-entity map and a name-to-number map. It then resolves the
 * entities it knows by name, locates each one's table through its root entity, finds the history
 * tables, the album-membership and keyword join tables, and an optional location R-tree index.
 * Lineage walks over superentity links underpin both the table lookup and the join-table search.
 * The read fails when the entity or asset table is absent, or when a listed entity's table or a
 * needed join table is missing.
 */
#include "platform/photolibrary/LibrarySchema.h"

namespace velmora::photolibrary {

namespace {

TableInfo tableInfo(SqliteDatabase &db, const QString &name)
{
  // A default TableInfo stands for a table the database lacks; a table that reports no columns is
  // treated the same way.
  TableInfo info;
  const QStringList columns = db.columns(name);
  if (columns.isEmpty())
    return info;
  info.name = name;
  info.columns = QSet<QString>(columns.begin(), columns.end());
  return info;
}

// Core Data names a many-to-many table after the entity that declares the relationship ("Z_" number relationship)
// and its columns after both sides' declaring entities. The declaring entity may be an ancestor of the one we know
// (photos kept in GenericAsset, for example), so each side's lineage is tried; the table's own columns decide.
JoinTableInfo findJoinTable(SqliteDatabase &db, const LibrarySchema &schema, int leftEntity, const QString &relation,
                            const QString &inverse, int rightEntity)
{
  // Stays empty when no candidate matches, so callers see a join table that does not exist.
  JoinTableInfo join;
  // Zero means the entity is not listed, so no table can be named after it.
  if (leftEntity == 0 || rightEntity == 0)
    return join;
  // Tries the entity itself first, then each ancestor up to the root; the first table holding both
  // side columns wins. For example, with left entity 12 and relation ASSETS it checks table
  // Z_12ASSETS for column Z_12ALBUMS, then Z_<right>ASSETS for each entity in the right side's
  // lineage.
  for (int left : schema.lineage(leftEntity)) {
    const QString table = QStringLiteral("Z_%1%2").arg(left).arg(relation);
    const QStringList columns = db.columns(table);
    if (columns.isEmpty())
      continue;
    const QString leftColumn = QStringLiteral("Z_%1%2").arg(left).arg(inverse);
    if (!columns.contains(leftColumn))
      continue;
    for (int right : schema.lineage(rightEntity)) {
      const QString rightColumn = QStringLiteral("Z_%1%2").arg(right).arg(relation);
      if (!columns.contains(rightColumn))
        continue;
      join.name = table;
      join.leftColumn = leftColumn;
      join.rightColumn = rightColumn;
      // The ordering column is optional and is recorded only when the table actually has it.
      const QString ordering = QStringLiteral("Z_FOK_%1%2").arg(right).arg(relation);
      if (columns.contains(ordering))
        join.orderingColumn = ordering;
      return join;
    }
  }
  return join;
}

} // namespace

// Returns the entity first and its root last, for example [5, 3] when entity 5's superentity is 3
// and 3 has none. The walk stops at zero, at an unknown number, or at a repeat, so a cyclic
// superentity chain still ends.
QList<int> LibrarySchema::lineage(int entity) const
{
  QList<int> chain;
  QSet<int> seen;
  while (entity != 0 && m_entities.contains(entity) && !seen.contains(entity)) {
    seen.insert(entity);
    chain.append(entity);
    entity = m_entities.value(entity).superEntity;
  }
  return chain;
}

// Zero when the entity is unknown, since its lineage is then empty.
int LibrarySchema::rootEntity(int entity) const
{
  const QList<int> chain = lineage(entity);
  return chain.isEmpty() ? 0 : chain.last();
}

bool LibrarySchema::descendsFrom(int entity, int ancestor) const
{
  // Asked for every row of some readings: the walk collects nothing, and a cycle ends it after as many steps as
  // there are entities.
  if (ancestor == 0)
    return false;
  // The step bound ends a cyclic chain without needing the set that lineage() allocates.
  for (qsizetype steps = 0; entity != 0 && steps < m_entities.size(); ++steps) {
    const auto it = m_entities.constFind(entity);
    if (it == m_entities.constEnd())
      return false;
    // Only an entity present in the map can match, so an unlisted ancestor never counts.
    if (entity == ancestor)
      return true;
    entity = it->superEntity;
  }
  return false;
}

// Z_PRIMARYKEY must exist and carry all four columns before any query is prepared; otherwise the
// library is rejected as having no entity table.
RLResult<LibrarySchema> LibrarySchema::read(SqliteDatabase &db)
{
  LibrarySchema schema;
  const QStringList keyColumns = db.columns(QStringLiteral("Z_PRIMARYKEY"));
  for (const char *column : {"Z_ENT", "Z_NAME", "Z_SUPER", "Z_MAX"}) {
    if (!keyColumns.contains(QLatin1String(column)))
      return RLFailure(makePhotoLibraryError(PhotoLibraryErrorSchema,
                                             QStringLiteral("The library database has no entity table (Z_PRIMARYKEY)"),
                                             db.path()));
  }
  auto statement = db.prepare(QStringLiteral("SELECT Z_ENT, Z_NAME, Z_SUPER, Z_MAX FROM Z_PRIMARYKEY"));
  if (!statement)
    return RLFailure(statement.error());
  SqliteStatement *st = *statement;
  // step() fails on an SQLite error and yields false once the rows are exhausted.
  for (;;) {
    auto row = st->step();
    if (!row)
      return RLFailure(row.error());
    if (!*row)
      break;
    EntityInfo entity;
    entity.number = int(st->int64(0));
    entity.name = st->text(1);
    entity.superEntity = int(st->int64(2));
    entity.maxPk = st->int64(3);
    // Rows with a non-positive number or an empty name are skipped; a repeated number or name
    // replaces the earlier entry.
    if (entity.number <= 0 || entity.name.isEmpty())
      continue;
    schema.m_entities.insert(entity.number, entity);
    schema.m_entityNumbers.insert(entity.name, entity.number);
  }

  // An entity absent from the database is left as zero here, and every later lookup and check
  // treats zero as "not listed".
  schema.assetEntity = schema.entityNumber(QStringLiteral("Asset"));
  schema.assetRootEntity = schema.rootEntity(schema.assetEntity);
  schema.additionalAttributesEntity = schema.entityNumber(QStringLiteral("AdditionalAssetAttributes"));
  schema.assetDescriptionEntity = schema.entityNumber(QStringLiteral("AssetDescription"));
  schema.extendedAttributesEntity = schema.entityNumber(QStringLiteral("ExtendedAttributes"));
  schema.genericAlbumEntity = schema.entityNumber(QStringLiteral("GenericAlbum"));
  schema.albumEntity = schema.entityNumber(QStringLiteral("Album"));
  schema.folderEntity = schema.entityNumber(QStringLiteral("Folder"));
  schema.fetchingAlbumEntity = schema.entityNumber(QStringLiteral("FetchingAlbum"));
  schema.keywordEntity = schema.entityNumber(QStringLiteral("Keyword"));
  schema.internalResourceEntity = schema.entityNumber(QStringLiteral("InternalResource"));
  schema.changeEntity = schema.entityNumber(QStringLiteral("CHANGE"));
  schema.transactionEntity = schema.entityNumber(QStringLiteral("TRANSACTION"));
  schema.transactionStringEntity = schema.entityNumber(QStringLiteral("TRANSACTIONSTRING"));

  // Each entity's table is "Z" plus its root entity's name in capitals.
  auto tableOf = [&](int entity) {
    // An unknown entity has no root and so gets an empty TableInfo.
    const int root = schema.rootEntity(entity);
    return root ? tableInfo(db, QLatin1Char('Z') + schema.entityName(root).toUpper()) : TableInfo();
  };
  schema.asset = tableOf(schema.assetEntity);
  schema.additionalAttributes = tableOf(schema.additionalAttributesEntity);
  schema.assetDescription = tableOf(schema.assetDescriptionEntity);
  schema.extendedAttributes = tableOf(schema.extendedAttributesEntity);
  schema.album = tableOf(schema.genericAlbumEntity);
  schema.keyword = tableOf(schema.keywordEntity);
  schema.internalResource = tableOf(schema.internalResourceEntity);
  // History tables carry the "A" prefix of Core Data's own bookkeeping entities.
  if (schema.transactionEntity)
    schema.transaction = tableInfo(db, QStringLiteral("ATRANSACTION"));
  if (schema.changeEntity)
    schema.change = tableInfo(db, QStringLiteral("ACHANGE"));
  if (schema.transactionStringEntity)
    schema.transactionString = tableInfo(db, QStringLiteral("ATRANSACTIONSTRING"));

  // Album membership links Album to Asset through the ASSETS relationship, whose inverse is
  // ALBUMS.
  schema.albumAssets = findJoinTable(db, schema, schema.albumEntity, QStringLiteral("ASSETS"), QStringLiteral("ALBUMS"),
                                     schema.assetEntity);
  schema.assetKeywords = findJoinTable(db, schema, schema.additionalAttributesEntity, QStringLiteral("KEYWORDS"),
                                       QStringLiteral("ASSETATTRIBUTES"), schema.keywordEntity);

  // Takes the first entity in the asset lineage whose R-tree table has both bound columns; when
  // none has them, locationIndex keeps its default value.
  for (int entity : schema.lineage(schema.assetEntity)) {
    const QString index = QStringLiteral("Z_RT_%1_boundedByRect").arg(schema.entityName(entity));
    const QStringList columns = db.columns(index);
    if (columns.contains(QStringLiteral("ZLATITUDE_MIN")) && columns.contains(QStringLiteral("ZLONGITUDE_MAX"))) {
      schema.locationIndex = index;
      break;
    }
  }

  // ZUUID is required on top of the table itself, because a library without it fails here even
  // when the table exists.
  if (!schema.asset.exists() || !schema.asset.has(QStringLiteral("ZUUID")))
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorSchema,
                                           QStringLiteral("The library database has no asset table"), db.path()));
  // Every table of an entity the database lists belongs to its format: a missing one is damage, not an empty
  // catalogue.
  const struct
  {
    // The tables are referenced in place within the schema, which outlives this array.
    int entity;
    const TableInfo &table;
    const char *what;
  } required[] = {
      {schema.additionalAttributesEntity, schema.additionalAttributes, "additional asset attributes"},
      {schema.assetDescriptionEntity, schema.assetDescription, "asset descriptions"},
      {schema.extendedAttributesEntity, schema.extendedAttributes, "extended attributes"},
      {schema.genericAlbumEntity, schema.album, "albums"},
      {schema.keywordEntity, schema.keyword, "keywords"},
      {schema.internalResourceEntity, schema.internalResource, "resources"},
      {schema.transactionEntity, schema.transaction, "history transactions"},
      {schema.changeEntity, schema.change, "history changes"},
      {schema.transactionStringEntity, schema.transactionString, "history names"},
  };
  // Entries whose entity is zero are skipped, since an unlisted entity owes no table.
  for (const auto &r : required)
    if (r.entity != 0 && !r.table.exists())
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorSchema,
          QStringLiteral("The library database is damaged: its table of %1 is missing").arg(QLatin1String(r.what)),
          db.path()));
  // A join table is demanded only when both of its sides are listed entities.
  if (schema.albumEntity && schema.assetEntity && !schema.albumAssets.exists())
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorSchema,
        QStringLiteral("The library database is damaged: its album membership table is missing"), db.path()));
  if (schema.keywordEntity && schema.additionalAttributesEntity && !schema.assetKeywords.exists())
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorSchema, QStringLiteral("The library database is damaged: its keyword table is missing"),
        db.path()));
  // Reaching this point means every check above passed.
  return schema;
}

} // namespace velmora::photolibrary
