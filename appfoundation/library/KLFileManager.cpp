/*
 * Answers file-system questions for the current thread, from the disk first and, when the thread's
 * mock switch is on, from the checksum database of the library that holds the path. Every mock
 * answer goes through checksumRecordForPath: containingLibraryPathForPath finds the library
 * folder, checksumDatabaseForLibraryAtPath opens that library's database and caches it in
 * m_checksumDatabases, and the path's record is looked up there. A database that fails to open is
 * cached as null, so later lookups for that library give no record without trying again.
 * Enumeration uses DiskEnumerator in real mode and MockEnumerator over database rows in mock mode.
 */
#include "appfoundation/library/KLFileManager.h"

#include "appfoundation/helpers/KLLibraryHelpers.h"
#include "appfoundation/operations/KLMockFilesystemSwitch.h"
#include "mediametadata/RLMediaMetadata.h"
#include "platform/photolibrary/MediaMetadata.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTimeZone>

#include <sys/stat.h>

namespace velmora {
namespace {

// True when path is the folder itself or lies below it. Appending "/" keeps folder "/lib" from
// matching "/library"; "/" already ends in a slash, so it is used as it stands and "/a" matches
// it.
bool containsPath(const QString &folder, const QString &path)
{
  const QString base = QDir::cleanPath(folder);
  const QString full = QDir::cleanPath(path);
  return full == base || full.startsWith(base == QLatin1String("/") ? base : base + QLatin1Char('/'));
}

// Files and folders below a folder, a folder before its contents, siblings by name.
class DiskEnumerator : public KLURLEnumerator
{
public:
  // Only the root's children are pushed, so the root itself is never returned.
  explicit DiskEnumerator(const QString &root) { push(root); }
  // A stack of sibling lists: it takes the first entry of the deepest level, and if that is a
  // folder it pushes the folder's children so they come before its later siblings. Emptied levels
  // are popped; none once the stack is empty.
  std::optional<QUrl> nextObject() override
  {
    while (!m_stack.isEmpty()) {
      QStringList &level = m_stack.last();
      if (level.isEmpty()) {
        m_stack.removeLast();
        continue;
      }
      const QString path = level.takeFirst();
      const QFileInfo info(path);
      // Links to folders are returned but not entered, so a link cycle cannot loop the walk.
      if (info.isDir() && !info.isSymLink())
        push(path);
      return QUrl::fromLocalFile(path);
    }
    return std::nullopt;
  }

private:
  // Hidden and system entries are listed too, "." and ".." are not, sorted by name; an empty or
  // unreadable folder pushes an empty level that nextObject pops.
  void push(const QString &folder)
  {
    QStringList children;
    for (const QString &name :
         QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
      children.append(folder + QLatin1Char('/') + name);
    m_stack.append(children);
  }
  QList<QStringList> m_stack;
};

// The rows of a library's checksum database under one folder key.
class MockEnumerator : public KLURLEnumerator
{
public:
  MockEnumerator(std::shared_ptr<KLChecksumDatabase> database, QString libraryPath, QString rootKey)
      : m_database(std::move(database)), m_libraryPath(std::move(libraryPath)), m_rootKey(std::move(rootKey))
  {}
  std::optional<QUrl> nextObject() override
  {
    // Made on the first call; if it cannot be made, none is returned and m_enumerator stays null,
    // so the next call tries again.
    if (!m_enumerator) {
      auto made = m_database->recordEnumeratorRootedAtPath(m_rootKey);
      if (!made)
        return std::nullopt;
      m_enumerator = std::move(*made);
    }
    while (std::optional<KLChecksumRecord> record = m_enumerator->nextObject()) {
      const QString &key = record->filePath;
      // Keys are relative to the library: absolute keys and keys with a ".." component are skipped
      // so no URL leaves the library folder. Key "Masters/a.jpg" under "/L" gives
      // "/L/Masters/a.jpg".
      if (key.startsWith(QLatin1Char('/')) || key.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        continue;
      return QUrl::fromLocalFile(m_libraryPath + QLatin1Char('/') + key);
    }
    return std::nullopt;
  }

private:
  std::shared_ptr<KLChecksumDatabase> m_database;
  QString m_libraryPath;
  QString m_rootKey;
  std::unique_ptr<KLChecksumRecordEnumerator> m_enumerator;
};

// The burst identifier entry (tag 11) of the photo application's maker note: "Apple iOS", a NUL, a version, the
// byte order, then one IFD whose offsets count from the start of the note.
bool makerNoteNamesBurst(const QByteArray &note)
{
  // "Apple iOS" fills bytes 0–8 and byte order sits at 12–13, so the entry count is at 14 and
  // entry i starts at 16 + 12·i, its tag in the first two bytes. Any entry running past the note
  // ends the search with false.
  if (note.size() < 16 || !note.startsWith("Apple iOS"))
    return false;
  const bool bigEndian = note.mid(12, 2) == "MM";
  if (!bigEndian && note.mid(12, 2) != "II")
    return false;
  auto read16 = [&](qsizetype at) -> quint32 {
    const quint8 a = quint8(note.at(at)), b = quint8(note.at(at + 1));
    return bigEndian ? quint32(a) << 8 | b : quint32(b) << 8 | a;
  };
  const qsizetype ifd = 14;
  if (ifd + 2 > note.size())
    return false;
  const quint32 count = read16(ifd);
  for (quint32 i = 0; i < count; ++i) {
    const qsizetype entry = ifd + 2 + qsizetype(i) * 12;
    if (entry + 12 > note.size())
      return false;
    if (read16(entry) == 11)
      return true;
  }
  return false;
}

} // namespace

KLFileManager::KLFileManager() = default;
KLFileManager::~KLFileManager() = default;

KLFileManager &KLFileManager::rl_currentThreadFileManager()
{
  // One manager per thread, made on the first call and destroyed when the thread exits.
  thread_local std::unique_ptr<KLFileManager> manager(new KLFileManager);
  return *manager;
}

bool KLFileManager::mockFilesystem() const
{
  // The switch belongs to the thread, not to this manager, so other code on the thread that sets
  // it changes these answers too.
  return KLCurrentThreadMockFilesystem();
}

void KLFileManager::setMockFilesystem(bool mock)
{
  KLSetCurrentThreadMockFilesystem(mock);
}

RLResult<KLChecksumDatabase *> KLFileManager::checksumDatabaseForLibraryAtPath(const QString &libraryPath)
{
  // Keyed by the cleaned path, so "/L/" and "/L" share one entry. A failed open is cached as null
  // and its error is returned only that first time; later calls succeed with a null pointer. The
  // cache owns the database; the returned pointer lives as long as the entry.
  const QString key = QDir::cleanPath(libraryPath);
  if (auto it = m_checksumDatabases.constFind(key); it != m_checksumDatabases.cend())
    return it.value().get();
  auto database = std::make_shared<KLChecksumDatabase>(QUrl::fromLocalFile(key));
  if (auto opened = database->openDatabase(); !opened) {
    m_checksumDatabases.insert(key, nullptr);
    return RLFailure(opened.error());
  }
  m_checksumDatabases.insert(key, database);
  return database.get();
}

std::optional<QString> KLFileManager::containingLibraryPathForPath(const QString &path) const
{
  // Cached libraries are tried first; then the walk starts at the path's parent, so the path
  // itself is never taken as the library. "/A/L/x.jpg" tests "/A/L", then "/A", and stops before
  // "/".
  for (auto it = m_checksumDatabases.cbegin(); it != m_checksumDatabases.cend(); ++it)
    if (containsPath(it.key(), path))
      return it.key();
  QString folder = QFileInfo(QDir::cleanPath(path)).path();
  while (!folder.isEmpty() && folder != QLatin1String("/")) {
    if (QFileInfo::exists(folder + QLatin1Char('/') + KLChecksumDatabase::fileName))
      return folder;
    const QString parent = QFileInfo(folder).path();
    // A relative path ends at ".", whose parent is itself; this stops the loop there.
    if (parent == folder)
      break;
    folder = parent;
  }
  return std::nullopt;
}

RLResult<std::optional<KLChecksumRecord>> KLFileManager::checksumRecordForPath(const QString &path)
{
  if (path.isEmpty())
    return std::optional<KLChecksumRecord>();
  const std::optional<QString> library = containingLibraryPathForPath(path);
  if (!library)
    return std::optional<KLChecksumRecord>();
  auto database = checksumDatabaseForLibraryAtPath(*library);
  if (!database)
    return RLFailure(database.error());
  // A null cached database means it failed to open earlier: no record, and no error this time.
  if (!*database)
    return std::optional<KLChecksumRecord>();
  auto record = (*database)->checksumRecordForFilePath(path);
  if (!record)
    return RLFailure(record.error());
  return std::optional<KLChecksumRecord>(*record);
}

bool KLFileManager::fileExistsAtPath(const QString &path)
{
  // The disk wins; only a missing file in mock mode consults the database, and a lookup error
  // counts as not existing.
  if (QFileInfo::exists(path))
    return true;
  if (!mockFilesystem())
    return false;
  auto record = checksumRecordForPath(path);
  return record && record->has_value();
}

quint32 KLFileManager::rl_objectTypeAtPath(const QString &path)
{
  const quint32 real = KLChecksumRecord::fileTypeAtPath(path);
  if (real != KLFileTypeUndetermined || !mockFilesystem())
    return real;
  auto record = checksumRecordForPath(path);
  return record && record->has_value() ? (*record)->fileType : KLFileTypeUndetermined;
}

RLResult<QVariantMap> KLFileManager::resourceValuesForKeys(const QStringList &keys, const QUrl &url)
{
  const QString path = KLPathOfURL(url);
  struct stat st;
  // stat follows links. st_blocks counts 512-byte units, so 8 blocks give 4096 allocated bytes.
  // The modification time is cut to milliseconds: tv_nsec 123456789 adds 123 ms. Unknown keys are
  // left out.
  if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
    QVariantMap values;
    for (const QString &key : keys) {
      if (key == KLURLFileSizeKey)
        values.insert(key, quint64(st.st_size));
      else if (key == KLURLFileAllocatedSizeKey)
        values.insert(key, quint64(st.st_blocks) * 512);
      else if (key == KLURLContentModificationDateKey)
        values.insert(key, QDateTime::fromMSecsSinceEpoch(
                               qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC));
      else if (key == KLURLIsDirectoryKey)
        values.insert(key, S_ISDIR(st.st_mode));
    }
    return values;
  }
  // Built straight after stat, before other calls can change errno.
  const RLError realError = RLPOSIXErrorWithPath(errno, path);
  if (!mockFilesystem())
    return RLFailure(realError);
  auto record = checksumRecordForPath(path);
  if (!record)
    return RLFailure(record.error());
  QVariantMap values;
  // In mock mode a path with no record gives an empty map, not the stat error.
  if (!record->has_value())
    return values;
  const KLChecksumRecord &found = **record;
  for (const QString &key : keys) {
    // Both size keys get the recorded size; keys whose record field is absent are left out, while
    // the directory flag is always set.
    if ((key == KLURLFileSizeKey || key == KLURLFileAllocatedSizeKey) && found.fileSize)
      values.insert(key, *found.fileSize);
    else if (key == KLURLContentModificationDateKey && found.modDate)
      values.insert(key, *found.modDate);
    else if (key == KLURLIsDirectoryKey)
      values.insert(key, found.isDirectory());
  }
  return values;
}

RLResult<quint64> KLFileManager::totalSizeOfFileAtPath(const QString &path)
{
  const QFileInfo info(path);
  if (info.exists()) {
    // A folder's total sums the files below it, hidden ones included; links and folder entries add
    // nothing. A missing path outside mock mode gives 0, not an error.
    if (!info.isDir())
      return quint64(info.size());
    quint64 total = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      it.next();
      if (!it.fileInfo().isSymLink())
        total += quint64(it.fileInfo().size());
    }
    return total;
  }
  if (!mockFilesystem())
    return quint64(0);
  auto record = checksumRecordForPath(path);
  if (!record)
    return RLFailure(record.error());
  return record->has_value() ? (*record)->fileSize.value_or(0) : quint64(0);
}

std::optional<QDateTime> KLFileManager::dateForPhotoFile(const QString &path)
{
  if (path.isEmpty())
    return std::nullopt;
  // The metadata's creation date wins; a missing file then gives none.
  if (auto metadata = photolibrary::readMediaMetadata(path); metadata && metadata->dateCreated)
    return metadata->dateCreated;
  const QFileInfo info(path);
  if (!info.exists())
    return std::nullopt;
  const QDateTime modified = info.lastModified().toUTC();
  // The UTC time is shifted by the zone's offset at that instant, so local wall-clock time is
  // labelled UTC: 12:00 UTC in a UTC+2 zone gives 14:00 UTC.
  return modified.addSecs(QTimeZone::systemTimeZone().offsetFromUtc(modified));
}

RLResult<std::optional<QDateTime>> KLFileManager::dateForPhotoAtPath(const QString &path)
{
  if (QFileInfo::exists(path))
    return dateForPhotoFile(path);
  // Outside mock mode a missing file has no date and no error.
  if (!mockFilesystem())
    return std::optional<QDateTime>();
  auto record = checksumRecordForPath(path);
  if (!record)
    return RLFailure(record.error());
  return record->has_value() ? (*record)->photoDate : std::optional<QDateTime>();
}

bool KLFileManager::isBurstModePhotoAtURL(const QUrl &url)
{
  const auto read = RLReadMediaMetadata(KLPathOfURL(url), RLMediaKind::Image);
  // Needs a readable image with a non-empty maker note; the mock switch plays no part.
  return read && !read->makerNote.isEmpty() && makerNoteNamesBurst(read->makerNote);
}

std::unique_ptr<KLURLEnumerator> KLFileManager::enumeratorAtURL(const QUrl &url)
{
  const QString path = QDir::cleanPath(KLPathOfURL(url));
  // Real mode gives an enumerator only for a folder, null otherwise.
  if (!mockFilesystem())
    return QFileInfo(path).isDir() ? std::make_unique<DiskEnumerator>(path) : nullptr;
  // In mock mode the path is itself the library when it holds a database file or is already
  // cached; otherwise the library holding it is used. The disk is not checked for a folder.
  const std::optional<QString> library =
      QFileInfo::exists(path + QLatin1Char('/') + KLChecksumDatabase::fileName) || m_checksumDatabases.contains(path)
          ? std::optional<QString>(path)
          : containingLibraryPathForPath(path);
  if (!library)
    return nullptr;
  auto database = checksumDatabaseForLibraryAtPath(*library);
  if (!database || !*database)
    return nullptr;
  // The path relative to the library: library "/L" and path "/L/Masters" give "Masters"; the
  // library folder itself gives an empty key.
  QString rootKey = path.mid(library->size());
  if (rootKey.startsWith(QLatin1Char('/')))
    rootKey.remove(0, 1);
  // The shared pointer stored by the open above, so the enumerator co-owns the database.
  return std::make_unique<MockEnumerator>(m_checksumDatabases.value(*library), *library, rootKey);
}

} // namespace velmora
