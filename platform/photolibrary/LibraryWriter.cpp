/*
 * Runs the writer's transaction cycle and its first lookups. begin refuses a library that is
 * read-only, that has a database file linked out of the bundle, that keeps no persistent history
 * or whose model can't be read. Only after those checks does it open an immediate SQLite
 * transaction, clear the per-transaction caches and reload the schema. commit writes the history
 * rows, stores each changed root entity's highest handed-out key in Z_PRIMARYKEY, commits, and
 * only then drops the intent records of pending imports; rollback abandons those imports instead.
 * perform nests through m_depth, so members called inside a body join the open transaction.
 */
#include "platform/photolibrary/LibraryWriter.h"

#include "foundation/core/RLStringUtils.h"
#include "platform/photolibrary/ImportIntents.h"
#include "platform/photolibrary/LibraryModel.h"
#include "platform/photolibrary/LibraryWriter_p.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <sys/stat.h>

namespace velmora::photolibrary {

using namespace writer_detail;

namespace writer_detail {

// A fact holds in the half-open range [fromModel, toModel); a library with no model version counts
// as model 0. With fromModel 10 and toModel 20, models 10 to 19 hold and 20 does not.
bool holds(const ModelVersionFact &fact, const PhotoLibrary &library)
{
  const qint64 model = library.format().modelVersion.value_or(0);
  return model >= fact.fromModel && model < fact.toModel;
}

// An unknown model version counts as 0, so it never reads as newer than known.
bool newerThanKnown(const PhotoLibrary &library)
{
  return library.format().modelVersion.value_or(0) > kNewestKnownModel;
}

// A path that doesn't exist (lstat fails) is not reported. lstat rather than stat makes a dangling
// link count as existing, and its empty canonical path then counts as leaving the bundle.
bool leadsOutOfBundle(const QString &root, const QString &path)
{
  struct stat st = {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
    return false;
  const QString canonical = QFileInfo(path).canonicalFilePath();
  // The trailing slash keeps a sibling such as root "/x/Lib" from matching canonical
  // "/x/Lib2/database". A canonical path equal to root itself also fails the test.
  return canonical.isEmpty() || !canonical.startsWith(root + QLatin1Char('/'));
}

// Table names are spliced into SQL text with arg(), so only a letter or underscore followed by
// letters, digits or underscores passes.
bool isIdentifier(const QString &name)
{
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
  return pattern.match(name).hasMatch();
}

QString newUuid()
{
  return UUIDString();
}

double nowSeconds()
{
  return referenceSecondsFromDate(QDateTime::currentDateTimeUtc());
}

} // namespace writer_detail

// The root is canonicalised so that each resolved path compares against the resolved bundle; an
// unresolvable library path fails with ENOENT. Companion files that don't exist pass, since
// leadsOutOfBundle skips them.
RLResult<> checkDatabaseInsideBundle(const QString &libraryPath)
{
  const QString root = QFileInfo(libraryPath).canonicalFilePath();
  if (root.isEmpty())
    return RLFailure(RLPOSIXErrorWithPath(ENOENT, libraryPath));
  const QString folder = libraryPath + QStringLiteral("/database");
  const QString database = folder + QStringLiteral("/Photos.sqlite");
  for (const QString &path : {folder, database, database + QStringLiteral("-wal"), database + QStringLiteral("-shm"),
                              database + QStringLiteral("-journal")})
    if (leadsOutOfBundle(root, path))
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorInvalidName,
          QStringLiteral("%1 is a link that leaves the library; the database is not written through it").arg(path),
          path));
  return {};
}

LibraryWriter::LibraryWriter(PhotoLibrary &library) : m_library(library), m_db(library.database())
{}

// A writer destroyed with its transaction still open rolls back, which also abandons its pending
// imports.
LibraryWriter::~LibraryWriter()
{
  if (m_depth > 0)
    rollback();
}

RLResult<> LibraryWriter::begin()
{
  // Every refusal happens before BEGIN, so a refused write leaves no transaction open.
  if (m_library.mode() != PhotoLibrary::OpenMode::ReadWrite)
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorReadOnly, QStringLiteral("The library is open read-only"),
                                           m_library.path()));
  // As with originals: nothing is written through a link that leaves the bundle.
  if (auto inside = checkDatabaseInsideBundle(m_library.path()); !inside)
    return inside;
  // Every change is recorded in the persistent history, encoded by the library's own model: without either the
  // write would leave a library its application can no longer follow.
  if (!m_library.schema().hasHistory() || !m_library.schema().transactionString.exists())
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorSchema, QStringLiteral("The library database keeps no persistent history; it is not written"),
        m_library.path()));
  auto model = m_library.model();
  if (!model)
    return RLFailure(
        makePhotoLibraryError(
            PhotoLibraryErrorSchema,
            QStringLiteral("%1; the library is not written without it").arg(model.error().localizedDescription()),
            m_library.path())
            .withUserInfoValue(NSUnderlyingErrorKey, QVariant::fromValue(model.error())));
  m_model = *model;
  // BEGIN IMMEDIATE takes SQLite's write lock at once, so no other writer can change Z_MAX between
  // this transaction's reading and writing it.
  auto begun = m_db.execute(QStringLiteral("BEGIN IMMEDIATE"));
  if (!begun)
    return begun;
  // Depth 1 marks the transaction open; perform then runs nested bodies inside it instead of
  // starting another.
  m_depth = 1;
  // Key counters, queued changes, raised Z_OPT rows, the keyword cache and the learnt originals
  // are all valid for one transaction only.
  m_maxPk.clear();
  m_changedCounters.clear();
  m_changes.clear();
  m_changeIndex.clear();
  m_versionRaised.clear();
  m_keywordsByTitle.reset();
  m_learntOriginals.clear();
  m_rowKindsShown.clear();
  // Another connection may have changed the schema's counters since we opened.
  auto reloaded = m_library.reloadSchema();
  // Reloading runs after BEGIN, so the counters read are the ones this transaction holds the lock
  // on.
  if (!reloaded) {
    rollback();
    return reloaded;
  }
  return {};
}

RLResult<> LibraryWriter::commit()
{
  // History is written first, while every later step can still roll it back together with the
  // rows.
  auto written = writeHistory();
  if (!written) {
    rollback();
    return written;
  }
  // Only roots whose counter moved in this transaction are written, each to the highest key handed
  // out for it.
  for (int root : std::as_const(m_changedCounters)) {
    auto st = m_db.prepare(QStringLiteral("UPDATE Z_PRIMARYKEY SET Z_MAX = ?1 WHERE Z_ENT = ?2"));
    if (!st) {
      rollback();
      return RLFailure(st.error());
    }
    (*st)->bind(1, m_maxPk.value(root));
    (*st)->bind(2, root);
    auto ran = (*st)->exec();
    if (!ran) {
      rollback();
      return ran;
    }
  }
  auto committed = m_db.execute(QStringLiteral("COMMIT"));
  if (!committed) {
    rollback();
    return committed;
  }
  // Intent records are removed only after COMMIT succeeds, since until then the import's rows may
  // still vanish.
  m_depth = 0;
  for (const QString &record : std::as_const(m_pendingImports))
    removeImportIntent(m_library.path(), record);
  m_pendingImports.clear();
  (void)m_library.reloadSchema();
  return {};
}

// ROLLBACK's own result is ignored. m_maxPk and m_changedCounters are not cleared here; the next
// begin clears them.
void LibraryWriter::rollback()
{
  (void)m_db.execute(QStringLiteral("ROLLBACK"));
  m_depth = 0;
  for (const QString &record : std::as_const(m_pendingImports))
    abandonImport(m_library.path(), record);
  m_pendingImports.clear();
  m_changes.clear();
  m_changeIndex.clear();
  m_versionRaised.clear();
  m_keywordsByTitle.reset();
  (void)m_library.reloadSchema();
}

RLResult<> LibraryWriter::perform(const std::function<RLResult<>()> &body)
{
  // A nested body's failure is only returned; the caller that opened the transaction rolls it
  // back.
  if (m_depth > 0)
    return body();
  auto begun = begin();
  if (!begun)
    return begun;
  auto done = body();
  if (!done) {
    rollback();
    return done;
  }
  return commit();
}

// ---------------------------------------------------------------------------------------------------------------
// Lookups

RLResult<AlbumRecord> LibraryWriter::collection(const QString &uuid)
{
  return m_library.album(uuid);
}

RLResult<qint64> LibraryWriter::assetPk(const QString &uuid)
{
  const TableInfo &t = m_library.schema().asset;
  // The table name goes into the SQL text, so it must be a plain identifier.
  if (!t.exists() || !isIdentifier(t.name))
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorSchema, QStringLiteral("The library database has no %1").arg(QStringLiteral("asset table"))));
  auto st = m_db.prepare(QStringLiteral("SELECT Z_PK FROM %1 WHERE ZUUID = ?1").arg(t.name));
  if (!st)
    return RLFailure(st.error());
  (*st)->bind(1, uuid);
  std::optional<qint64> pk;
  // With several rows sharing the uuid, the last one read is kept.
  auto read = (*st)->forEachRow([&] { pk = (*st)->int64(0); });
  if (!read)
    return RLFailure(read.error());
  if (!pk)
    return RLFailure(
        makePhotoLibraryError(PhotoLibraryErrorNotFound, QStringLiteral("No asset with uuid %1").arg(uuid)));
  return *pk;
}

RLResult<qint64> LibraryWriter::attributesPk(qint64 asset)
{
  const LibrarySchema &s = m_library.schema();
  if (!s.additionalAttributes.exists())
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorSchema,
        QStringLiteral("The library database has no %1").arg(QStringLiteral("additional asset attributes"))));
  // A null or missing ZADDITIONALATTRIBUTES falls through to creating the attribute row.
  if (s.asset.has(QStringLiteral("ZADDITIONALATTRIBUTES"))) {
    auto st = m_db.prepare(QStringLiteral("SELECT ZADDITIONALATTRIBUTES FROM %1 WHERE Z_PK = ?1").arg(s.asset.name));
    if (!st)
      return RLFailure(st.error());
    (*st)->bind(1, asset);
    std::optional<qint64> pk;
    auto read = (*st)->forEachRow([&] {
      if (!(*st)->isNull(0))
        pk = (*st)->int64(0);
    });
    if (!read)
      return RLFailure(read.error());
    if (pk)
      return *pk; // a key that names no row fails when the row is changed
  }
  // An asset without its attribute row gets one, as the photo application would have made it.
  auto pk = insertRow(
      s.additionalAttributes, s.additionalAttributesEntity,
      {{QStringLiteral("ZASSET"), asset}, {QStringLiteral("Z%1_ASSET").arg(s.assetRootEntity), s.assetEntity}});
  if (!pk)
    return pk;
  // The asset row is pointed at the new row through updateRow, so the link is recorded as a
  // changed property.
  if (s.asset.has(QStringLiteral("ZADDITIONALATTRIBUTES"))) {
    auto linked = updateRow(s.asset, s.assetEntity, asset, {{QStringLiteral("ZADDITIONALATTRIBUTES"), *pk}});
    if (!linked)
      return RLFailure(linked.error());
  }
  return pk;
}

// Goes through updateRow, so the new modification date is recorded as a changed property and
// raises the asset's Z_OPT.
RLResult<> LibraryWriter::touchAsset(qint64 pk)
{
  const LibrarySchema &s = m_library.schema();
  return updateRow(s.asset, s.assetEntity, pk, {{QStringLiteral("ZMODIFICATIONDATE"), nowSeconds()}});
}

} // namespace velmora::photolibrary
