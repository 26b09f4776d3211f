#include "platform/photolibrary/LibraryWriter.h"

#include "platform/photolibrary/MediaMetadata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <unistd.h>

namespace velmora::photolibrary {

namespace {

const QString kAuthor = QStringLiteral("VelmoraPhotoLibrary");
const QString kBundleIdentifier = QStringLiteral("com.brindlecote.Velmora");
const QString kContextName = QStringLiteral("LibraryWriter");

bool isIdentifier(const QString &name)
{
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
  return pattern.match(name).hasMatch();
}

RLError schemaError(const QString &what)
{
  return makePhotoLibraryError(PhotoLibraryErrorSchema, QStringLiteral("The library database has no %1").arg(what));
}

bool setError(RLError *error, const RLError &value)
{
  if (error)
    *error = value;
  return false;
}

QString newUuid()
{
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

double nowSeconds()
{
  return referenceSecondsFromDate(QDateTime::currentDateTimeUtc());
}

} // namespace

LibraryWriter::LibraryWriter(PhotoLibrary &library) : m_library(library), m_db(library.database())
{}

LibraryWriter::~LibraryWriter()
{
  if (m_depth > 0)
    rollback();
}

bool LibraryWriter::begin(RLError *error)
{
  if (m_library.mode() != PhotoLibrary::OpenMode::ReadWrite)
    return setError(error, makePhotoLibraryError(PhotoLibraryErrorReadOnly,
                                                 QStringLiteral("The library is open read-only"), m_library.path()));
  if (!m_db.execute(QStringLiteral("BEGIN IMMEDIATE"), error))
    return false;
  m_depth = 1;
  m_maxPk.clear();
  m_changedCounters.clear();
  m_changes.clear();
  m_changeIndex.clear();
  m_keywordsByTitle.reset();
  m_typeCodes.clear();
  // Another connection may have changed the schema's counters since we opened.
  if (!m_library.reloadSchema(error)) {
    rollback();
    return false;
  }
  return true;
}

bool LibraryWriter::commit(RLError *error)
{
  if (!writeHistory(error)) {
    rollback();
    return false;
  }
  for (int root : std::as_const(m_changedCounters)) {
    SqliteStatement *st = m_db.prepare(QStringLiteral("UPDATE Z_PRIMARYKEY SET Z_MAX = ?1 WHERE Z_ENT = ?2"), error);
    if (!st) {
      rollback();
      return false;
    }
    st->bind(1, m_maxPk.value(root));
    st->bind(2, root);
    if (!st->exec()) {
      setError(error, st->error());
      rollback();
      return false;
    }
  }
  if (!m_db.execute(QStringLiteral("COMMIT"), error)) {
    rollback();
    return false;
  }
  m_depth = 0;
  m_library.reloadSchema(nullptr);
  return true;
}

void LibraryWriter::rollback()
{
  m_db.execute(QStringLiteral("ROLLBACK"), nullptr);
  m_depth = 0;
  m_changes.clear();
  m_changeIndex.clear();
  m_keywordsByTitle.reset();
  m_library.reloadSchema(nullptr);
}

bool LibraryWriter::perform(const std::function<bool(RLError *)> &body, RLError *error)
{
  if (m_depth > 0)
    return body(error);
  if (!begin(error))
    return false;
  RLError bodyError;
  if (!body(&bodyError)) {
    rollback();
    if (bodyError.isNull())
      bodyError = makePhotoLibraryError(PhotoLibraryErrorInvalidArgument, QStringLiteral("The change was abandoned"));
    return setError(error, bodyError);
  }
  return commit(error);
}

// ---------------------------------------------------------------------------------------------------------------
// Bookkeeping

qint64 LibraryWriter::nextPk(int entity, RLError *error)
{
  const LibrarySchema &schema = m_library.schema();
  const int root = schema.rootEntity(entity);
  if (root == 0) {
    setError(error, schemaError(QStringLiteral("entity %1").arg(entity)));
    return 0;
  }
  if (!m_maxPk.contains(root)) {
    qint64 max = schema.entities().value(root).maxPk;
    // A counter behind the table's rows would hand out a key that is taken.
    const QString table = QLatin1Char('Z') + schema.entityName(root).toUpper();
    const QString historyTable = QLatin1Char('A') + schema.entityName(root).toUpper();
    for (const QString &t : {table, historyTable}) {
      if (!isIdentifier(t) || !m_db.tableExists(t))
        continue;
      if (SqliteStatement *st = m_db.prepare(QStringLiteral("SELECT max(Z_PK) FROM %1").arg(t), error)) {
        if (st->step())
          max = std::max(max, st->int64(0));
        st->reset();
      }
    }
    m_maxPk.insert(root, max);
  }
  const qint64 pk = m_maxPk.value(root) + 1;
  m_maxPk.insert(root, pk);
  m_changedCounters.insert(root);
  return pk;
}

void LibraryWriter::recordChange(ChangeType type, int entity, qint64 pk, const QString &uuid, const QSet<int> &columns)
{
  const auto key = qMakePair(entity, pk);
  const auto it = m_changeIndex.constFind(key);
  if (it != m_changeIndex.constEnd()) {
    // One change per object and transaction: an update after an insert stays an insert, a delete wins.
    PendingChange &existing = m_changes[it.value()];
    if (type == ChangeType::Delete) {
      existing.type = ChangeType::Delete;
      existing.uuid = uuid.isEmpty() ? existing.uuid : uuid;
    } else if (existing.type == ChangeType::Update) {
      existing.columns.unite(columns);
    }
    return;
  }
  m_changeIndex.insert(key, m_changes.size());
  m_changes.append({type, entity, pk, uuid, columns});
}

qint64 LibraryWriter::insertRow(const TableInfo &table, int entity, const QVariantMap &values, RLError *error,
                                qint64 pk)
{
  if (!table.exists() || !isIdentifier(table.name)) {
    setError(error, schemaError(QStringLiteral("table for entity %1").arg(entity)));
    return 0;
  }
  if (pk == 0)
    pk = nextPk(entity, error);
  if (pk == 0)
    return 0;
  QStringList names{QStringLiteral("Z_PK")};
  QVariantList bound{pk};
  if (table.has(QStringLiteral("Z_ENT"))) {
    names.append(QStringLiteral("Z_ENT"));
    bound.append(entity);
  }
  if (table.has(QStringLiteral("Z_OPT"))) {
    names.append(QStringLiteral("Z_OPT"));
    bound.append(1);
  }
  // Columns that this layout lacks are left out: the value has no place in this version.
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (table.has(it.key()) && isIdentifier(it.key())) {
      names.append(it.key());
      bound.append(it.value());
    }
  }
  QStringList marks;
  for (int i = 1; i <= names.size(); ++i)
    marks.append(QStringLiteral("?%1").arg(i));
  SqliteStatement *st = m_db.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                         .arg(table.name, names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
                                     error);
  if (!st)
    return 0;
  for (int i = 0; i < bound.size(); ++i)
    st->bindVariant(i + 1, bound[i]);
  if (!st->exec()) {
    setError(error, st->error());
    return 0;
  }
  recordChange(ChangeType::Insert, entity, pk, values.value(QStringLiteral("ZUUID")).toString(), {});
  return pk;
}

bool LibraryWriter::updateRow(const TableInfo &table, int entity, qint64 pk, const QVariantMap &values, RLError *error)
{
  if (!table.exists() || !isIdentifier(table.name))
    return setError(error, schemaError(QStringLiteral("table for entity %1").arg(entity)));
  const QStringList allColumns = m_db.columns(table.name);
  QStringList sets;
  QVariantList bound;
  QSet<int> changed;
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (!table.has(it.key()) || !isIdentifier(it.key()))
      continue;
    bound.append(it.value());
    sets.append(QStringLiteral("%1 = ?%2").arg(it.key()).arg(bound.size()));
    changed.insert(int(allColumns.indexOf(it.key())));
  }
  // A row made in this same write is saved once, as new, at version 1.
  const auto made = m_changeIndex.constFind(qMakePair(entity, pk));
  const bool insertedHere = made != m_changeIndex.constEnd() && m_changes[made.value()].type == ChangeType::Insert;
  if (table.has(QStringLiteral("Z_OPT")) && !insertedHere)
    sets.append(QStringLiteral("Z_OPT = coalesce(Z_OPT, 0) + 1"));
  if (sets.isEmpty())
    return true;
  bound.append(pk);
  SqliteStatement *st = m_db.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE Z_PK = ?%3")
                                         .arg(table.name, sets.join(QStringLiteral(", ")))
                                         .arg(bound.size()),
                                     error);
  if (!st)
    return false;
  for (int i = 0; i < bound.size(); ++i)
    st->bindVariant(i + 1, bound[i]);
  if (!st->exec())
    return setError(error, st->error());
  recordChange(ChangeType::Update, entity, pk, QString(), changed);
  return true;
}

bool LibraryWriter::runStatement(const QString &sql, std::initializer_list<qint64> values, RLError *error)
{
  SqliteStatement *st = m_db.prepare(sql, error);
  if (!st)
    return false;
  int index = 1;
  for (qint64 value : values)
    st->bind(index++, value);
  if (!st->exec())
    return setError(error, st->error());
  return true;
}

bool LibraryWriter::deleteRow(const TableInfo &table, int entity, qint64 pk, const QString &uuid, RLError *error)
{
  if (!table.exists() || !isIdentifier(table.name))
    return setError(error, schemaError(QStringLiteral("table for entity %1").arg(entity)));
  if (!runStatement(QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?1").arg(table.name), {pk}, error))
    return false;
  recordChange(ChangeType::Delete, entity, pk, uuid, {});
  return true;
}

qint64 LibraryWriter::stringId(const QString &name, RLError *error)
{
  const LibrarySchema &schema = m_library.schema();
  if (!schema.transactionString.has(QStringLiteral("ZNAME")))
    return 0;
  SqliteStatement *st = m_db.prepare(QStringLiteral("SELECT Z_PK FROM ATRANSACTIONSTRING WHERE ZNAME = ?1"), error);
  if (!st)
    return 0;
  st->bind(1, name);
  if (st->step()) {
    const qint64 pk = st->int64(0);
    st->reset();
    return pk;
  }
  st->reset();
  const qint64 pk = nextPk(schema.transactionStringEntity, error);
  SqliteStatement *insert =
      m_db.prepare(QStringLiteral("INSERT INTO ATRANSACTIONSTRING (Z_PK, Z_ENT, ZNAME) VALUES (?1, ?2, ?3)"), error);
  if (!pk || !insert)
    return 0;
  insert->bind(1, pk);
  insert->bind(2, schema.transactionStringEntity);
  insert->bind(3, name);
  if (!insert->exec()) {
    setError(error, insert->error());
    return 0;
  }
  return pk;
}

bool LibraryWriter::writeHistory(RLError *error)
{
  const LibrarySchema &schema = m_library.schema();
  if (m_changes.isEmpty() || !schema.hasHistory())
    return true;
  const qint64 author = stringId(kAuthor, error);
  const qint64 bundle = stringId(kBundleIdentifier, error);
  const qint64 context = stringId(kContextName, error);
  const qint64 process = stringId(QString::number(::getpid()), error);
  const qint64 txPk = nextPk(schema.transactionEntity, error);
  if (!txPk)
    return false;
  QVariantMap tx{{QStringLiteral("ZTIMESTAMP"), nowSeconds()}};
  if (author)
    tx.insert(QStringLiteral("ZAUTHORTS"), author);
  if (bundle)
    tx.insert(QStringLiteral("ZBUNDLEIDTS"), bundle);
  if (context)
    tx.insert(QStringLiteral("ZCONTEXTNAMETS"), context);
  if (process)
    tx.insert(QStringLiteral("ZPROCESSIDTS"), process);
  // History rows are bookkeeping themselves: they record no change of their own.
  QStringList names{QStringLiteral("Z_PK"), QStringLiteral("Z_ENT")};
  QVariantList bound{txPk, schema.transactionEntity};
  for (auto it = tx.begin(); it != tx.end(); ++it)
    if (schema.transaction.has(it.key())) {
      names.append(it.key());
      bound.append(it.value());
    }
  QStringList marks;
  for (int i = 1; i <= names.size(); ++i)
    marks.append(QStringLiteral("?%1").arg(i));
  SqliteStatement *st = m_db.prepare(QStringLiteral("INSERT INTO ATRANSACTION (%1) VALUES (%2)")
                                         .arg(names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
                                     error);
  if (!st)
    return false;
  for (int i = 0; i < bound.size(); ++i)
    st->bindVariant(i + 1, bound[i]);
  if (!st->exec())
    return setError(error, st->error());

  // The application keeps the uuid of a deleted album, folder or asset in the third tombstone column in every
  // version; other readers of the history look for it there.
  QString tombstone;
  for (const char *column : {"ZTOMBSTONE2", "ZTOMBSTONE0"})
    if (tombstone.isEmpty() && schema.change.has(QLatin1String(column)))
      tombstone = QLatin1String(column);
  SqliteStatement *cs = m_db.prepare(
      !tombstone.isEmpty()
          ? QStringLiteral("INSERT INTO ACHANGE (Z_PK, Z_ENT, ZCHANGETYPE, ZENTITY, ZENTITYPK, ZTRANSACTIONID, "
                           "ZCOLUMNS, %1) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
                .arg(tombstone)
          : QStringLiteral("INSERT INTO ACHANGE (Z_PK, Z_ENT, ZCHANGETYPE, ZENTITY, ZENTITYPK, ZTRANSACTIONID, "
                           "ZCOLUMNS) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"),
      error);
  if (!cs)
    return false;
  for (const PendingChange &c : std::as_const(m_changes)) {
    const qint64 pk = nextPk(schema.changeEntity, error);
    if (!pk)
      return false;
    cs->reset();
    cs->bind(1, pk);
    cs->bind(2, schema.changeEntity);
    cs->bind(3, int(c.type));
    cs->bind(4, c.entity);
    cs->bind(5, c.pk);
    cs->bind(6, txPk);
    if (c.type == ChangeType::Update && !c.columns.isEmpty()) {
      // Changed columns as a bit set over the table's column positions.
      int highest = 0;
      for (int column : c.columns)
        highest = std::max(highest, column);
      QByteArray bits((highest / 8) + 1, '\0');
      for (int column : c.columns)
        if (column >= 0)
          bits[column / 8] = char(uchar(bits[column / 8]) | (1u << (column % 8)));
      cs->bind(7, bits);
    } else {
      cs->bindNull(7);
    }
    if (!tombstone.isEmpty()) {
      if (c.type == ChangeType::Delete && !c.uuid.isEmpty())
        cs->bind(8, c.uuid);
      else
        cs->bindNull(8);
    }
    if (!cs->exec())
      return setError(error, cs->error());
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Lookups

std::optional<AlbumRecord> LibraryWriter::collection(const QString &uuid, RLError *error)
{
  return m_library.album(uuid, error);
}

std::optional<qint64> LibraryWriter::assetPk(const QString &uuid, RLError *error)
{
  const TableInfo &t = m_library.schema().asset;
  if (!t.exists() || !isIdentifier(t.name)) {
    setError(error, schemaError(QStringLiteral("asset table")));
    return std::nullopt;
  }
  SqliteStatement *st = m_db.prepare(QStringLiteral("SELECT Z_PK FROM %1 WHERE ZUUID = ?1").arg(t.name), error);
  if (!st)
    return std::nullopt;
  st->bind(1, uuid);
  if (!st->step()) {
    setError(error, st->error().isNull() ? makePhotoLibraryError(PhotoLibraryErrorNotFound,
                                                                 QStringLiteral("No asset with uuid %1").arg(uuid))
                                         : st->error());
    return std::nullopt;
  }
  const qint64 pk = st->int64(0);
  st->reset();
  return pk;
}

std::optional<qint64> LibraryWriter::attributesPk(qint64 asset, RLError *error)
{
  const LibrarySchema &s = m_library.schema();
  if (!s.additionalAttributes.exists()) {
    setError(error, schemaError(QStringLiteral("additional asset attributes")));
    return std::nullopt;
  }
  if (s.asset.has(QStringLiteral("ZADDITIONALATTRIBUTES"))) {
    SqliteStatement *st =
        m_db.prepare(QStringLiteral("SELECT ZADDITIONALATTRIBUTES FROM %1 WHERE Z_PK = ?1").arg(s.asset.name), error);
    if (!st)
      return std::nullopt;
    st->bind(1, asset);
    const bool found = st->step() && !st->isNull(0);
    const qint64 pk = found ? st->int64(0) : 0;
    st->reset();
    if (found)
      return pk;
  }
  // An asset without its attribute row gets one, as the photo application would have made it.
  const qint64 pk =
      insertRow(s.additionalAttributes, s.additionalAttributesEntity, {{QStringLiteral("ZASSET"), asset}}, error);
  if (!pk)
    return std::nullopt;
  if (s.asset.has(QStringLiteral("ZADDITIONALATTRIBUTES")) &&
      !updateRow(s.asset, s.assetEntity, asset, {{QStringLiteral("ZADDITIONALATTRIBUTES"), pk}}, error))
    return std::nullopt;
  return pk;
}

bool LibraryWriter::touchAsset(qint64 pk, RLError *error)
{
  const LibrarySchema &s = m_library.schema();
  return updateRow(s.asset, s.assetEntity, pk, {{QStringLiteral("ZMODIFICATIONDATE"), nowSeconds()}}, error);
}

bool LibraryWriter::refreshAlbumCounts(qint64 albumPk, RLError *error)
{
  const LibrarySchema &s = m_library.schema();
  const JoinTableInfo &j = s.albumAssets;
  if (!s.album.has(QStringLiteral("ZCACHEDCOUNT")))
    return true;
  SqliteStatement *st = m_db.prepare(
      QStringLiteral(
          "SELECT count(*), coalesce(sum(a.ZKIND = 0), 0), coalesce(sum(a.ZKIND = 1), 0) FROM %1 j JOIN %2 a "
          "ON a.Z_PK = j.%3 WHERE j.%4 = ?1 AND coalesce(a.ZTRASHEDSTATE, 0) = 0")
          .arg(j.name, s.asset.name, j.rightColumn, j.leftColumn),
      error);
  if (!st)
    return false;
  st->bind(1, albumPk);
  if (!st->step())
    return setError(error, st->error());
  const QVariantMap counts{{QStringLiteral("ZCACHEDCOUNT"), st->int64(0)},
                           {QStringLiteral("ZCACHEDPHOTOSCOUNT"), st->int64(1)},
                           {QStringLiteral("ZCACHEDVIDEOSCOUNT"), st->int64(2)}};
  st->reset();
  return updateRow(s.album, s.albumEntity, albumPk, counts, error);
}

// ---------------------------------------------------------------------------------------------------------------
// Albums and folders

QString LibraryWriter::createCollection(int entity, int kind, const QString &title, const QString &parentUuid,
                                        RLError *error, const QString &givenUuid)
{
  QString uuid;
  const LibrarySchema &s = m_library.schema();
  const bool ok = perform(
      [&](RLError *e) {
        if (entity == 0)
          return setError(e, schemaError(QStringLiteral("album entity")));
        std::optional<AlbumRecord> parent = parentUuid.isEmpty() ? m_library.rootFolder(e) : collection(parentUuid, e);
        if (parentUuid.isEmpty() && !parent)
          return setError(e, schemaError(QStringLiteral("top folder")));
        if (!parent)
          return false;
        if (!parent->isFolder)
          return setError(e, makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                                   QStringLiteral("%1 is not a folder").arg(parentUuid)));
        qint64 position = 0;
        for (const AlbumRecord &sibling : m_library.children(parent->uuid, e))
          position = std::max(position, sibling.position);
        uuid = givenUuid.isEmpty() ? newUuid() : givenUuid;
        if (!givenUuid.isEmpty() && (!bundlepaths::isSafeComponent(givenUuid) || collection(givenUuid, nullptr)))
          return setError(e, makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                                   QStringLiteral("%1 cannot name a new collection").arg(givenUuid)));
        const double now = nowSeconds();
        // Besides its own values, a collection the application makes carries these states at their starting
        // values in every version that has them; a reader of the model expects them set, not empty.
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
                                 {QStringLiteral("ZSEARCHINDEXREBUILDSTATE"), 0},
                                 {QStringLiteral("ZSEARCHINDEXREBUILDSTATE1"), 0}, // 13 and 14 keep both
                                 {QStringLiteral("ZPROCESSINGVERSION"), 0},
                                 {QStringLiteral("ZTITLE"), title},
                                 {QStringLiteral("ZKIND"), kind},
                                 {QStringLiteral("ZTRASHEDSTATE"), 0},
                                 {QStringLiteral("ZPARENTFOLDER"), parent->pk},
                                 {QStringLiteral("Z_FOK_PARENTFOLDER"), position + 1024},
                                 {QStringLiteral("ZCREATIONDATE"), now},
                                 {QStringLiteral("ZCACHEDCOUNT"), 0},
                                 {QStringLiteral("ZCACHEDPHOTOSCOUNT"), 0},
                                 {QStringLiteral("ZCACHEDVIDEOSCOUNT"), 0},
                                 {QStringLiteral("ZCUSTOMSORTKEY"), kind == AlbumKindFolder ? 0 : 1},
                                 {QStringLiteral("ZCUSTOMSORTASCENDING"), 1}};
        if (!insertRow(s.album, entity, values, e))
          return false;
        // The folder's ordered children changed as well.
        return updateRow(s.album, parent->entity, parent->pk, {}, e);
      },
      error);
  return ok ? uuid : QString();
}

QString LibraryWriter::createAlbum(const QString &title, const QString &parentFolderUuid, RLError *error,
                                   const QString &uuid)
{
  return createCollection(m_library.schema().albumEntity, AlbumKindRegular, title, parentFolderUuid, error, uuid);
}

QString LibraryWriter::createFolder(const QString &title, const QString &parentFolderUuid, RLError *error,
                                    const QString &uuid)
{
  return createCollection(m_library.schema().folderEntity, AlbumKindFolder, title, parentFolderUuid, error, uuid);
}

bool LibraryWriter::renameCollection(const QString &uuid, const QString &title, RLError *error)
{
  return perform(
      [&](RLError *e) {
        const auto c = collection(uuid, e);
        if (!c)
          return false;
        return updateRow(m_library.schema().album, c->entity, c->pk, {{QStringLiteral("ZTITLE"), title}}, e);
      },
      error);
}

bool LibraryWriter::moveCollection(const QString &uuid, const QString &newParentFolderUuid, RLError *error)
{
  return placeCollection(uuid, newParentFolderUuid, std::nullopt, error);
}

bool LibraryWriter::moveCollection(const QString &uuid, const QString &newParentFolderUuid, qint64 position,
                                   RLError *error)
{
  return placeCollection(uuid, newParentFolderUuid, position, error);
}

bool LibraryWriter::placeCollection(const QString &uuid, const QString &newParentFolderUuid,
                                    std::optional<qint64> wantedPosition, RLError *error)
{
  return perform(
      [&](RLError *e) {
        const QList<AlbumRecord> all = m_library.albums(e);
        const auto c = collection(uuid, e);
        if (!c)
          return false;
        const auto parent =
            newParentFolderUuid.isEmpty() ? m_library.rootFolder(e) : collection(newParentFolderUuid, e);
        if (!parent)
          return false;
        if (!parent->isFolder)
          return setError(e, makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                                   QStringLiteral("%1 is not a folder").arg(parent->uuid)));
        if (c->kind == AlbumKindRootFolder)
          return setError(
              e, makePhotoLibraryError(PhotoLibraryErrorInvalidArgument, QStringLiteral("The top folder cannot move")));
        // Walking up from the new parent must not meet the moved collection: that would make a cycle.
        QHash<qint64, qint64> parents;
        for (const AlbumRecord &r : all)
          parents.insert(r.pk, r.parentPk);
        QSet<qint64> seen;
        for (qint64 p = parent->pk; p != 0 && !seen.contains(p); p = parents.value(p)) {
          if (p == c->pk)
            return setError(e, makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                                     QStringLiteral("A folder cannot move into itself")));
          seen.insert(p);
        }
        qint64 position = 0;
        for (const AlbumRecord &r : all)
          if (r.parentPk == parent->pk && r.pk != c->pk)
            position = std::max(position, r.position);
        const TableInfo &t = m_library.schema().album;
        if (!updateRow(t, c->entity, c->pk,
                       {{QStringLiteral("ZPARENTFOLDER"), parent->pk},
                        {QStringLiteral("Z_FOK_PARENTFOLDER"), wantedPosition.value_or(position + 1024)}},
                       e))
          return false;
        for (const AlbumRecord &r : all)
          if (r.pk == c->parentPk && !updateRow(t, r.entity, r.pk, {}, e))
            return false;
        return updateRow(t, parent->entity, parent->pk, {}, e);
      },
      error);
}

bool LibraryWriter::setCollectionTrashed(const QString &uuid, bool trashed, RLError *error)
{
  return perform(
      [&](RLError *e) {
        const auto c = collection(uuid, e);
        if (!c)
          return false;
        if (c->kind == AlbumKindRootFolder)
          return setError(e, makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                                   QStringLiteral("The top folder cannot go to the trash")));
        return updateRow(m_library.schema().album, c->entity, c->pk,
                         {{QStringLiteral("ZTRASHEDSTATE"), trashed ? 1 : 0},
                          {QStringLiteral("ZTRASHEDDATE"), trashed ? QVariant(nowSeconds()) : QVariant()}},
                         e);
      },
      error);
}

bool LibraryWriter::deleteRecursively(const AlbumRecord &c, const QList<AlbumRecord> &all, RLError *error)
{
  for (const AlbumRecord &child : all)
    if (child.parentPk == c.pk && child.pk != c.pk && !deleteRecursively(child, all, error))
      return false;
  const LibrarySchema &s = m_library.schema();
  const JoinTableInfo &j = s.albumAssets;
  if (j.exists()) {
    // Members lose the album; their side of the relationship changes too.
    SqliteStatement *members =
        m_db.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?1").arg(j.rightColumn, j.name, j.leftColumn), error);
    if (!members)
      return false;
    members->bind(1, c.pk);
    QList<qint64> assets;
    while (members->step())
      assets.append(members->int64(0));
    members->reset();
    if (!runStatement(QStringLiteral("DELETE FROM %1 WHERE %2 = ?1").arg(j.name, j.leftColumn), {c.pk}, error))
      return false;
    for (qint64 asset : assets)
      if (!updateRow(s.asset, s.assetEntity, asset, {}, error))
        return false;
  }
  return deleteRow(s.album, c.entity, c.pk, c.uuid, error);
}

bool LibraryWriter::deleteCollection(const QString &uuid, RLError *error)
{
  return perform(
      [&](RLError *e) {
        const auto c = collection(uuid, e);
        if (!c)
          return false;
        if (c->kind == AlbumKindRootFolder)
          return setError(e, makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                                   QStringLiteral("The top folder cannot be deleted")));
        const QList<AlbumRecord> all = m_library.albums(e);
        if (!deleteRecursively(*c, all, e))
          return false;
        for (const AlbumRecord &r : all)
          if (r.pk == c->parentPk)
            return updateRow(m_library.schema().album, r.entity, r.pk, {}, e);
        return true;
      },
      error);
}

// ---------------------------------------------------------------------------------------------------------------
// Membership

namespace {

std::optional<AlbumRecord> regularAlbum(PhotoLibrary &library, const QString &uuid, RLError *error)
{
  auto album = library.album(uuid, error);
  if (album && !album->isUserAlbum) {
    setError(error, makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                          QStringLiteral("%1 is not an album with its own members").arg(uuid)));
    return std::nullopt;
  }
  if (album && !library.schema().albumAssets.exists()) {
    setError(error, schemaError(QStringLiteral("album membership table")));
    return std::nullopt;
  }
  return album;
}

} // namespace

bool LibraryWriter::addAssets(const QString &albumUuid, const QStringList &assetUuids, RLError *error)
{
  return perform(
      [&](RLError *e) {
        const auto album = regularAlbum(m_library, albumUuid, e);
        if (!album)
          return false;
        const LibrarySchema &s = m_library.schema();
        const JoinTableInfo &j = s.albumAssets;
        QSet<QString> present;
        for (const QString &u : m_library.albumAssetUuids(albumUuid, e))
          present.insert(u);
        qint64 position = 0;
        if (!j.orderingColumn.isEmpty()) {
          SqliteStatement *st = m_db.prepare(QStringLiteral("SELECT coalesce(max(%1), 0) FROM %2 WHERE %3 = ?1")
                                                 .arg(j.orderingColumn, j.name, j.leftColumn),
                                             e);
          if (!st)
            return false;
          st->bind(1, album->pk);
          if (st->step())
            position = st->int64(0);
          st->reset();
        }
        const QString sql =
            j.orderingColumn.isEmpty()
                ? QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?1, ?2)").arg(j.name, j.leftColumn, j.rightColumn)
                : QStringLiteral("INSERT INTO %1 (%2, %3, %4) VALUES (?1, ?2, ?3)")
                      .arg(j.name, j.leftColumn, j.rightColumn, j.orderingColumn);
        for (const QString &uuid : assetUuids) {
          if (present.contains(uuid))
            continue;
          const auto pk = assetPk(uuid, e);
          if (!pk)
            return false;
          SqliteStatement *st = m_db.prepare(sql, e);
          if (!st)
            return false;
          position += 1024;
          st->bind(1, album->pk);
          st->bind(2, *pk);
          if (!j.orderingColumn.isEmpty())
            st->bind(3, position);
          if (!st->exec())
            return setError(e, st->error());
          present.insert(uuid);
          // Both sides of a many-to-many relationship change: the asset's version moves too.
          if (!updateRow(s.asset, s.assetEntity, *pk, {}, e))
            return false;
        }
        return refreshAlbumCounts(album->pk, e);
      },
      error);
}

bool LibraryWriter::removeAssets(const QString &albumUuid, const QStringList &assetUuids, RLError *error)
{
  return perform(
      [&](RLError *e) {
        const auto album = regularAlbum(m_library, albumUuid, e);
        if (!album)
          return false;
        const LibrarySchema &s = m_library.schema();
        const JoinTableInfo &j = s.albumAssets;
        for (const QString &uuid : assetUuids) {
          const auto pk = assetPk(uuid, e);
          if (!pk)
            return false;
          if (!runStatement(
                  QStringLiteral("DELETE FROM %1 WHERE %2 = ?1 AND %3 = ?2").arg(j.name, j.leftColumn, j.rightColumn),
                  {album->pk, *pk}, e))
            return false;
          if (m_db.changes() > 0 && !updateRow(s.asset, s.assetEntity, *pk, {}, e))
            return false;
        }
        return refreshAlbumCounts(album->pk, e);
      },
      error);
}

bool LibraryWriter::setAssetOrder(const QString &albumUuid, const QStringList &assetUuids, RLError *error)
{
  return perform(
      [&](RLError *e) {
        const auto album = regularAlbum(m_library, albumUuid, e);
        if (!album)
          return false;
        const JoinTableInfo &j = m_library.schema().albumAssets;
        QStringList current = m_library.albumAssetUuids(albumUuid, e);
        QStringList wanted = assetUuids;
        current.sort();
        wanted.sort();
        if (current != wanted)
          return setError(e,
                          makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                                QStringLiteral("The new order must list exactly the album's members")));
        if (j.orderingColumn.isEmpty())
          return true;
        qint64 position = 0;
        for (const QString &uuid : assetUuids) {
          const auto pk = assetPk(uuid, e);
          if (!pk)
            return false;
          position += 1024;
          if (!runStatement(QStringLiteral("UPDATE %1 SET %2 = ?1 WHERE %3 = ?2 AND %4 = ?3")
                                .arg(j.name, j.orderingColumn, j.leftColumn, j.rightColumn),
                            {position, album->pk, *pk}, e))
            return false;
        }
        return updateRow(m_library.schema().album, album->entity, album->pk, {}, e);
      },
      error);
}

// ---------------------------------------------------------------------------------------------------------------
// Asset metadata

bool LibraryWriter::setTitle(const QString &assetUuid, const QString &title, RLError *error)
{
  return perform(
      [&](RLError *e) {
        const auto pk = assetPk(assetUuid, e);
        if (!pk)
          return false;
        const auto attributes = attributesPk(*pk, e);
        if (!attributes)
          return false;
        const LibrarySchema &s = m_library.schema();
        return updateRow(s.additionalAttributes, s.additionalAttributesEntity, *attributes,
                         {{QStringLiteral("ZTITLE"), title.isEmpty() ? QVariant() : QVariant(title)}}, e) &&
               touchAsset(*pk, e);
      },
      error);
}

bool LibraryWriter::setCaption(const QString &assetUuid, const QString &caption, RLError *error)
{
  return perform(
      [&](RLError *e) {
        const LibrarySchema &s = m_library.schema();
        if (!s.assetDescription.has(QStringLiteral("ZLONGDESCRIPTION")) ||
            !s.additionalAttributes.has(QStringLiteral("ZASSETDESCRIPTION")))
          return setError(e, schemaError(QStringLiteral("asset description table")));
        const auto pk = assetPk(assetUuid, e);
        if (!pk)
          return false;
        const auto attributes = attributesPk(*pk, e);
        if (!attributes)
          return false;
        SqliteStatement *st = m_db.prepare(
            QStringLiteral("SELECT ZASSETDESCRIPTION FROM %1 WHERE Z_PK = ?1").arg(s.additionalAttributes.name), e);
        if (!st)
          return false;
        st->bind(1, *attributes);
        const qint64 description = st->step() ? st->int64(0) : 0;
        st->reset();
        const QVariant value = caption.isEmpty() ? QVariant() : QVariant(caption);
        if (description) {
          if (!updateRow(s.assetDescription, s.assetDescriptionEntity, description,
                         {{QStringLiteral("ZLONGDESCRIPTION"), value}}, e))
            return false;
        } else {
          const qint64 created = insertRow(
              s.assetDescription, s.assetDescriptionEntity,
              {{QStringLiteral("ZASSETATTRIBUTES"), *attributes}, {QStringLiteral("ZLONGDESCRIPTION"), value}}, e);
          if (!created || !updateRow(s.additionalAttributes, s.additionalAttributesEntity, *attributes,
                                     {{QStringLiteral("ZASSETDESCRIPTION"), created}}, e))
            return false;
        }
        return touchAsset(*pk, e);
      },
      error);
}

bool LibraryWriter::setAssetTrashed(const QString &assetUuid, bool trashed, RLError *error)
{
  return perform(
      [&](RLError *e) {
        const auto pk = assetPk(assetUuid, e);
        if (!pk)
          return false;
        const LibrarySchema &s = m_library.schema();
        return updateRow(s.asset, s.assetEntity, *pk,
                         {{QStringLiteral("ZTRASHEDSTATE"), trashed ? 1 : 0},
                          {QStringLiteral("ZTRASHEDDATE"), trashed ? QVariant(nowSeconds()) : QVariant()},
                          {QStringLiteral("ZMODIFICATIONDATE"), nowSeconds()}},
                         e);
      },
      error);
}

bool LibraryWriter::setFavorite(const QString &assetUuid, bool favorite, RLError *error)
{
  return perform(
      [&](RLError *e) {
        const auto pk = assetPk(assetUuid, e);
        if (!pk)
          return false;
        const LibrarySchema &s = m_library.schema();
        return updateRow(
            s.asset, s.assetEntity, *pk,
            {{QStringLiteral("ZFAVORITE"), favorite ? 1 : 0}, {QStringLiteral("ZMODIFICATIONDATE"), nowSeconds()}}, e);
      },
      error);
}

qint64 LibraryWriter::keywordPk(const QString &title, RLError *error)
{
  // Titles match in composed form: the photo application may have stored the same word decomposed.
  const LibrarySchema &s = m_library.schema();
  if (!m_keywordsByTitle) {
    QHash<QString, qint64> byTitle;
    SqliteStatement *st =
        m_db.prepare(QStringLiteral("SELECT Z_PK, ZTITLE FROM %1 ORDER BY Z_PK").arg(s.keyword.name), error);
    if (!st)
      return 0;
    while (st->step()) {
      const QString key = st->text(1).normalized(QString::NormalizationForm_C);
      if (!byTitle.contains(key))
        byTitle.insert(key, st->int64(0));
    }
    if (!st->error().isNull()) {
      setError(error, st->error());
      return 0;
    }
    m_keywordsByTitle = byTitle;
  }
  const QString key = title.normalized(QString::NormalizationForm_C);
  if (const auto it = m_keywordsByTitle->constFind(key); it != m_keywordsByTitle->constEnd())
    return it.value();
  const qint64 pk = insertRow(s.keyword, s.keywordEntity,
                              {{QStringLiteral("ZUUID"), newUuid()}, {QStringLiteral("ZTITLE"), title}}, error);
  if (pk)
    m_keywordsByTitle->insert(key, pk);
  return pk;
}

bool LibraryWriter::setKeywords(const QString &assetUuid, const QStringList &keywords, RLError *error)
{
  return perform(
      [&](RLError *e) {
        const LibrarySchema &s = m_library.schema();
        const JoinTableInfo &j = s.assetKeywords;
        if (!j.exists() || !s.keyword.has(QStringLiteral("ZTITLE")))
          return setError(e, schemaError(QStringLiteral("keyword tables")));
        const auto pk = assetPk(assetUuid, e);
        if (!pk)
          return false;
        const auto attributes = attributesPk(*pk, e);
        if (!attributes)
          return false;
        // The keywords the asset carried before: those it loses or gains change too, as the application records.
        QSet<qint64> before;
        SqliteStatement *held =
            m_db.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?1").arg(j.rightColumn, j.name, j.leftColumn), e);
        if (!held)
          return false;
        held->bind(1, *attributes);
        while (held->step())
          before.insert(held->int64(0));
        if (!held->error().isNull())
          return setError(e, held->error());
        held->reset();
        if (!runStatement(QStringLiteral("DELETE FROM %1 WHERE %2 = ?1").arg(j.name, j.leftColumn), {*attributes}, e))
          return false;
        QSet<qint64> added;
        for (const QString &title : keywords) {
          if (title.trimmed().isEmpty())
            continue;
          const qint64 keyword = keywordPk(title, e);
          if (!keyword)
            return false;
          if (added.contains(keyword))
            continue;
          added.insert(keyword);
          if (!runStatement(
                  QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?1, ?2)").arg(j.name, j.leftColumn, j.rightColumn),
                  {*attributes, keyword}, e))
            return false;
        }
        QSet<qint64> changed = before;
        changed.unite(added);
        changed.subtract(QSet<qint64>(before).intersect(added));
        for (qint64 keyword : std::as_const(changed))
          if (!updateRow(s.keyword, s.keywordEntity, keyword, {}, e))
            return false;
        return updateRow(s.additionalAttributes, s.additionalAttributesEntity, *attributes, {}, e) &&
               touchAsset(*pk, e);
      },
      error);
}

// ---------------------------------------------------------------------------------------------------------------
// New assets

QString LibraryWriter::addAssetRecord(const NewAsset &asset, RLError *error)
{
  QString uuid = asset.uuid.isEmpty() ? newUuid() : asset.uuid;
  const bool ok = perform(
      [&](RLError *e) {
        const LibrarySchema &s = m_library.schema();
        if (!bundlepaths::isSafeComponent(uuid) || !bundlepaths::isSafeComponent(asset.filename) ||
            !bundlepaths::isSafeComponent(asset.directory))
          return setError(e, makePhotoLibraryError(PhotoLibraryErrorInvalidName,
                                                   QStringLiteral("The asset's name would leave the library")));
        const qint64 assetPk = nextPk(s.assetEntity, e);
        const qint64 attributesPk = s.additionalAttributes.exists() ? nextPk(s.additionalAttributesEntity, e) : 0;
        if (!assetPk)
          return false;
        const double now = nowSeconds();
        const QVariant created =
            asset.dateCreated ? QVariant(referenceSecondsFromDate(*asset.dateCreated)) : QVariant(now);
        const bool located = asset.latitude && asset.longitude;
        QVariantMap row{{QStringLiteral("ZUUID"), uuid},
                        {QStringLiteral("ZKIND"), asset.kind},
                        {QStringLiteral("ZKINDSUBTYPE"), 0},
                        {QStringLiteral("ZDATECREATED"), created},
                        {QStringLiteral("ZADDEDDATE"), now},
                        {QStringLiteral("ZMODIFICATIONDATE"), now},
                        {QStringLiteral("ZFILENAME"), asset.filename},
                        {QStringLiteral("ZDIRECTORY"), asset.directory},
                        {QStringLiteral("ZUNIFORMTYPEIDENTIFIER"), asset.typeIdentifier},
                        {QStringLiteral("ZWIDTH"), asset.width},
                        {QStringLiteral("ZHEIGHT"), asset.height},
                        {QStringLiteral("ZDURATION"), asset.duration},
                        {QStringLiteral("ZFAVORITE"), 0},
                        {QStringLiteral("ZHIDDEN"), 0},
                        {QStringLiteral("ZTRASHEDSTATE"), 0},
                        {QStringLiteral("ZVISIBILITYSTATE"), 0},
                        {QStringLiteral("ZLATITUDE"), located ? *asset.latitude : -180.0},
                        {QStringLiteral("ZLONGITUDE"), located ? *asset.longitude : -180.0},
                        {QStringLiteral("ZSAVEDASSETTYPE"), 3},
                        {QStringLiteral("ZADJUSTMENTSSTATE"), 0},
                        {QStringLiteral("ZHASADJUSTMENTS"), 0}};
        // What the application fills in for every asset it adds, at the starting value: the sort token is the
        // capture date, a photo plays as a still image (1) and a video as a video (4), the asset is complete, and
        // its cloud, burst, depth, HDR, processing and sharing states are unset (0). Versions without a column
        // drop it.
        row.insert(QStringLiteral("ZSORTTOKEN"), created);
        row.insert(QStringLiteral("ZCOMPLETE"), 1);
        row.insert(QStringLiteral("ZORIENTATION"), 1);
        row.insert(QStringLiteral("ZPLAYBACKSTYLE"), asset.kind == 1 ? 4 : 1);
        row.insert(QStringLiteral("ZGENERATIVEMEMORYCREATIONELIGIBILITYSTATE"), -1);
        for (const char *column : {"ZPLAYBACKVARIATION",
                                   "ZAVALANCHEPICKTYPE",
                                   "ZAVALANCHEKIND",
                                   "ZDEPTHTYPE",
                                   "ZHDRTYPE",
                                   "ZSPATIALTYPE",
                                   "ZVIDEOCPDURATIONVALUE",
                                   "ZVIDEOCPVISIBILITYSTATE",
                                   "ZPACKEDBADGEATTRIBUTES",
                                   "ZCLOUDDELETESTATE",
                                   "ZCLOUDDOWNLOADREQUESTS",
                                   "ZCLOUDLOCALSTATE",
                                   "ZCLOUDPLACEHOLDERKIND",
                                   "ZDEFERREDPROCESSINGNEEDED",
                                   "ZVIDEODEFERREDPROCESSINGNEEDED",
                                   "ZTRASHEDREASON",
                                   "ZISDETECTEDSCREENSHOT",
                                   "ZISMAGICCARPET",
                                   "ZISRECENTLYSAVED",
                                   "ZHIGHFRAMERATESTATE",
                                   "ZACTIVELIBRARYSCOPEPARTICIPATIONSTATE",
                                   "ZALBUMASSOCIATIVITY",
                                   "ZBUNDLESCOPE",
                                   "ZCAMERAPROCESSINGADJUSTMENTSTATE",
                                   "ZCURRENTSLEETCAST",
                                   "ZDERIVEDCAMERACAPTUREDEVICE",
                                   "ZDUPLICATEASSETVISIBILITYSTATE",
                                   "ZLIBRARYSCOPESHARESTATE",
                                   "ZSEARCHINDEXREBUILDSTATE",
                                   "ZSYNDICATIONSTATE",
                                   "ZCUSTOMRENDEREDVALUE",
                                   "ZDEPTHSTATES",
                                   "ZGROUPINGSTATE",
                                   "ZSNOWPLOWSTATE",
                                   "ZMONOSKITYPE"})
          row.insert(QLatin1String(column), 0);
        if (!asset.burstUuid.isEmpty())
          row.insert(QStringLiteral("ZAVALANCHEUUID"), asset.burstUuid);
        if (asset.burstPickType != 0)
          row.insert(QStringLiteral("ZAVALANCHEPICKTYPE"), asset.burstPickType);
        if (attributesPk)
          row.insert(QStringLiteral("ZADDITIONALATTRIBUTES"), attributesPk);
        // A link to an entity with sub-entities also records the target's entity ("Z34_ASSET" beside "ZASSET"
        // where photos live in GenericAsset).
        const QString assetEntityColumn = QStringLiteral("Z%1_ASSET").arg(s.assetRootEntity);
        if (!insertRow(s.asset, s.assetEntity, row, e, assetPk))
          return false;
        if (!s.locationIndex.isEmpty() && isIdentifier(s.locationIndex)) {
          // The application looks places up through this index; every asset has a row, -180 without a place.
          SqliteStatement *st = m_db.prepare(
              QStringLiteral("INSERT OR REPLACE INTO %1 (Z_PK, ZLATITUDE_MIN, ZLATITUDE_MAX, ZLONGITUDE_MIN, "
                             "ZLONGITUDE_MAX) VALUES (?1, ?2, ?2, ?3, ?3)")
                  .arg(s.locationIndex),
              e);
          if (!st)
            return false;
          st->bind(1, assetPk);
          st->bind(2, located ? *asset.latitude : -180.0);
          st->bind(3, located ? *asset.longitude : -180.0);
          if (!st->exec())
            return setError(e, st->error());
        }
        if (attributesPk) {
          QVariantMap attributes{{QStringLiteral("ZASSET"), assetPk},
                                 {assetEntityColumn, s.assetEntity},
                                 {QStringLiteral("ZORIGINALFILENAME"),
                                  asset.originalFilename.isEmpty() ? asset.filename : asset.originalFilename},
                                 {QStringLiteral("ZORIGINALRESOURCECHOICE"), 0},
                                 {QStringLiteral("ZORIGINALFILESIZE"), asset.fileSize},
                                 {QStringLiteral("ZORIGINALWIDTH"), asset.width},
                                 {QStringLiteral("ZORIGINALHEIGHT"), asset.height},
                                 {QStringLiteral("ZORIGINALORIENTATION"), 1},
                                 {QStringLiteral("ZPUBLICGLOBALUUID"), newUuid()},
                                 {QStringLiteral("ZGPSHORIZONTALACCURACY"), -1.0},
                                 {QStringLiteral("ZSHIFTEDLOCATIONISVALID"), 1}};
          // Counters and processing states the application starts at 0 for every asset it adds.
          for (const char *column : {"ZCAMERACAPTUREDEVICE",
                                     "ZCLOUDAVALANCHEPICKTYPE",
                                     "ZCLOUDKINDSUBTYPE",
                                     "ZCLOUDRECOVERYSTATE",
                                     "ZCLOUDSTATERECOVERYATTEMPTSCOUNT",
                                     "ZCLOUDVIEWPRESENTATION",
                                     "ZDEFERREDPROCESSINGCANDIDATEOPTIONS",
                                     "ZDESTINATIONASSETCOPYSTATE",
                                     "ZDUPLICATEDETECTORPERCEPTUALPROCESSINGSTATE",
                                     "ZFACEANALYSISVERSION",
                                     "ZHASPEOPLESCENEMIDORGREATERCONFIDENCE",
                                     "ZPENDINGPLAYCOUNT",
                                     "ZPENDINGSHARECOUNT",
                                     "ZPENDINGVIEWCOUNT",
                                     "ZPLAYCOUNT",
                                     "ZPTPTRASHEDSTATE",
                                     "ZREVERSELOCATIONDATAISVALID",
                                     "ZSCENEANALYSISISFROMPREVIEW",
                                     "ZSCENEANALYSISVERSION",
                                     "ZSHARECOUNT",
                                     "ZSHARETYPE",
                                     "ZSLEETISREVERSIBLE",
                                     "ZSYNDICATIONHISTORY",
                                     "ZUPLOADATTEMPTS",
                                     "ZVARIATIONSUGGESTIONSTATES",
                                     "ZVIDEOCPDISPLAYTIMESCALE",
                                     "ZVIDEOCPDISPLAYVALUE",
                                     "ZVIDEOCPDURATIONTIMESCALE",
                                     "ZVIEWCOUNT",
                                     "ZVIEWPRESENTATION",
                                     "ZALLOWEDFORANALYSIS",
                                     "ZDATECREATEDSOURCE",
                                     "ZCLOUDGROUPINGSTATE"})
            attributes.insert(QLatin1String(column), 0);
          if (asset.timeZoneOffset)
            attributes.insert(QStringLiteral("ZINFERREDTIMEZONEOFFSET"), *asset.timeZoneOffset);
          if (!asset.title.isEmpty())
            attributes.insert(QStringLiteral("ZTITLE"), asset.title);
          if (asset.timeZoneOffset) {
            const qint64 offset = *asset.timeZoneOffset;
            attributes.insert(QStringLiteral("ZTIMEZONEOFFSET"), offset);
            const QString sign = offset < 0 ? QStringLiteral("-") : QStringLiteral("+");
            attributes.insert(QStringLiteral("ZTIMEZONENAME"),
                              QStringLiteral("GMT%1%2%3")
                                  .arg(sign)
                                  .arg(qAbs(offset) / 3600, 2, 10, QLatin1Char('0'))
                                  .arg((qAbs(offset) % 3600) / 60, 2, 10, QLatin1Char('0')));
          }
          if (!insertRow(s.additionalAttributes, s.additionalAttributesEntity, attributes, e, attributesPk))
            return false;
        }
        if (s.internalResource.has(QStringLiteral("ZASSET"))) {
          QVariantMap resource{{QStringLiteral("ZASSET"), assetPk},
                               {assetEntityColumn, s.assetEntity},
                               {QStringLiteral("ZRESOURCETYPE"), asset.kind == 1 ? 1 : 0},
                               {QStringLiteral("ZVERSION"), 0},
                               {QStringLiteral("ZDATASTORESUBTYPE"), 1},
                               {QStringLiteral("ZDATALENGTH"), asset.fileSize},
                               {QStringLiteral("ZTRASHEDSTATE"), 0},
                               {QStringLiteral("ZLOCALAVAILABILITY"), 1}};
          // The resource's type column holds the application's short type code ("1" for a JPEG), whose meaning
          // differs between versions: take the code the library's own originals of this kind of file carry, and
          // leave it empty rather than put a full identifier where a code belongs.
          const QString codeColumn = s.internalResource.has(QStringLiteral("ZCOMPACTUTI"))
                                         ? QStringLiteral("ZCOMPACTUTI")
                                         : QStringLiteral("ZUNIFORMTYPEIDENTIFIER");
          const QString extension = QFileInfo(asset.filename).suffix().toLower();
          const QString codeKey = QStringLiteral("%1:%2").arg(asset.kind).arg(extension);
          if (const auto known = m_typeCodes.constFind(codeKey); known != m_typeCodes.constEnd()) {
            if (!known->isEmpty())
              resource.insert(codeColumn, *known);
          } else if (s.internalResource.has(codeColumn) && s.asset.has(QStringLiteral("ZFILENAME")) &&
                     !extension.isEmpty()) {
            SqliteStatement *code = m_db.prepare(
                QStringLiteral("SELECT r.%1 FROM %2 r JOIN %3 a ON a.Z_PK = r.ZASSET WHERE r.ZVERSION = 0 AND "
                               "r.ZDATASTORESUBTYPE = 1 AND r.ZRESOURCETYPE = ?1 AND lower(a.ZFILENAME) LIKE ?2 "
                               "ESCAPE '\\' AND r.%1 IS NOT NULL AND r.%1 NOT LIKE '%.%' LIMIT 1")
                    .arg(codeColumn, s.internalResource.name, s.asset.name),
                e);
            if (!code)
              return false;
            code->bind(1, asset.kind == 1 ? 1 : 0);
            QString escaped = extension;
            escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
                .replace(QLatin1Char('%'), QStringLiteral("\\%"))
                .replace(QLatin1Char('_'), QStringLiteral("\\_"));
            code->bind(2, QStringLiteral("%.") + escaped);
            const QString found = code->step() ? code->text(0) : QString();
            code->reset();
            m_typeCodes.insert(codeKey, found);
            if (!found.isEmpty())
              resource.insert(codeColumn, found);
          }
          if (!insertRow(s.internalResource, s.internalResourceEntity, resource, e))
            return false;
        }
        if (s.extendedAttributes.has(QStringLiteral("ZASSET"))) {
          QVariantMap extended{{QStringLiteral("ZASSET"), assetPk},
                               {assetEntityColumn, s.assetEntity},
                               {QStringLiteral("ZDATECREATED"), created}};
          if (!asset.cameraMake.isEmpty())
            extended.insert(QStringLiteral("ZCAMERAMAKE"), asset.cameraMake);
          if (!asset.cameraModel.isEmpty())
            extended.insert(QStringLiteral("ZCAMERAMODEL"), asset.cameraModel);
          if (located) {
            extended.insert(QStringLiteral("ZLATITUDE"), *asset.latitude);
            extended.insert(QStringLiteral("ZLONGITUDE"), *asset.longitude);
          }
          if (asset.duration > 0)
            extended.insert(QStringLiteral("ZDURATION"), asset.duration);
          const qint64 extendedPk = insertRow(s.extendedAttributes, s.extendedAttributesEntity, extended, e);
          if (!extendedPk)
            return false;
          if (s.asset.has(QStringLiteral("ZEXTENDEDATTRIBUTES"))) {
            if (!runStatement(
                    QStringLiteral("UPDATE %1 SET ZEXTENDEDATTRIBUTES = ?1 WHERE Z_PK = ?2").arg(s.asset.name),
                    {extendedPk, assetPk}, e))
              return false;
          }
        }
        if (!asset.caption.isEmpty() && !setCaption(uuid, asset.caption, e))
          return false;
        if (!asset.keywords.isEmpty() && !setKeywords(uuid, asset.keywords, e))
          return false;
        return true;
      },
      error);
  return ok ? uuid : QString();
}

QString LibraryWriter::importFile(const QString &filePath, RLError *error)
{
  const QFileInfo source(filePath);
  if (!source.isFile()) {
    setError(error,
             makePhotoLibraryError(PhotoLibraryErrorFile, QStringLiteral("No file at %1").arg(filePath), filePath));
    return {};
  }
  RLError metaError;
  const std::optional<MediaMetadata> meta = readMediaMetadata(filePath, &metaError);
  if (!meta) {
    setError(error, metaError);
    return {};
  }
  NewAsset asset;
  asset.uuid = newUuid();
  asset.kind = meta->isVideo ? 1 : 0;
  asset.directory = asset.uuid.left(1);
  asset.filename = asset.uuid + QLatin1Char('.') + meta->libraryExtension;
  asset.originalFilename = source.fileName();
  asset.fileSize = source.size();
  asset.typeIdentifier = meta->typeIdentifier;
  asset.width = meta->width;
  asset.height = meta->height;
  asset.duration = meta->duration;
  asset.dateCreated = meta->dateCreated;
  asset.timeZoneOffset = meta->timeZoneOffset;
  asset.latitude = meta->latitude;
  asset.longitude = meta->longitude;
  asset.title = meta->title;
  asset.caption = meta->caption;
  asset.keywords = meta->keywords;
  asset.cameraMake = meta->cameraMake;
  asset.cameraModel = meta->cameraModel;
  if (asset.dateCreated == std::nullopt)
    asset.dateCreated = source.lastModified().toUTC();

  // Copy under a temporary name, then rename, so that a failed copy leaves nothing behind.
  const QString folder = m_library.path() + QStringLiteral("/originals/") + asset.directory;
  const QString target = folder + QLatin1Char('/') + asset.filename;
  const QString partial = folder + QStringLiteral("/.") + asset.filename + QStringLiteral(".partial");
  if (!QDir().mkpath(folder) || !QFile::copy(filePath, partial) || !QFile::rename(partial, target)) {
    QFile::remove(partial);
    setError(error,
             makePhotoLibraryError(PhotoLibraryErrorFile,
                                   QStringLiteral("Could not copy %1 into the library").arg(filePath), filePath));
    return {};
  }
  const QString uuid = addAssetRecord(asset, error);
  if (uuid.isEmpty())
    QFile::remove(target);
  return uuid;
}

} // namespace velmora::photolibrary
