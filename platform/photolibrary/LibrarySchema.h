#pragma once

#include "platform/photolibrary/PhotoLibraryDatabase.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace velmora::photolibrary {

// One entity of the database's object model as Z_PRIMARYKEY lists it.
struct EntityInfo
{
  int number = 0;
  QString name;
  int superEntity = 0;
  qint64 maxPk = 0;
};

// A table the layer reads, with the columns it actually has. A column missing from `columns` reads as absent.
struct TableInfo
{
  QString name;
  QSet<QString> columns;
  bool exists() const { return !name.isEmpty(); }
  bool has(const QString &column) const { return columns.contains(column); }
};

// A many-to-many join table whose name and columns follow from entity numbers.
struct JoinTableInfo
{
  QString name;
  QString leftColumn;     // row id of the owning side (album, or additional attributes)
  QString rightColumn;    // row id of the other side (asset, or keyword)
  QString orderingColumn; // position of the right side in the left side's order; empty when unordered
  bool exists() const { return !name.isEmpty(); }
};

// What a library's database holds, worked out from Z_PRIMARYKEY and the tables' own column lists. Nothing here
// depends on a list of known versions: entity numbers give the table and column names, and the column lists say
// which values are present.
class LibrarySchema
{
public:
  // Fails when the entity table or the asset table is missing, or a table of an entity the database lists (the
  // catalogue, the join tables, the persistent history) is gone: such a database is damaged.
  static RLResult<LibrarySchema> read(SqliteDatabase &db);

  const QHash<int, EntityInfo> &entities() const { return m_entities; }
  int entityNumber(const QString &name) const { return m_entityNumbers.value(name, 0); }
  QString entityName(int number) const { return m_entities.value(number).name; }
  // The entity and its ancestors, nearest first.
  QList<int> lineage(int entity) const;
  // The root of an entity's inheritance chain: its table and its primary-key counter.
  int rootEntity(int entity) const;
  // True when `entity` is `ancestor` or descends from it.
  bool descendsFrom(int entity, int ancestor) const;

  int assetEntity = 0;     // "Asset"
  int assetRootEntity = 0; // "GenericAsset" in older layouts, else "Asset"
  int additionalAttributesEntity = 0;
  int assetDescriptionEntity = 0;
  int extendedAttributesEntity = 0;
  int genericAlbumEntity = 0;
  int albumEntity = 0;
  int folderEntity = 0;
  int fetchingAlbumEntity = 0;
  int keywordEntity = 0;
  int internalResourceEntity = 0;
  int changeEntity = 0;
  int transactionEntity = 0;
  int transactionStringEntity = 0;

  TableInfo asset;                // ZASSET or ZGENERICASSET
  TableInfo additionalAttributes; // ZADDITIONALASSETATTRIBUTES
  TableInfo assetDescription;     // ZASSETDESCRIPTION
  TableInfo extendedAttributes;   // ZEXTENDEDATTRIBUTES
  TableInfo album;                // ZGENERICALBUM
  TableInfo keyword;              // ZKEYWORD
  TableInfo internalResource;     // ZINTERNALRESOURCE
  TableInfo transaction;          // ATRANSACTION
  TableInfo change;               // ACHANGE
  TableInfo transactionString;    // ATRANSACTIONSTRING

  // The application's spatial index of asset locations ("Z_RT_<entity>_boundedByRect"), one row per asset.
  QString locationIndex;

  JoinTableInfo albumAssets;   // Z_<album>ASSETS
  JoinTableInfo assetKeywords; // Z_<additional attributes>KEYWORDS

  bool hasHistory() const { return transaction.exists() && change.exists(); }

private:
  QHash<int, EntityInfo> m_entities;
  QHash<QString, int> m_entityNumbers;
};

} // namespace velmora::photolibrary
