#include "platform/photolibrary/PhotoLibrary.h"

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/core/RLReferenceDate.h"
#include "foundation/runtime/RLPropertyList.h"
#include "platform/photolibrary/ImportIntents.h"
#include "platform/photolibrary/LibraryModel.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/MediaMetadata.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <numeric>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace velmora::photolibrary {

namespace {

const QString kDatabaseFolder = QStringLiteral("database");
const QString kDatabaseName = QStringLiteral("Photos.sqlite");
const QString kCopyFolderPrefix = QStringLiteral("velmora-library-copy-");

// Table and column names reach SQL only after this check; they come from the database's own catalogue.
bool isSafeIdentifier(const QString &name)
{
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
  return pattern.match(name).hasMatch();
}

std::optional<double> optionalReal(const SqliteStatement &s, int column)
{
  const int type = s.columnType(column);
  if (type != 1 /* SQLITE_INTEGER */ && type != 2 /* SQLITE_FLOAT */)
    return std::nullopt;
  const double value = s.real(column);
  if (!std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<qint64> optionalInt(const SqliteStatement &s, int column)
{
  const int type = s.columnType(column);
  if (type != 1 && type != 2)
    return std::nullopt;
  return s.int64(column);
}

std::optional<QDateTime> optionalDate(const SqliteStatement &s, int column)
{
  const auto seconds = optionalReal(s, column);
  return seconds ? dateFromReferenceSeconds(*seconds) : std::nullopt;
}

struct FileStamp
{
  qint64 size = -1;
  qint64 mtimeNs = 0;
  bool operator==(const FileStamp &) const = default;
};

FileStamp stampOf(const QString &path)
{
  struct stat st = {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0)
    return {};
  return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// Opens for reading without moving the access time where the system allows it (O_NOATIME needs the file's owner).
RLFileDescriptor openQuietly(const QString &path, int extraFlags = 0)
{
  const QByteArray name = QFile::encodeName(path);
  int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOATIME | extraFlags);
  if (fd < 0 && errno == EPERM)
    fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | extraFlags);
  return RLFileDescriptor(fd);
}

// Reads exactly `length` bytes at `offset`; false at the end of the file or on an error.
bool readAt(int fd, char *buffer, qsizetype length, qint64 offset)
{
  while (length > 0) {
    const ssize_t n = ::pread(fd, buffer, size_t(length), off_t(offset));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    buffer += n;
    length -= n;
    offset += n;
  }
  return true;
}

// Values of a store-metadata or data-model plist.
struct PlistValues
{
  QHash<QString, qint64> integers;
  QHash<QString, QString> strings;
  QHash<QString, bool> booleans;
  bool readable = false;
};

PlistValues readPlistValues(const QByteArray &data)
{
  PlistValues values;
  const RLResult<QVariant> read = RLPropertyList::valueFromData(data);
  if (!read || read->typeId() != QMetaType::QVariantMap)
    return values;
  values.readable = true;
  const QVariantMap map = read->toMap();
  for (auto it = map.begin(); it != map.end(); ++it) {
    const QVariant &item = it.value();
    switch (item.typeId()) {
    case QMetaType::LongLong:
      values.integers.insert(it.key(), item.toLongLong());
      break;
    case QMetaType::Double:
      if (std::isfinite(item.toDouble()) && std::fabs(item.toDouble()) < 9e18)
        values.integers.insert(it.key(), qint64(item.toDouble()));
      break;
    case QMetaType::QString: {
      values.strings.insert(it.key(), item.toString());
      bool ok = false;
      const qint64 number = item.toString().toLongLong(&ok);
      if (ok)
        values.integers.insert(it.key(), number);
      break;
    }
    case QMetaType::Bool:
      values.booleans.insert(it.key(), item.toBool());
      break;
    default:
      break;
    }
  }
  return values;
}

// A file or folder inside `root` that must not escape it, also not through a symbolic link.
bool staysInside(const QString &root, const QString &path)
{
  const QFileInfo info(path);
  if (!info.exists())
    return true;
  const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
  const QString canonical = info.canonicalFilePath();
  return !canonicalRoot.isEmpty() && canonical.startsWith(canonicalRoot + QLatin1Char('/'));
}

} // namespace

RLResult<QByteArray> readFileQuietly(const QString &path, qint64 maximumBytes)
{
  RLFileDescriptor fd = openQuietly(path);
  if (!fd)
    return RLFailure(RLPOSIXErrorWithPath(errno, path));
  QByteArray data;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return RLFailure(RLPOSIXErrorWithPath(errno, path));
    if (n == 0)
      return data;
    if (data.size() + n > maximumBytes)
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorLimit, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maximumBytes), path));
    data.append(buffer, n);
  }
}

namespace bundlepaths {

bool isSafeComponent(const QString &name)
{
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && !name.contains(QLatin1Char('\\'));
}

QString originalPath(const QString &libraryPath, const QString &directory, const QString &filename)
{
  if (!isSafeComponent(directory) || !isSafeComponent(filename))
    return {};
  const QString originals = libraryPath + QStringLiteral("/originals");
  const QString path = originals + QLatin1Char('/') + directory + QLatin1Char('/') + filename;
  return staysInside(libraryPath, path) ? path : QString();
}

static QString letterPath(const QString &libraryPath, const QString &folder, const QString &uuid, const QString &suffix,
                          const QString &extension)
{
  const QString base = uuid.section(QLatin1Char('/'), 0, 0);
  if (!isSafeComponent(base) || !isSafeComponent(extension))
    return {};
  const QString letter = base.left(1);
  if (!isSafeComponent(letter))
    return {};
  const QString path = libraryPath + QLatin1Char('/') + folder + QLatin1Char('/') + letter + QLatin1Char('/') + base +
                       suffix + QLatin1Char('.') + extension;
  return staysInside(libraryPath, path) ? path : QString();
}

QString thumbnailPath(const QString &libraryPath, const QString &uuid)
{
  return letterPath(libraryPath, QStringLiteral("resources/derivatives/masters"), uuid, QStringLiteral("_4_5005_c"),
                    QStringLiteral("jpeg"));
}

QString renderPath(const QString &libraryPath, const QString &uuid, const QString &extension)
{
  return letterPath(libraryPath, QStringLiteral("resources/renders"), uuid, QStringLiteral("_1_201_a"),
                    extension.isEmpty() ? QStringLiteral("jpeg") : extension);
}

QString renderedVideoPath(const QString &libraryPath, const QString &uuid)
{
  return letterPath(libraryPath, QStringLiteral("resources/renders"), uuid, QStringLiteral("_2_0_a"),
                    QStringLiteral("mov"));
}

QString adjustmentDataPath(const QString &libraryPath, const QString &uuid)
{
  return letterPath(libraryPath, QStringLiteral("resources/renders"), uuid, QString(), QStringLiteral("plist"));
}

} // namespace bundlepaths

FormatInfo readFormatInfo(const QString &bundlePath, SqliteDatabase *db)
{
  FormatInfo info;
  // The recovery copy in resources/ stands in when the database folder's own file cannot be read.
  PlistValues values;
  for (const char *name : {"/database/DataModelVersion.plist", "/resources/recovery/Info.plist"}) {
    if (auto data = RLPropertyList::readFileData(bundlePath + QLatin1String(name), 1024 * 1024))
      values = readPlistValues(*data);
    if (values.readable)
      break;
  }
  info.plistReadable = values.readable;
  info.librarySchemaVersion = values.integers.value(QStringLiteral("LibrarySchemaVersion"), 0);
  info.metaSchemaVersion = values.integers.value(QStringLiteral("MetaSchemaVersion"), 2);
  info.databaseVersion = values.integers.value(QStringLiteral("DatabaseVersion"), 0);
  info.databaseMinorVersion = values.integers.value(QStringLiteral("DatabaseMinorVersion"), 0);
  if (db && db->columns(QStringLiteral("Z_METADATA")).contains(QStringLiteral("Z_PLIST"))) {
    if (auto s = db->prepare(QStringLiteral("SELECT Z_PLIST FROM Z_METADATA ORDER BY Z_VERSION LIMIT 1"))) {
      if ((*s)->step().value_or(false)) {
        const PlistValues values = readPlistValues((*s)->blob(0));
        if (values.integers.contains(QStringLiteral("PLModelVersion")))
          info.modelVersion = values.integers.value(QStringLiteral("PLModelVersion"));
        info.osBuild = values.strings.value(QStringLiteral("PLOSVersion"));
      }
      (*s)->reset();
    }
  }
  return info;
}

qint64 committedLogLength(const QString &walPath)
{
  RLFileDescriptor fd = openQuietly(walPath);
  if (!fd)
    return 0;
  unsigned char header[32];
  if (!readAt(fd.get(), reinterpret_cast<char *>(header), sizeof header, 0))
    return 0;
  auto be32 = [](const unsigned char *p) {
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
  };
  const quint32 magic = be32(header);
  if (magic != 0x377f0682 && magic != 0x377f0683)
    return 0;
  const bool bigEndian = (magic & 1) != 0;
  const quint32 pageSize = be32(header + 8) == 1 ? 65536 : be32(header + 8);
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
    return 0;
  // The log's checksum runs over pairs of 32-bit words in the byte order the magic number names, each frame
  // continuing from the one before.
  quint32 s0 = 0, s1 = 0;
  auto checksum = [&](const unsigned char *data, qsizetype length) {
    for (qsizetype i = 0; i + 8 <= length; i += 8) {
      quint32 x0, x1;
      if (bigEndian) {
        x0 = be32(data + i);
        x1 = be32(data + i + 4);
      } else {
        std::memcpy(&x0, data + i, 4);
        std::memcpy(&x1, data + i + 4, 4);
      }
      s0 += x0 + s1;
      s1 += x1 + s0;
    }
  };
  checksum(header, 24);
  if (s0 != be32(header + 24) || s1 != be32(header + 28))
    return 0;
  const quint32 salt1 = be32(header + 16), salt2 = be32(header + 20);
  QByteArray frame(24 + qsizetype(pageSize), Qt::Uninitialized);
  auto *bytes = reinterpret_cast<unsigned char *>(frame.data());
  qint64 offset = 32;
  qint64 committed = 32;
  while (readAt(fd.get(), frame.data(), frame.size(), offset)) {
    if (be32(bytes + 8) != salt1 || be32(bytes + 12) != salt2 || be32(bytes) == 0)
      break;
    checksum(bytes, 8);
    checksum(bytes + 24, qsizetype(pageSize));
    if (s0 != be32(bytes + 16) || s1 != be32(bytes + 20))
      break;
    offset += frame.size();
    if (be32(bytes + 4) != 0) // the last frame of a commit
      committed = offset;
  }
  return committed == 32 ? 0 : committed;
}

namespace {

// Free space for a copy in `folder`, after the reserve the system keeps.
qint64 freeBytes(const QString &folder)
{
  struct statvfs st = {};
  if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0)
    return 0;
  return qint64(st.f_bavail) * qint64(st.f_frsize);
}

RLResult<> copyLogPrefix(const QString &from, const QString &to, qint64 length)
{
  RLFileDescriptor in = openQuietly(from);
  if (!in)
    return RLFailure(RLPOSIXErrorWithPath(errno, from));
  QFile out(to);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorFile, QStringLiteral("Could not write %1").arg(to), to));
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (qint64 offset = 0; offset < length;) {
    const qsizetype chunk = qsizetype(std::min<qint64>(buffer.size(), length - offset));
    if (!readAt(in.get(), buffer.data(), chunk, offset))
      return RLFailure(RLPOSIXErrorWithPath(errno ? errno : EIO, from));
    if (out.write(buffer.constData(), chunk) != chunk)
      return RLFailure(makePhotoLibraryError(PhotoLibraryErrorFile, QStringLiteral("Could not write %1").arg(to), to));
    offset += chunk;
  }
  return {};
}

// The database through SQLite's own reader: an immutable connection (no lock, no -shm, no log) into a fresh file.
RLResult<> backupDatabase(const QString &from, const QString &to)
{
  auto source = SqliteDatabase::open(from, SqliteDatabase::Mode::ReadOnlyImmutable);
  if (!source)
    return RLFailure(source.error());
  auto target = SqliteDatabase::open(to, SqliteDatabase::Mode::Create);
  if (!target)
    return RLFailure(target.error());
  sqlite3_backup *backup = sqlite3_backup_init((*target)->handle(), "main", (*source)->handle(), "main");
  if (!backup)
    return RLFailure((*target)->lastError(QStringLiteral("backup")));
  const int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE)
    return RLFailure((*target)->lastError(QStringLiteral("backup")));
  return {};
}

// Removes copies left by readers of this user that were killed: their folders name a process that is gone.
void sweepStaleCopies()
{
  const QDir temp(QDir::tempPath());
  const QStringList names = temp.entryList({kCopyFolderPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString &name : names) {
    const QString pidText = name.mid(kCopyFolderPrefix.size()).section(QLatin1Char('-'), 0, 0);
    bool ok = false;
    const qint64 pid = pidText.toLongLong(&ok);
    if (!ok || pid <= 0 || pid == qint64(::getpid()))
      continue;
    struct stat st = {};
    const QString path = temp.filePath(name);
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
      continue;
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
      continue;
    QDir(path).removeRecursively();
  }
}

} // namespace

RLResult<QString> snapshotDatabase(const QString &databasePath, const QString &folder,
                                   const std::function<void(int attempt)> &duringCopy, const SnapshotLimits &limits)
{
  const QString walPath = databasePath + QStringLiteral("-wal");
  const QString copyDb = folder + QLatin1Char('/') + QFileInfo(databasePath).fileName();
  const QString copyWal = copyDb + QStringLiteral("-wal");
  for (int attempt = 0; attempt < 6; ++attempt) {
    QFile::remove(copyDb);
    QFile::remove(copyWal);
    const FileStamp dbBefore = stampOf(databasePath);
    const FileStamp walBefore = stampOf(walPath);
    const qint64 logLength = walBefore.size > 0 ? committedLogLength(walPath) : 0;
    const qint64 needed = std::max<qint64>(dbBefore.size, 0) + logLength;
    if (needed > limits.maximumBytes)
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorLimit,
          QStringLiteral("The library database %1 and its log hold %2 bytes, more than a private copy may take (%3)")
              .arg(databasePath)
              .arg(needed)
              .arg(limits.maximumBytes),
          databasePath));
    if (needed + limits.reserveBytes > freeBytes(folder))
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorLimit,
          QStringLiteral("There is not enough free space for a private copy of the library database %1 (%2 bytes)")
              .arg(databasePath)
              .arg(needed),
          databasePath));
    auto copied = backupDatabase(databasePath, copyDb);
    if (copied && logLength > 0)
      copied = copyLogPrefix(walPath, copyWal, logLength);
    if (!copied) {
      QFile::remove(copyDb);
      QFile::remove(copyWal);
      return RLFailure(makePhotoLibraryError(PhotoLibraryErrorFile,
                                             QStringLiteral("Could not copy the library database %1: %2")
                                                 .arg(databasePath, copied.error().localizedDescription()),
                                             databasePath)
                           .withUserInfoValue(NSUnderlyingErrorKey, QVariant::fromValue(copied.error())));
    }
    if (duringCopy)
      duringCopy(attempt);
    if (stampOf(databasePath) == dbBefore && stampOf(walPath) == walBefore)
      return copyDb;
  }
  QFile::remove(copyDb);
  QFile::remove(copyWal);
  return RLFailure(makePhotoLibraryError(
      PhotoLibraryErrorFile,
      QStringLiteral("The library database %1 kept changing while it was copied").arg(databasePath), databasePath));
}

namespace {

// The photo application's triggers report derived values to its object graph through functions of its own
// ("NSCoreData..."). Their effect lives only in that application's memory, so no-ops serve a writer that is not it.
RLResult<> registerTriggerFunctions(SqliteDatabase &db)
{
  static const QRegularExpression call(QStringLiteral("\\b(NSCoreData[A-Za-z0-9_]*)\\s*\\("));
  auto st = db.prepare(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'trigger'"));
  if (!st)
    return RLFailure(st.error());
  QSet<QString> names;
  for (;;) {
    auto row = (*st)->step();
    if (!row)
      return RLFailure(row.error());
    if (!*row)
      break;
    auto it = call.globalMatch((*st)->text(0));
    while (it.hasNext())
      names.insert(it.next().captured(1));
  }
  for (const QString &name : std::as_const(names)) {
    auto registered = db.registerNoOpFunction(name);
    if (!registered)
      return registered;
  }
  return {};
}

} // namespace

PhotoLibrary::~PhotoLibrary() = default;

QString PhotoLibrary::databasePath() const
{
  return m_path + QLatin1Char('/') + kDatabaseFolder + QLatin1Char('/') + kDatabaseName;
}

RLResult<std::unique_ptr<PhotoLibrary>> PhotoLibrary::open(const QString &bundlePath, OpenMode mode)
{
  const QFileInfo bundle(bundlePath);
  if (!bundle.isDir())
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorNotALibrary,
                                           QStringLiteral("Library not found at %1").arg(bundlePath), bundlePath));
  std::unique_ptr<PhotoLibrary> library(new PhotoLibrary());
  library->m_path = bundle.absoluteFilePath();
  library->m_mode = mode;
  const QString dbPath = library->databasePath();
  if (!QFileInfo(dbPath).isFile())
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorNotALibrary,
                                           QStringLiteral("No database file exists at %1").arg(dbPath), dbPath));

  if (mode == OpenMode::ReadWrite) {
    if (auto inside = checkDatabaseInsideBundle(library->m_path); !inside)
      return RLFailure(inside.error());
    auto db = SqliteDatabase::open(dbPath, SqliteDatabase::Mode::ReadWrite);
    if (!db)
      return RLFailure(db.error());
    library->m_db = std::move(*db);
    auto registered = registerTriggerFunctions(*library->m_db);
    if (!registered)
      return RLFailure(registered.error());
  } else {
    const FileStamp wal = stampOf(dbPath + QStringLiteral("-wal"));
    if (wal.size > 0 && !QFileInfo::exists(dbPath + QStringLiteral("-shm"))) {
      // A log without its index cannot be read in place without making the index. Read a private copy instead, in
      // a folder that names this process so that a copy left by a killed reader is found and removed.
      sweepStaleCopies();
      library->m_copy = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + kCopyFolderPrefix +
                                                        QString::number(::getpid()) + QStringLiteral("-XXXXXX"));
      if (!library->m_copy->isValid())
        return RLFailure(makePhotoLibraryError(
            PhotoLibraryErrorFile, QStringLiteral("Could not make a private folder for the database copy")));
      auto copyDb = snapshotDatabase(dbPath, library->m_copy->path());
      if (!copyDb)
        return RLFailure(copyDb.error());
      auto db = SqliteDatabase::open(*copyDb, SqliteDatabase::Mode::ReadWrite);
      if (!db)
        return RLFailure(db.error());
      library->m_db = std::move(*db);
    } else {
      // In place, as the photo application's own readers read: through the log and its index, beside a writer that
      // works now or was killed mid-write, changing no file.
      auto db = SqliteDatabase::open(dbPath, SqliteDatabase::Mode::ReadOnly);
      if (!db)
        return RLFailure(db.error());
      library->m_db = std::move(*db);
    }
  }
  auto loaded = library->reloadSchema();
  if (!loaded)
    return RLFailure(loaded.error());
  library->m_format = readFormatInfo(library->m_path, library->m_db.get());
  if (mode == OpenMode::ReadWrite) {
    auto recovered = recoverInterruptedImports(*library);
    if (!recovered)
      return RLFailure(recovered.error());
  }
  return library;
}

RLResult<> PhotoLibrary::reloadSchema()
{
  m_db->clearColumnCache();
  auto schema = LibrarySchema::read(*m_db);
  if (!schema)
    return RLFailure(schema.error());
  m_schema = std::move(*schema);
  return {};
}

RLResult<const LibraryModel *> PhotoLibrary::model()
{
  if (!m_model) {
    auto model = LibraryModel::read(*m_db);
    if (!model)
      return RLFailure(model.error());
    m_model = std::make_unique<LibraryModel>(std::move(*model));
  }
  return m_model.get();
}

// ---------------------------------------------------------------------------------------------------------------
// Assets

namespace {

enum AssetField {
  FPk,
  FEnt,
  FUuid,
  FKind,
  FKindSubtype,
  FDateCreated,
  FAddedDate,
  FModificationDate,
  FTimeZoneOffset,
  FTimeZoneName,
  FFilename,
  FDirectory,
  FOriginalFilename,
  FOriginalFileSize,
  FUti,
  FWidth,
  FHeight,
  FDuration,
  FFavorite,
  FHidden,
  FTrashed,
  FVisibility,
  FTitle,
  FCaption,
  FLatitude,
  FLongitude,
  FBurst,
  FBurstPick,
  FAdjustmentsState,
  FHasAdjustments,
  FSavedAssetType,
  FAvalancheKind,
  FDepthType,
  FHdrType,
  FPlaybackStyle,
  FPlaybackVariation,
  FSpatialType,
  FPackedBadge,
  FVideoCPDuration,
  FMediaGroup,
  FLocationData,
  FReverseLocation,
  FReverseLocationValid,
  FOriginalChoice,
  FOriginalWidth,
  FOriginalHeight,
  FInferredTimeZoneOffset,
  FAttributesPk,
  FFieldCount
};

struct FieldSource
{
  AssetField field;
  char table; // 'a' asset, 'x' additional attributes, 'd' description
  const char *column;
};

constexpr FieldSource kAssetFields[] = {
    {FPk, 'a', "Z_PK"},
    {FEnt, 'a', "Z_ENT"},
    {FUuid, 'a', "ZUUID"},
    {FKind, 'a', "ZKIND"},
    {FKindSubtype, 'a', "ZKINDSUBTYPE"},
    {FDateCreated, 'a', "ZDATECREATED"},
    {FAddedDate, 'a', "ZADDEDDATE"},
    {FModificationDate, 'a', "ZMODIFICATIONDATE"},
    {FTimeZoneOffset, 'x', "ZTIMEZONEOFFSET"},
    {FTimeZoneName, 'x', "ZTIMEZONENAME"},
    {FFilename, 'a', "ZFILENAME"},
    {FDirectory, 'a', "ZDIRECTORY"},
    {FOriginalFilename, 'x', "ZORIGINALFILENAME"},
    {FOriginalFileSize, 'x', "ZORIGINALFILESIZE"},
    {FUti, 'a', "ZUNIFORMTYPEIDENTIFIER"},
    {FWidth, 'a', "ZWIDTH"},
    {FHeight, 'a', "ZHEIGHT"},
    {FDuration, 'a', "ZDURATION"},
    {FFavorite, 'a', "ZFAVORITE"},
    {FHidden, 'a', "ZHIDDEN"},
    {FTrashed, 'a', "ZTRASHEDSTATE"},
    {FVisibility, 'a', "ZVISIBILITYSTATE"},
    {FTitle, 'x', "ZTITLE"},
    {FCaption, 'd', "ZLONGDESCRIPTION"},
    {FLatitude, 'a', "ZLATITUDE"},
    {FLongitude, 'a', "ZLONGITUDE"},
    {FBurst, 'a', "ZAVALANCHEUUID"},
    {FBurstPick, 'a', "ZAVALANCHEPICKTYPE"},
    {FAdjustmentsState, 'a', "ZADJUSTMENTSSTATE"},
    {FHasAdjustments, 'a', "ZHASADJUSTMENTS"},
    {FSavedAssetType, 'a', "ZSAVEDASSETTYPE"},
    {FAvalancheKind, 'a', "ZAVALANCHEKIND"},
    {FDepthType, 'a', "ZDEPTHTYPE"},
    {FHdrType, 'a', "ZHDRTYPE"},
    {FPlaybackStyle, 'a', "ZPLAYBACKSTYLE"},
    {FPlaybackVariation, 'a', "ZPLAYBACKVARIATION"},
    {FSpatialType, 'a', "ZSPATIALTYPE"},
    {FPackedBadge, 'a', "ZPACKEDBADGEATTRIBUTES"},
    {FVideoCPDuration, 'a', "ZVIDEOCPDURATIONVALUE"},
    {FMediaGroup, 'a', "ZMEDIAGROUPUUID"},
    {FLocationData, 'a', "ZLOCATIONDATA"},
    {FReverseLocation, 'x', "ZREVERSELOCATIONDATA"},
    {FReverseLocationValid, 'x', "ZREVERSELOCATIONDATAISVALID"},
    {FOriginalChoice, 'x', "ZORIGINALRESOURCECHOICE"},
    {FOriginalWidth, 'x', "ZORIGINALWIDTH"},
    {FOriginalHeight, 'x', "ZORIGINALHEIGHT"},
    {FInferredTimeZoneOffset, 'x', "ZINFERREDTIMEZONEOFFSET"},
    {FAttributesPk, 'x', "Z_PK"},
};
static_assert(std::size(kAssetFields) == FFieldCount);

// Checks the originals of many assets by listing each letter folder once: symbolic links are followed (and must
// stay inside the bundle) only where they occur.
class OriginalsProbe
{
public:
  explicit OriginalsProbe(const QString &libraryPath) : m_library(libraryPath) {}

  QString path(const QString &directory, const QString &filename, bool *exists)
  {
    *exists = false;
    if (!m_originalsChecked) {
      m_originalsSafe = isPlainOrInside(m_library + QStringLiteral("/originals"));
      m_originalsChecked = true;
    }
    // Assets come in row order, which mostly keeps one letter folder for a run of rows.
    if (!m_last || m_lastDirectory != directory) {
      auto listing = m_folders.find(directory);
      if (listing == m_folders.end())
        listing = m_folders.insert(directory, list(m_library + QStringLiteral("/originals/") + directory));
      m_last = &listing.value();
      m_lastDirectory = directory;
    }
    const Listing &listing = *m_last;
    if (!listing.safe)
      return {};
    QString file;
    file.reserve(listing.folder.size() + 1 + filename.size());
    file.append(listing.folder).append(QLatin1Char('/')).append(filename);
    const auto entry = listing.entries.constFind(filename);
    if (entry == listing.entries.constEnd())
      return file;
    unsigned char type = entry.value();
    if (type == DT_UNKNOWN) {
      struct stat st = {};
      if (::lstat(QFile::encodeName(file).constData(), &st) != 0)
        return file;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_LNK) {
      if (!staysInside(m_library, file))
        return {};
      *exists = QFileInfo(file).isFile();
      return file;
    }
    *exists = type == DT_REG;
    return file;
  }

private:
  struct Listing
  {
    QString folder;
    bool safe = true;
    QHash<QString, unsigned char> entries;
  };

  Listing list(const QString &folder) const
  {
    Listing listing;
    listing.folder = folder;
    listing.safe = m_originalsSafe && isPlainOrInside(folder);
    if (!listing.safe)
      return listing;
    // Listing a folder moves its access time unless it is opened without.
    RLFileDescriptor fd = openQuietly(folder, O_DIRECTORY);
    if (!fd)
      return listing;
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::fdopendir(fd.get()), &::closedir);
    if (!dir)
      return listing;
    fd.release(); // closedir closes it
    while (const dirent *entry = ::readdir(dir.get()))
      listing.entries.insert(QFile::decodeName(entry->d_name), entry->d_type);
    return listing;
  }

  bool isPlainOrInside(const QString &path) const
  {
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
      return true; // nothing there: no file can be reached through it
    return !S_ISLNK(st.st_mode) || staysInside(m_library, path);
  }

  QString m_library;
  bool m_originalsChecked = false;
  bool m_originalsSafe = true;
  QHash<QString, Listing> m_folders;
  const Listing *m_last = nullptr; // set again after every insertion, which may move the table's values
  QString m_lastDirectory;
};

// The block of a large list of records is written once from start to end: in huge pages it costs one page fault
// per 2 MiB instead of one per 4 KiB, and on a virtual machine those faults took a third of a whole read.
void adviseHugePages(const void *data, size_t bytes)
{
  constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
  const std::uintptr_t begin = (std::uintptr_t(data) + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (std::uintptr_t(data) + bytes) & ~(kHugePage - 1);
  if (end > begin)
    ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

// Positions of records in a list by a row id: a flat table where the ids lie close together (as the store's
// primary keys do), a sorted one otherwise. A repeated id finds its last position.
class PositionIndex
{
public:
  void reserve(qsizetype count) { m_pairs.reserve(size_t(count)); }
  void add(qint64 key, qsizetype position) { m_pairs.emplace_back(key, position); }

  void finish()
  {
    if (m_pairs.empty())
      return;
    const auto [low, high] = std::minmax_element(m_pairs.begin(), m_pairs.end(),
                                                 [](const auto &a, const auto &b) { return a.first < b.first; });
    m_base = low->first;
    const quint64 span = quint64(high->first) - quint64(low->first);
    if (span < quint64(m_pairs.size()) * 4 + 4096) {
      m_dense.assign(size_t(span) + 1, -1);
      for (const auto &[key, position] : m_pairs)
        m_dense[size_t(quint64(key) - quint64(m_base))] = position;
      m_pairs = {};
      return;
    }
    std::stable_sort(m_pairs.begin(), m_pairs.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  }

  bool isEmpty() const { return m_dense.empty() && m_pairs.empty(); }

  qsizetype find(qint64 key) const
  {
    if (!m_dense.empty()) {
      const quint64 offset = quint64(key) - quint64(m_base);
      return offset < m_dense.size() ? m_dense[size_t(offset)] : -1;
    }
    const auto after = std::upper_bound(m_pairs.begin(), m_pairs.end(), key,
                                        [](qint64 k, const auto &pair) { return k < pair.first; });
    if (after == m_pairs.begin() || std::prev(after)->first != key)
      return -1;
    return std::prev(after)->second;
  }

private:
  std::vector<std::pair<qint64, qsizetype>> m_pairs;
  std::vector<qsizetype> m_dense;
  qint64 m_base = 0;
};

// Join rows (record, value) gathered per record in the join table's order, each record's values handed out at once
// so that its list is made at its final size: lists grown row by row reallocated every few rows.
class JoinGather
{
public:
  // Positions fit 32 bits: a list of more records than that could not be held in memory.
  void add(qsizetype record, qsizetype value) { m_rows.emplace_back(qint32(record), qint32(value)); }

  // Calls `take(record, values, count)` once for each record with values, in record order.
  template <typename F>
  void forEachRecord(qsizetype records, F &&take)
  {
    if (m_rows.empty())
      return;
    std::vector<qsizetype> start(size_t(records) + 1, 0);
    for (const auto &row : m_rows)
      ++start[size_t(row.first) + 1];
    for (size_t i = 1; i < start.size(); ++i)
      start[i] += start[i - 1];
    std::vector<qint32> values(m_rows.size());
    std::vector<qsizetype> next(start.begin(), start.end() - 1);
    for (const auto &row : m_rows)
      values[size_t(next[size_t(row.first)]++)] = row.second;
    m_rows = {};
    for (qsizetype record = 0; record < records; ++record) {
      const qsizetype count = start[size_t(record) + 1] - start[size_t(record)];
      if (count > 0)
        take(record, values.data() + start[size_t(record)], count);
    }
  }

private:
  std::vector<std::pair<qint32, qint32>> m_rows;
};

// Values that repeat across many assets (a letter folder, a type identifier, a time-zone name) are kept once: the
// records share one string for each instead of holding a copy per asset, which is memory a large read must first
// fault in.
class SharedTexts
{
public:
  QString share(QString text)
  {
    if (text.isEmpty())
      return text;
    for (const QString &known : m_known)
      if (known == text)
        return known;
    if (m_known.size() < 64)
      m_known.push_back(text);
    return text;
  }

private:
  std::vector<QString> m_known;
};

// The type identifiers of the few extensions a library's files have, each made once per reading.
class TypeIdentifiers
{
public:
  QString forFilename(const QString &filename)
  {
    if (filename.contains(QLatin1Char('/')))
      return typeIdentifierForExtension(QFileInfo(filename).suffix());
    // A plain name's extension is what follows its last dot, as QFileInfo::suffix has it.
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    const QStringView suffix = dot < 0 ? QStringView() : QStringView(filename).mid(dot + 1);
    for (const auto &[known, identifier] : m_known)
      if (known == suffix)
        return identifier;
    QString identifier = typeIdentifierForExtension(suffix.toString());
    if (m_known.size() < 32)
      m_known.emplace_back(suffix.toString(), identifier);
    return identifier;
  }

private:
  std::vector<std::pair<QString, QString>> m_known;
};

QString entityList(const LibrarySchema &schema, int ancestor)
{
  QStringList numbers;
  for (auto it = schema.entities().begin(); it != schema.entities().end(); ++it)
    if (schema.descendsFrom(it.key(), ancestor))
      numbers.append(QString::number(it.key()));
  numbers.sort();
  return numbers.join(QLatin1Char(','));
}

} // namespace

RLResult<> PhotoLibrary::readAssets(const QString &where, const QVariant &argument, const AssetReadOptions &options,
                                    QList<AssetRecord> &out)
{
  const LibrarySchema &s = m_schema;
  if (!s.asset.exists() || !isSafeIdentifier(s.asset.name))
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorSchema, QStringLiteral("The library has no asset table")));
  // The additional attributes are reached from the asset row, or, where a layout lacks that column, by their
  // own back reference.
  QString join;
  bool haveX = false, haveD = false;
  if (s.additionalAttributes.exists() && isSafeIdentifier(s.additionalAttributes.name)) {
    if (s.asset.has(QStringLiteral("ZADDITIONALATTRIBUTES"))) {
      join += QStringLiteral(" LEFT JOIN %1 x ON x.Z_PK = a.ZADDITIONALATTRIBUTES").arg(s.additionalAttributes.name);
      haveX = true;
    } else if (s.additionalAttributes.has(QStringLiteral("ZASSET"))) {
      join += QStringLiteral(" LEFT JOIN %1 x ON x.ZASSET = a.Z_PK").arg(s.additionalAttributes.name);
      haveX = true;
    }
  }
  if (haveX && s.assetDescription.exists() && isSafeIdentifier(s.assetDescription.name) &&
      s.additionalAttributes.has(QStringLiteral("ZASSETDESCRIPTION")) &&
      s.assetDescription.has(QStringLiteral("ZLONGDESCRIPTION"))) {
    join += QStringLiteral(" LEFT JOIN %1 d ON d.Z_PK = x.ZASSETDESCRIPTION").arg(s.assetDescription.name);
    haveD = true;
  }
  QStringList select;
  for (const FieldSource &f : kAssetFields) {
    const QString column = QLatin1String(f.column);
    bool present = false;
    if (f.table == 'a')
      present = s.asset.has(column);
    else if (f.table == 'x')
      present = haveX && s.additionalAttributes.has(column);
    else
      present = haveD;
    select.append(present ? QStringLiteral("%1.%2").arg(QLatin1Char(f.table)).arg(column) : QStringLiteral("NULL"));
  }
  QString sql = QStringLiteral("SELECT %1 FROM %2 a%3").arg(select.join(QStringLiteral(", ")), s.asset.name, join);
  QStringList conditions;
  if (s.asset.has(QStringLiteral("Z_ENT")) && s.assetEntity)
    conditions.append(QStringLiteral("a.Z_ENT IN (%1)").arg(entityList(s, s.assetEntity)));
  if (!where.isEmpty())
    conditions.append(where);
  if (!conditions.isEmpty())
    sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
  sql += QStringLiteral(" ORDER BY a.Z_PK");

  auto prepared = m_db->prepare(sql);
  if (!prepared)
    return RLFailure(prepared.error());
  SqliteStatement *st = *prepared;
  if (!where.isEmpty())
    st->bindVariant(1, argument);
  // Reading every asset makes room for all rows first: each regrowth of the list would move every record read so
  // far into fresh memory, which took most of the read's time on a large library.
  if (where.isEmpty()) {
    auto counted = m_db->prepare(QStringLiteral("SELECT COUNT(*) FROM %1").arg(s.asset.name));
    if (counted && (*counted)->step().value_or(false)) {
      out.reserve(out.size() + qsizetype((*counted)->int64(0)));
      adviseHugePages(out.constData() + out.size(), size_t(out.capacity() - out.size()) * sizeof(AssetRecord));
    }
    if (counted)
      (*counted)->reset();
  }
  const qsizetype first = out.size();
  PositionIndex byAttributes;
  qint64 lastAttributesPk = 0; // what a reading of one asset asks the keyword join for
  OriginalsProbe originals(m_path);
  TypeIdentifiers typeIdentifiers;
  SharedTexts timeZoneNames, directories, uniformTypes;
  byAttributes.reserve(out.capacity() - first);
  auto read = st->forEachRow([&] {
    // Made in its place in the list and filled there: no record is built twice or moved.
    AssetRecord &r = out.emplaceBack();
    r.pk = st->int64(FPk);
    r.entity = int(st->int64(FEnt));
    r.uuid = st->text(FUuid);
    r.kind = int(st->int64(FKind));
    r.kindSubtype = int(st->int64(FKindSubtype));
    r.dateCreated = optionalDate(*st, FDateCreated);
    r.addedDate = optionalDate(*st, FAddedDate);
    r.modificationDate = optionalDate(*st, FModificationDate);
    if (auto offset = optionalInt(*st, FTimeZoneOffset); offset && *offset > -86400 && *offset < 86400)
      r.timeZoneOffset = offset;
    r.timeZoneName = timeZoneNames.share(st->text(FTimeZoneName));
    r.filename = st->text(FFilename);
    r.directory = directories.share(st->text(FDirectory));
    r.originalFilename = st->text(FOriginalFilename);
    r.originalFileSize = optionalInt(*st, FOriginalFileSize);
    r.typeIdentifier = uniformTypes.share(st->text(FUti));
    r.originalTypeIdentifier = typeIdentifiers.forFilename(r.filename);
    if (r.originalTypeIdentifier.isEmpty())
      r.originalTypeIdentifier = r.typeIdentifier;
    r.width = st->int64(FWidth);
    r.height = st->int64(FHeight);
    r.duration = optionalReal(*st, FDuration).value_or(0.0);
    r.favorite = st->int64(FFavorite) != 0;
    r.hidden = st->int64(FHidden) != 0;
    r.trashedState = int(st->int64(FTrashed));
    r.visibilityState = int(st->int64(FVisibility));
    r.title = st->text(FTitle);
    r.caption = st->text(FCaption);
    const auto lat = optionalReal(*st, FLatitude);
    const auto lon = optionalReal(*st, FLongitude);
    // The library writes -180 for "no location"; anything outside the globe is no location either.
    if (lat && lon && *lat >= -90.0 && *lat <= 90.0 && *lon >= -180.0 && *lon <= 180.0 &&
        !(*lat == -180.0 && *lon == -180.0)) {
      r.latitude = lat;
      r.longitude = lon;
    }
    r.burstUuid = st->text(FBurst);
    r.burstPickType = int(st->int64(FBurstPick));
    r.adjustmentsState = int(st->int64(FAdjustmentsState));
    r.hasAdjustments = r.adjustmentsState != 0 || st->int64(FHasAdjustments) != 0;
    r.savedAssetType = int(st->int64(FSavedAssetType));
    r.avalancheKind = int(st->int64(FAvalancheKind));
    r.depthType = int(st->int64(FDepthType));
    r.hdrType = int(st->int64(FHdrType));
    r.playbackStyle = int(st->int64(FPlaybackStyle));
    r.playbackVariation = int(st->int64(FPlaybackVariation));
    r.spatialType = int(st->int64(FSpatialType));
    r.packedBadgeAttributes = st->int64(FPackedBadge);
    r.videoCPDurationValue = st->int64(FVideoCPDuration);
    r.mediaGroupUuid = st->text(FMediaGroup);
    // Encoded records are blobs; a cell of another type is no record.
    if (st->columnType(FLocationData) == 4 /* SQLITE_BLOB */)
      r.locationData = st->blob(FLocationData);
    if (st->columnType(FReverseLocation) == 4)
      r.reverseLocationData = st->blob(FReverseLocation);
    r.reverseLocationDataIsValid = st->int64(FReverseLocationValid) != 0;
    r.originalResourceChoice = int(st->int64(FOriginalChoice));
    r.originalWidth = st->int64(FOriginalWidth);
    r.originalHeight = st->int64(FOriginalHeight);
    if (auto offset = optionalInt(*st, FInferredTimeZoneOffset); offset && *offset > -86400 && *offset < 86400)
      r.inferredTimeZoneOffset = offset;
    // A directory that is a path of its own (not one letter folder of originals/) names a file kept outside.
    r.isReferenced = r.directory.contains(QLatin1Char('/'));
    if (!r.isReferenced && bundlepaths::isSafeComponent(r.directory) && bundlepaths::isSafeComponent(r.filename)) {
      if (options.checkOriginals)
        r.originalPath = originals.path(r.directory, r.filename, &r.originalExists);
    }
    if (!st->isNull(FAttributesPk)) {
      lastAttributesPk = st->int64(FAttributesPk);
      byAttributes.add(lastAttributesPk, out.size() - 1 - first);
    }
  });
  if (!read)
    return read;
  const qsizetype count = out.size() - first;
  if (!options.relationships || count == 0)
    return {};
  byAttributes.finish();

  // Keywords and albums go through their join tables as row ids; titles and uuids come from small tables read
  // once, so each join row costs no text conversion. Join rows are gathered per asset and each asset's list is
  // made once.
  auto textByPk = [&](const TableInfo &table, const char *column, std::vector<QString> &texts,
                      PositionIndex &index) -> RLResult<> {
    auto ts = m_db->prepare(QStringLiteral("SELECT Z_PK, %1 FROM %2").arg(QLatin1String(column), table.name));
    if (!ts)
      return RLFailure(ts.error());
    auto textsRead = (*ts)->forEachRow([&] {
      QString text = (*ts)->text(1);
      if (!text.isEmpty()) {
        index.add((*ts)->int64(0), qsizetype(texts.size()));
        texts.push_back(std::move(text));
      }
    });
    index.finish();
    return textsRead;
  };
  auto readJoin = [&](const QString &sql, bool single, qint64 argument, const PositionIndex &records,
                      const PositionIndex &values, JoinGather &into) -> RLResult<> {
    auto js = m_db->prepare(sql);
    if (!js)
      return RLFailure(js.error());
    if (single)
      (*js)->bind(1, argument);
    return (*js)->forEachRow([&] {
      const qsizetype record = records.find((*js)->int64(0));
      const qsizetype value = values.find((*js)->int64(1));
      if (record >= 0 && value >= 0)
        into.add(record, value);
    });
  };
  const bool single = count == 1;

  const JoinTableInfo &kw = s.assetKeywords;
  if (kw.exists() && s.keyword.has(QStringLiteral("ZTITLE")) && !byAttributes.isEmpty() && isSafeIdentifier(kw.name) &&
      isSafeIdentifier(kw.leftColumn) && isSafeIdentifier(kw.rightColumn) && isSafeIdentifier(s.keyword.name)) {
    std::vector<QString> titles;
    PositionIndex titleIndex;
    if (auto titlesRead = textByPk(s.keyword, "ZTITLE", titles, titleIndex); !titlesRead)
      return titlesRead;
    QString sql = QStringLiteral("SELECT %1, %2 FROM %3").arg(kw.leftColumn, kw.rightColumn, kw.name);
    if (single)
      sql += QStringLiteral(" WHERE %1 = ?1").arg(kw.leftColumn);
    JoinGather gathered;
    auto joined = readJoin(sql, single, lastAttributesPk, byAttributes, titleIndex, gathered);
    if (!joined)
      return joined;
    // Each asset's titles sorted as QStringList::sort sorts them: by their rank in the sorted list of all titles.
    std::vector<qsizetype> order(titles.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](qsizetype a, qsizetype b) { return titles[size_t(a)] < titles[size_t(b)]; });
    std::vector<qsizetype> rank(titles.size());
    for (size_t i = 0; i < order.size(); ++i)
      rank[size_t(order[i])] =
          i > 0 && titles[size_t(order[i])] == titles[size_t(order[i - 1])] ? rank[size_t(order[i - 1])] : qsizetype(i);
    gathered.forEachRecord(count, [&](qsizetype record, qint32 *values, qsizetype n) {
      std::sort(values, values + n, [&](qint32 a, qint32 b) { return rank[size_t(a)] < rank[size_t(b)]; });
      QStringList &keywords = out[first + record].keywords;
      keywords.reserve(n);
      for (qsizetype i = 0; i < n; ++i)
        keywords.append(titles[size_t(values[i])]);
    });
  }

  const JoinTableInfo &aa = s.albumAssets;
  if (aa.exists() && s.album.has(QStringLiteral("ZUUID")) && isSafeIdentifier(aa.name) &&
      isSafeIdentifier(aa.leftColumn) && isSafeIdentifier(aa.rightColumn) && isSafeIdentifier(s.album.name)) {
    std::vector<QString> albumUuids;
    PositionIndex albumIndex;
    if (auto uuidsRead = textByPk(s.album, "ZUUID", albumUuids, albumIndex); !uuidsRead)
      return uuidsRead;
    PositionIndex byPk;
    byPk.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
      byPk.add(out[first + i].pk, i);
    byPk.finish();
    QString sql = QStringLiteral("SELECT %1, %2 FROM %3").arg(aa.rightColumn, aa.leftColumn, aa.name);
    if (single)
      sql += QStringLiteral(" WHERE %1 = ?1").arg(aa.rightColumn);
    JoinGather gathered;
    if (auto joined = readJoin(sql, single, single ? out[first].pk : 0, byPk, albumIndex, gathered); !joined)
      return joined;
    gathered.forEachRecord(count, [&](qsizetype record, const qint32 *values, qsizetype n) {
      QStringList &uuids = out[first + record].albumUuids;
      uuids.reserve(n);
      for (qsizetype i = 0; i < n; ++i)
        uuids.append(albumUuids[size_t(values[i])]);
    });
  }
  return {};
}

RLResult<QList<AssetRecord>> PhotoLibrary::assets()
{
  QList<AssetRecord> out;
  auto read = readAssets(QString(), QVariant(), AssetReadOptions(), out);
  if (!read)
    return RLFailure(read.error());
  return out;
}

namespace {
// Row ids as one JSON array, bound as a single value: no SQL text is built from them, whatever their number.
QString jsonRowList(const auto &rows)
{
  QByteArray list = "[";
  for (qint64 row : rows) {
    if (list.size() > 1)
      list += ',';
    list += QByteArray::number(row);
  }
  return QString::fromLatin1(list + ']');
}
} // namespace

RLResult<QList<AssetRecord>> PhotoLibrary::assetsWithRowIds(const QList<qint64> &rowIds,
                                                            const AssetReadOptions &options)
{
  QList<AssetRecord> out;
  if (rowIds.isEmpty())
    return out;
  out.reserve(rowIds.size());
  auto read =
      readAssets(QStringLiteral("a.Z_PK IN (SELECT value FROM json_each(?1))"), jsonRowList(rowIds), options, out);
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
  for (const ResourceRecord &r : std::as_const(out))
    if (r.version == 0 && r.dataStoreSubtype == 1)
      originalType = typeCode(r);
  // A render keeps the original's format when its type is the original's (an edited HEIC renders to HEIC), and is
  // a JPEG otherwise. The codes' meaning differs between versions, so only their equality is used.
  const QString originalExtension = QFileInfo(asset.filename).suffix().toLower();
  for (ResourceRecord &r : out) {
    if (r.version == 0 && r.dataStoreSubtype == 1) {
      r.path = asset.originalPath;
      r.exists = asset.originalExists;
    } else if (r.version == 2 && ((r.resourceType == 0 && r.dataStoreSubtype == 2) || r.resourceType == 1)) {
      const bool sameType = !originalType.isEmpty() && typeCode(r) == originalType && asset.kind == 0 &&
                            bundlepaths::isSafeComponent(originalExtension);
      r.path = r.resourceType == 0
                   ? bundlepaths::renderPath(m_path, asset.uuid, sameType ? originalExtension : QStringLiteral("jpeg"))
                   : bundlepaths::renderedVideoPath(m_path, asset.uuid);
      r.exists = !r.path.isEmpty() && QFileInfo(r.path).isFile();
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Albums and folders

RLResult<QList<AlbumRecord>> PhotoLibrary::albums()
{
  QList<AlbumRecord> out;
  auto read = readAlbums(QString(), QVariant(), out);
  if (!read)
    return RLFailure(read.error());
  return out;
}

RLResult<> PhotoLibrary::readAlbums(const QString &where, const QVariant &argument, QList<AlbumRecord> &out)
{
  const TableInfo &t = m_schema.album;
  if (!t.exists() || !isSafeIdentifier(t.name))
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorSchema, QStringLiteral("The library has no album table")));
  auto col = [&](const char *name) {
    const QString c = QLatin1String(name);
    return t.has(c) ? c : QStringLiteral("NULL");
  };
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
  for (AlbumRecord &r : out)
    r.parentUuid = r.parentPk ? uuids.value(r.parentPk) : QString();
  return {};
}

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
  if (m_schema.album.has(QStringLiteral("ZUUID"))) {
    auto read = readAlbums(QStringLiteral("ZUUID = ?1"), uuid, found);
    if (!read)
      return RLFailure(read.error());
    if (!found.isEmpty())
      return found.first();
  }
  return RLFailure(makePhotoLibraryError(PhotoLibraryErrorNotFound, QStringLiteral("No album with uuid %1").arg(uuid)));
}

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
  auto read = readAlbums(QStringLiteral("ZPARENTFOLDER = ?1 AND Z_PK != ?1"), folder->pk, out);
  if (!read)
    return RLFailure(read.error());
  std::stable_sort(out.begin(), out.end(), [](const AlbumRecord &a, const AlbumRecord &b) {
    return a.position != b.position ? a.position < b.position : a.pk < b.pk;
  });
  return out;
}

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
  const qint64 highest = row && *row ? st->int64(0) : 0;
  st->reset();
  if (!row)
    return RLFailure(row.error());
  return highest;
}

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
  const auto found = album(albumUuid);
  if (!found)
    return RLFailure(found.error());
  if (!aa.exists() || !isSafeIdentifier(aa.name) || !isSafeIdentifier(aa.leftColumn) ||
      !isSafeIdentifier(aa.rightColumn) || !isSafeIdentifier(m_schema.asset.name))
    return out;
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
  QStringList conditions{flag("ZVISIBILITYSTATE"), flag("ZTRASHEDSTATE"), flag("ZHIDDEN")};
  if (a.has(QStringLiteral("Z_ENT")) && m_schema.assetEntity)
    conditions.append(QStringLiteral("a.Z_ENT IN (%1)").arg(entityList(m_schema, m_schema.assetEntity)));
  const QString kind = a.has(QStringLiteral("ZKIND")) ? QStringLiteral("a.ZKIND") : QStringLiteral("0");
  QString sql;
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

RLResult<QList<KeywordRecord>> PhotoLibrary::keywords()
{
  QList<KeywordRecord> out;
  const TableInfo &k = m_schema.keyword;
  if (!k.exists() || !k.has(QStringLiteral("ZTITLE")) || !isSafeIdentifier(k.name))
    return out;
  const JoinTableInfo &kw = m_schema.assetKeywords;
  const QString uuid = k.has(QStringLiteral("ZUUID")) ? QStringLiteral("k.ZUUID") : QStringLiteral("NULL");
  QString sql;
  if (kw.exists() && isSafeIdentifier(kw.name) && isSafeIdentifier(kw.leftColumn) && isSafeIdentifier(kw.rightColumn))
    sql = QStringLiteral("SELECT k.Z_PK, %1, k.ZTITLE, (SELECT count(DISTINCT j.%2) FROM %3 j WHERE j.%4 = k.Z_PK) "
                         "FROM %5 k ORDER BY k.Z_PK")
              .arg(uuid, kw.leftColumn, kw.name, kw.rightColumn, k.name);
  else
    sql = QStringLiteral("SELECT k.Z_PK, %1, k.ZTITLE, 0 FROM %2 k ORDER BY k.Z_PK").arg(uuid, k.name);
  auto prepared = m_db->prepare(sql);
  if (!prepared)
    return RLFailure(prepared.error());
  SqliteStatement *st = *prepared;
  auto read = st->forEachRow([&] {
    KeywordRecord r;
    r.pk = st->int64(0);
    r.uuid = st->text(1);
    r.title = st->text(2);
    r.assetCount = st->int64(3);
    out.append(r);
  });
  if (!read)
    return RLFailure(read.error());
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Persistent history

RLResult<qint64> PhotoLibrary::currentHistoryToken()
{
  if (!m_schema.hasHistory())
    return 0;
  auto st = m_db->prepare(QStringLiteral("SELECT max(Z_PK) FROM ATRANSACTION"));
  if (!st)
    return RLFailure(st.error());
  auto row = (*st)->step();
  if (!row)
    return RLFailure(row.error());
  const qint64 token = *row ? (*st)->int64(0) : 0;
  (*st)->reset();
  return token;
}

RLResult<QList<HistoryTransaction>> PhotoLibrary::historyAfter(qint64 token)
{
  QList<HistoryTransaction> out;
  if (!m_schema.hasHistory())
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorSchema,
                                           QStringLiteral("The library database keeps no persistent history")));
  const TableInfo &tx = m_schema.transaction;
  const TableInfo &ch = m_schema.change;

  // A token older than the oldest kept transaction cannot be continued from: those changes are gone.
  auto range = m_db->prepare(QStringLiteral("SELECT min(Z_PK), max(Z_PK) FROM ATRANSACTION"));
  if (!range)
    return RLFailure(range.error());
  qint64 minPk = 0;
  auto rangeRow = (*range)->step();
  if (!rangeRow)
    return RLFailure(rangeRow.error());
  if (*rangeRow && !(*range)->isNull(0))
    minPk = (*range)->int64(0);
  (*range)->reset();
  // With every transaction pruned the table is empty; the entity's counter still tells how far history went.
  if (minPk == 0 && m_schema.transactionEntity) {
    auto counter = m_db->prepare(QStringLiteral("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_ENT = ?1"));
    if (!counter)
      return RLFailure(counter.error());
    (*counter)->bind(1, m_schema.transactionEntity);
    auto read = (*counter)->forEachRow([&] { minPk = (*counter)->int64(0) + 1; });
    if (!read)
      return RLFailure(read.error());
  }
  if (token < 0 || (minPk > 0 && token < minPk - 1))
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorInvalidArgument, QStringLiteral("The history no longer reaches back to token %1").arg(token)));

  QHash<qint64, QString> strings;
  if (m_schema.transactionString.has(QStringLiteral("ZNAME"))) {
    auto ss = m_db->prepare(QStringLiteral("SELECT Z_PK, ZNAME FROM ATRANSACTIONSTRING"));
    if (!ss)
      return RLFailure(ss.error());
    auto read = (*ss)->forEachRow([&] { strings.insert((*ss)->int64(0), (*ss)->text(1)); });
    if (!read)
      return RLFailure(read.error());
  }
  auto col = [&](const TableInfo &t, const char *name) {
    const QString c = QLatin1String(name);
    return t.has(c) ? c : QStringLiteral("NULL");
  };
  const QString txSql =
      QStringLiteral("SELECT Z_PK, %1, %2, %3, %4, %5, %6, %7, %8, %9 FROM ATRANSACTION WHERE Z_PK > ?1 ORDER BY Z_PK")
          .arg(col(tx, "ZTIMESTAMP"), col(tx, "ZAUTHORTS"), col(tx, "ZBUNDLEIDTS"), col(tx, "ZCONTEXTNAMETS"),
               col(tx, "ZPROCESSIDTS"), col(tx, "ZAUTHOR"), col(tx, "ZBUNDLEID"), col(tx, "ZCONTEXTNAME"))
          .arg(col(tx, "ZPROCESSID"));
  auto preparedTs = m_db->prepare(txSql);
  if (!preparedTs)
    return RLFailure(preparedTs.error());
  SqliteStatement *ts = *preparedTs;
  ts->bind(1, token);
  QHash<qint64, qsizetype> byToken;
  auto stringValue = [&](int tsColumn, int textColumn) {
    if (!ts->isNull(tsColumn))
      return strings.value(ts->int64(tsColumn));
    return ts->text(textColumn);
  };
  auto transactionsRead = ts->forEachRow([&] {
    HistoryTransaction t;
    t.token = ts->int64(0);
    t.timestamp = optionalDate(*ts, 1);
    t.author = stringValue(2, 6);
    t.bundleIdentifier = stringValue(3, 7);
    t.contextName = stringValue(4, 8);
    t.processIdentifier = stringValue(5, 9);
    byToken.insert(t.token, out.size());
    out.append(t);
  });
  if (!transactionsRead)
    return RLFailure(transactionsRead.error());
  if (out.isEmpty())
    return out;

  QStringList tombstones;
  for (const QString &c : ch.columns)
    if (c.startsWith(QLatin1String("ZTOMBSTONE")))
      tombstones.append(c);
  std::sort(tombstones.begin(), tombstones.end(),
            [](const QString &a, const QString &b) { return a.mid(10).toInt() < b.mid(10).toInt(); });
  QString changeSql = QStringLiteral("SELECT Z_PK, %1, %2, %3, ZTRANSACTIONID, %4")
                          .arg(col(ch, "ZCHANGETYPE"), col(ch, "ZENTITY"), col(ch, "ZENTITYPK"), col(ch, "ZCOLUMNS"));
  for (const QString &t : tombstones)
    if (isSafeIdentifier(t))
      changeSql += QStringLiteral(", ") + t;
  changeSql += QStringLiteral(" FROM ACHANGE WHERE ZTRANSACTIONID > ?1 ORDER BY ZTRANSACTIONID, Z_PK");
  if (!ch.has(QStringLiteral("ZTRANSACTIONID")))
    return RLFailure(
        makePhotoLibraryError(PhotoLibraryErrorSchema, QStringLiteral("The change table has no transaction")));
  auto preparedCs = m_db->prepare(changeSql);
  if (!preparedCs)
    return RLFailure(preparedCs.error());
  SqliteStatement *cs = *preparedCs;
  cs->bind(1, token);
  struct Pending
  {
    qsizetype transaction;
    qsizetype change;
  };
  QList<Pending> needUuid;
  auto changesRead = cs->forEachRow([&] {
    const auto it = byToken.constFind(cs->int64(4));
    if (it == byToken.constEnd())
      return;
    HistoryChange c;
    c.pk = cs->int64(0);
    const qint64 type = cs->int64(1);
    if (type < 0 || type > 2)
      return;
    c.type = ChangeType(type);
    c.entity = int(cs->int64(2));
    c.entityName = m_schema.entityName(c.entity);
    c.entityPk = cs->int64(3);
    c.columns = cs->blob(5);
    if (c.type == ChangeType::Delete) {
      // The tombstone keeps the deleted object's preserved values; its uuid is the one that is a bare uuid.
      for (int i = 0; i < tombstones.size(); ++i) {
        const QString value = cs->text(6 + i);
        if (value.size() == 36 && !QUuid::fromString(value).isNull()) {
          c.uuid = value;
          break;
        }
      }
    }
    HistoryTransaction &t = out[it.value()];
    if (c.type != ChangeType::Delete)
      needUuid.append({it.value(), t.changes.size()});
    t.changes.append(c);
  });
  if (!changesRead)
    return RLFailure(changesRead.error());

  // Inserted and updated objects still in the database give their uuid from their row.
  QHash<int, QString> tableOfEntity;
  for (const Pending &p : needUuid) {
    HistoryChange &c = out[p.transaction].changes[p.change];
    if (!tableOfEntity.contains(c.entity)) {
      const int root = m_schema.rootEntity(c.entity);
      const QString table = root ? QLatin1Char('Z') + m_schema.entityName(root).toUpper() : QString();
      tableOfEntity.insert(c.entity, isSafeIdentifier(table) && m_db->columns(table).contains(QStringLiteral("ZUUID"))
                                         ? table
                                         : QString());
    }
    const QString table = tableOfEntity.value(c.entity);
    if (table.isEmpty())
      continue;
    auto us = m_db->prepare(QStringLiteral("SELECT ZUUID FROM %1 WHERE Z_PK = ?1").arg(table));
    if (!us)
      return RLFailure(us.error());
    (*us)->bind(1, c.entityPk);
    auto read = (*us)->forEachRow([&] { c.uuid = (*us)->text(0); });
    if (!read)
      return RLFailure(read.error());
  }
  return out;
}

RLResult<AssetChanges> PhotoLibrary::assetChangesAfter(qint64 token)
{
  auto perTransaction = assetChangesByTransactionAfter(token);
  if (!perTransaction)
    return RLFailure(perTransaction.error());
  AssetChanges changes;
  changes.lastToken = perTransaction->isEmpty() ? token : perTransaction->last().lastToken;
  QSet<QString> inserted, updated, deleted;
  auto add = [](QStringList &list, QSet<QString> &seen, const QStringList &uuids) {
    for (const QString &uuid : uuids)
      if (!seen.contains(uuid)) {
        seen.insert(uuid);
        list.append(uuid);
      }
  };
  for (const AssetChanges &t : *perTransaction) {
    add(changes.inserted, inserted, t.inserted);
    add(changes.updated, updated, t.updated);
    add(changes.deleted, deleted, t.deleted);
  }
  return changes;
}

RLResult<QList<AssetChanges>> PhotoLibrary::assetChangesByTransactionAfter(qint64 token)
{
  auto read = historyAfter(token);
  if (!read)
    return RLFailure(read.error());
  const QList<HistoryTransaction> &history = *read;
  auto add = [](QStringList &list, const QString &uuid) {
    if (!uuid.isEmpty() && !list.contains(uuid))
      list.append(uuid);
  };
  // Attribute rows name their asset, description rows (captions) their attribute row: only the rows the history
  // names are looked up, so a reading costs what the history holds, not what the library holds.
  QHash<qint64, QString> assetOfAttributes;
  QHash<qint64, QString> assetOfDescription;
  const TableInfo &attributes = m_schema.additionalAttributes;
  const TableInfo &descriptions = m_schema.assetDescription;
  QSet<qint64> namedAttributes, namedDescriptions;
  for (const HistoryTransaction &t : history)
    for (const HistoryChange &c : t.changes) {
      if (c.entity == m_schema.additionalAttributesEntity && c.type == ChangeType::Update)
        namedAttributes.insert(c.entityPk);
      else if (c.entity == m_schema.assetDescriptionEntity && c.entity != 0 && c.type != ChangeType::Delete)
        namedDescriptions.insert(c.entityPk);
    }
  if ((!namedAttributes.isEmpty() || !namedDescriptions.isEmpty()) && attributes.has(QStringLiteral("ZASSET")) &&
      isSafeIdentifier(attributes.name) && isSafeIdentifier(m_schema.asset.name)) {
    QHash<qint64, qint64> attributesOfDescription;
    if (!namedDescriptions.isEmpty() && descriptions.has(QStringLiteral("ZASSETATTRIBUTES")) &&
        isSafeIdentifier(descriptions.name)) {
      auto ds = m_db->prepare(
          QStringLiteral(
              "SELECT d.Z_PK, d.ZASSETATTRIBUTES FROM %1 d WHERE d.Z_PK IN (SELECT value FROM json_each(?1))")
              .arg(descriptions.name));
      if (!ds)
        return RLFailure(ds.error());
      (*ds)->bind(1, jsonRowList(namedDescriptions));
      auto described = (*ds)->forEachRow([&] {
        attributesOfDescription.insert((*ds)->int64(0), (*ds)->int64(1));
        namedAttributes.insert((*ds)->int64(1));
      });
      if (!described)
        return RLFailure(described.error());
    }
    auto st = m_db->prepare(QStringLiteral("SELECT x.Z_PK, a.ZUUID FROM %1 x JOIN %2 a ON a.Z_PK = x.ZASSET WHERE "
                                           "x.Z_PK IN (SELECT value FROM json_each(?1))")
                                .arg(attributes.name, m_schema.asset.name));
    if (!st)
      return RLFailure(st.error());
    (*st)->bind(1, jsonRowList(namedAttributes));
    auto links = (*st)->forEachRow([&] { assetOfAttributes.insert((*st)->int64(0), (*st)->text(1)); });
    if (!links)
      return RLFailure(links.error());
    for (auto it = attributesOfDescription.begin(); it != attributesOfDescription.end(); ++it)
      assetOfDescription.insert(it.key(), assetOfAttributes.value(it.value()));
  }
  QList<AssetChanges> out;
  for (const HistoryTransaction &t : history) {
    AssetChanges changes;
    changes.lastToken = t.token;
    for (const HistoryChange &c : t.changes) {
      if (m_schema.assetEntity && m_schema.descendsFrom(c.entity, m_schema.assetEntity)) {
        if (c.type == ChangeType::Insert)
          add(changes.inserted, c.uuid);
        else if (c.type == ChangeType::Update)
          add(changes.updated, c.uuid);
        else
          add(changes.deleted, c.uuid);
      } else if (c.entity == m_schema.additionalAttributesEntity && c.type == ChangeType::Update) {
        add(changes.updated, assetOfAttributes.value(c.entityPk));
      } else if (c.entity == m_schema.assetDescriptionEntity && c.entity != 0 && c.type != ChangeType::Delete) {
        add(changes.updated, assetOfDescription.value(c.entityPk));
      }
    }
    out.append(changes);
  }
  return out;
}

} // namespace velmora::photolibrary
