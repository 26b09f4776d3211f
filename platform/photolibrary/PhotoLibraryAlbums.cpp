/*
 * Reads the album table into AlbumRecord values and answers the album lookups built on it.
 * readAlbums is the one reader: each lookup passes it an optional condition on ?1 with its
 * argument, and it reads the matching rows in Z_PK order, tells folders, smart albums and user
 * albums apart by entity and kind, and fills each row's parent uuid. Columns a layout lacks are
 * read as NULL, and a lookup whose key column is missing falls back to a full read, an empty
 * result or not found. Asset lists and counts join the album's pk through the album-assets join
 * table.
 */
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photolibrary/PhotoLibrary_p.h"

#include <QHash>

#include <algorithm>

namespace velmora::photolibrary {

RLResult<QList<AlbumRecord>> PhotoLibrary::albums()
{
  QList<AlbumRecord> out;
  auto read = readAlbums(QString(), QVariant(), out);
  if (!read)
    return RLFailure(read.error());
  return out;
}

// Appends to `out` without clearing it, so a failure partway can leave rows already appended;
// `where` is pasted into the SQL text as given, and `argument` is bound to ?1 only when `where` is
// non-empty.
RLResult<> PhotoLibrary::readAlbums(const QString &where, const QVariant &argument, QList<AlbumRecord> &out)
{
  const TableInfo &t = m_schema.album;
  if (!t.exists() || !isSafeIdentifier(t.name))
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorSchema, QStringLiteral("The library has no album table")));
  // Keeps the result at fifteen fixed positions whatever the layout: a table without
  // ZCUSTOMSORTKEY still yields column 12, read from a NULL.
  auto col = [&](const char *name) {
    const QString c = QLatin1String(name);
    return t.has(c) ? c : QStringLiteral("NULL");
  };
  // The first arg call fills %1 to %9; the second then replaces the lowest markers left, %10 to
  // %15, so the table name and any WHERE clause land before ORDER BY.
  const QString sql =
      QStringLiteral("SELECT Z_PK, %1, %2, %3, %4, %5, %6, %7, %8, %9, %10, %11, %12, %13, %14 FROM %15 ORDER BY Z_PK")
          .arg(col("Z_ENT"), col("ZUUID"), col("ZTITLE"), col("ZKIND"), col("ZTRASHEDSTATE"), col("ZPARENTFOLDER"),
               col("Z_FOK_PARENTFOLDER"), col("ZCREATIONDATE"), col("ZCACHEDCOUNT"))
          .arg(col("ZCACHEDPHOTOSCOUNT"), col("ZCACHEDVIDEOSCOUNT"), col("ZCUSTOMSORTKEY"), col("ZCUSTOMSORTASCENDING"),
               col("ZUSERQUERYDATA"), t.name + (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where));
  auto prepared = m_db->prepare(sql);
  if (!prepared)
    return RLFailure(prepared.error());
  SqliteStatement *st = *prepared;
  if (!where.isEmpty())
    st->bindVariant(1, argument);
  // Maps the pk of each row read to its uuid, so parents among the rows read need no further
  // query.
  QHash<qint64, QString> uuids;
  auto read = st->forEachRow([&] {
    AlbumRecord r;
    r.pk = st->int64(0);
    r.entity = int(st->int64(1));
    r.uuid = st->text(2);
    r.title = st->text(3);
    r.kind = int(st->int64(4));
    r.trashedState = int(st->int64(5));
    r.parentPk = st->int64(6);
    r.position = st->int64(7);
    r.creationDate = optionalDate(*st, 8);
    r.cachedCount = st->int64(9);
    r.cachedPhotosCount = st->int64(10);
    r.cachedVideosCount = st->int64(11);
    r.customSortKey = st->int64(12);
    r.customSortAscending = st->int64(13) != 0;
    if (st->columnType(14) == 4 /* SQLITE_BLOB */)
      r.userQueryData = st->blob(14);
    // A row is a folder by entity or by kind, smart only by entity, and a user album only when it
    // is neither: a row of kind AlbumKindRegular whose entity descends from fetchingAlbumEntity is
    // smart, not a user album.
    r.isFolder = (m_schema.folderEntity && m_schema.descendsFrom(r.entity, m_schema.folderEntity)) ||
                 r.kind == AlbumKindFolder || r.kind == AlbumKindRootFolder;
    r.isSmart = m_schema.fetchingAlbumEntity && m_schema.descendsFrom(r.entity, m_schema.fetchingAlbumEntity);
    r.isUserAlbum =
        !r.isFolder && !r.isSmart &&
        ((m_schema.albumEntity && m_schema.descendsFrom(r.entity, m_schema.albumEntity)) || r.kind == AlbumKindRegular);
    uuids.insert(r.pk, r.uuid);
    out.append(r);
  });
  if (!read)
    return RLFailure(read.error());
  // A partial reading looks the parents up by key: the rows read need not include them.
  if (!where.isEmpty() && t.has(QStringLiteral("ZUUID"))) {
    // Prepared once and rebound for each missing parent; a parent found is added to uuids, so rows
    // sharing it query it only once.
    auto ps = m_db->prepare(QStringLiteral("SELECT ZUUID FROM %1 WHERE Z_PK = ?1").arg(t.name));
    if (!ps)
      return RLFailure(ps.error());
    for (const AlbumRecord &r : std::as_const(out)) {
      if (r.parentPk == 0 || uuids.contains(r.parentPk))
        continue;
      (*ps)->bind(1, r.parentPk);
      auto parent = (*ps)->forEachRow([&] { uuids.insert(r.parentPk, (*ps)->text(0)); });
      if (!parent)
        return RLFailure(parent.error());
    }
  }
  // A parent pk that no row matches, and a parentPk of 0, both leave parentUuid empty.
  for (AlbumRecord &r : out)
    r.parentUuid = r.parentPk ? uuids.value(r.parentPk) : QString();
  return {};
}

// With a ZKIND column the filter runs in SQL; without one every row is read and filtered in memory
// on its kind.
RLResult<QList<AlbumRecord>> PhotoLibrary::albumsOfKind(int kind)
{
  if (m_schema.album.has(QStringLiteral("ZKIND"))) {
    QList<AlbumRecord> out;
    auto read = readAlbums(QStringLiteral("ZKIND = ?1"), kind, out);
    if (!read)
      return RLFailure(read.error());
    return out;
  }
  auto all = albums();
  if (!all)
    return all;
  QList<AlbumRecord> out;
  for (const AlbumRecord &r : std::as_const(*all))
    if (r.kind == kind)
      out.append(r);
  return out;
}

RLResult<AlbumRecord> PhotoLibrary::album(const QString &uuid)
{
  // One row by its uuid: writers look collections up once per change, so this must not read the whole table.
  QList<AlbumRecord> found;
  // Without a ZUUID column no row can be matched, so the lookup reports not found; with duplicate
  // uuids the first by Z_PK wins.
  if (m_schema.album.has(QStringLiteral("ZUUID"))) {
    auto read = readAlbums(QStringLiteral("ZUUID = ?1"), uuid, found);
    if (!read)
      return RLFailure(read.error());
    if (!found.isEmpty())
      return found.first();
  }
  return RLFailure(makePhotoLibraryError(PhotoLibraryErrorNotFound, QStringLiteral("No album with uuid %1").arg(uuid)));
}

// Any album found by the uuid is taken as the folder; only an unknown uuid changes the error text
// to name a folder.
RLResult<QList<AlbumRecord>> PhotoLibrary::children(const QString &folderUuid)
{
  const auto folder = album(folderUuid);
  if (!folder) {
    if (folder.error().code() == PhotoLibraryErrorNotFound)
      return RLFailure(
          makePhotoLibraryError(PhotoLibraryErrorNotFound, QStringLiteral("No folder with uuid %1").arg(folderUuid)));
    return RLFailure(folder.error());
  }
  QList<AlbumRecord> out;
  if (!m_schema.album.has(QStringLiteral("ZPARENTFOLDER")))
    return out;
  // The same ?1 fills both places, so a row naming itself as its parent is not listed as its own
  // child.
  auto read = readAlbums(QStringLiteral("ZPARENTFOLDER = ?1 AND Z_PK != ?1"), folder->pk, out);
  if (!read)
    return RLFailure(read.error());
  // Orders by position with Z_PK breaking ties: positions 3, 1, 1 on pks 9, 7, 4 give pks 4, 7, 9.
  std::stable_sort(out.begin(), out.end(), [](const AlbumRecord &a, const AlbumRecord &b) {
    return a.position != b.position ? a.position < b.position : a.pk < b.pk;
  });
  return out;
}

// Zero when the layout lacks either column, when the folder has no children (IFNULL) or when every
// position is negative: positions -5 and -2 give MAX -2, which MAX(0, ...) raises to 0.
RLResult<qint64> PhotoLibrary::highestChildPosition(const AlbumRecord &folder)
{
  const TableInfo &t = m_schema.album;
  if (!t.has(QStringLiteral("ZPARENTFOLDER")) || !t.has(QStringLiteral("Z_FOK_PARENTFOLDER")))
    return qint64(0);
  if (!isSafeIdentifier(t.name))
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorSchema, QStringLiteral("The library has no album table")));
  // CAST reads a cell as the children's reading does (text and blobs by their numeric prefix).
  auto prepared = m_db->prepare(QStringLiteral("SELECT MAX(0, IFNULL(MAX(CAST(Z_FOK_PARENTFOLDER AS INTEGER)), 0)) "
                                               "FROM %1 WHERE ZPARENTFOLDER = ?1 AND Z_PK != ?1")
                                    .arg(t.name));
  if (!prepared)
    return RLFailure(prepared.error());
  SqliteStatement *st = *prepared;
  st->bindVariant(1, folder.pk);
  const RLResult<bool> row = st->step();
  // The value is taken before reset, which ends the row; the reset also runs before an error is
  // returned.
  const qint64 highest = row && *row ? st->int64(0) : 0;
  st->reset();
  if (!row)
    return RLFailure(row.error());
  return highest;
}

// The first root-folder row in Z_PK order, or an empty optional when the library has none.
RLResult<std::optional<AlbumRecord>> PhotoLibrary::rootFolder()
{
  auto all = albumsOfKind(AlbumKindRootFolder);
  if (!all)
    return RLFailure(all.error());
  for (const AlbumRecord &r : std::as_const(*all))
    if (r.kind == AlbumKindRootFolder)
      return std::optional<AlbumRecord>(r);
  return std::optional<AlbumRecord>();
}

RLResult<QStringList> PhotoLibrary::albumAssetUuids(const QString &albumUuid)
{
  QStringList out;
  const JoinTableInfo &aa = m_schema.albumAssets;
  // The album is looked up first, so an unknown uuid fails even where there is no join table; a
  // layout without a usable join table gives an empty list.
  const auto found = album(albumUuid);
  if (!found)
    return RLFailure(found.error());
  if (!aa.exists() || !isSafeIdentifier(aa.name) || !isSafeIdentifier(aa.leftColumn) ||
      !isSafeIdentifier(aa.rightColumn) || !isSafeIdentifier(m_schema.asset.name))
    return out;
  // Rows of one album follow the join table's ordering column when it has a usable one, with rowid
  // breaking ties, else rowid alone.
  const QString order = aa.orderingColumn.isEmpty() || !isSafeIdentifier(aa.orderingColumn)
                            ? QStringLiteral("j.rowid")
                            : QStringLiteral("j.%1, j.rowid").arg(aa.orderingColumn);
  const QString sql = QStringLiteral("SELECT a.ZUUID FROM %1 j JOIN %2 a ON a.Z_PK = j.%3 WHERE j.%4 = ?1 ORDER BY %5")
                          .arg(aa.name, m_schema.asset.name, aa.rightColumn, aa.leftColumn, order);
  auto st = m_db->prepare(sql);
  if (!st)
    return RLFailure(st.error());
  (*st)->bind(1, found->pk);
  auto read = (*st)->forEachRow([&] { out.append((*st)->text(0)); });
  if (!read)
    return RLFailure(read.error());
  return out;
}

RLResult<AssetCount> PhotoLibrary::visibleAssetCount(const QString &albumUuid)
{
  const auto found = album(albumUuid);
  if (!found)
    return RLFailure(found.error());
  const TableInfo &a = m_schema.asset;
  const JoinTableInfo &aa = m_schema.albumAssets;
  if (!isSafeIdentifier(a.name))
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorSchema, QStringLiteral("The library has no asset table")));
  // A flag a version lacks counts as unset.
  auto flag = [&](const char *column) {
    return a.has(QLatin1String(column)) ? QStringLiteral("coalesce(a.%1, 0) = 0").arg(QLatin1String(column))
                                        : QStringLiteral("1");
  };
  // Visible means every present flag is zero or NULL; a flag the layout lacks becomes the
  // always-true 1.
  QStringList conditions{flag("ZVISIBILITYSTATE"), flag("ZTRASHEDSTATE"), flag("ZHIDDEN")};
  if (a.has(QStringLiteral("Z_ENT")) && m_schema.assetEntity)
    conditions.append(QStringLiteral("a.Z_ENT IN (%1)").arg(entityList(m_schema, m_schema.assetEntity)));
  // Without a ZKIND column every asset counts as kind 0.
  const QString kind = a.has(QStringLiteral("ZKIND")) ? QStringLiteral("a.ZKIND") : QStringLiteral("0");
  QString sql;
  // The user library counts across the whole asset table, a user album counts through the join
  // table, and any other album is refused; a sum over no rows is NULL, hence the coalesce to 0.
  if (found->kind == AlbumKindUserLibrary) {
    sql = QStringLiteral("SELECT coalesce(sum(%1 = 0), 0), coalesce(sum(%1 = 1), 0) FROM %2 a WHERE %3")
              .arg(kind, a.name, conditions.join(QStringLiteral(" AND ")));
  } else if (found->isUserAlbum) {
    if (!aa.exists() || !isSafeIdentifier(aa.name) || !isSafeIdentifier(aa.leftColumn) ||
        !isSafeIdentifier(aa.rightColumn))
      return AssetCount{};
    sql = QStringLiteral("SELECT coalesce(sum(%1 = 0), 0), coalesce(sum(%1 = 1), 0) FROM %2 j JOIN %3 a ON a.Z_PK = "
                         "j.%4 WHERE j.%5 = ?1 AND %6")
              .arg(kind, aa.name, a.name, aa.rightColumn, aa.leftColumn, conditions.join(QStringLiteral(" AND ")));
  } else {
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                           QStringLiteral("%1 selects its photos by a query").arg(albumUuid)));
  }
  auto st = m_db->prepare(sql);
  if (!st)
    return RLFailure(st.error());
  if (found->kind != AlbumKindUserLibrary)
    (*st)->bind(1, found->pk);
  auto row = (*st)->step();
  if (!row)
    return RLFailure(row.error());
  const AssetCount count = *row ? AssetCount{(*st)->int64(0), (*st)->int64(1)} : AssetCount{};
  (*st)->reset();
  return count;
}

} // namespace velmora::photolibrary
