#pragma once

#include "filewatching/QVKQueue.h"
#include "foundation/observation/RLNotificationCenter.h"
#include "foundation/observation/RLObservable.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace velmora {

// Posted on the main thread after every change a watcher detects; the watcher is the sender.
inline const QString RLFileDidChangeNotification = QStringLiteral("RLFileDidChangeNotification");

class RLFileWatcher;

class RLFileWatcherDelegate
{
public:
  virtual ~RLFileWatcherDelegate() = default;
  virtual void fileWatcherDidDetectChange(RLFileWatcher &watcher) = 0;
};

// Tells, on the main thread, that a file or folder changed. An item that does not exist yet is awaited by watching
// its nearest existing ancestor folder: an entry added to or removed from that folder is reported (and the watch
// moves down when the path now exists further), a write to a file in it is not; a deleted (or moved away, or replaced)
// item sends the watcher back up to the nearest ancestor. Items on local volumes are watched by the shared kernel
// queue; items on network volumes, and items the kernel cannot watch, are polled once a second by modification time
// (nanoseconds), size and inode. Created, used and destroyed on the main thread.
class RLFileWatcher : public RLObservable
{
public:
  static std::shared_ptr<RLFileWatcher> create(const QString &filePath);
  // The same for a file URL: watches its path.
  static std::shared_ptr<RLFileWatcher> createWithURL(const QUrl &fileURL);
  ~RLFileWatcher() override;

  const QString &filePath() const { return m_filePath; }
  // The path registered now: the file itself or its nearest existing ancestor; null while nothing is registered.
  const QString &watchingPath() const { return m_watchingPath; }
  bool usesTimer() const { return m_usesTimer; }
  std::shared_ptr<RLFileWatcherDelegate> delegate() const { return m_delegate.lock(); }
  void setDelegate(const std::shared_ptr<RLFileWatcherDelegate> &delegate) { m_delegate = delegate; }
  QString description() const;

  // The kernel queue shared by every watcher of the process.
  static std::shared_ptr<QVKQueue> sharedQueue();
  // Makes every later registration poll instead of using the kernel queue (tests, and volumes the kernel queue
  // misjudges).
  static void setPollingForced(bool forced);
  // Polled paths and how many watchers poll each.
  static QHash<QString, int> polledPaths();

  explicit RLFileWatcher(QString filePath);

private:
  void watchFile();
  void unwatchFile();
  void fileDidChange(const RLNotification &notification);
  static bool startWatchingPath(const QString &path);
  static void stopWatchingPath(const QString &path);

  const QString m_filePath;
  QString m_watchingPath;
  bool m_usesTimer = false;
  std::weak_ptr<RLFileWatcherDelegate> m_delegate;
  std::vector<RLObservationToken> m_tokens;
};

} // namespace velmora
