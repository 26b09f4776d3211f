/*
 * Writes album and folder changes into the library database: creating, renaming, moving, trashing
 * and deleting collections, and adding, removing and reordering an album's assets. The public
 * entry points run their work inside perform, directly or through createCollection and
 * placeCollection. Each one looks the collection up by uuid, checks the request against the folder
 * tree or the membership table, and then writes rows through insertRow, updateRow, deleteRow or
 * runStatement. A write to one side of a relationship also marks the other side, such as a
 * parent's childCollections or an asset's albums, by calling updateRow with no values. Membership
 * changes end in refreshAlbumCounts, which rewrites only the cached counts and dates that now
 * differ.
 */
#include "platform/photolibrary/LibraryWriter.h"

#include "platform/photolibrary/LibraryWriter_p.h"

namespace velmora::photolibrary {

using namespace writer_detail;

// ---------------------------------------------------------------------------------------------------------------
// Album counts

RLResult<> LibraryWriter::refreshAlbumCounts(qint64 albumPk)
{
  const LibrarySchema &s = m_library.schema();
  const JoinTableInfo &j = s.albumAssets;
  // When the album table lacks ZCACHEDCOUNT this returns success at once, so on such a schema
  // neither the counts nor the start and end dates below are refreshed.
  if (!s.album.has(QStringLiteral("ZCACHEDCOUNT")))
    return {};
  // Counts the album's untrashed members in one pass: the total, then the members with ZKIND 0,
  // then those with ZKIND 1. This is the same order as the three columns below. The coalesce keeps
  // both sums at 0 when no member matches.
  auto st = m_db.prepare(
      QStringLiteral(
          "SELECT count(*), coalesce(sum(a.ZKIND = 0), 0), coalesce(sum(a.ZKIND = 1), 0) FROM %1 j JOIN %2 a "
          "ON a.Z_PK = j.%3 WHERE j.%4 = ?1 AND coalesce(a.ZTRASHEDSTATE, 0) = 0")
          .arg(j.name, s.asset.name, j.rightColumn, j.leftColumn));
  if (!st)
    return RLFailure(st.error());
  (*st)->bind(1, albumPk);
  // An aggregate without GROUP BY yields exactly one row, so after the read counts holds the live
  // figures, zeros for an empty album.
  qint64 counts[3] = {};
  auto read = (*st)->forEachRow([&] {
    for (int i = 0; i < 3; ++i)
      counts[i] = (*st)->int64(i);
  });
  if (!read)
    return read;
  // Only the counts that differ change (and are named in the history).
  QVariantMap changed;
  const QString columns[3] = {QStringLiteral("ZCACHEDCOUNT"), QStringLiteral("ZCACHEDPHOTOSCOUNT"),
                              QStringLiteral("ZCACHEDVIDEOSCOUNT")};
  // Columns the album table lacks are selected as NULL, so the three result positions line up with
  // counts whatever the schema holds.
  auto current = m_db.prepare(QStringLiteral("SELECT %1, %2, %3 FROM %4 WHERE Z_PK = ?1")
                                  .arg(s.album.has(columns[0]) ? columns[0] : QStringLiteral("NULL"),
                                       s.album.has(columns[1]) ? columns[1] : QStringLiteral("NULL"),
                                       s.album.has(columns[2]) ? columns[2] : QStringLiteral("NULL"), s.album.name));
  if (!current)
    return RLFailure(current.error());
  (*current)->bind(1, albumPk);
  auto compared = (*current)->forEachRow([&] {
    // A column is written when it exists and its stored value is NULL or differs. Example: live
    // counts 5, 3, 2 against stored 5, 3, 1 put only ZCACHEDVIDEOSCOUNT = 2 into changed.
    for (int i = 0; i < 3; ++i)
      if (s.album.has(columns[i]) && ((*current)->isNull(i) || (*current)->int64(i) != counts[i]))
        changed.insert(columns[i], counts[i]);
  });
  if (!compared)
    return compared;
  // The album's dates span its members' capture dates (members in the trash left out, as in the counts); an album
  // that loses its last member keeps the dates it had.
  if (s.album.has(QStringLiteral("ZSTARTDATE")) && s.album.has(QStringLiteral("ZENDDATE")) &&
      s.asset.has(QStringLiteral("ZDATECREATED"))) {
    // The LEFT JOINs keep one row for the album even when it has no members. The trash test sits
    // in the asset join's ON clause, so a trashed member contributes NULL dates that min and max
    // skip. The album's stored dates come back in columns 2 and 3 for comparison.
    auto span = m_db.prepare(
        QStringLiteral("SELECT min(a.ZDATECREATED), max(a.ZDATECREATED), al.ZSTARTDATE, al.ZENDDATE FROM %1 al "
                       "LEFT JOIN %2 j ON j.%4 = al.Z_PK LEFT JOIN %3 a ON a.Z_PK = j.%5 AND "
                       "coalesce(a.ZTRASHEDSTATE, 0) = 0 WHERE al.Z_PK = ?1")
            .arg(s.album.name, j.name, s.asset.name, j.leftColumn, j.rightColumn));
    if (!span)
      return RLFailure(span.error());
    (*span)->bind(1, albumPk);
    auto spanned = (*span)->forEachRow([&] {
      // A NULL minimum means no untrashed member has a date, so the stored dates stay as they are.
      if ((*span)->isNull(0))
        return;
      const QString columns[2] = {QStringLiteral("ZSTARTDATE"), QStringLiteral("ZENDDATE")};
      // Each bound is written only when it differs from the stored one, so an unchanged span adds
      // nothing.
      for (int i = 0; i < 2; ++i)
        if ((*span)->value(i) != (*span)->value(i + 2))
          changed.insert(columns[i], (*span)->value(i));
    });
    if (!spanned)
      return spanned;
  }
  // When nothing differs, the album row gets no update at all.
  if (changed.isEmpty())
    return {};
  return updateRow(s.album, s.albumEntity, albumPk, changed);
}

// ---------------------------------------------------------------------------------------------------------------
// Albums and folders

namespace {

// The folder a collection goes into: the one named, or the top folder for an empty uuid.
RLResult<AlbumRecord> folder(PhotoLibrary &library, const QString &uuid)
{
  AlbumRecord found;
  // An empty uuid means the library's top folder. When rootFolder succeeds but yields nothing, the
  // database is reported as lacking a top folder, which is a schema error rather than not-found.
  if (uuid.isEmpty()) {
    auto root = library.rootFolder();
    if (!root)
      return RLFailure(root.error());
    if (!*root)
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorSchema, QStringLiteral("The library database has no %1").arg(QStringLiteral("top folder"))));
    found = **root;
  } else {
    auto named = library.album(uuid);
    if (!named)
      return RLFailure(named.error());
    found = *named;
  }
  // Both paths end here: a collection that exists but is not a folder is refused, so an album
  // never becomes a parent.
  if (!found.isFolder)
    return RLFailure(
        makePhotoLibraryError(PhotoLibraryErrorInvalidArgument, QStringLiteral("%1 is not a folder").arg(found.uuid)));
  return found;
}

} // namespace

// Creates a collection row of the given entity and kind under parentUuid, or under the top folder
// when parentUuid is empty. It returns the row's uuid: givenUuid when one is passed, otherwise a
// fresh one. uuid is filled inside the perform callback and returned only if perform succeeds.
RLResult<QString> LibraryWriter::createCollection(int entity, int kind, const QString &title, const QString &parentUuid,
                                                  const QString &givenUuid)
{
  QString uuid;
  const LibrarySchema &s = m_library.schema();
  auto done = perform([&]() -> RLResult<> {
    // An entity number of 0 is reported as the schema lacking the collection entity, before
    // anything is read.
    if (entity == 0)
      return RLFailure(
          makePhotoLibraryError(PhotoLibraryErrorSchema,
                                QStringLiteral("The library database has no %1").arg(QStringLiteral("album entity"))));
    auto found = folder(m_library, parentUuid);
    if (!found)
      return RLFailure(found.error());
    const AlbumRecord parent = *found;
    // One aggregate instead of reading every sibling: a folder of thousands of albums is created into often.
    auto highest = m_library.highestChildPosition(parent);
    if (!highest)
      return RLFailure(highest.error());
    // The new collection goes after the parent's current last child. A failure from nextPosition
    // aborts the creation.
    auto position = nextPosition(*highest);
    if (!position)
      return RLFailure(position.error());
    // A caller-chosen uuid must pass isSafeComponent and must not already name a collection. A
    // successful lookup means the uuid is taken. Only a NotFound error means it is free; any other
    // lookup error is passed on unchanged.
    if (!givenUuid.isEmpty()) {
      if (!bundlepaths::isSafeComponent(givenUuid))
        return RLFailure(makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                               QStringLiteral("%1 cannot name a new collection").arg(givenUuid)));
      auto taken = collection(givenUuid);
      if (taken)
        return RLFailure(makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                               QStringLiteral("%1 cannot name a new collection").arg(givenUuid)));
      if (taken.error().code() != PhotoLibraryErrorNotFound)
        return RLFailure(taken.error());
    }
    uuid = givenUuid.isEmpty() ? newUuid() : givenUuid;
    const double now = nowSeconds();
    // Besides its own values and the model's starting values, a collection the application makes carries these
    // states in every version that has them; a reader of the model expects them set, not empty.
    const QVariantMap values{{QStringLiteral("ZUUID"), uuid},
                             {QStringLiteral("ZLASTMODIFIEDDATE"), now},
                             {QStringLiteral("ZCLOUDDELETESTATE"), 0},
                             {QStringLiteral("ZCLOUDLOCALSTATE"), 0},
                             {QStringLiteral("ZISPINNED"), 0},
                             {QStringLiteral("ZISPROTOTYPE"), 0},
                             {QStringLiteral("ZPENDINGITEMSCOUNT"), 0},
                             {QStringLiteral("ZPENDINGITEMSTYPE"), 1},
                             {QStringLiteral("ZPRIVACYSTATE"), 0},
                             {QStringLiteral("ZSYNCEVENTORDERKEY"), 0},
                             {QStringLiteral("ZTITLE"), title},
                             {QStringLiteral("ZKIND"), kind},
                             {QStringLiteral("ZTRASHEDSTATE"), 0},
                             {QStringLiteral("ZPARENTFOLDER"), parent.pk},
                             {QStringLiteral("Z_FOK_PARENTFOLDER"), *position},
                             {QStringLiteral("ZCREATIONDATE"), now},
                             {QStringLiteral("ZCACHEDCOUNT"), 0},
                             {QStringLiteral("ZCACHEDPHOTOSCOUNT"), 0},
                             {QStringLiteral("ZCACHEDVIDEOSCOUNT"), 0},
                             {QStringLiteral("ZCUSTOMSORTKEY"), kind == AlbumKindFolder ? 0 : 1},
                             {QStringLiteral("ZCUSTOMSORTASCENDING"), 1}};
    // row extends the base values with the importing application's bundle identifier and display
    // name, then with the optional date and state columns below.
    QVariantMap row = values;
    row.insert(QStringLiteral("ZIMPORTEDBYBUNDLEIDENTIFIER"), kBundleIdentifier);
    row.insert(QStringLiteral("ZIMPORTEDBYDISPLAYNAME"), kDisplayName);
    // A collection's dates span its members' (see refreshAlbumCounts); where every collection of this kind the
    // library holds has them, even an empty one, a new one starts with its creation date.
    if (s.album.has(QStringLiteral("ZSTARTDATE")) && s.album.has(QStringLiteral("ZENDDATE"))) {
      // Counts the collections of this kind and how many of them have each date. everyOneDated
      // needs at least one such collection and no NULL date among them. With 10 collections, 10
      // start dates and 9 end dates it stays false, and the new row gets no dates.
      auto st = m_db.prepare(QStringLiteral("SELECT count(*), count(ZSTARTDATE), count(ZENDDATE) FROM %1 WHERE "
                                            "ZKIND = ?1")
                                 .arg(s.album.name));
      if (!st)
        return RLFailure(st.error());
      (*st)->bind(1, kind);
      bool everyOneDated = false;
      auto read = (*st)->forEachRow([&] {
        everyOneDated = (*st)->int64(0) > 0 && (*st)->int64(1) == (*st)->int64(0) && (*st)->int64(2) == (*st)->int64(0);
      });
      if (!read)
        return read;
      if (everyOneDated) {
        row.insert(QStringLiteral("ZSTARTDATE"), now);
        row.insert(QStringLiteral("ZENDDATE"), now);
      }
    }
    // These three state columns are set to 0 only when holds reports kEveryCollectionStateColumn
    // for this library.
    if (holds(kEveryCollectionStateColumn, m_library))
      for (const char *column : {"ZSEARCHINDEXREBUILDSTATE", "ZSEARCHINDEXREBUILDSTATE1", "ZPROCESSINGVERSION"})
        row.insert(QLatin1String(column), 0);
    // The parent is marked only after the insert succeeds. The parent row gets no new values; it
    // only has its childCollections relationship named as changed.
    auto inserted = insertRow(s.album, entity, row);
    if (!inserted)
      return RLFailure(inserted.error());
    // The folder's ordered children changed as well.
    return updateRow(s.album, parent.entity, parent.pk, {}, {QStringLiteral("childCollections")});
  });
  // If perform fails, uuid may already be assigned but is discarded; the caller gets only the
  // error.
  if (!done)
    return RLFailure(done.error());
  return uuid;
}

RLResult<QString> LibraryWriter::createAlbum(const QString &title, const QString &parentFolderUuid, const QString &uuid)
{
  // Albums pair the schema's albumEntity with AlbumKindRegular; folders below pair folderEntity
  // with AlbumKindFolder.
  return createCollection(m_library.schema().albumEntity, AlbumKindRegular, title, parentFolderUuid, uuid);
}

RLResult<QString> LibraryWriter::createFolder(const QString &title, const QString &parentFolderUuid,
                                              const QString &uuid)
{
  return createCollection(m_library.schema().folderEntity, AlbumKindFolder, title, parentFolderUuid, uuid);
}

RLResult<> LibraryWriter::renameCollection(const QString &uuid, const QString &title)
{
  return perform([&]() -> RLResult<> {
    const auto c = collection(uuid);
    if (!c)
      return RLFailure(c.error());
    // Only ZTITLE changes, and any title, empty or repeated, is written as given.
    return updateRow(m_library.schema().album, c->entity, c->pk, {{QStringLiteral("ZTITLE"), title}});
  });
}

RLResult<> LibraryWriter::moveCollection(const QString &uuid, const QString &newParentFolderUuid)
{
  // Without a position the collection goes after the new parent's last child. The overload below
  // stores exactly the position given, whatever its siblings hold.
  return placeCollection(uuid, newParentFolderUuid, std::nullopt);
}

RLResult<> LibraryWriter::moveCollection(const QString &uuid, const QString &newParentFolderUuid, qint64 position)
{
  return placeCollection(uuid, newParentFolderUuid, position);
}

RLResult<> LibraryWriter::placeCollection(const QString &uuid, const QString &newParentFolderUuid,
                                          std::optional<qint64> wantedPosition)
{
  return perform([&]() -> RLResult<> {
    // The album list is read once, before any write. It serves the cycle check, the sibling
    // positions and finding the old parent, so it reflects the tree as it was before the move.
    auto all = m_library.albums();
    if (!all)
      return RLFailure(all.error());
    const auto c = collection(uuid);
    if (!c)
      return RLFailure(c.error());
    auto found = folder(m_library, newParentFolderUuid);
    if (!found)
      return RLFailure(found.error());
    const AlbumRecord parent = *found;
    // The top folder is refused only after the parent lookup, so a bad parent uuid is reported
    // first even when the top folder is the one being moved.
    if (c->kind == AlbumKindRootFolder)
      return RLFailure(
          makePhotoLibraryError(PhotoLibraryErrorInvalidArgument, QStringLiteral("The top folder cannot move")));
    // Walking up from the new parent must not meet the moved collection: that would make a cycle.
    QHash<qint64, qint64> parents;
    for (const AlbumRecord &r : std::as_const(*all))
      parents.insert(r.pk, r.parentPk);
    QSet<qint64> seen;
    // Walks up from the new parent through parentPk until reaching 0, which ends the walk at the
    // top; 0 is also what value returns for a pk missing from parents. seen stops the walk on a
    // cycle already in the data. Example: moving folder pk 5 into pk 9, whose parent is 5, visits
    // 9, then 5, and fails.
    for (qint64 p = parent.pk; p != 0 && !seen.contains(p); p = parents.value(p)) {
      if (p == c->pk)
        return RLFailure(makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                               QStringLiteral("A folder cannot move into itself")));
      seen.insert(p);
    }
    // The moved collection is left out so that its own old position does not push the next one up
    // when it moves within the same folder.
    qint64 highest = 0;
    for (const AlbumRecord &r : std::as_const(*all))
      if (r.parentPk == parent.pk && r.pk != c->pk)
        highest = std::max(highest, r.position);
    // A wanted position is used as given. Otherwise nextPosition follows highest, which stays 0
    // when the new parent has no other children.
    auto position = wantedPosition ? RLResult<qint64>(*wantedPosition) : nextPosition(highest);
    if (!position)
      return RLFailure(position.error());
    const TableInfo &t = m_library.schema().album;
    auto moved =
        updateRow(t, c->entity, c->pk,
                  {{QStringLiteral("ZPARENTFOLDER"), parent.pk}, {QStringLiteral("Z_FOK_PARENTFOLDER"), *position}});
    if (!moved)
      return moved;
    // The old parent, found through the list read before the move, is marked too unless it is also
    // the new parent, which is marked once below.
    for (const AlbumRecord &r : std::as_const(*all))
      if (r.pk == c->parentPk && r.pk != parent.pk) {
        auto left = updateRow(t, r.entity, r.pk, {}, {QStringLiteral("childCollections")});
        if (!left)
          return left;
      }
    return updateRow(t, parent.entity, parent.pk, {}, {QStringLiteral("childCollections")});
  });
}

RLResult<> LibraryWriter::setCollectionTrashed(const QString &uuid, bool trashed)
{
  return perform([&]() -> RLResult<> {
    const auto c = collection(uuid);
    if (!c)
      return RLFailure(c.error());
    if (c->kind == AlbumKindRootFolder)
      return RLFailure(makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                             QStringLiteral("The top folder cannot go to the trash")));
    // Restoring sets ZTRASHEDDATE to NULL. Only the collection's own row changes, not its children
    // or its members.
    return updateRow(m_library.schema().album, c->entity, c->pk,
                     {{QStringLiteral("ZTRASHEDSTATE"), trashed ? 1 : 0},
                      {QStringLiteral("ZTRASHEDDATE"), trashed ? QVariant(nowSeconds()) : QVariant()}});
  });
}

// Deletes top and every collection below it, along with their membership rows. all must outlive
// the call, since childrenOf and order hold pointers into it.
RLResult<> LibraryWriter::deleteRecursively(const AlbumRecord &top, const QList<AlbumRecord> &all)
{
  // Everything below the collection, children before their folder. A damaged tree may hold a cycle of folders:
  // each collection is visited once.
  QMultiHash<qint64, const AlbumRecord *> childrenOf;
  // Self-parented rows are skipped so a collection is never listed as its own child.
  for (const AlbumRecord &r : all)
    if (r.pk != r.parentPk)
      childrenOf.insert(r.parentPk, &r);
  QList<const AlbumRecord *> order;
  QSet<qint64> visited{top.pk};
  QList<const AlbumRecord *> pending{&top};
  // Depth-first with an explicit stack, so order lists each parent before its descendants.
  // Example: top T holding folder F holding album A gives T, F, A, which the loop below walks
  // backwards as A, F, T.
  while (!pending.isEmpty()) {
    const AlbumRecord *current = pending.takeLast();
    order.append(current);
    for (const AlbumRecord *child : childrenOf.values(current->pk))
      if (!visited.contains(child->pk)) {
        visited.insert(child->pk);
        pending.append(child);
      }
  }
  const LibrarySchema &s = m_library.schema();
  const JoinTableInfo &j = s.albumAssets;
  // Walking order in reverse deletes the deepest collections first, so each folder goes only after
  // everything that was below it.
  for (auto it = order.crbegin(); it != order.crend(); ++it) {
    const AlbumRecord &c = **it;
    // Member ids are read before the join rows are deleted, because afterwards they can no longer
    // be found. Each of those assets is then marked for its albums relationship.
    if (j.exists()) {
      // Members lose the album; their side of the relationship changes too.
      auto members =
          m_db.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?1").arg(j.rightColumn, j.name, j.leftColumn));
      if (!members)
        return RLFailure(members.error());
      (*members)->bind(1, c.pk);
      QList<qint64> assets;
      auto read = (*members)->forEachRow([&] { assets.append((*members)->int64(0)); });
      if (!read)
        return read;
      auto cleared = runStatement(QStringLiteral("DELETE FROM %1 WHERE %2 = ?1").arg(j.name, j.leftColumn), {c.pk});
      if (!cleared)
        return cleared;
      for (qint64 asset : std::as_const(assets)) {
        auto updated = updateRow(s.asset, s.assetEntity, asset, {}, {QStringLiteral("albums")});
        if (!updated)
          return updated;
      }
    }
    // deleteRow receives the uuid as well as the pk.
    auto deleted = deleteRow(s.album, c.entity, c.pk, c.uuid);
    if (!deleted)
      return deleted;
  }
  return {};
}

RLResult<> LibraryWriter::deleteCollection(const QString &uuid)
{
  return perform([&]() -> RLResult<> {
    const auto c = collection(uuid);
    if (!c)
      return RLFailure(c.error());
    if (c->kind == AlbumKindRootFolder)
      return RLFailure(
          makePhotoLibraryError(PhotoLibraryErrorInvalidArgument, QStringLiteral("The top folder cannot be deleted")));
    auto all = m_library.albums();
    if (!all)
      return RLFailure(all.error());
    auto deleted = deleteRecursively(*c, *all);
    if (!deleted)
      return deleted;
    // After the subtree is gone, the old parent has its childCollections marked. The return ends
    // the loop at the first match. A parent whose lookup fails for any reason is skipped, and the
    // delete still succeeds.
    for (const AlbumRecord &r : std::as_const(*all))
      if (r.pk == c->parentPk && r.pk != c->pk) {
        // A parent inside the deleted subtree (a cycle) is gone already.
        auto exists = m_library.album(r.uuid);
        if (exists)
          return updateRow(m_library.schema().album, r.entity, r.pk, {}, {QStringLiteral("childCollections")});
      }
    return {};
  });
}

// ---------------------------------------------------------------------------------------------------------------
// Membership

namespace {

RLResult<AlbumRecord> regularAlbum(PhotoLibrary &library, const QString &uuid)
{
  auto album = library.album(uuid);
  if (!album)
    return album;
  // Only user albums hold their own members, so folders and other collections fail here. A schema
  // without the membership table fails for every album.
  if (!album->isUserAlbum)
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                           QStringLiteral("%1 is not an album with its own members").arg(uuid)));
  if (!library.schema().albumAssets.exists())
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorSchema,
        QStringLiteral("The library database has no %1").arg(QStringLiteral("album membership table"))));
  return album;
}

} // namespace

RLResult<> LibraryWriter::addAssets(const QString &albumUuid, const QStringList &assetUuids)
{
  return perform([&]() -> RLResult<> {
    const auto album = regularAlbum(m_library, albumUuid);
    if (!album)
      return RLFailure(album.error());
    const LibrarySchema &s = m_library.schema();
    const JoinTableInfo &j = s.albumAssets;
    auto members = m_library.albumAssetUuids(albumUuid);
    if (!members)
      return RLFailure(members.error());
    // present starts as the current members and grows as assets are added. Uuids already in the
    // album and repeats within assetUuids are both skipped without error.
    QSet<QString> present(members->begin(), members->end());
    qint64 position = 0;
    // New rows go after the current largest ordering value, which is 0 for an empty album. A join
    // table without an ordering column stores no position.
    if (!j.orderingColumn.isEmpty()) {
      auto st = m_db.prepare(QStringLiteral("SELECT coalesce(max(%1), 0) FROM %2 WHERE %3 = ?1")
                                 .arg(j.orderingColumn, j.name, j.leftColumn));
      if (!st)
        return RLFailure(st.error());
      (*st)->bind(1, album->pk);
      auto read = (*st)->forEachRow([&] { position = (*st)->int64(0); });
      if (!read)
        return read;
    }
    // The statement text is chosen once, but a fresh statement is prepared for each asset.
    const QString sql =
        j.orderingColumn.isEmpty()
            ? QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?1, ?2)").arg(j.name, j.leftColumn, j.rightColumn)
            : QStringLiteral("INSERT INTO %1 (%2, %3, %4) VALUES (?1, ?2, ?3)")
                  .arg(j.name, j.leftColumn, j.rightColumn, j.orderingColumn);
    bool added = false;
    for (const QString &uuid : assetUuids) {
      if (present.contains(uuid))
        continue;
      // An unknown asset uuid makes the whole call fail at that point.
      const auto pk = assetPk(uuid);
      if (!pk)
        return RLFailure(pk.error());
      // Positions advance through nextPosition even without an ordering column; in that case the
      // value is never bound.
      auto next = nextPosition(position);
      if (!next)
        return RLFailure(next.error());
      position = *next;
      auto st = m_db.prepare(sql);
      if (!st)
        return RLFailure(st.error());
      (*st)->bind(1, album->pk);
      (*st)->bind(2, *pk);
      if (!j.orderingColumn.isEmpty())
        (*st)->bind(3, position);
      auto ran = (*st)->exec();
      if (!ran)
        return ran;
      present.insert(uuid);
      added = true;
      // Both sides of a many-to-many relationship change: the asset's version moves too.
      auto updated = updateRow(s.asset, s.assetEntity, *pk, {}, {QStringLiteral("albums")});
      if (!updated)
        return updated;
    }
    // Counts and dates are refreshed even when nothing was added; the album's assets relationship
    // is marked only if a row went in.
    return membershipChanged(*album, added);
  });
}

RLResult<> LibraryWriter::membershipChanged(const AlbumRecord &album, bool changed)
{
  if (changed) {
    auto updated = updateRow(m_library.schema().album, album.entity, album.pk, {}, {QStringLiteral("assets")});
    if (!updated)
      return updated;
  }
  // refreshAlbumCounts writes nothing when the stored counts and dates already match.
  return refreshAlbumCounts(album.pk);
}

RLResult<> LibraryWriter::removeAssets(const QString &albumUuid, const QStringList &assetUuids)
{
  return perform([&]() -> RLResult<> {
    const auto album = regularAlbum(m_library, albumUuid);
    if (!album)
      return RLFailure(album.error());
    const LibrarySchema &s = m_library.schema();
    const JoinTableInfo &j = s.albumAssets;
    bool removed = false;
    // Every uuid must resolve to an asset, so an unknown one fails the call. A known asset that is
    // not in the album is simply skipped.
    for (const QString &uuid : assetUuids) {
      const auto pk = assetPk(uuid);
      if (!pk)
        return RLFailure(pk.error());
      auto ran = runStatement(
          QStringLiteral("DELETE FROM %1 WHERE %2 = ?1 AND %3 = ?2").arg(j.name, j.leftColumn, j.rightColumn),
          {album->pk, *pk});
      if (!ran)
        return ran;
      // changes() reports the rows this DELETE removed, so only assets that were members are
      // marked and set removed.
      if (m_db.changes() > 0) {
        removed = true;
        auto updated = updateRow(s.asset, s.assetEntity, *pk, {}, {QStringLiteral("albums")});
        if (!updated)
          return updated;
      }
    }
    return membershipChanged(*album, removed);
  });
}

RLResult<> LibraryWriter::setAssetOrder(const QString &albumUuid, const QStringList &assetUuids)
{
  return perform([&]() -> RLResult<> {
    const auto album = regularAlbum(m_library, albumUuid);
    if (!album)
      return RLFailure(album.error());
    const JoinTableInfo &j = m_library.schema().albumAssets;
    auto members = m_library.albumAssetUuids(albumUuid);
    if (!members)
      return RLFailure(members.error());
    // Sorting both lists compares them as multisets. Members a and b accept the order b, a; but a,
    // a or a, b, c fail.
    QStringList current = *members;
    QStringList wanted = assetUuids;
    current.sort();
    wanted.sort();
    if (current != wanted)
      return RLFailure(makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                             QStringLiteral("The new order must list exactly the album's members")));
    // Without an ordering column, the membership check above is all that happens; nothing is
    // written or marked.
    if (j.orderingColumn.isEmpty())
      return {};
    // Positions are renumbered from nextPosition(0) in the listed order, replacing whatever the
    // rows held.
    qint64 position = 0;
    for (const QString &uuid : assetUuids) {
      const auto pk = assetPk(uuid);
      if (!pk)
        return RLFailure(pk.error());
      auto next = nextPosition(position);
      if (!next)
        return RLFailure(next.error());
      position = *next;
      auto ran = runStatement(QStringLiteral("UPDATE %1 SET %2 = ?1 WHERE %3 = ?2 AND %4 = ?3")
                                  .arg(j.name, j.orderingColumn, j.leftColumn, j.rightColumn),
                              {position, album->pk, *pk});
      if (!ran)
        return ran;
    }
    // The album is marked once for its assets relationship. The assets are not marked, since their
    // membership is unchanged.
    return updateRow(m_library.schema().album, album->entity, album->pk, {}, {QStringLiteral("assets")});
  });
}

} // namespace velmora::photolibrary
