/*
 * Keeps each RLFileWatcher registered on the nearest existing path to its file, in the shared
 * kernel queue or in a process-wide poll table, and turns the events of both into delegate calls
 * on the main thread. create subscribes the watcher to the queue's delete, write and rename
 * notifications before registering. Each event for its path makes fileDidChange re-register,
 * moving the watch up or down, and then tell the delegate. Polled paths are counted per watcher in
 * one locked table served by a single detached thread, which starts with the first path, ends when
 * the table empties, and posts the same notifications with the queue as sender.
 */
#include "filewatching/RLFileWatcher.h"

#include "foundation/core/RLSynchronized.h"
#include "foundation/dispatch/RLThread.h"
#include "foundation/runtime/RLMainThread.h"

#include <QFile>

#include <condition_variable>
#include <sys/stat.h>
#include <sys/statfs.h>

namespace velmora {

namespace {

// Registrations of the watcher: writes and deletions, and renames too, so that an item moved away is noticed and
// the watcher goes back to the path's nearest ancestor instead of following the moved item.
constexpr quint32 kWatcherMask = QVKQueueEventDelete | QVKQueueEventWrite | QVKQueueEventRename;
constexpr auto kPollInterval = std::chrono::seconds(1);

// What polling compares: modification time to the nanosecond, size and inode.
struct Signature
{
  qint64 seconds = 0;
  qint64 nanoseconds = 0;
  qint64 size = 0;
  quint64 inode = 0;
  friend bool operator==(const Signature &, const Signature &) = default;
};

// Any stat failure reads as absent: watchFile walks up past it, and the poller reports a deletion.
std::optional<Signature> signatureAt(const QString &path)
{
  struct stat info;
  if (::stat(QFile::encodeName(path).constData(), &info) != 0)
    return std::nullopt;
  return Signature{info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_size, info.st_ino};
}

// A path statfs cannot read counts as non-local and is polled, as are the listed types.
bool isLocalVolume(const QString &path)
{
  struct statfs info;
  if (::statfs(QFile::encodeName(path).constData(), &info) != 0)
    return false;
  switch (static_cast<unsigned long>(info.f_type)) {
  case 0x6969UL:     // NFS
  case 0x517BUL:     // SMB
  case 0xFF534D42UL: // CIFS
  case 0xFE534D42UL: // SMB2
  case 0x65735546UL: // FUSE
  case 0x73757245UL: // Coda
  case 0x5346414FUL: // AFS
  case 0x01021997UL: // 9P
  case 0x00C36400UL: // Ceph
    return false;
  default:
    return true;
  }
}

// /a/b gives /a, /a gives /, and a path without a slash gives a null string, which ends the walk
// in watchFile.
QString withoutLastComponent(const QString &path)
{
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0)
    return QString();
  return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

struct Polled
{
  QHash<QString, int> counts;
  QHash<QString, Signature> signatures;
  bool threadRunning = false;
  bool forced = false;
};

struct PollState
{
  RLSynchronized<Polled> polled;
  // Notified when the last path goes, so that the poller ends without waiting out its interval.
  std::condition_variable wake;
};

// Never freed, so the detached poller cannot reach a destroyed object during exit.
PollState &pollState()
{
  static PollState *state = new PollState;
  return *state;
}

void postFromQueue(const QString &name, const QString &path)
{
  const auto queue = RLFileWatcher::sharedQueue();
  // Waits for the main thread, so watchers get polled events there and one at a time; the queue as
  // sender makes them match the observers registered in create.
  RLRunOnMainThreadAndWait(
      [&] {
        RLNotificationCenter::defaultCenter()->postNotificationName(name, queue.get(), {{QVKQueuePathKey, path}});
      },
      RLWithoutApplication::Drop);
}

void pollLoop()
{
  PollState &state = pollState();
  for (;;) {
    // Sleeps a second and wakes early only when the table is empty; the paths are copied so that
    // stat runs without the lock.
    state.polled.waitUntil(state.wake, std::chrono::steady_clock::now() + kPollInterval,
                           [](const Polled &polled) { return polled.counts.isEmpty(); });
    QList<QString> paths;
    QHash<QString, Signature> known;
    const bool ended = state.polled.write([&](Polled &polled) {
      // Ending and clearing threadRunning share one lock with startWatchingPath: a path added
      // before this is polled, and one added after starts a new thread.
      if (polled.counts.isEmpty()) {
        polled.threadRunning = false;
        return true;
      }
      paths = polled.counts.keys();
      known = polled.signatures;
      return false;
    });
    if (ended)
      return;
    for (const QString &path : paths) {
      const auto current = signatureAt(path);
      QString notification;
      // A missing path is reported on every pass until its watcher re-registers elsewhere.
      if (!current) {
        notification = QVFileWatcherDeleteNotification;
      } else if (!known.contains(path) || known.value(path) != *current) {
        notification = QVFileWatcherWriteNotification;
        // The new signature is stored only if some watcher still polls the path, since it may have
        // been removed meanwhile.
        state.polled.write([&](Polled &polled) {
          if (polled.counts.contains(path))
            polled.signatures.insert(path, *current);
        });
      }
      if (!notification.isEmpty())
        postFromQueue(notification, path); // waits until the main thread delivered it
    }
  }
}

} // namespace

std::shared_ptr<QVKQueue> RLFileWatcher::sharedQueue()
{
  // Made once, on first use, and never destroyed.
  static const std::shared_ptr<QVKQueue> *queue = new std::shared_ptr<QVKQueue>(QVKQueue::create());
  return *queue;
}

void RLFileWatcher::setPollingForced(bool forced)
{
  pollState().polled.writeLocked()->forced = forced;
}

QHash<QString, int> RLFileWatcher::polledPaths()
{
  return pollState().polled.readLocked()->counts;
}

std::shared_ptr<RLFileWatcher> RLFileWatcher::create(const QString &filePath)
{
  auto watcher = std::make_shared<RLFileWatcher>(filePath);
  const std::weak_ptr<RLFileWatcher> weakWatcher = watcher;
  const auto queue = sharedQueue();
  for (const QString &name :
       {QVFileWatcherDeleteNotification, QVFileWatcherWriteNotification, QVFileWatcherRenameNotification}) {
    watcher->m_tokens.push_back(RLNotificationCenter::defaultCenter()->addObserverForName(
        name, queue.get(), [weakWatcher](const RLNotification &notification) {
          if (auto strong = weakWatcher.lock())
            strong->fileDidChange(notification);
        }));
  }
  // Registered after the observers exist, so no event of the new registration is missed.
  watcher->watchFile();
  return watcher;
}

std::shared_ptr<RLFileWatcher> RLFileWatcher::createWithURL(const QUrl &fileURL)
{
  return create(fileURL.toLocalFile());
}

RLFileWatcher::RLFileWatcher(QString filePath) : m_filePath(std::move(filePath))
{}

RLFileWatcher::~RLFileWatcher()
{
  unwatchFile();
}

QString RLFileWatcher::description() const
{
  return QStringLiteral("<RLFileWatcher: 0x%1>: {filePath = %2, watchingPath = %3, isTimer = %4}")
      .arg(quintptr(this), 0, 16)
      .arg(m_filePath, m_watchingPath.isNull() ? QStringLiteral("(null)") : m_watchingPath)
      .arg(m_usesTimer ? 1 : 0);
}

void RLFileWatcher::watchFile()
{
  unwatchFile();
  QString path = m_filePath;
  // For /a/b/c where only /a exists, /a/b/c and /a/b fail and /a is registered; / itself is never
  // tested.
  while (!path.isEmpty() && path != QStringLiteral("/") && !signatureAt(path)) {
    path = withoutLastComponent(path);
  }
  m_watchingPath = path;
  if (path.isEmpty())
    return;
  const bool forced = pollState().polled.readLocked()->forced;
  const auto queue = sharedQueue();
  // Polls when forced, when there is no queue, on a non-local volume, or when the queue refuses
  // the path.
  if (!forced && queue && isLocalVolume(path) && queue->addPathToQueue(path, kWatcherMask)) {
    m_usesTimer = false;
    return;
  }
  m_usesTimer = true;
  startWatchingPath(path);
}

void RLFileWatcher::unwatchFile()
{
  if (m_watchingPath.isNull())
    return;
  if (m_usesTimer)
    stopWatchingPath(m_watchingPath);
  else if (const auto queue = sharedQueue())
    queue->removePathFromQueue(m_watchingPath);
  m_watchingPath = QString();
}

void RLFileWatcher::fileDidChange(const RLNotification &notification)
{
  // Every watcher observes the same names and sender, so only its own path counts.
  if (notification.userInfo.value(QVKQueuePathKey).toString() != m_watchingPath || m_watchingPath.isNull())
    return;
  // Re-registering first lets the delegate read the new watchingPath.
  watchFile();
  if (const auto watcherDelegate = delegate())
    watcherDelegate->fileWatcherDidDetectChange(*this);
  RLNotificationCenter::defaultCenter()->postNotificationName(RLFileDidChangeNotification, this);
}

bool RLFileWatcher::startWatchingPath(const QString &path)
{
  const auto signature = signatureAt(path);
  if (!signature)
    return false;
  const auto polled = pollState().polled.writeLocked();
  ++polled->counts[path];
  // A later watcher keeps the first watcher's baseline, so a change not yet reported stays
  // visible.
  if (!polled->signatures.contains(path))
    polled->signatures.insert(path, *signature);
  if (!polled->threadRunning) {
    polled->threadRunning = true;
    RLThread::startDetached(QStringLiteral("file poller"), pollLoop);
  }
  return true;
}

void RLFileWatcher::stopWatchingPath(const QString &path)
{
  PollState &state = pollState();
  const bool emptied = state.polled.write([&](Polled &polled) {
    const auto it = polled.counts.find(path);
    if (it == polled.counts.end())
      return false;
    // Only the last watcher of a path drops the path and its signature.
    if (--it.value() == 0) {
      polled.counts.erase(it);
      polled.signatures.remove(path);
    }
    return polled.counts.isEmpty();
  });
  // Notified after the change, as the wait reads it under the lock.
  if (emptied)
    state.wake.notify_all();
}

} // namespace velmora
