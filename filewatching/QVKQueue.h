#pragma once

#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/runtime/RLMainThread.h"

#include <QHash>

#include <QString>
#include <QStringList>
#include <functional>

#include <memory>
#include <mutex>
#include <vector>

namespace velmora {

// Change kinds of a watched item, as bits of a registration's mask.
enum QVKQueueEvent : quint32 {
  QVKQueueEventDelete = 0x01,
  QVKQueueEventWrite = 0x02,
  QVKQueueEventExtend = 0x04,
  QVKQueueEventAttrib = 0x08,
  QVKQueueEventLink = 0x10,
  QVKQueueEventRename = 0x20,
  QVKQueueEventRevoke = 0x40,
};
// Rename, write, delete and attribute changes: the mask of addPath.
inline constexpr quint32 QVKQueueDefaultMask = 43;

// One notification name per kind of change, posted in this order for one event.
inline const QString QVFileWatcherRenameNotification = QStringLiteral("QVKQueueFileRenamedNotification");
inline const QString QVFileWatcherWriteNotification = QStringLiteral("QVKQueueFileWrittenToNotification");
inline const QString QVFileWatcherDeleteNotification = QStringLiteral("QVKQueueFileDeletedNotification");
inline const QString QVFileWatcherAttributeChangeNotification =
    QStringLiteral("QVKQueueFileAttributesChangedNotification");
inline const QString QVFileWatcherSizeIncreaseNotification = QStringLiteral("QVKQueueFileSizeIncreasedNotification");
inline const QString QVFileWatcherLinkCountChangeNotification =
    QStringLiteral("QVKQueueFileLinkCountChangedNotification");
inline const QString QVFileWatcherAccessRevocationNotification =
    QStringLiteral("QVKQueueFileAccessRevocationNotification");
// User-info key of the registered path.
inline const QString QVKQueuePathKey = QStringLiteral("path");

// Forwards calls to a target on the main thread, waiting for them (synchronous) or not. A call made on the main
// thread itself runs at once; a target that has gone receives nothing, nor does anything once the application
// object has gone (watcher threads must not deliver into a process that is shutting down).
template <class T>
class QVMainThreadProxy
{
public:
  explicit QVMainThreadProxy(std::weak_ptr<T> target, bool synchronous = true)
      : m_target(std::move(target)), m_synchronous(synchronous)
  {}
  std::shared_ptr<T> target() const { return m_target.lock(); }
  void setTarget(std::weak_ptr<T> target) { m_target = std::move(target); }
  bool synchronous() const { return m_synchronous; }
  void setSynchronous(bool synchronous) { m_synchronous = synchronous; }

  template <class F>
  void perform(F &&call) const
  {
    auto target = m_target.lock();
    if (!target)
      return;
    if (m_synchronous)
      RLRunOnMainThreadAndWait([&] { call(*target); }, RLWithoutApplication::Drop);
    else
      RLPostToMainThread([target, call = std::forward<F>(call)]() mutable { call(*target); },
                         RLWithoutApplication::Drop);
  }

private:
  std::weak_ptr<T> m_target;
  bool m_synchronous;
};

class QVKQueue;

class QVKQueueDelegate
{
public:
  virtual ~QVKQueueDelegate() = default;
  virtual void watcherReceivedNotification(QVKQueue &queue, const QString &notificationName, const QString &path) = 0;
};

// Watches paths with inotify: one watcher thread, one registration per added path (a path may be added more than
// once). Changes go to the delegate and, without one or with alwaysNotify, are posted to the default notification
// centre with the queue as sender and {"path": path}; delivery happens on the main thread and the watcher thread
// waits for it. Deletion and renaming of an item are seen both on the item and on the folder that holds it, so an
// item replaced by a rename (an atomic save) is reported as deleted.
class QVKQueue : public std::enable_shared_from_this<QVKQueue>
{
public:
  // Null when the kernel queue cannot be made.
  static std::shared_ptr<QVKQueue> create();
  static std::shared_ptr<QVKQueue> sharedFileWatcher();
  ~QVKQueue();

  int queueFD() const;
  // Fails with the POSIX error (the error number of the failing call as code) and the path.
  RLResult<> addPathToQueue(const QString &path, quint32 mask);
  RLResult<> addPathToQueue(const QString &path) { return addPathToQueue(path, QVKQueueDefaultMask); }
  void addPath(const QString &path) { (void)addPathToQueue(path); }
  // Removes the first registration of the path; an unknown path is ignored.
  void removePathFromQueue(const QString &path);
  void removePath(const QString &path) { removePathFromQueue(path); }
  void removeAllPathsFromQueue();
  QStringList watchedPaths() const;

  std::shared_ptr<QVKQueueDelegate> delegate() const;
  void setDelegate(std::shared_ptr<QVKQueueDelegate> delegate);
  bool alwaysNotify() const;
  void setAlwaysNotify(bool alwaysNotify);
  QString description() const;

  // Only create() makes queues: a queue always has its kernel descriptor and thread.
  struct CreationKey
  {
  private:
    explicit CreationKey() = default;
    friend class QVKQueue;
  };
  explicit QVKQueue(CreationKey) {}

private:
  struct Core;
  struct Registration;
  void postNotification(const QString &name, const QString &path);
  void handleEvents(const char *buffer, ssize_t length);

  struct Watches
  {
    std::vector<std::shared_ptr<Registration>> registrations;
    QHash<int, int> uses; // watch descriptor -> registrations using it (as item or as parent folder)
    std::shared_ptr<QVKQueueDelegate> delegate;
    std::shared_ptr<QVMainThreadProxy<QVKQueueDelegate>> delegateProxy;
    bool alwaysNotify = false;
  };
  void releaseWatch(Watches &watches, int wd);

  std::shared_ptr<Core> m_core;
  RLSynchronized<Watches> m_watches;
};

} // namespace velmora
