/*
 * Looks assets up by row ids or by uuid through readAssets, and lists an asset's resources with
 * where each original or render lies on disk. The original's path comes from the asset record and
 * a render's from the bundle layout, each with an existence check.
 */
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photolibrary/PhotoLibrary_p.h"

#include <QFileInfo>

namespace velmora::photolibrary {

RLResult<QList<AssetRecord>> PhotoLibrary::assetsWithRowIds(const QList<qint64> &rowIds,
                                                            const AssetReadOptions &options)
{
  QList<AssetRecord> out;
  // An empty list returns without touching the database.
  if (rowIds.isEmpty())
    return out;
  out.reserve(rowIds.size());
  // The ids go through ascendingUnique and reach readAssets as one JSON list bound to ?1, read
  // with the caller's options.
  auto read = readAssets(kListedAssetRows, jsonRowList(ascendingUnique(rowIds)), options, out);
  if (!read)
    return RLFailure(read.error());
  return out;
}

RLResult<AssetRecord> PhotoLibrary::asset(const QString &uuid)
{
  // Look the row up by uuid first so that the full read can go by primary key.
  if (!m_schema.asset.exists() || !isSafeIdentifier(m_schema.asset.name))
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorSchema, QStringLiteral("The library has no asset table")));
  auto st = m_db->prepare(QStringLiteral("SELECT Z_PK FROM %1 WHERE ZUUID = ?1").arg(m_schema.asset.name));
  if (!st)
    return RLFailure(st.error());
  (*st)->bind(1, uuid);
  auto row = (*st)->step();
  if (!row)
    return RLFailure(row.error());
  if (!*row)
    return RLFailure(
        makePhotoLibraryError(PhotoLibraryErrorNotFound, QStringLiteral("No asset with uuid %1").arg(uuid)));
  const qint64 pk = (*st)->int64(0);
  (*st)->reset();
  QList<AssetRecord> out;
  // Read by primary key with default options; the entity filter of the asset select can still
  // exclude the row, hence the second not-found check.
  auto read = readAssets(QStringLiteral("a.Z_PK = ?1"), pk, AssetReadOptions(), out);
  if (!read)
    return RLFailure(read.error());
  if (out.isEmpty())
    return RLFailure(
        makePhotoLibraryError(PhotoLibraryErrorNotFound, QStringLiteral("No asset with uuid %1").arg(uuid)));
  return std::move(out.first());
}

RLResult<QList<ResourceRecord>> PhotoLibrary::resources(const AssetRecord &asset)
{
  const qint64 assetPk = asset.pk;
  QList<ResourceRecord> out;
  const TableInfo &t = m_schema.internalResource;
  // A missing table, or one without a ZASSET column, gives an empty list rather than an error.
  if (!t.exists() || !t.has(QStringLiteral("ZASSET")) || !isSafeIdentifier(t.name))
    return out;
  auto col = [&](const char *name) {
    const QString c = QLatin1String(name);
    return t.has(c) ? c : QStringLiteral("NULL");
  };
  const QString sql =
      QStringLiteral("SELECT Z_PK, %1, %2, %3, %4, %5, %6, %7, %8 FROM %9 WHERE ZASSET = ?1 ORDER BY Z_PK")
          .arg(col("ZRESOURCETYPE"), col("ZVERSION"), col("ZDATALENGTH"), col("ZDATASTORESUBTYPE"), col("ZCOMPACTUTI"),
               col("ZUNIFORMTYPEIDENTIFIER"), col("ZTRASHEDSTATE"), col("ZFINGERPRINT"), t.name);
  auto prepared = m_db->prepare(sql);
  if (!prepared)
    return RLFailure(prepared.error());
  SqliteStatement *st = *prepared;
  st->bind(1, assetPk);
  auto read = st->forEachRow([&] {
    ResourceRecord r;
    r.pk = st->int64(0);
    r.resourceType = int(st->int64(1));
    r.version = int(st->int64(2));
    r.dataLength = st->int64(3);
    r.dataStoreSubtype = st->int64(4);
    r.compactUTI = st->text(5);
    r.typeIdentifier = st->text(6);
    r.trashedState = int(st->int64(7));
    r.fingerprint = st->text(8);
    out.append(r);
  });
  if (!read)
    return RLFailure(read.error());

  // The type code of a resource: the compact form, or the older layouts' type column (which holds the same codes).
  auto typeCode = [](const ResourceRecord &r) { return r.compactUTI.isEmpty() ? r.typeIdentifier : r.compactUTI; };
  QString originalType;
  // The last original row (version 0, subtype 1) sets the type code the renders are compared with.
  for (const ResourceRecord &r : std::as_const(out))
    if (r.version == 0 && r.dataStoreSubtype == 1)
      originalType = typeCode(r);
  // A render keeps the original's format when its type is the original's (an edited HEIC renders to HEIC), and is
  // a JPEG otherwise. The codes' meaning differs between versions, so only their equality is used.
  const QString originalExtension = QFileInfo(asset.filename).suffix().toLower();
  for (ResourceRecord &r : out) {
    // The original's path and existence are copied from the asset record; rows matching neither
    // branch are left as read.
    if (r.version == 0 && r.dataStoreSubtype == 1) {
      r.path = asset.originalPath;
      r.exists = asset.originalExists;
    } else if (r.version == 2 && ((r.resourceType == 0 && r.dataStoreSubtype == 2) || r.resourceType == 1)) {
      // Only a photo (kind 0) with a safe extension keeps it: for an original named IMG_1.HEIC
      // whose code equals the render's, the render path ends in heic; any other photo render gets
      // jpeg.
      const bool sameType = !originalType.isEmpty() && typeCode(r) == originalType && asset.kind == 0 &&
                            bundlepaths::isSafeComponent(originalExtension);
      r.path = r.resourceType == 0
                   ? bundlepaths::renderPath(m_path, asset.uuid, sameType ? originalExtension : QStringLiteral("jpeg"))
                   : bundlepaths::renderedVideoPath(m_path, asset.uuid);
      // Present only when a path was made and it names a regular file.
      r.exists = !r.path.isEmpty() && QFileInfo(r.path).isFile();
    }
  }
  return out;
}

} // namespace velmora::photolibrary
