/*
 * Implements the user-defaults store on top of three in-memory layers (arguments, persistent
 * values, registered defaults) held in one synchronized `Stored`, with the persistent layer
 * mirrored to one property-list file per domain. Readers call reloadIfChanged first, which
 * compares a stat stamp of the file with the one last seen and re-reads only when they differ.
 * Writers work out the keys whose effective value moves with changedKeys, then hand a commit
 * closure to announce, which brackets it with will/did notifications and afterwards runs the plain
 * callbacks. Single-key writes merge with the file's current content under an advisory file lock.
 */
#include "foundation/userdefaults/RLUserDefaults.h"

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/files/RLFileManager.h"
#include "foundation/files/RLStandardPaths.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QFile>
#include <QFileInfo>

#include <QDir>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// Refused names make pathForDomain return an empty path, which callers treat as an invalid domain:
// for example "a/b", ".hidden", "" or a name holding NUL.
bool isPlainDomain(const QString &domain)
{
  return !domain.isEmpty() && !domain.contains(u'/') && !domain.startsWith(u'.') && !domain.contains(QChar(0));
}

// An exclusive advisory lock on "<folder>/.<file>.lock" for one read-modify-write of a domain file; a lock that
// cannot be taken (read-only folder) leaves the write unguarded rather than failing it.
class FileLock
{
public:
  // An empty path takes no lock. If open fails, including when the lock path is a symbolic link
  // (O_NOFOLLOW), m_fd stays empty and no lock is held. Otherwise flock blocks until the lock is
  // granted, and is retried only when a signal interrupts it.
  explicit FileLock(const QString &path)
  {
    if (path.isEmpty())
      return;
    m_fd.reset(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (m_fd)
      while (::flock(m_fd.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
  }

private:
  RLFileDescriptor m_fd; // closing releases the lock
};

// Creates the domain folder first so the lock file can be opened before writeFile has made it. For
// example, "/p/com.x.plist" gives "/p/.com.x.plist.lock". An empty path gives an empty lock path,
// which FileLock ignores.
QString lockPathFor(const QString &path)
{
  if (path.isEmpty())
    return {};
  const QFileInfo info(path);
  if (!QFileInfo(info.path()).isDir())
    QDir().mkpath(info.path());
  return info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".lock");
}

} // namespace

// The plain callbacks; shared with their tokens, which may outlive the store.
struct RLUserDefaults::Observers
{
  // An empty key matches every key. Held through a shared_ptr so the token's closure can erase
  // exactly this entry by pointer identity.
  struct Registration
  {
    QString key;
    Observer callback;
  };
  // announce takes the vector by value (auto drops the reference), so callbacks run without this
  // lock held and may add or remove observers.
  RLSynchronized<std::vector<std::shared_ptr<const Registration>>> registrations;
};

// Nothing is read here; `loaded` starts false, so the first reloadIfChanged fills the persistent
// layer without announcing anything.
RLUserDefaults::RLUserDefaults(QString domain, QString folder)
    : m_domain(std::move(domain)), m_folder(std::move(folder)), m_observers(std::make_shared<Observers>())
{}

RLUserDefaults::~RLUserDefaults() = default;

// The function-local static is initialised once, even with concurrent callers, and is never
// deleted, so it stays usable during static destruction. A bundle without an identifier falls back
// to a fixed one.
RLUserDefaults &RLUserDefaults::standardUserDefaults()
{
  static RLUserDefaults *shared = [] {
    QString identifier = RLBundle::mainBundle()->bundleIdentifier();
    if (identifier.isEmpty())
      identifier = QStringLiteral("com.brindlecote.Velmora");
    return new RLUserDefaults(identifier);
  }();
  return *shared;
}

// For example, domain "com.x" with folder "/p" gives "/p/com.x.plist". An empty m_folder takes the
// preferences folder instead.
QString RLUserDefaults::pathForDomain(const QString &domain) const
{
  if (!isPlainDomain(domain))
    return {};
  const QString folder = m_folder.isEmpty() ? RLPreferencesFolderPath() : m_folder;
  return folder + u'/' + domain + QStringLiteral(".plist");
}

QString RLUserDefaults::filePath() const
{
  return pathForDomain(m_domain);
}

// A failed stat leaves size at -1, which reloadIfChanged reads as no file. Modification time
// becomes nanoseconds: 2 s and 5 ns give 2000000005. Device and inode also change when the file is
// replaced by a rename, even if size and time match.
RLUserDefaults::Stamp RLUserDefaults::stampOf(const QString &path)
{
  Stamp stamp;
  struct stat st = {};
  if (!path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0)
    stamp = {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
             qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  return stamp;
}

namespace {

// A null value stays null (it removes a key); anything else must have a property-list form.
RLResult<QVariant> normalizedOrNull(const QVariant &value)
{
  if (!value.isValid())
    return QVariant();
  return RLPropertyList::normalized(value);
}

} // namespace

// Collects every key of the four maps and compares its effective value before and after, where
// persistent wins over registered and an absent key is null. For example, registered {a:1},
// persistent before {} and after {a:1} leaves `a` unreported. Keys held in `arguments` are
// skipped, and the result is sorted.
QStringList RLUserDefaults::changedKeys(const QVariantMap &arguments, const QVariantMap &persistentBefore,
                                        const QVariantMap &registeredBefore, const QVariantMap &persistentAfter,
                                        const QVariantMap &registeredAfter)
{
  QSet<QString> keys;
  for (const QVariantMap *map : {&persistentBefore, &registeredBefore, &persistentAfter, &registeredAfter})
    for (auto it = map->begin(); it != map->end(); ++it)
      keys.insert(it.key());
  QStringList changed;
  auto effective = [](const QVariantMap &persistent, const QVariantMap &registered, const QString &key) {
    auto it = persistent.find(key);
    return it != persistent.end() ? it.value() : registered.value(key);
  };
  for (const QString &key : keys)
    if (!arguments.contains(key) &&
        effective(persistentBefore, registeredBefore, key) != effective(persistentAfter, registeredAfter, key))
      changed.append(key);
  changed.sort();
  return changed;
}

// The write lock is held while the file is checked and read, so two threads cannot both load it. A
// missing file yields an empty map, so every persistent key reads as removed. An unreadable file
// or a non-dictionary root is logged and also treated as empty. Its stamp is still kept, so the
// same bad file is not re-read on every call.
void RLUserDefaults::reloadIfChanged()
{
  QVariantMap fresh;
  QStringList keys;
  Stamp stamp;
  {
    const auto stored = m_stored.writeLocked();
    const QString path = filePath();
    stamp = stampOf(path);
    if (stored->loaded && stamp == stored->stamp)
      return;
    if (stamp.size >= 0) {
      const RLResult<QVariant> root = RLPropertyList::readFile(path);
      if (root && root->typeId() == QMetaType::QVariantMap)
        fresh = root->toMap();
      else
        std::fprintf(stderr, "Ignoring the unreadable defaults file %s: %s\n", path.toUtf8().constData(),
                     root.errorOrNone().localizedDescription().toUtf8().constData());
    }
    // The first load has no earlier state that observers could have seen, so it is stored without
    // announcing.
    if (!stored->loaded) {
      stored->persistent = fresh;
      stored->stamp = stamp;
      stored->loaded = true;
      return;
    }
    // The lock is released before announce, whose commit closure takes the write lock again and
    // whose will/did handlers may read the store.
    keys = changedKeys(stored->arguments, stored->persistent, stored->registered, fresh, stored->registered);
  }
  announce(keys, [&] {
    const auto stored = m_stored.writeLocked();
    stored->persistent = fresh;
    stored->stamp = stamp;
    return true;
  });
}

// Lookup order is arguments, then persistent, then registered; a key found in none gives a null
// QVariant.
QVariant RLUserDefaults::effective(const Stored &stored, const QString &key)
{
  if (auto argument = stored.arguments.find(key); argument != stored.arguments.end())
    return argument.value();
  auto it = stored.persistent.find(key);
  if (it != stored.persistent.end())
    return it.value();
  return stored.registered.value(key);
}

// Recording the new stamp makes the next reloadIfChanged treat this process's own write as already
// seen instead of re-reading it.
RLResult<> RLUserDefaults::writeFile(Stored &stored, const QVariantMap &values)
{
  const QString path = filePath();
  if (path.isEmpty())
    return RLFailure(RLError::cocoaError(RLFileWriteUnknownError,
                                         QStringLiteral("“%1” is not a valid defaults domain").arg(m_domain)));
  const QString folder = QFileInfo(path).path();
  if (RLResult<> made = RLFileManager::rl_currentThreadFileManager().rl_createDirectoryAtPath(folder); !made)
    return made;
  if (RLResult<> written = RLPropertyList::writeFile(values, path, RLPropertyListFormat::XML); !written)
    return written;
  stored.stamp = stampOf(path);
  return {};
}

// will notifications go out in key order and did notifications in reverse, so nested brackets
// close in the opposite order. Callbacks run only when the commit succeeded and there were keys.
// They receive effective values read after the commit, and each key goes to every observer whose
// key is empty or equal to it.
bool RLUserDefaults::announce(const QStringList &keys, const std::function<bool()> &commit)
{
  for (const QString &key : keys)
    willChangeValueForKey(key);
  const bool committed = commit();
  for (auto it = keys.rbegin(); it != keys.rend(); ++it)
    didChangeValueForKey(*it);
  if (!committed || keys.isEmpty())
    return committed;
  const QList<QVariant> values = m_stored.read([&](const Stored &stored) {
    QList<QVariant> effectiveValues;
    for (const QString &key : keys)
      effectiveValues.append(effective(stored, key));
    return effectiveValues;
  });
  const auto observers = m_observers->registrations.get();
  for (qsizetype i = 0; i < keys.size(); ++i)
    for (const auto &observer : observers)
      if (observer->key.isEmpty() || observer->key == keys.at(i))
        observer->callback(keys.at(i), values.at(i));
  return committed;
}

// No reload here, since the method is const: the value is the one last loaded. Every key yields a
// value, null when no layer holds it.
std::optional<QVariant> RLUserDefaults::valueForDefinedKey(const QString &key) const
{
  return effective(*m_stored.readLocked(), key);
}

// A refusal or a failed write is reported as an invalid-value error for this key; the underlying
// error is not passed on.
RLResult<> RLUserDefaults::assignValueForKey(const QString &key, const QVariant &value)
{
  if (!setObjectForKey(key, value))
    return RLFailure(RLInvalidValueError(className(), key, value));
  return {};
}

QVariant RLUserDefaults::objectForKey(const QString &key)
{
  reloadIfChanged();
  return effective(*m_stored.readLocked(), key);
}

// Normalising first means a refused value touches neither the file nor the state. The early return
// skips any write when the in-memory persistent layer would not change. `keys` is predicted from
// memory only; keys that another writer changed on disk are found in the commit.
RLResult<> RLUserDefaults::setObjectForKey(const QString &key, const QVariant &value)
{
  RLResult<QVariant> normalized = normalizedOrNull(value);
  if (!normalized)
    return RLFailure(normalized.error());
  const QVariant normal = std::move(*normalized);
  reloadIfChanged();
  QVariantMap next;
  QStringList keys;
  {
    const auto stored = m_stored.readLocked();
    next = stored->persistent;
    if (normal.isValid())
      next.insert(key, normal);
    else
      next.remove(key);
    if (next == stored->persistent)
      return {};
    keys = changedKeys(stored->arguments, stored->persistent, stored->registered, next, stored->registered);
  }
  QStringList mergedKeys;
  RLError unsaved;
  announce(keys, [&] {
    const auto stored = m_stored.writeLocked();
    // Another process may have written the file since it was read: under the file lock, the one key is applied to
    // the file's current content, so neither writer loses the other's values.
    FileLock fileLock(lockPathFor(filePath()));
    QVariantMap base = stored->persistent;
    // A stamp mismatch means the file changed since it was last read, so its content becomes the
    // base. If it cannot be read or is not a dictionary, the in-memory layer is used.
    if (stampOf(filePath()) != stored->stamp) {
      const QVariant current = RLPropertyList::readFile(filePath()).value_or(QVariant());
      if (current.typeId() == QMetaType::QVariantMap)
        base = current.toMap();
    }
    QVariantMap merged = base;
    if (normal.isValid())
      merged.insert(key, normal);
    else
      merged.remove(key);
    // On failure the closure answers false: announce still sends did for `keys` but skips the
    // callbacks, and the persistent layer stays as it was.
    if (RLResult<> written = writeFile(*stored, merged); !written) {
      unsaved = written.error();
      std::fprintf(stderr, "Could not save the defaults of %s: %s\n", m_domain.toUtf8().constData(),
                   unsaved.localizedDescription().toUtf8().constData());
      return false;
    }
    // Keys whose effective value moved only because of the other writer's content, and are not
    // already in `keys`.
    for (const QString &other :
         changedKeys(stored->arguments, stored->persistent, stored->registered, merged, stored->registered))
      if (!keys.contains(other))
        mergedKeys.append(other);
    stored->persistent = merged;
    return true;
  });
  // Values of the other writer that arrived with this write; their old values are no longer at hand.
  for (const QString &other : mergedKeys) {
    willChangeValueForKey(other);
    didChangeValueForKey(other);
  }
  if (unsaved)
    return RLFailure(unsaved);
  return {};
}

// Any failure is dropped here; setObjectForKey has already written it to standard error.
void RLUserDefaults::removeObjectForKey(const QString &key)
{
  (void)setObjectForKey(key, QVariant());
}

// Numbers and booleans use QVariant's text form: 12 gives "12" and true gives "true". Data, arrays
// and dictionaries give an empty string.
QString RLUserDefaults::stringForKey(const QString &key)
{
  const QVariant v = objectForKey(key);
  switch (v.typeId()) {
  case QMetaType::QString:
    return v.toString();
  case QMetaType::LongLong:
  case QMetaType::Double:
  case QMetaType::Bool:
    return v.toString();
  default:
    return {};
  }
}

// Texts are trimmed and lowercased: " YES " and "true" read as true, "2" is true through its
// integer value, while "0.5" and "no" fail the integer parse and read as false.
bool RLUserDefaults::boolForKey(const QString &key)
{
  const QVariant v = objectForKey(key);
  switch (v.typeId()) {
  case QMetaType::Bool:
    return v.toBool();
  case QMetaType::LongLong:
    return v.toLongLong() != 0;
  case QMetaType::Double:
    return v.toDouble() != 0;
  case QMetaType::QString: {
    const QString s = v.toString().trimmed().toLower();
    return s == QLatin1String("yes") || s == QLatin1String("true") || s.toLongLong() != 0;
  }
  default:
    return false;
  }
}

// Doubles truncate toward zero: 3.9 gives 3 and -3.9 gives -3. Values outside about ±9.2e18 give
// 0, and NaN fails both comparisons, so it gives 0 too.
qint64 RLUserDefaults::integerForKey(const QString &key)
{
  const QVariant v = objectForKey(key);
  switch (v.typeId()) {
  case QMetaType::Bool:
    return v.toBool() ? 1 : 0;
  case QMetaType::LongLong:
    return v.toLongLong();
  case QMetaType::Double: {
    const double d = v.toDouble();
    if (!(d > -9.2e18 && d < 9.2e18))
      return 0;
    return qint64(d);
  }
  case QMetaType::QString: {
    bool ok = false;
    // Integer parsing comes first so large integers keep full precision. Then "12.7" parses as a
    // double and gives 12; "abc" gives 0.
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    if (ok)
      return n;
    const double d = v.toString().trimmed().toDouble(&ok);
    return ok && d > -9.2e18 && d < 9.2e18 ? qint64(d) : 0;
  }
  default:
    return 0;
  }
}

double RLUserDefaults::doubleForKey(const QString &key)
{
  const QVariant v = objectForKey(key);
  switch (v.typeId()) {
  case QMetaType::Bool:
  case QMetaType::LongLong:
  case QMetaType::Double:
    return v.toDouble();
  case QMetaType::QString:
    return v.toString().trimmed().toDouble();
  default:
    return 0;
  }
}

QVariantList RLUserDefaults::arrayForKey(const QString &key)
{
  const QVariant v = objectForKey(key);
  return v.typeId() == QMetaType::QVariantList ? v.toList() : QVariantList();
}

QVariantMap RLUserDefaults::dictionaryForKey(const QString &key)
{
  const QVariant v = objectForKey(key);
  return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QByteArray RLUserDefaults::dataForKey(const QString &key)
{
  const QVariant v = objectForKey(key);
  return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

// An empty array gives an empty list, not nullopt. One non-text element makes the whole result
// nullopt.
std::optional<QStringList> RLUserDefaults::stringArrayForKey(const QString &key)
{
  const QVariant v = objectForKey(key);
  if (v.typeId() != QMetaType::QVariantList)
    return std::nullopt;
  QStringList out;
  for (const QVariant &item : v.toList()) {
    if (item.typeId() != QMetaType::QString)
      return std::nullopt;
    out.append(item.toString());
  }
  return out;
}

// "~/Music" becomes the home folder followed by "/Music", as a file URL. Texts starting with "/"
// are file paths, and anything else is parsed as URL text.
QUrl RLUserDefaults::URLForKey(const QString &key)
{
  const QVariant v = objectForKey(key);
  if (v.typeId() != QMetaType::QString)
    return {};
  const QString s = v.toString();
  if (s.startsWith(u'/') || s.startsWith(u'~'))
    return QUrl::fromLocalFile(s.startsWith(u'~') ? RLStandardFolderPath(RLStandardFolder::Home) + s.mid(1) : s);
  return QUrl(s);
}

// An empty URL removes the key instead of storing an empty text.
void RLUserDefaults::setURLForKey(const QString &key, const QUrl &value)
{
  if (value.isEmpty())
    removeObjectForKey(key);
  else
    (void)setObjectForKey(key, value.isLocalFile() ? value.toLocalFile() : value.toString());
}

// If normalisation fails, value_or yields an empty map and nothing is registered. New entries
// replace registered ones of the same name; others remain. Only keys without a persistent or
// argument value are announced.
void RLUserDefaults::registerDefaults(const QVariantMap &defaults)
{
  const QVariantMap normal = RLPropertyList::normalized(defaults).value_or(QVariant()).toMap();
  reloadIfChanged();
  QVariantMap next;
  QStringList keys;
  {
    const auto stored = m_stored.readLocked();
    next = stored->registered;
    next.insert(normal);
    keys = changedKeys(stored->arguments, stored->persistent, stored->registered, stored->persistent, next);
  }
  announce(keys, [&] {
    m_stored.writeLocked()->registered = next;
    return true;
  });
}

RLResult<> RLUserDefaults::setArgumentValue(const QString &key, const QVariant &value)
{
  RLResult<QVariant> normalized = normalizedOrNull(value);
  if (!normalized)
    return RLFailure(normalized.error());
  const QVariant normal = std::move(*normalized);
  reloadIfChanged();
  // Compares with the current effective value, so setting an argument equal to the persistent
  // value announces nothing. The argument layer is never written to the file.
  const bool changes = m_stored.read([&](const Stored &stored) { return effective(stored, key) != normal; });
  const QStringList keys = changes ? QStringList{key} : QStringList{};
  announce(keys, [&] {
    const auto stored = m_stored.writeLocked();
    if (normal.isValid())
      stored->arguments.insert(key, normal);
    else
      stored->arguments.remove(key);
    return true;
  });
  return {};
}

// Registered values live only in memory, so no reload is needed.
QVariantMap RLUserDefaults::registeredDefaults() const
{
  return m_stored.readLocked()->registered;
}

// Each later insert overwrites the earlier one, so arguments win over persistent values, which win
// over registered ones.
QVariantMap RLUserDefaults::dictionaryRepresentation()
{
  reloadIfChanged();
  return m_stored.read([](const Stored &stored) {
    QVariantMap merged = stored.registered;
    merged.insert(stored.persistent);
    merged.insert(stored.arguments);
    return merged;
  });
}

// Other domains are read straight from disk on each call, without the file lock. An invalid name,
// a missing or unreadable file, or a non-dictionary root gives an empty map.
QVariantMap RLUserDefaults::persistentDomainForName(const QString &domain)
{
  if (domain == m_domain) {
    reloadIfChanged();
    return m_stored.readLocked()->persistent;
  }
  const QString path = pathForDomain(domain);
  if (path.isEmpty())
    return {};
  return RLPropertyList::readFile(path).value_or(QVariant()).toMap();
}

RLResult<> RLUserDefaults::setPersistentDomain(const QVariantMap &values, const QString &domain)
{
  const RLResult<QVariant> normalized = RLPropertyList::normalized(values);
  if (!normalized)
    return RLFailure(normalized.error());
  const QVariantMap normal = normalized->toMap();
  // For its own domain the whole persistent layer is replaced under both locks, without merging
  // another writer's content as setObjectForKey does.
  if (domain == m_domain) {
    reloadIfChanged();
    const QStringList keys = m_stored.read([&](const Stored &stored) {
      return changedKeys(stored.arguments, stored.persistent, stored.registered, normal, stored.registered);
    });
    RLResult<> written;
    announce(keys, [&] {
      const auto stored = m_stored.writeLocked();
      FileLock fileLock(lockPathFor(filePath()));
      written = writeFile(*stored, normal);
      if (!written)
        return false;
      stored->persistent = normal;
      return true;
    });
    return written;
  }
  // Other domains are written without the file lock and without any notification.
  const QString path = pathForDomain(domain);
  if (path.isEmpty())
    return RLFailure(RLError::cocoaError(RLFileWriteUnknownError,
                                         QStringLiteral("“%1” is not a valid defaults domain").arg(domain)));
  if (RLResult<> made = RLFileManager::rl_currentThreadFileManager().rl_createDirectoryAtPath(QFileInfo(path).path());
      !made)
    return made;
  return RLPropertyList::writeFile(normal, path, RLPropertyListFormat::XML);
}

// The own domain keeps its file, now holding an empty dictionary, so a later reload sees a change;
// other domains have their file deleted.
void RLUserDefaults::removePersistentDomainForName(const QString &domain)
{
  if (domain == m_domain) {
    (void)setPersistentDomain({}, domain);
    return;
  }
  const QString path = pathForDomain(domain);
  if (!path.isEmpty())
    QFile::remove(path);
}

// Only reads: every change is already written when it is made.
void RLUserDefaults::synchronize()
{
  reloadIfChanged();
}

RLResult<> RLUserDefaults::rl_loadDefaults()
{
  return rl_loadDefaultsFromBundle(RLBundle::mainBundle());
}

// A null bundle is reported like a bundle without the resource.
RLResult<> RLUserDefaults::rl_loadDefaultsFromBundle(const std::shared_ptr<RLBundle> &bundle)
{
  const QString path =
      bundle ? bundle->pathForResource(QStringLiteral("Defaults"), QStringLiteral("plist")) : QString();
  if (path.isEmpty())
    return RLFailure(
        RLError::cocoaError(RLFileReadNoSuchFileError, QStringLiteral("The bundle has no “Defaults.plist” resource")));
  return rl_loadDefaultsFromFile(path);
}

// Read and parse errors are returned as they are; a non-dictionary root becomes a corrupt-file
// error carrying the path.
RLResult<> RLUserDefaults::rl_loadDefaultsFromFile(const QString &path)
{
  const RLResult<QVariant> root = RLPropertyList::readFile(path);
  if (!root)
    return RLFailure(root.error());
  if (root->typeId() != QMetaType::QVariantMap)
    return RLFailure(RLError(NSCocoaErrorDomain, RLPropertyListReadCorruptError,
                             {{NSLocalizedDescriptionKey, QStringLiteral("The defaults file is not a dictionary")},
                              {NSFilePathErrorKey, path}}));
  registerDefaults(root->toMap());
  return {};
}

// Always writes to the standard store, whichever store this is called on.
void RLUserDefaults::rl_suppressShowFeedbackMenu()
{
  standardUserDefaults().setBoolForKey(QStringLiteral("NSShowFeedbackMenu"), false);
}

// The token's closure holds only a weak pointer, so releasing it after the store is gone does
// nothing. Erasing by pointer identity keeps two registrations with the same key and callback
// separate.
RLObservationToken RLUserDefaults::addObserver(const QString &key, Observer observer)
{
  auto registration =
      std::make_shared<const Observers::Registration>(Observers::Registration{key, std::move(observer)});
  m_observers->registrations.write([&](auto &list) { list.push_back(registration); });
  return RLObservationToken([weakObservers = std::weak_ptr<Observers>(m_observers), registration] {
    if (auto observers = weakObservers.lock())
      observers->registrations.write([&](auto &list) { std::erase(list, registration); });
  });
}

} // namespace velmora
