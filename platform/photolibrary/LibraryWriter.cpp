#include "platform/photolibrary/LibraryWriter.h"

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/core/RLStringUtils.h"
#include "platform/photolibrary/ImportIntents.h"
#include "platform/photolibrary/LibraryModel.h"
#include "platform/photolibrary/MediaMetadata.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::photolibrary {

namespace {

const QString kAuthor = QStringLiteral("VelmoraPhotoLibrary");
const QString kBundleIdentifier = QStringLiteral("com.brindlecote.Velmora");
// How the writer names itself where a row records who imported or made it.
const QString kDisplayName = QStringLiteral("Velmora");
const QString kContextName = QStringLiteral("LibraryWriter");
constexpr qint64 kMaximumKey = std::numeric_limits<qint64>::max();
// Ordered members and children sit this far apart, as the photo application spaces them.
constexpr qint64 kPositionStep = 1024;

// Facts of the photo application's new rows that its model does not state, by the model version (PLModelVersion) of
// the fixture libraries that show them (docs/library-format.md, "Rows the writer makes").
struct ModelVersionFact
{
  const char *what;
  qint64 fromModel; // first model version the fact holds for
  qint64 toModel;   // first model version it no longer holds for
};
const ModelVersionFact kAnalysisRowsAtImport{"computed, media-analysis and photo-analysis rows made with every asset",
                                             16000, kMaximumKey};
const ModelVersionFact kEveryCollectionStateColumn{
    "every collection row fills the state columns of all collection entities (0)", 0, 18000};
const ModelVersionFact kEmptyTitleStored{"a photo without a title stores an empty title", 0, 16000};

// The newest model version a fixture library shows. The facts above are known up to it; beyond it a fact that
// makes rows holds only where the library's own rows show it too.
constexpr qint64 kNewestKnownModel = 18508;

bool holds(const ModelVersionFact &fact, const PhotoLibrary &library)
{
  const qint64 model = library.format().modelVersion.value_or(0);
  return model >= fact.fromModel && model < fact.toModel;
}

bool newerThanKnown(const PhotoLibrary &library)
{
  return library.format().modelVersion.value_or(0) > kNewestKnownModel;
}

// Whether `path` (which need not exist) is reached through a link that leaves the bundle whose canonical path is
// `root`, or that leads nowhere (a write would create its target, wherever that is).
bool leadsOutOfBundle(const QString &root, const QString &path)
{
  struct stat st = {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
    return false;
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() || !canonical.startsWith(root + QLatin1Char('/'));
}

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

// "GMT+0200", the form the photo application stores for an offset a file states.
QString offsetName(qint64 offset)
{
  const QString sign = offset < 0 ? QStringLiteral("-") : QStringLiteral("+");
  return QStringLiteral("GMT%1%2%3")
      .arg(sign)
      .arg(qAbs(offset) / 3600, 2, 10, QLatin1Char('0'))
      .arg((qAbs(offset) % 3600) / 60, 2, 10, QLatin1Char('0'));
}

// The folder "originals/<letter>" of the bundle, made when missing and opened; refused when it or "originals" is a
// link that leaves the bundle (the reader does not follow such links either, so nothing written there could be
// read back).
RLResult<RLFileDescriptor> openOriginalsFolder(const QString &libraryPath, const QString &letter)
{
  const QString root = QFileInfo(libraryPath).canonicalFilePath();
  if (root.isEmpty())
    return RLFailure(RLPOSIXErrorWithPath(ENOENT, libraryPath));
  for (const QString &folder :
       {libraryPath + QStringLiteral("/originals"), libraryPath + QStringLiteral("/originals/") + letter}) {
    const QByteArray name = QFile::encodeName(folder);
    struct stat st = {};
    if (::lstat(name.constData(), &st) != 0) {
      if (errno != ENOENT)
        return RLFailure(RLPOSIXErrorWithPath(errno, folder));
      if (::mkdir(name.constData(), 0755) != 0 && errno != EEXIST)
        return RLFailure(RLPOSIXErrorWithPath(errno, folder));
      continue;
    }
    if (leadsOutOfBundle(root, folder))
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorInvalidName,
          QStringLiteral("%1 is a link that leaves the library; no original is written through it").arg(folder),
          folder));
  }
  const QString letterFolder = libraryPath + QStringLiteral("/originals/") + letter;
  RLFileDescriptor fd(::open(QFile::encodeName(letterFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd)
    return RLFailure(RLPOSIXErrorWithPath(errno, letterFolder));
  // What was opened is what was checked: the descriptor's own path lies inside the bundle.
  const QString opened = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd.get())).canonicalFilePath();
  if (!opened.startsWith(root + QLatin1Char('/')))
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorInvalidName,
        QStringLiteral("%1 leads out of the library; no original is written through it").arg(letterFolder),
        letterFolder));
  return fd;
}

// Copies `source` into `fd` and answers the content's SHA-1 digest.
RLResult<QByteArray> copyInto(const QString &source, int fd)
{
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly))
    return RLFailure(
        makePhotoLibraryError(PhotoLibraryErrorFile, QStringLiteral("Could not read %1").arg(source), source));
  QCryptographicHash digest(QCryptographicHash::Sha1);
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (;;) {
    const qint64 n = in.read(buffer.data(), buffer.size());
    if (n < 0)
      return RLFailure(
          makePhotoLibraryError(PhotoLibraryErrorFile, QStringLiteral("Could not read %1").arg(source), source));
    if (n == 0)
      break;
    digest.addData(QByteArrayView(buffer.constData(), n));
    for (qint64 done = 0; done < n;) {
      const ssize_t written = ::write(fd, buffer.constData() + done, size_t(n - done));
      if (written < 0 && errno == EINTR)
        continue;
      if (written <= 0)
        return RLFailure(RLPOSIXErrorWithPath(errno ? errno : EIO, source));
      done += written;
    }
  }
  if (::fsync(fd) != 0)
    return RLFailure(RLPOSIXErrorWithPath(errno, source));
  return digest.result();
}

} // namespace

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

LibraryWriter::~LibraryWriter()
{
  if (m_depth > 0)
    rollback();
}

RLResult<> LibraryWriter::begin()
{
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
  auto begun = m_db.execute(QStringLiteral("BEGIN IMMEDIATE"));
  if (!begun)
    return begun;
  m_depth = 1;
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
  if (!reloaded) {
    rollback();
    return reloaded;
  }
  return {};
}

RLResult<> LibraryWriter::commit()
{
  auto written = writeHistory();
  if (!written) {
    rollback();
    return written;
  }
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
  m_depth = 0;
  for (const QString &record : std::as_const(m_pendingImports))
    removeImportIntent(m_library.path(), record);
  m_pendingImports.clear();
  (void)m_library.reloadSchema();
  return {};
}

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
// Bookkeeping

RLResult<qint64> LibraryWriter::nextPk(int entity)
{
  const LibrarySchema &schema = m_library.schema();
  const int root = schema.rootEntity(entity);
  if (root == 0)
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorSchema,
        QStringLiteral("The library database has no %1").arg(QStringLiteral("entity %1").arg(entity))));
  if (!m_maxPk.contains(root)) {
    qint64 max = schema.entities().value(root).maxPk;
    // A counter behind the table's rows would hand out a key that is taken.
    const QString table = QLatin1Char('Z') + schema.entityName(root).toUpper();
    const QString historyTable = QLatin1Char('A') + schema.entityName(root).toUpper();
    for (const QString &t : {table, historyTable}) {
      if (!isIdentifier(t) || !m_db.tableExists(t))
        continue;
      auto st = m_db.prepare(QStringLiteral("SELECT max(Z_PK) FROM %1").arg(t));
      if (!st)
        return RLFailure(st.error());
      auto read = (*st)->forEachRow([&] { max = std::max(max, (*st)->int64(0)); });
      if (!read)
        return RLFailure(read.error());
    }
    m_maxPk.insert(root, max);
  }
  const qint64 current = m_maxPk.value(root);
  if (current < 0 || current >= kMaximumKey)
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorLimit, QStringLiteral("The key counter of %1 is at its largest value; no row can be added")
                                    .arg(schema.entityName(root))));
  m_maxPk.insert(root, current + 1);
  m_changedCounters.insert(root);
  return current + 1;
}

RLResult<qint64> LibraryWriter::nextPosition(qint64 highest) const
{
  if (highest > kMaximumKey - kPositionStep)
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorLimit,
                                           QStringLiteral("The order keys of this list are at their largest value")));
  return std::max<qint64>(highest, 0) + kPositionStep;
}

void LibraryWriter::recordChange(ChangeType type, int entity, qint64 pk, const QString &uuid,
                                 const QSet<QString> &slotNames, const QVariantList &tombstone)
{
  const auto key = qMakePair(entity, pk);
  const auto it = m_changeIndex.constFind(key);
  if (it != m_changeIndex.constEnd()) {
    // One change per object and transaction: an update after an insert stays an insert, a delete wins.
    PendingChange &existing = m_changes[it.value()];
    if (type == ChangeType::Delete) {
      existing.type = ChangeType::Delete;
      existing.uuid = uuid.isEmpty() ? existing.uuid : uuid;
      existing.tombstone = tombstone;
    } else if (existing.type == ChangeType::Update) {
      existing.slotNames.unite(slotNames);
    }
    return;
  }
  m_changeIndex.insert(key, m_changes.size());
  m_changes.append({type, entity, pk, uuid, slotNames, tombstone});
}

RLResult<qint64> LibraryWriter::insertRow(const TableInfo &table, int entity, const QVariantMap &values, qint64 pk)
{
  if (!table.exists() || !isIdentifier(table.name))
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorSchema,
        QStringLiteral("The library database has no %1").arg(QStringLiteral("table for entity %1").arg(entity))));
  if (pk == 0) {
    auto next = nextPk(entity);
    if (!next)
      return next;
    pk = *next;
  }
  // A new object starts with its model's starting values, as the photo application's store gives them; the
  // writer's own values come on top. Columns this layout lacks are left out.
  QVariantMap row;
  if (m_model)
    if (const ModelEntity *e = m_model->entity(m_library.schema().entityName(entity)))
      for (const ModelProperty &p : e->properties)
        if (p.kind == ModelProperty::Kind::Attribute && !p.transient && p.defaultValue.isValid())
          row.insert(p.column(), p.defaultValue);
  for (auto it = values.begin(); it != values.end(); ++it)
    row.insert(it.key(), it.value());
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
  for (auto it = row.begin(); it != row.end(); ++it) {
    if (table.has(it.key()) && isIdentifier(it.key()) && it.key() != QLatin1String("Z_PK") &&
        it.key() != QLatin1String("Z_ENT") && it.key() != QLatin1String("Z_OPT")) {
      names.append(it.key());
      bound.append(it.value());
    }
  }
  QStringList marks;
  for (int i = 1; i <= names.size(); ++i)
    marks.append(QStringLiteral("?%1").arg(i));
  auto st = m_db.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                             .arg(table.name, names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
  if (!st)
    return RLFailure(st.error());
  for (int i = 0; i < bound.size(); ++i)
    (*st)->bindVariant(i + 1, bound[i]);
  auto ran = (*st)->exec();
  if (!ran)
    return RLFailure(ran.error());
  recordChange(ChangeType::Insert, entity, pk, values.value(QStringLiteral("ZUUID")).toString(), {});
  m_versionRaised.insert(qMakePair(table.name, pk)); // saved once, as new, at version 1
  return pk;
}

RLResult<QString> LibraryWriter::slotOfColumn(const QString &entityName, const QString &column) const
{
  if (const ModelProperty *p = m_model->propertyForColumn(entityName, column))
    return p->name;
  // The order key of an ordered relationship's member, and the entity of a to-one's destination, are extra slots
  // of the to-one they belong to.
  static const QRegularExpression order(QStringLiteral("^Z_FOK_(.+)$"));
  static const QRegularExpression entityColumn(QStringLiteral("^Z\\d+_(.+)$"));
  if (const auto m = order.match(column); m.hasMatch())
    if (const ModelProperty *p = m_model->propertyForColumn(entityName, QLatin1Char('Z') + m.captured(1)))
      return p->name + QStringLiteral("#order");
  if (const auto m = entityColumn.match(column); m.hasMatch())
    if (const ModelProperty *p = m_model->propertyForColumn(entityName, QLatin1Char('Z') + m.captured(1)))
      return p->name + QStringLiteral("#entity");
  return RLFailure(makePhotoLibraryError(
      PhotoLibraryErrorSchema,
      QStringLiteral("The library's model has no property of %1 in column %2").arg(entityName, column)));
}

RLResult<> LibraryWriter::updateRow(const TableInfo &table, int entity, qint64 pk, const QVariantMap &values,
                                    const QStringList &relationships)
{
  if (!table.exists() || !isIdentifier(table.name))
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorSchema,
        QStringLiteral("The library database has no %1").arg(QStringLiteral("table for entity %1").arg(entity))));
  const QString entityName = m_library.schema().entityName(entity);
  QStringList sets;
  QVariantList bound;
  QSet<QString> changed(relationships.begin(), relationships.end());
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (!table.has(it.key()) || !isIdentifier(it.key()))
      continue;
    bound.append(it.value());
    sets.append(QStringLiteral("%1 = ?%2").arg(it.key()).arg(bound.size()));
    auto slot = slotOfColumn(entityName, it.key());
    if (!slot)
      return RLFailure(slot.error());
    changed.insert(*slot);
  }
  // A row's version rises once per saved change, however many of its values one write touches; a row made in the
  // same write is saved once, as new, at version 1.
  const auto row = qMakePair(table.name, pk);
  const bool raiseVersion = table.has(QStringLiteral("Z_OPT")) && !m_versionRaised.contains(row);
  if (raiseVersion)
    sets.append(QStringLiteral("Z_OPT = coalesce(Z_OPT, 0) + 1"));
  QString condition = QStringLiteral("Z_PK = ?%1").arg(bound.size() + 1);
  if (raiseVersion)
    condition += QStringLiteral(" AND coalesce(Z_OPT, 0) < 9223372036854775807");
  if (!sets.isEmpty()) {
    bound.append(pk);
    auto st = m_db.prepare(
        QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(table.name, sets.join(QStringLiteral(", ")), condition));
    if (!st)
      return RLFailure(st.error());
    for (int i = 0; i < bound.size(); ++i)
      (*st)->bindVariant(i + 1, bound[i]);
    auto ran = (*st)->exec();
    if (!ran)
      return ran;
    if (m_db.changes() != 1) {
      // No row: a dangling key. A row whose version cannot rise any further: refused rather than wrapped.
      auto exists = m_db.prepare(QStringLiteral("SELECT 1 FROM %1 WHERE Z_PK = ?1").arg(table.name));
      if (!exists)
        return RLFailure(exists.error());
      (*exists)->bind(1, pk);
      auto found = (*exists)->step();
      (*exists)->reset();
      if (!found)
        return RLFailure(found.error());
      if (*found)
        return RLFailure(makePhotoLibraryError(
            PhotoLibraryErrorLimit,
            QStringLiteral("The version of row %1 of %2 is at its largest value; it is not changed")
                .arg(pk)
                .arg(table.name)));
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorNotFound,
          QStringLiteral("The library names row %1 of %2, which does not exist; nothing was changed")
              .arg(pk)
              .arg(table.name)));
    }
  }
  if (raiseVersion)
    m_versionRaised.insert(row);
  recordChange(ChangeType::Update, entity, pk, QString(), changed);
  return {};
}

RLResult<> LibraryWriter::runStatement(const QString &sql, std::initializer_list<qint64> values)
{
  auto st = m_db.prepare(sql);
  if (!st)
    return RLFailure(st.error());
  int index = 1;
  for (qint64 value : values)
    (*st)->bind(index++, value);
  return (*st)->exec();
}

RLResult<> LibraryWriter::deleteRow(const TableInfo &table, int entity, qint64 pk, const QString &uuid)
{
  if (!table.exists() || !isIdentifier(table.name))
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorSchema,
        QStringLiteral("The library database has no %1").arg(QStringLiteral("table for entity %1").arg(entity))));
  // The deletion keeps the values the model marks as preserved, in the tombstone columns.
  QVariantList tombstone;
  const QStringList preserved = m_model->tombstoneAttributes(m_library.schema().entityName(entity));
  if (!preserved.isEmpty()) {
    QStringList columns;
    for (const QString &name : preserved) {
      const QString column = QLatin1Char('Z') + name.toUpper();
      columns.append(table.has(column) && isIdentifier(column) ? column : QStringLiteral("NULL"));
    }
    auto st = m_db.prepare(
        QStringLiteral("SELECT %1 FROM %2 WHERE Z_PK = ?1").arg(columns.join(QStringLiteral(", ")), table.name));
    if (!st)
      return RLFailure(st.error());
    (*st)->bind(1, pk);
    const ModelEntity *model = m_model->entity(m_library.schema().entityName(entity));
    auto read = (*st)->forEachRow([&] {
      for (int i = 0; i < columns.size(); ++i) {
        // An empty value of an attribute with a starting value reads as that value, as the model gives it.
        const ModelProperty *p = model ? model->property(preserved.at(i)) : nullptr;
        const QVariant value = (*st)->value(i);
        tombstone.append(value.isValid() || !p ? value : p->defaultValue);
      }
    });
    if (!read)
      return read;
  }
  auto deleted = runStatement(QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?1").arg(table.name), {pk});
  if (!deleted)
    return deleted;
  if (m_db.changes() != 1)
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorNotFound,
        QStringLiteral("Row %1 of %2 does not exist; nothing was deleted").arg(pk).arg(table.name)));
  recordChange(ChangeType::Delete, entity, pk, uuid, {}, tombstone);
  return {};
}

RLResult<qint64> LibraryWriter::stringId(const QString &name)
{
  const LibrarySchema &schema = m_library.schema();
  if (!schema.transactionString.has(QStringLiteral("ZNAME")))
    return 0;
  auto st = m_db.prepare(QStringLiteral("SELECT Z_PK FROM ATRANSACTIONSTRING WHERE ZNAME = ?1"));
  if (!st)
    return RLFailure(st.error());
  (*st)->bind(1, name);
  qint64 existing = 0;
  auto read = (*st)->forEachRow([&] { existing = (*st)->int64(0); });
  if (!read)
    return RLFailure(read.error());
  if (existing)
    return existing;
  auto pk = nextPk(schema.transactionStringEntity);
  if (!pk)
    return pk;
  auto insert = m_db.prepare(QStringLiteral("INSERT INTO ATRANSACTIONSTRING (Z_PK, Z_ENT, ZNAME) VALUES (?1, ?2, ?3)"));
  if (!insert)
    return RLFailure(insert.error());
  (*insert)->bind(1, *pk);
  (*insert)->bind(2, schema.transactionStringEntity);
  (*insert)->bind(3, name);
  auto ran = (*insert)->exec();
  if (!ran)
    return RLFailure(ran.error());
  return *pk;
}

RLResult<> LibraryWriter::writeHistory()
{
  const LibrarySchema &schema = m_library.schema();
  if (m_changes.isEmpty())
    return {};
  qint64 strings[4] = {};
  const QString names[4] = {kAuthor, kBundleIdentifier, kContextName, QString::number(::getpid())};
  for (int i = 0; i < 4; ++i) {
    auto id = stringId(names[i]);
    if (!id)
      return RLFailure(id.error());
    strings[i] = *id;
  }
  auto txPk = nextPk(schema.transactionEntity);
  if (!txPk)
    return RLFailure(txPk.error());
  QVariantMap tx{{QStringLiteral("ZTIMESTAMP"), nowSeconds()}};
  const char *stringColumns[4] = {"ZAUTHORTS", "ZBUNDLEIDTS", "ZCONTEXTNAMETS", "ZPROCESSIDTS"};
  for (int i = 0; i < 4; ++i)
    if (strings[i])
      tx.insert(QLatin1String(stringColumns[i]), strings[i]);
  // History rows are bookkeeping themselves: they record no change of their own.
  QStringList columns{QStringLiteral("Z_PK"), QStringLiteral("Z_ENT")};
  QVariantList bound{*txPk, schema.transactionEntity};
  for (auto it = tx.begin(); it != tx.end(); ++it)
    if (schema.transaction.has(it.key())) {
      columns.append(it.key());
      bound.append(it.value());
    }
  QStringList marks;
  for (int i = 1; i <= columns.size(); ++i)
    marks.append(QStringLiteral("?%1").arg(i));
  auto st = m_db.prepare(QStringLiteral("INSERT INTO ATRANSACTION (%1) VALUES (%2)")
                             .arg(columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
  if (!st)
    return RLFailure(st.error());
  for (int i = 0; i < bound.size(); ++i)
    (*st)->bindVariant(i + 1, bound[i]);
  auto ran = (*st)->exec();
  if (!ran)
    return ran;

  // The tombstone columns this database has, in order.
  QStringList tombstones;
  for (int i = 0; schema.change.has(QStringLiteral("ZTOMBSTONE%1").arg(i)); ++i)
    tombstones.append(QStringLiteral("ZTOMBSTONE%1").arg(i));
  QString changeSql = QStringLiteral("INSERT INTO ACHANGE (Z_PK, Z_ENT, ZCHANGETYPE, ZENTITY, ZENTITYPK, "
                                     "ZTRANSACTIONID, ZCOLUMNS");
  for (const QString &t : tombstones)
    changeSql += QStringLiteral(", ") + t;
  changeSql += QStringLiteral(") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7");
  for (int i = 0; i < tombstones.size(); ++i)
    changeSql += QStringLiteral(", ?%1").arg(8 + i);
  changeSql += QLatin1Char(')');
  auto cs = m_db.prepare(changeSql);
  if (!cs)
    return RLFailure(cs.error());
  for (const PendingChange &c : std::as_const(m_changes)) {
    auto pk = nextPk(schema.changeEntity);
    if (!pk)
      return RLFailure(pk.error());
    (*cs)->reset();
    (*cs)->bind(1, *pk);
    (*cs)->bind(2, schema.changeEntity);
    (*cs)->bind(3, int(c.type));
    (*cs)->bind(4, c.entity);
    (*cs)->bind(5, c.pk);
    (*cs)->bind(6, *txPk);
    if (c.type == ChangeType::Update) {
      // Every update names what it changed, one bit per property of the entity in the model's order.
      auto bits =
          m_model->changedColumns(schema.entityName(c.entity), QStringList(c.slotNames.begin(), c.slotNames.end()));
      if (!bits)
        return RLFailure(bits.error());
      (*cs)->bind(7, *bits);
    } else {
      (*cs)->bindNull(7);
    }
    for (int i = 0; i < tombstones.size(); ++i) {
      if (c.type == ChangeType::Delete && i < c.tombstone.size())
        (*cs)->bindVariant(8 + i, c.tombstone.at(i));
      else
        (*cs)->bindNull(8 + i);
    }
    auto inserted = (*cs)->exec();
    if (!inserted)
      return inserted;
  }
  return {};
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
  if (!t.exists() || !isIdentifier(t.name))
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorSchema, QStringLiteral("The library database has no %1").arg(QStringLiteral("asset table"))));
  auto st = m_db.prepare(QStringLiteral("SELECT Z_PK FROM %1 WHERE ZUUID = ?1").arg(t.name));
  if (!st)
    return RLFailure(st.error());
  (*st)->bind(1, uuid);
  std::optional<qint64> pk;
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
  if (s.asset.has(QStringLiteral("ZADDITIONALATTRIBUTES"))) {
    auto linked = updateRow(s.asset, s.assetEntity, asset, {{QStringLiteral("ZADDITIONALATTRIBUTES"), *pk}});
    if (!linked)
      return RLFailure(linked.error());
  }
  return pk;
}

RLResult<> LibraryWriter::touchAsset(qint64 pk)
{
  const LibrarySchema &s = m_library.schema();
  return updateRow(s.asset, s.assetEntity, pk, {{QStringLiteral("ZMODIFICATIONDATE"), nowSeconds()}});
}

RLResult<> LibraryWriter::refreshAlbumCounts(qint64 albumPk)
{
  const LibrarySchema &s = m_library.schema();
  const JoinTableInfo &j = s.albumAssets;
  if (!s.album.has(QStringLiteral("ZCACHEDCOUNT")))
    return {};
  auto st = m_db.prepare(
      QStringLiteral(
          "SELECT count(*), coalesce(sum(a.ZKIND = 0), 0), coalesce(sum(a.ZKIND = 1), 0) FROM %1 j JOIN %2 a "
          "ON a.Z_PK = j.%3 WHERE j.%4 = ?1 AND coalesce(a.ZTRASHEDSTATE, 0) = 0")
          .arg(j.name, s.asset.name, j.rightColumn, j.leftColumn));
  if (!st)
    return RLFailure(st.error());
  (*st)->bind(1, albumPk);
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
  auto current = m_db.prepare(QStringLiteral("SELECT %1, %2, %3 FROM %4 WHERE Z_PK = ?1")
                                  .arg(s.album.has(columns[0]) ? columns[0] : QStringLiteral("NULL"),
                                       s.album.has(columns[1]) ? columns[1] : QStringLiteral("NULL"),
                                       s.album.has(columns[2]) ? columns[2] : QStringLiteral("NULL"), s.album.name));
  if (!current)
    return RLFailure(current.error());
  (*current)->bind(1, albumPk);
  auto compared = (*current)->forEachRow([&] {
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
    auto span = m_db.prepare(
        QStringLiteral("SELECT min(a.ZDATECREATED), max(a.ZDATECREATED), al.ZSTARTDATE, al.ZENDDATE FROM %1 al "
                       "LEFT JOIN %2 j ON j.%4 = al.Z_PK LEFT JOIN %3 a ON a.Z_PK = j.%5 AND "
                       "coalesce(a.ZTRASHEDSTATE, 0) = 0 WHERE al.Z_PK = ?1")
            .arg(s.album.name, j.name, s.asset.name, j.leftColumn, j.rightColumn));
    if (!span)
      return RLFailure(span.error());
    (*span)->bind(1, albumPk);
    auto spanned = (*span)->forEachRow([&] {
      if ((*span)->isNull(0))
        return;
      const QString columns[2] = {QStringLiteral("ZSTARTDATE"), QStringLiteral("ZENDDATE")};
      for (int i = 0; i < 2; ++i)
        if ((*span)->value(i) != (*span)->value(i + 2))
          changed.insert(columns[i], (*span)->value(i));
    });
    if (!spanned)
      return spanned;
  }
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
  if (!found.isFolder)
    return RLFailure(
        makePhotoLibraryError(PhotoLibraryErrorInvalidArgument, QStringLiteral("%1 is not a folder").arg(found.uuid)));
  return found;
}

} // namespace

RLResult<QString> LibraryWriter::createCollection(int entity, int kind, const QString &title, const QString &parentUuid,
                                                  const QString &givenUuid)
{
  QString uuid;
  const LibrarySchema &s = m_library.schema();
  auto done = perform([&]() -> RLResult<> {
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
    auto position = nextPosition(*highest);
    if (!position)
      return RLFailure(position.error());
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
    QVariantMap row = values;
    row.insert(QStringLiteral("ZIMPORTEDBYBUNDLEIDENTIFIER"), kBundleIdentifier);
    row.insert(QStringLiteral("ZIMPORTEDBYDISPLAYNAME"), kDisplayName);
    // A collection's dates span its members' (see refreshAlbumCounts); where every collection of this kind the
    // library holds has them, even an empty one, a new one starts with its creation date.
    if (s.album.has(QStringLiteral("ZSTARTDATE")) && s.album.has(QStringLiteral("ZENDDATE"))) {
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
    if (holds(kEveryCollectionStateColumn, m_library))
      for (const char *column : {"ZSEARCHINDEXREBUILDSTATE", "ZSEARCHINDEXREBUILDSTATE1", "ZPROCESSINGVERSION"})
        row.insert(QLatin1String(column), 0);
    auto inserted = insertRow(s.album, entity, row);
    if (!inserted)
      return RLFailure(inserted.error());
    // The folder's ordered children changed as well.
    return updateRow(s.album, parent.entity, parent.pk, {}, {QStringLiteral("childCollections")});
  });
  if (!done)
    return RLFailure(done.error());
  return uuid;
}

RLResult<QString> LibraryWriter::createAlbum(const QString &title, const QString &parentFolderUuid, const QString &uuid)
{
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
    return updateRow(m_library.schema().album, c->entity, c->pk, {{QStringLiteral("ZTITLE"), title}});
  });
}

RLResult<> LibraryWriter::moveCollection(const QString &uuid, const QString &newParentFolderUuid)
{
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
    if (c->kind == AlbumKindRootFolder)
      return RLFailure(
          makePhotoLibraryError(PhotoLibraryErrorInvalidArgument, QStringLiteral("The top folder cannot move")));
    // Walking up from the new parent must not meet the moved collection: that would make a cycle.
    QHash<qint64, qint64> parents;
    for (const AlbumRecord &r : std::as_const(*all))
      parents.insert(r.pk, r.parentPk);
    QSet<qint64> seen;
    for (qint64 p = parent.pk; p != 0 && !seen.contains(p); p = parents.value(p)) {
      if (p == c->pk)
        return RLFailure(makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                               QStringLiteral("A folder cannot move into itself")));
      seen.insert(p);
    }
    qint64 highest = 0;
    for (const AlbumRecord &r : std::as_const(*all))
      if (r.parentPk == parent.pk && r.pk != c->pk)
        highest = std::max(highest, r.position);
    auto position = wantedPosition ? RLResult<qint64>(*wantedPosition) : nextPosition(highest);
    if (!position)
      return RLFailure(position.error());
    const TableInfo &t = m_library.schema().album;
    auto moved =
        updateRow(t, c->entity, c->pk,
                  {{QStringLiteral("ZPARENTFOLDER"), parent.pk}, {QStringLiteral("Z_FOK_PARENTFOLDER"), *position}});
    if (!moved)
      return moved;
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
    return updateRow(m_library.schema().album, c->entity, c->pk,
                     {{QStringLiteral("ZTRASHEDSTATE"), trashed ? 1 : 0},
                      {QStringLiteral("ZTRASHEDDATE"), trashed ? QVariant(nowSeconds()) : QVariant()}});
  });
}

RLResult<> LibraryWriter::deleteRecursively(const AlbumRecord &top, const QList<AlbumRecord> &all)
{
  // Everything below the collection, children before their folder. A damaged tree may hold a cycle of folders:
  // each collection is visited once.
  QMultiHash<qint64, const AlbumRecord *> childrenOf;
  for (const AlbumRecord &r : all)
    if (r.pk != r.parentPk)
      childrenOf.insert(r.parentPk, &r);
  QList<const AlbumRecord *> order;
  QSet<qint64> visited{top.pk};
  QList<const AlbumRecord *> pending{&top};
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
  for (auto it = order.crbegin(); it != order.crend(); ++it) {
    const AlbumRecord &c = **it;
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
    QSet<QString> present(members->begin(), members->end());
    qint64 position = 0;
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
    const QString sql =
        j.orderingColumn.isEmpty()
            ? QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?1, ?2)").arg(j.name, j.leftColumn, j.rightColumn)
            : QStringLiteral("INSERT INTO %1 (%2, %3, %4) VALUES (?1, ?2, ?3)")
                  .arg(j.name, j.leftColumn, j.rightColumn, j.orderingColumn);
    bool added = false;
    for (const QString &uuid : assetUuids) {
      if (present.contains(uuid))
        continue;
      const auto pk = assetPk(uuid);
      if (!pk)
        return RLFailure(pk.error());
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
    for (const QString &uuid : assetUuids) {
      const auto pk = assetPk(uuid);
      if (!pk)
        return RLFailure(pk.error());
      auto ran = runStatement(
          QStringLiteral("DELETE FROM %1 WHERE %2 = ?1 AND %3 = ?2").arg(j.name, j.leftColumn, j.rightColumn),
          {album->pk, *pk});
      if (!ran)
        return ran;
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
    QStringList current = *members;
    QStringList wanted = assetUuids;
    current.sort();
    wanted.sort();
    if (current != wanted)
      return RLFailure(makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                             QStringLiteral("The new order must list exactly the album's members")));
    if (j.orderingColumn.isEmpty())
      return {};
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
    return updateRow(m_library.schema().album, album->entity, album->pk, {}, {QStringLiteral("assets")});
  });
}

// ---------------------------------------------------------------------------------------------------------------
// Asset metadata

RLResult<> LibraryWriter::setTitle(const QString &assetUuid, const QString &title)
{
  return perform([&]() -> RLResult<> {
    const auto pk = assetPk(assetUuid);
    if (!pk)
      return RLFailure(pk.error());
    const auto attributes = attributesPk(*pk);
    if (!attributes)
      return RLFailure(attributes.error());
    const LibrarySchema &s = m_library.schema();
    auto updated = updateRow(s.additionalAttributes, s.additionalAttributesEntity, *attributes,
                             {{QStringLiteral("ZTITLE"), title.isEmpty() ? QVariant() : QVariant(title)}});
    if (!updated)
      return updated;
    return touchAsset(*pk);
  });
}

RLResult<> LibraryWriter::setCaption(const QString &assetUuid, const QString &caption)
{
  return perform([&]() -> RLResult<> {
    const LibrarySchema &s = m_library.schema();
    if (!s.assetDescription.has(QStringLiteral("ZLONGDESCRIPTION")) ||
        !s.additionalAttributes.has(QStringLiteral("ZASSETDESCRIPTION")))
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorSchema,
          QStringLiteral("The library database has no %1").arg(QStringLiteral("asset description table"))));
    const auto pk = assetPk(assetUuid);
    if (!pk)
      return RLFailure(pk.error());
    const auto attributes = attributesPk(*pk);
    if (!attributes)
      return RLFailure(attributes.error());
    auto st = m_db.prepare(
        QStringLiteral("SELECT ZASSETDESCRIPTION FROM %1 WHERE Z_PK = ?1").arg(s.additionalAttributes.name));
    if (!st)
      return RLFailure(st.error());
    (*st)->bind(1, *attributes);
    std::optional<qint64> description;
    bool rowFound = false;
    auto read = (*st)->forEachRow([&] {
      rowFound = true;
      if (!(*st)->isNull(0))
        description = (*st)->int64(0);
    });
    if (!read)
      return read;
    if (!rowFound)
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorNotFound,
          QStringLiteral("The asset %1 names attributes (row %2) that do not exist; nothing was changed")
              .arg(assetUuid)
              .arg(*attributes)));
    const QVariant value = caption.isEmpty() ? QVariant() : QVariant(caption);
    if (description) {
      auto updated = updateRow(s.assetDescription, s.assetDescriptionEntity, *description,
                               {{QStringLiteral("ZLONGDESCRIPTION"), value}});
      if (!updated)
        return updated;
    } else {
      auto created =
          insertRow(s.assetDescription, s.assetDescriptionEntity,
                    {{QStringLiteral("ZASSETATTRIBUTES"), *attributes}, {QStringLiteral("ZLONGDESCRIPTION"), value}});
      if (!created)
        return RLFailure(created.error());
      auto linked = updateRow(s.additionalAttributes, s.additionalAttributesEntity, *attributes,
                              {{QStringLiteral("ZASSETDESCRIPTION"), *created}});
      if (!linked)
        return linked;
    }
    return touchAsset(*pk);
  });
}

RLResult<> LibraryWriter::setAssetTrashed(const QString &assetUuid, bool trashed)
{
  return perform([&]() -> RLResult<> {
    const auto pk = assetPk(assetUuid);
    if (!pk)
      return RLFailure(pk.error());
    const LibrarySchema &s = m_library.schema();
    const double now = nowSeconds();
    return updateRow(s.asset, s.assetEntity, *pk,
                     {{QStringLiteral("ZTRASHEDSTATE"), trashed ? 1 : 0},
                      {QStringLiteral("ZTRASHEDDATE"), trashed ? QVariant(now) : QVariant()},
                      {QStringLiteral("ZMODIFICATIONDATE"), now}});
  });
}

RLResult<> LibraryWriter::setFavorite(const QString &assetUuid, bool favorite)
{
  return perform([&]() -> RLResult<> {
    const auto pk = assetPk(assetUuid);
    if (!pk)
      return RLFailure(pk.error());
    const LibrarySchema &s = m_library.schema();
    return updateRow(
        s.asset, s.assetEntity, *pk,
        {{QStringLiteral("ZFAVORITE"), favorite ? 1 : 0}, {QStringLiteral("ZMODIFICATIONDATE"), nowSeconds()}});
  });
}

RLResult<qint64> LibraryWriter::keywordPk(const QString &title)
{
  // Titles match in composed form: the photo application may have stored the same word decomposed.
  const LibrarySchema &s = m_library.schema();
  if (!m_keywordsByTitle) {
    QHash<QString, qint64> byTitle;
    auto st = m_db.prepare(QStringLiteral("SELECT Z_PK, ZTITLE FROM %1 ORDER BY Z_PK").arg(s.keyword.name));
    if (!st)
      return RLFailure(st.error());
    auto read = (*st)->forEachRow([&] {
      const QString key = (*st)->text(1).normalized(QString::NormalizationForm_C);
      if (!byTitle.contains(key))
        byTitle.insert(key, (*st)->int64(0));
    });
    if (!read)
      return RLFailure(read.error());
    m_keywordsByTitle = byTitle;
  }
  const QString key = title.normalized(QString::NormalizationForm_C);
  if (const auto it = m_keywordsByTitle->constFind(key); it != m_keywordsByTitle->constEnd())
    return it.value();
  auto pk =
      insertRow(s.keyword, s.keywordEntity, {{QStringLiteral("ZUUID"), newUuid()}, {QStringLiteral("ZTITLE"), title}});
  if (pk)
    m_keywordsByTitle->insert(key, *pk);
  return pk;
}

RLResult<> LibraryWriter::setKeywords(const QString &assetUuid, const QStringList &keywords)
{
  return perform([&]() -> RLResult<> {
    const LibrarySchema &s = m_library.schema();
    const JoinTableInfo &j = s.assetKeywords;
    if (!j.exists() || !s.keyword.has(QStringLiteral("ZTITLE")))
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorSchema,
          QStringLiteral("The library database has no %1").arg(QStringLiteral("keyword tables"))));
    const auto pk = assetPk(assetUuid);
    if (!pk)
      return RLFailure(pk.error());
    const auto attributes = attributesPk(*pk);
    if (!attributes)
      return RLFailure(attributes.error());
    // The keywords the asset carried before: those it loses or gains change too, as the application records.
    QSet<qint64> before;
    auto held =
        m_db.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?1").arg(j.rightColumn, j.name, j.leftColumn));
    if (!held)
      return RLFailure(held.error());
    (*held)->bind(1, *attributes);
    auto read = (*held)->forEachRow([&] { before.insert((*held)->int64(0)); });
    if (!read)
      return read;
    auto cleared =
        runStatement(QStringLiteral("DELETE FROM %1 WHERE %2 = ?1").arg(j.name, j.leftColumn), {*attributes});
    if (!cleared)
      return cleared;
    QSet<qint64> added;
    for (const QString &title : keywords) {
      if (title.trimmed().isEmpty())
        continue;
      const auto keyword = keywordPk(title);
      if (!keyword)
        return RLFailure(keyword.error());
      if (added.contains(*keyword))
        continue;
      added.insert(*keyword);
      auto inserted = runStatement(
          QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?1, ?2)").arg(j.name, j.leftColumn, j.rightColumn),
          {*attributes, *keyword});
      if (!inserted)
        return inserted;
    }
    QSet<qint64> changed = before;
    changed.unite(added);
    changed.subtract(QSet<qint64>(before).intersect(added));
    for (qint64 keyword : std::as_const(changed)) {
      auto updated = updateRow(s.keyword, s.keywordEntity, keyword, {}, {QStringLiteral("assetAttributes")});
      if (!updated)
        return updated;
    }
    auto updated =
        updateRow(s.additionalAttributes, s.additionalAttributesEntity, *attributes, {}, {QStringLiteral("keywords")});
    if (!updated)
      return updated;
    return touchAsset(*pk);
  });
}

// ---------------------------------------------------------------------------------------------------------------
// New assets

RLResult<> LibraryWriter::insertAnalysisRows(qint64 assetPk, const QString &uuid, const QVariant &sortToken,
                                             const QVariant &created, QVariantMap &assetRow)
{
  // The rows the photo application makes with every asset for its later analysis, at the model's starting values
  // (the analysis itself fills them in later). The asset names those it owns one of.
  const LibrarySchema &s = m_library.schema();
  const QString assetEntityColumn = QStringLiteral("Z%1_ASSET").arg(s.assetRootEntity);
  const struct
  {
    const char *entity;
    const char *assetColumn; // the asset's key of the row, or null where the asset may own several
    QVariantMap values;
  } rows[] = {
      {"ComputedAssetAttributes", "ZCOMPUTEDATTRIBUTES", {}},
      {"MediaAnalysisAssetAttributes", "ZMEDIAANALYSISATTRIBUTES", {{QStringLiteral("ZASSETDATECREATED"), created}}},
      {"PhotoAnalysisAssetAttributes", "ZPHOTOANALYSISATTRIBUTES", {}},
      {"AssetAnalysisState",
       nullptr,
       {{QStringLiteral("ZASSETUUID"), uuid},
        {QStringLiteral("ZSORTTOKEN"), sortToken},
        {QStringLiteral("ZWORKERTYPE"), 4}}},
  };
  for (const auto &r : rows) {
    const int entity = s.entityNumber(QLatin1String(r.entity));
    if (!entity || (r.assetColumn && !holds(kAnalysisRowsAtImport, m_library)))
      continue;
    const QString table = QLatin1Char('Z') + s.entityName(s.rootEntity(entity)).toUpper();
    const QStringList columns = m_db.columns(table);
    if (columns.isEmpty() || !isIdentifier(table) || !columns.contains(QStringLiteral("ZASSET")))
      continue;
    TableInfo info{table, QSet<QString>(columns.begin(), columns.end())};
    // A version newer than the known ones gets the kinds of row its own assets have, and no others.
    if (newerThanKnown(m_library)) {
      auto shown = assetsHaveRows(info, entity);
      if (!shown)
        return RLFailure(shown.error());
      if (!*shown)
        continue;
    }
    QVariantMap values = r.values;
    values.insert(QStringLiteral("ZASSET"), assetPk);
    values.insert(assetEntityColumn, s.assetEntity);
    auto pk = insertRow(info, entity, values);
    if (!pk)
      return RLFailure(pk.error());
    if (r.assetColumn)
      assetRow.insert(QLatin1String(r.assetColumn), *pk);
  }
  return {};
}

RLResult<bool> LibraryWriter::assetsHaveRows(const TableInfo &table, int entity)
{
  const QString key = QStringLiteral("%1:%2").arg(table.name).arg(entity);
  if (const auto it = m_rowKindsShown.constFind(key); it != m_rowKindsShown.constEnd())
    return *it;
  auto st = m_db.prepare(
      QStringLiteral("SELECT 1 FROM %1 WHERE %2 ZASSET IS NOT NULL LIMIT 1")
          .arg(table.name, table.has(QStringLiteral("Z_ENT")) ? QStringLiteral("Z_ENT = ?1 AND") : QString()));
  if (!st)
    return RLFailure(st.error());
  if (table.has(QStringLiteral("Z_ENT")))
    (*st)->bind(1, entity);
  bool shown = false;
  auto read = (*st)->forEachRow([&] { shown = true; });
  if (!read)
    return RLFailure(read.error());
  m_rowKindsShown.insert(key, shown);
  return shown;
}

RLResult<LibraryWriter::LearntOriginal> LibraryWriter::learntOriginal(int kind, const QString &extension)
{
  // The resource's type column holds the application's short type code ("1" for a JPEG), whose meaning differs
  // between versions, with a conformance hint beside it; its data-store key encodes where and as what the file is
  // kept. Take all three from the library's own originals of this kind of file, the most common where they differ,
  // and leave them empty rather than put a full identifier where a code belongs.
  const LibrarySchema &s = m_library.schema();
  const QString cacheKey = QStringLiteral("%1:%2").arg(kind).arg(extension);
  if (const auto it = m_learntOriginals.constFind(cacheKey); it != m_learntOriginals.constEnd())
    return *it;
  LearntOriginal learnt;
  if (extension.isEmpty() || !s.asset.has(QStringLiteral("ZFILENAME")) ||
      !s.internalResource.has(QStringLiteral("ZASSET"))) {
    m_learntOriginals.insert(cacheKey, learnt);
    return learnt;
  }
  QString escaped = extension;
  escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
      .replace(QLatin1Char('%'), QStringLiteral("\\%"))
      .replace(QLatin1Char('_'), QStringLiteral("\\_"));
  const QString originals =
      QStringLiteral("FROM %1 r JOIN %2 a ON a.Z_PK = r.ZASSET WHERE r.ZVERSION = 0 AND r.ZDATASTORESUBTYPE = 1 AND "
                     "r.ZRESOURCETYPE = ?1 AND lower(a.ZFILENAME) LIKE ?2 ESCAPE '\\'")
          .arg(s.internalResource.name, s.asset.name);
  auto mostCommon = [&](const QString &select, const QString &condition,
                        const std::function<void(SqliteStatement &)> &take) -> RLResult<> {
    auto st = m_db.prepare(QStringLiteral("SELECT %1 %2 AND %3 GROUP BY 1 ORDER BY count(*) DESC, 1 LIMIT 1")
                               .arg(select, originals, condition));
    if (!st)
      return RLFailure(st.error());
    (*st)->bind(1, kind == 1 ? 1 : 0);
    (*st)->bind(2, QStringLiteral("%.") + escaped);
    return (*st)->forEachRow([&] { take(**st); });
  };
  learnt.codeColumn = s.internalResource.has(QStringLiteral("ZCOMPACTUTI")) ? QStringLiteral("ZCOMPACTUTI")
                                                                            : QStringLiteral("ZUNIFORMTYPEIDENTIFIER");
  const QString hintColumn = QStringLiteral("ZUTICONFORMANCEHINT");
  if (s.internalResource.has(learnt.codeColumn)) {
    auto read = mostCommon(
        QStringLiteral("r.%1, %2")
            .arg(learnt.codeColumn,
                 s.internalResource.has(hintColumn) ? QStringLiteral("r.") + hintColumn : QStringLiteral("NULL")),
        QStringLiteral("r.%1 IS NOT NULL AND r.%1 NOT LIKE '%.%'").arg(learnt.codeColumn), [&](SqliteStatement &st) {
          learnt.code = st.text(0);
          learnt.hint = st.value(1);
        });
    if (!read)
      return RLFailure(read.error());
  }
  if (s.internalResource.has(QStringLiteral("ZDATASTOREKEYDATA"))) {
    auto read = mostCommon(QStringLiteral("r.ZDATASTOREKEYDATA"),
                           QStringLiteral("typeof(r.ZDATASTOREKEYDATA) = 'blob' AND length(r.ZDATASTOREKEYDATA) <= 64"),
                           [&](SqliteStatement &st) { learnt.dataStoreKey = st.value(0); });
    if (!read)
      return RLFailure(read.error());
  }
  m_learntOriginals.insert(cacheKey, learnt);
  return learnt;
}

RLResult<QString> LibraryWriter::addAssetRecord(const NewAsset &asset)
{
  QString uuid = asset.uuid.isEmpty() ? newUuid() : asset.uuid;
  auto done = perform([&]() -> RLResult<> {
    const LibrarySchema &s = m_library.schema();
    if (!bundlepaths::isSafeComponent(uuid) || !bundlepaths::isSafeComponent(asset.filename) ||
        !bundlepaths::isSafeComponent(asset.directory))
      return RLFailure(makePhotoLibraryError(PhotoLibraryErrorInvalidName,
                                             QStringLiteral("The asset's name would leave the library")));
    auto assetPk = nextPk(s.assetEntity);
    if (!assetPk)
      return RLFailure(assetPk.error());
    qint64 attributesPk = 0;
    if (s.additionalAttributes.exists()) {
      auto next = nextPk(s.additionalAttributesEntity);
      if (!next)
        return RLFailure(next.error());
      attributesPk = *next;
    }
    const double now = nowSeconds();
    const QVariant created = asset.dateCreated ? QVariant(referenceSecondsFromDate(*asset.dateCreated)) : QVariant(now);
    const bool located = asset.latitude && asset.longitude;
    // The model gives every column its starting value (complete, orientation, scores, states and counters); these
    // are what the importer itself knows or decides.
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
                    {QStringLiteral("ZHASADJUSTMENTS"), 0},
                    // The capture date sorts the asset; a photo plays as a still (1), a video as a video (4).
                    {QStringLiteral("ZSORTTOKEN"), created},
                    {QStringLiteral("ZPLAYBACKSTYLE"), asset.kind == 1 ? 4 : 1},
                    {QStringLiteral("ZCOMPLETE"), 1},
                    {QStringLiteral("ZORIENTATION"), 1},
                    {QStringLiteral("ZDERIVEDCAMERACAPTUREDEVICE"), 0}};
    if (!asset.burstUuid.isEmpty())
      row.insert(QStringLiteral("ZAVALANCHEUUID"), asset.burstUuid);
    if (asset.burstPickType != 0)
      row.insert(QStringLiteral("ZAVALANCHEPICKTYPE"), asset.burstPickType);
    if (attributesPk)
      row.insert(QStringLiteral("ZADDITIONALATTRIBUTES"), attributesPk);
    auto analysis = insertAnalysisRows(*assetPk, uuid, created, created, row);
    if (!analysis)
      return analysis;
    // A link to an entity with sub-entities also records the target's entity ("Z34_ASSET" beside "ZASSET"
    // where photos live in GenericAsset).
    const QString assetEntityColumn = QStringLiteral("Z%1_ASSET").arg(s.assetRootEntity);
    auto inserted = insertRow(s.asset, s.assetEntity, row, *assetPk);
    if (!inserted)
      return RLFailure(inserted.error());
    if (!s.locationIndex.isEmpty() && isIdentifier(s.locationIndex)) {
      // The application looks places up through this index; every asset has a row, -180 without a place.
      auto st = m_db.prepare(QStringLiteral("INSERT OR REPLACE INTO %1 (Z_PK, ZLATITUDE_MIN, ZLATITUDE_MAX, "
                                            "ZLONGITUDE_MIN, ZLONGITUDE_MAX) VALUES (?1, ?2, ?2, ?3, ?3)")
                                 .arg(s.locationIndex));
      if (!st)
        return RLFailure(st.error());
      (*st)->bind(1, *assetPk);
      (*st)->bind(2, located ? *asset.latitude : -180.0);
      (*st)->bind(3, located ? *asset.longitude : -180.0);
      auto ran = (*st)->exec();
      if (!ran)
        return ran;
    }
    // The capture zone: the one the file states, else the system's at the capture date, as an importer on the
    // photo application's own system records it.
    qint64 offset = 0;
    QString zoneName;
    if (asset.timeZoneOffset) {
      offset = *asset.timeZoneOffset;
      zoneName = offsetName(offset);
    } else {
      const QTimeZone zone = QTimeZone::systemTimeZone();
      const QDateTime at = asset.dateCreated ? *asset.dateCreated : QDateTime::currentDateTimeUtc();
      offset = zone.offsetFromUtc(at);
      zoneName = QString::fromUtf8(zone.id());
      if (zoneName.isEmpty() || zoneName == QLatin1String("UTC"))
        zoneName = offsetName(offset);
    }
    if (attributesPk) {
      QVariantMap attributes{{QStringLiteral("ZASSET"), *assetPk},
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
                             {QStringLiteral("ZSHIFTEDLOCATIONISVALID"), 1},
                             {QStringLiteral("ZREVERSELOCATIONDATAISVALID"), 0},
                             {QStringLiteral("ZALLOWEDFORANALYSIS"), 1},
                             {QStringLiteral("ZIMPORTEDBY"), 5},
                             {QStringLiteral("ZIMPORTEDBYBUNDLEIDENTIFIER"), kBundleIdentifier},
                             {QStringLiteral("ZIMPORTEDBYDISPLAYNAME"), kDisplayName},
                             {QStringLiteral("ZDATECREATEDSOURCE"), asset.dateFromMetadata ? 1 : 0},
                             {QStringLiteral("ZALTERNATEIMPORTIMAGEDATE"), now},
                             {QStringLiteral("ZTIMEZONEOFFSET"), offset},
                             {QStringLiteral("ZINFERREDTIMEZONEOFFSET"), offset},
                             {QStringLiteral("ZTIMEZONENAME"), zoneName}};
      if (asset.stableHash.size() == 20)
        attributes.insert(QStringLiteral("ZORIGINALSTABLEHASH"),
                          QString::fromLatin1((QByteArray(1, '\x01') + asset.stableHash).toBase64()));
      if (!asset.title.isEmpty())
        attributes.insert(QStringLiteral("ZTITLE"), asset.title);
      else if (holds(kEmptyTitleStored, m_library))
        attributes.insert(QStringLiteral("ZTITLE"), QStringLiteral(""));
      if (!asset.exifTimestamp.isEmpty())
        attributes.insert(QStringLiteral("ZEXIFTIMESTAMPSTRING"), asset.exifTimestamp);
      auto made = insertRow(s.additionalAttributes, s.additionalAttributesEntity, attributes, attributesPk);
      if (!made)
        return RLFailure(made.error());
    }
    if (s.internalResource.has(QStringLiteral("ZASSET"))) {
      QVariantMap resource{{QStringLiteral("ZASSET"), *assetPk},
                           {assetEntityColumn, s.assetEntity},
                           {QStringLiteral("ZRESOURCETYPE"), asset.kind == 1 ? 1 : 0},
                           {QStringLiteral("ZVERSION"), 0},
                           {QStringLiteral("ZDATASTORESUBTYPE"), 1},
                           {QStringLiteral("ZDATALENGTH"), asset.fileSize},
                           {QStringLiteral("ZTRASHEDSTATE"), 0},
                           {QStringLiteral("ZLOCALAVAILABILITY"), 1},
                           {QStringLiteral("ZUNORIENTEDWIDTH"), asset.width},
                           {QStringLiteral("ZUNORIENTEDHEIGHT"), asset.height},
                           {QStringLiteral("ZORIENTATION"), 1}};
      auto learnt = learntOriginal(asset.kind, QFileInfo(asset.filename).suffix().toLower());
      if (!learnt)
        return RLFailure(learnt.error());
      if (!learnt->code.isEmpty())
        resource.insert(learnt->codeColumn, learnt->code);
      if (learnt->hint.isValid())
        resource.insert(QStringLiteral("ZUTICONFORMANCEHINT"), learnt->hint);
      if (learnt->dataStoreKey.isValid())
        resource.insert(QStringLiteral("ZDATASTOREKEYDATA"), learnt->dataStoreKey);
      auto made = insertRow(s.internalResource, s.internalResourceEntity, resource);
      if (!made)
        return RLFailure(made.error());
    }
    if (s.extendedAttributes.has(QStringLiteral("ZASSET"))) {
      QVariantMap extended{{QStringLiteral("ZASSET"), *assetPk},        {assetEntityColumn, s.assetEntity},
                           {QStringLiteral("ZDATECREATED"), created},   {QStringLiteral("ZORIENTATION"), 1},
                           {QStringLiteral("ZTIMEZONEOFFSET"), offset}, {QStringLiteral("ZTIMEZONENAME"), zoneName}};
      if (!asset.cameraMake.isEmpty())
        extended.insert(QStringLiteral("ZCAMERAMAKE"), asset.cameraMake);
      if (!asset.cameraModel.isEmpty())
        extended.insert(QStringLiteral("ZCAMERAMODEL"), asset.cameraModel);
      if (asset.flashFired)
        extended.insert(QStringLiteral("ZFLASHFIRED"), *asset.flashFired ? 1 : 0);
      if (located) {
        extended.insert(QStringLiteral("ZLATITUDE"), *asset.latitude);
        extended.insert(QStringLiteral("ZLONGITUDE"), *asset.longitude);
      }
      if (asset.duration > 0)
        extended.insert(QStringLiteral("ZDURATION"), asset.duration);
      auto extendedPk = insertRow(s.extendedAttributes, s.extendedAttributesEntity, extended);
      if (!extendedPk)
        return RLFailure(extendedPk.error());
      if (s.asset.has(QStringLiteral("ZEXTENDEDATTRIBUTES"))) {
        auto linked =
            runStatement(QStringLiteral("UPDATE %1 SET ZEXTENDEDATTRIBUTES = ?1 WHERE Z_PK = ?2").arg(s.asset.name),
                         {*extendedPk, *assetPk});
        if (!linked)
          return linked;
      }
    }
    if (!asset.caption.isEmpty()) {
      auto captioned = setCaption(uuid, asset.caption);
      if (!captioned)
        return captioned;
    }
    if (!asset.keywords.isEmpty()) {
      auto tagged = setKeywords(uuid, asset.keywords);
      if (!tagged)
        return tagged;
    }
    return {};
  });
  if (!done)
    return RLFailure(done.error());
  return uuid;
}

RLResult<QString> LibraryWriter::importFile(const QString &filePath)
{
  const QFileInfo source(filePath);
  if (!source.isFile())
    return RLFailure(
        makePhotoLibraryError(PhotoLibraryErrorFile, QStringLiteral("No file at %1").arg(filePath), filePath));
  auto meta = readMediaMetadata(filePath);
  if (!meta)
    return RLFailure(meta.error());
  NewAsset asset;
  asset.uuid = newUuid();
  applyMediaMetadata(*meta, asset);
  asset.directory = asset.uuid.left(1);
  asset.filename = asset.uuid + QLatin1Char('.') + meta->libraryExtension;
  asset.originalFilename = source.fileName();
  asset.fileSize = source.size();
  if (asset.dateCreated == std::nullopt)
    asset.dateCreated = source.lastModified().toUTC();

  auto step = [&](ImportStep s) {
    if (m_importTesting.onStep)
      m_importTesting.onStep(s);
  };
  auto folder = openOriginalsFolder(m_library.path(), asset.directory);
  if (!folder)
    return RLFailure(folder.error());
  const int dirfd = folder->get();
  const QString partialName = QLatin1Char('.') + asset.filename + QStringLiteral(".partial");
  ImportIntent intent{asset.uuid, QStringLiteral("originals/%1/%2").arg(asset.directory, asset.filename),
                      QStringLiteral("originals/%1/%2").arg(asset.directory, partialName)};
  auto intentPath = writeImportIntent(m_library.path(), intent);
  if (!intentPath)
    return RLFailure(intentPath.error());
  step(ImportStep::IntentWritten);
  const QByteArray name = QFile::encodeName(asset.filename);
  const QByteArray partial = QFile::encodeName(partialName);
  bool placed = false;
  bool namedPartial = false;
  auto undo = [&](const RLError &error) -> RLResult<QString> {
    if (placed)
      ::unlinkat(dirfd, name.constData(), 0);
    if (namedPartial)
      ::unlinkat(dirfd, partial.constData(), 0);
    removeImportIntent(m_library.path(), *intentPath);
    return RLFailure(
        makePhotoLibraryError(
            PhotoLibraryErrorFile,
            QStringLiteral("Could not add %1 to the library: %2").arg(filePath, error.localizedDescription()), filePath)
            .withUserInfoValue(NSUnderlyingErrorKey, QVariant::fromValue(error)));
  };
  // The copy is made as an anonymous file that only becomes visible, complete, under its final name; where the
  // file system offers none, under a hidden name the intent reserves.
  RLFileDescriptor file;
  if (!m_importTesting.withoutAnonymousFile)
    file.reset(::openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (!file) {
    file.reset(::openat(dirfd, partial.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644));
    if (!file)
      return undo(RLPOSIXErrorWithPath(errno, m_library.path() + QLatin1Char('/') + intent.partial));
    namedPartial = true;
  }
  struct stat st = {};
  if (::fstat(file.get(), &st) != 0)
    return undo(RLPOSIXErrorWithPath(errno, filePath));
  intent.device = qint64(st.st_dev);
  intent.inode = qint64(st.st_ino);
  if (auto rewritten = writeImportIntent(m_library.path(), intent); !rewritten)
    return undo(rewritten.error());
  step(ImportStep::FileCreated);
  auto digest = copyInto(filePath, file.get());
  if (!digest)
    return undo(digest.error());
  asset.stableHash = *digest;
  step(ImportStep::FileCopied);
  if (namedPartial) {
    if (::renameat2(dirfd, partial.constData(), dirfd, name.constData(), RENAME_NOREPLACE) != 0)
      return undo(RLPOSIXErrorWithPath(errno, m_library.path() + QLatin1Char('/') + intent.file));
    namedPartial = false;
  } else {
    const QByteArray self = QStringLiteral("/proc/self/fd/%1").arg(file.get()).toUtf8();
    if (::linkat(AT_FDCWD, self.constData(), dirfd, name.constData(), AT_SYMLINK_FOLLOW) != 0)
      return undo(RLPOSIXErrorWithPath(errno, m_library.path() + QLatin1Char('/') + intent.file));
  }
  placed = true;
  if (file.close() != 0 || ::fsync(dirfd) != 0)
    return undo(RLPOSIXErrorWithPath(errno, m_library.path() + QLatin1Char('/') + intent.file));
  step(ImportStep::FileInPlace);
  auto added = addAssetRecord(asset);
  if (!added)
    return undo(added.error());
  step(ImportStep::RowsCommitted);
  // Inside a larger write the rows are committed with it; until then the intent stays, and a write killed before
  // its commit is undone at the next opening like any other.
  if (m_depth == 0)
    removeImportIntent(m_library.path(), *intentPath);
  else
    m_pendingImports.append(*intentPath);
  return added;
}

} // namespace velmora::photolibrary
