/*
 * Turns inotify events into per-path change notifications. create() builds a shared Core holding
 * the inotify descriptor and a wake-up eventfd, and starts a detached thread that polls both,
 * reads event batches and passes them to handleEvents through a weak reference to the queue.
 * Registrations, a use count per kernel watch descriptor and the delegate settings live together
 * in one synchronized Watches value. Adding and removing paths keep those counts, so a kernel
 * watch shared by several registrations is removed only when the last one lets go. handleEvents
 * turns raw events into QVKQueueEvent bits under the write lock, filters them by each mask, and
 * posts them only after the lock is released.
 */
#include "filewatching/QVKQueue.h"

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/dispatch/RLThread.h"
#include "foundation/observation/RLNotificationCenter.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// Every change a registration can ask for is requested from the kernel; each registration filters by its mask.
constexpr quint32 kWatchedEvents =
    IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// Poll timeout: without a wake-up the thread notices a cleared keepThreadRunning within this many
// milliseconds.
constexpr int kWaitMilliseconds = 5000;

// Pairs one QVKQueueEvent bit with its notification name; the name is held by pointer to the
// header's constants.
struct FlagName
{
  quint32 flag;
  const QString *name;
};
// The order in which the notifications of one event are posted.
const FlagName kFlagOrder[] = {
    {QVKQueueEventRename, &QVFileWatcherRenameNotification},
    {QVKQueueEventWrite, &QVFileWatcherWriteNotification},
    {QVKQueueEventDelete, &QVFileWatcherDeleteNotification},
    {QVKQueueEventAttrib, &QVFileWatcherAttributeChangeNotification},
    {QVKQueueEventExtend, &QVFileWatcherSizeIncreaseNotification},
    {QVKQueueEventLink, &QVFileWatcherLinkCountChangeNotification},
    {QVKQueueEventRevoke, &QVFileWatcherAccessRevocationNotification},
};

} // namespace

// Shared by the queue and its thread; the descriptors close when both have let go.
struct QVKQueue::Core
{
  // Non-blocking, so a read after poll never stalls the thread.
  RLFileDescriptor inotifyFd;
  // Written by the destructor to cut the poll short. If eventfd failed this stays invalid, and the
  // thread polls inotify alone and relies on the timeout.
  RLFileDescriptor wakeFd;
  std::atomic<bool> keepThreadRunning{true};
};

// One per addPathToQueue call. lastSize and lastLinks are stat snapshots used to detect growth and
// link-count changes.
struct QVKQueue::Registration
{
  QString path;
  QByteArray baseName;
  quint32 mask = 0;
  // Set to -1 once the kernel drops the watch (IN_IGNORED), so releaseWatch later ignores it.
  int wd = -1;
  // Used only when the mask asks for delete or rename; otherwise it stays -1 and baseName stays
  // empty.
  int parentWd = -1;
  bool isDirectory = false;
  qint64 lastSize = 0;
  quint64 lastLinks = 0;
};

std::shared_ptr<QVKQueue> QVKQueue::create()
{
  auto core = std::make_shared<Core>();
  core->inotifyFd.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!core->inotifyFd)
    return nullptr;
  // A failed eventfd is not fatal; only the inotify descriptor is required.
  core->wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  auto queue = std::make_shared<QVKQueue>(CreationKey());
  queue->m_core = core;
  // The thread holds Core strongly but the queue only weakly, so the watcher thread never keeps
  // the queue alive.
  const std::weak_ptr<QVKQueue> weakQueue = queue;
  // The thread ends within one wait after the queue has gone.
  RLThread::startDetached(QStringLiteral("file watcher"), [core, weakQueue] {
    std::vector<char> buffer(64 * 1024);
    while (core->keepThreadRunning.load()) {
      pollfd fds[2] = {{core->inotifyFd.get(), POLLIN, 0}, {core->wakeFd.get(), POLLIN, 0}};
      // When wakeFd is invalid only the first pollfd is passed.
      const int ready = ::poll(fds, core->wakeFd ? 2 : 1, kWaitMilliseconds);
      // Timeouts, errors and wake-only readiness loop back to recheck the flag. The eventfd
      // counter is never read; by the time it is written the flag is already false, so the loop
      // ends.
      if (ready <= 0 || !(fds[0].revents & POLLIN))
        continue;
      // One read can return many events, and handleEvents walks them all.
      const ssize_t length = ::read(core->inotifyFd.get(), buffer.data(), buffer.size());
      if (length <= 0)
        continue;
      // Locked once per batch; once the queue is gone the thread leaves its loop, dropping its
      // hold on Core and the descriptors.
      auto queue = weakQueue.lock();
      if (!queue)
        break;
      queue->handleEvents(buffer.data(), length);
    }
  });
  return queue;
}

std::shared_ptr<QVKQueue> QVKQueue::sharedFileWatcher()
{
  // Made once, on first use, and never destroyed.
  static const std::shared_ptr<QVKQueue> *shared = new std::shared_ptr<QVKQueue>(create());
  return *shared;
}

QVKQueue::~QVKQueue()
{
  // Drops the delegate and its proxy first, then releases every kernel watch while the inotify
  // descriptor is still open.
  m_watches.write([](Watches &watches) {
    watches.delegate.reset();
    watches.delegateProxy.reset();
  });
  removeAllPathsFromQueue();
  if (m_core) {
    m_core->keepThreadRunning = false;
    if (m_core->wakeFd) {
      const quint64 one = 1;
      // The result is ignored; a failed write only means the thread stops at the next poll
      // timeout.
      [[maybe_unused]] const ssize_t written = ::write(m_core->wakeFd.get(), &one, sizeof one);
    }
  }
}

int QVKQueue::queueFD() const
{
  return m_core ? m_core->inotifyFd.get() : -1;
}

RLResult<> QVKQueue::addPathToQueue(const QString &path, quint32 mask)
{
  const QByteArray native = QFile::encodeName(path);
  struct stat info;
  // stat comes first, so a missing path fails before any watch is made; it also gives the initial
  // type, size and link count.
  if (::stat(native.constData(), &info) != 0)
    return RLFailure(RLPOSIXErrorWithPath(errno, path));
  auto registration = std::make_shared<Registration>();
  registration->path = path;
  registration->mask = mask;
  registration->isDirectory = S_ISDIR(info.st_mode);
  registration->lastSize = info.st_size;
  registration->lastLinks = info.st_nlink;
  // The lock is held across inotify_add_watch, so the kernel watch, its use count and the
  // registration list change together.
  const auto watches = m_watches.writeLocked();
  // inotify returns the same descriptor for an inode that is already watched, so adding a path
  // twice shares one wd; the use counts exist for that reason.
  registration->wd = ::inotify_add_watch(m_core->inotifyFd.get(), native.constData(), kWatchedEvents);
  if (registration->wd < 0)
    return RLFailure(RLPOSIXErrorWithPath(errno, path));
  ++watches->uses[registration->wd];
  // The folder that holds the item sees it deleted, replaced or renamed even when the item's own watch cannot.
  const QFileInfo file(path);
  const QString parent = file.absolutePath();
  // Skipped for "/" and whenever the parent equals the path. A failed parent watch is tolerated:
  // parentWd stays -1 and only the folder-side detection is lost.
  if ((mask & (QVKQueueEventDelete | QVKQueueEventRename)) && path != QStringLiteral("/") && parent != path) {
    registration->baseName = QFile::encodeName(file.fileName());
    registration->parentWd =
        ::inotify_add_watch(m_core->inotifyFd.get(), QFile::encodeName(parent).constData(), kWatchedEvents);
    if (registration->parentWd >= 0)
      ++watches->uses[registration->parentWd];
  }
  watches->registrations.push_back(std::move(registration));
  return {};
}

// Decrements the use count and removes the kernel watch when it reaches zero. A negative or
// unknown wd, such as one the kernel already dropped, is ignored.
void QVKQueue::releaseWatch(Watches &watches, int wd)
{
  if (wd < 0)
    return;
  const auto it = watches.uses.find(wd);
  if (it == watches.uses.end())
    return;
  if (--it.value() == 0) {
    watches.uses.erase(it);
    ::inotify_rm_watch(m_core->inotifyFd.get(), wd);
  }
}

void QVKQueue::removePathFromQueue(const QString &path)
{
  const auto watches = m_watches.writeLocked();
  for (auto it = watches->registrations.begin(); it != watches->registrations.end(); ++it) {
    // Only the first matching registration goes, so a path added twice must be removed twice.
    if ((*it)->path == path) {
      releaseWatch(*watches, (*it)->wd);
      releaseWatch(*watches, (*it)->parentWd);
      watches->registrations.erase(it);
      return;
    }
  }
}

void QVKQueue::removeAllPathsFromQueue()
{
  const auto watches = m_watches.writeLocked();
  for (const auto &registration : watches->registrations) {
    releaseWatch(*watches, registration->wd);
    releaseWatch(*watches, registration->parentWd);
  }
  watches->registrations.clear();
}

QStringList QVKQueue::watchedPaths() const
{
  const auto watches = m_watches.readLocked();
  QStringList paths;
  for (const auto &registration : watches->registrations)
    paths << registration->path;
  return paths;
}

std::shared_ptr<QVKQueueDelegate> QVKQueue::delegate() const
{
  return m_watches.readLocked()->delegate;
}

void QVKQueue::setDelegate(std::shared_ptr<QVKQueueDelegate> delegate)
{
  const auto watches = m_watches.writeLocked();
  // The proxy holds the delegate weakly and is synchronous by default; the strong reference kept
  // in Watches is what keeps the delegate alive.
  watches->delegateProxy = delegate ? std::make_shared<QVMainThreadProxy<QVKQueueDelegate>>(delegate) : nullptr;
  watches->delegate = std::move(delegate);
}

bool QVKQueue::alwaysNotify() const
{
  return m_watches.readLocked()->alwaysNotify;
}

void QVKQueue::setAlwaysNotify(bool alwaysNotify)
{
  m_watches.writeLocked()->alwaysNotify = alwaysNotify;
}

QString QVKQueue::description() const
{
  return QStringLiteral("QVKQueue { watchedPaths = (%1), alwaysNotify = %2 }")
      .arg(watchedPaths().join(QStringLiteral(", ")), alwaysNotify() ? QStringLiteral("YES") : QStringLiteral("NO"));
}

void QVKQueue::handleEvents(const char *buffer, ssize_t length)
{
  std::vector<std::pair<QString, quint32>> changes;
  {
    const auto watches = m_watches.writeLocked();
    auto &registrations = watches->registrations;
    // Bits accumulate per registration across the whole batch, so repeated events on one item
    // yield one notification per kind.
    std::vector<quint32> flags(registrations.size(), 0);
    // Records vary in length: a fixed header plus len name bytes. With a 16-byte header and len
    // 16, the next record starts 32 bytes on; the loop stops when no full header remains.
    for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= length;) {
      const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
      offset += ssize_t(sizeof(inotify_event)) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        // The kernel dropped events: any registration may have missed its change, so each is told of one (and of
        // its deletion when the item is gone), and watchers look again.
        for (size_t i = 0; i < registrations.size(); ++i) {
          struct stat info;
          flags[i] |= QVKQueueEventWrite;
          if (::stat(QFile::encodeName(registrations[i]->path).constData(), &info) != 0)
            flags[i] |= QVKQueueEventDelete;
        }
        continue;
      }
      // The name is NUL-padded to len, so building from the char pointer stops at the first NUL.
      const QByteArray name = event->len > 0 ? QByteArray(event->name) : QByteArray();
      for (size_t i = 0; i < registrations.size(); ++i) {
        Registration &registration = *registrations[i];
        // Several registrations can share one wd, and each of them receives the event's bits.
        if (event->wd == registration.wd) {
          if (event->mask & IN_IGNORED) {
            // Removed rather than decremented, because the kernel watch is gone for every sharer;
            // each sharing registration reaches this branch and clears its own wd.
            watches->uses.remove(registration.wd); // the kernel dropped the watch with the item
            registration.wd = -1;
            continue;
          }
          // A named event on a folder's watch is about one of its entries: a write into an entry, or a change of
          // its attributes, is no change of the folder (a folder is written only when entries come or go).
          const bool ofTheItem = name.isEmpty();
          if ((event->mask & IN_MODIFY) && ofTheItem)
            flags[i] |= QVKQueueEventWrite;
          // Entries coming into or leaving a folder count as a write of the folder; a subfolder
          // entry also counts as a link change.
          if (registration.isDirectory && !name.isEmpty() &&
              (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))) {
            flags[i] |= QVKQueueEventWrite;
            if (event->mask & IN_ISDIR)
              flags[i] |= QVKQueueEventLink;
          }
          if ((event->mask & IN_ATTRIB) && ofTheItem)
            flags[i] |= QVKQueueEventAttrib;
          if (event->mask & IN_DELETE_SELF)
            flags[i] |= QVKQueueEventDelete;
          if (event->mask & IN_MOVE_SELF)
            flags[i] |= QVKQueueEventRename;
          if (event->mask & IN_UNMOUNT)
            flags[i] |= QVKQueueEventRevoke;
          // Re-stats after a write or attribute change. If lastSize is 100 and the new size is
          // 150, Extend is set; shrinking from 150 to 120 sets nothing but still updates the
          // snapshot.
          if ((event->mask & (IN_MODIFY | IN_ATTRIB)) && ofTheItem) {
            struct stat info;
            if (::stat(QFile::encodeName(registration.path).constData(), &info) == 0) {
              if (info.st_size > registration.lastSize)
                flags[i] |= QVKQueueEventExtend;
              if (quint64(info.st_nlink) != registration.lastLinks)
                flags[i] |= QVKQueueEventLink;
              registration.lastSize = info.st_size;
              registration.lastLinks = info.st_nlink;
            }
          }
        }
        // On the parent's watch only events naming this item's base name count, so siblings in the
        // same folder are not reported.
        if (event->wd == registration.parentWd && !name.isEmpty() && name == registration.baseName) {
          // Replaced by a rename (an atomic save) or removed: the item at the path is gone.
          if (event->mask & (IN_DELETE | IN_MOVED_TO))
            flags[i] |= QVKQueueEventDelete;
          if (event->mask & IN_MOVED_FROM)
            flags[i] |= QVKQueueEventRename;
        }
        if (event->wd == registration.parentWd && (event->mask & IN_IGNORED)) {
          watches->uses.remove(registration.parentWd);
          registration.parentWd = -1;
        }
      }
    }
    for (size_t i = 0; i < registrations.size(); ++i) {
      // Kinds not in the registration's mask are dropped; a registration left with no bits posts
      // nothing.
      const quint32 wanted = flags[i] & registrations[i]->mask;
      if (wanted != 0)
        changes.emplace_back(registrations[i]->path, wanted);
    }
  }
  // The lock scope has ended before this point, so the main-thread delivery the watcher waits on
  // can itself take the lock, as postNotification does.
  for (const auto &[path, flags] : changes) {
    for (const FlagName &entry : kFlagOrder) {
      if (flags & entry.flag)
        postNotification(*entry.name, path);
    }
  }
}

// Copies the proxy and the flag under the read lock, then delivers without holding it.
void QVKQueue::postNotification(const QString &name, const QString &path)
{
  std::shared_ptr<QVMainThreadProxy<QVKQueueDelegate>> proxy;
  bool alwaysNotify;
  {
    const auto watches = m_watches.readLocked();
    proxy = watches->delegateProxy;
    alwaysNotify = watches->alwaysNotify;
  }
  try {
    if (proxy) {
      // With a delegate, only the delegate is told unless alwaysNotify is set; without one, the
      // notification centre always is.
      proxy->perform([&](QVKQueueDelegate &delegate) { delegate.watcherReceivedNotification(*this, name, path); });
      if (!alwaysNotify)
        return;
    }
    RLRunOnMainThreadAndWait(
        [&] {
          RLNotificationCenter::defaultCenter()->postNotificationName(name, this, {{QVKQueuePathKey, path}});
        },
        RLWithoutApplication::Drop);
  } catch (...) {
    // A failing observer must not end the watcher thread.
  }
}

} // namespace velmora
