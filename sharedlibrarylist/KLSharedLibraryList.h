#pragma once

#include "sharedlibrarylist/KLSharedLibraryGroup.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantList>

#include <memory>
#include <optional>
#include <sys/types.h>

class QFileSystemWatcher;

namespace velmora {

class KLSharedLibraryList;

class KLSharedLibraryListDelegate
{
public:
  virtual ~KLSharedLibraryListDelegate() = default;
  // Another process replaced the list; called on the list's thread.
  virtual void sharedLibraryListDidChange(KLSharedLibraryList &list) = 0;
};

inline const QString KLSharedLibraryListGroupIdentifier =
    QStringLiteral("K4TR9WX2PL.com.brindlecote.VelmoraLibraryList");
inline const QString KLSharedLibraryListFileName = QStringLiteral("library_groups.plist");
// Names another folder for the list (tests, and users who keep their data elsewhere).
inline const char KLSharedLibraryListFolderVariable[] = "VELMORA_SHARED_LIBRARY_LIST_DIR";

// The library list the application shares with the menu-bar helper: a binary property list whose root is the array
// of group dictionaries, in <XDG data>/<group identifier>/library_groups.plist.
//
// Writers replace the file in one step (a temporary file renamed over it) while holding an exclusive lock of a lock
// file beside it, so a crash mid-write leaves the previous list and two writers never interleave; readers take the
// lock shared. Saves are throttled to one write every two seconds (the first at once, the latest of a burst last),
// and a save still pending is written when the list is destroyed or the application quits. The folder is watched:
// a replacement by another process reaches the delegate once, a write of this list never does. Lives on the thread
// that made it (the main thread), which needs an event loop.
class KLSharedLibraryList : public QObject
{
  Q_OBJECT
public:
  static constexpr int kThrottleMilliseconds = 2000;

  explicit KLSharedLibraryList(QObject *parent = nullptr);
  ~KLSharedLibraryList() override;

  // $VELMORA_SHARED_LIBRARY_LIST_DIR when absolute, else <XDG data>/<group identifier>. Read when the list is made
  // and kept for its life.
  static QString defaultFolderPath();
  const QString &folderPath() const { return m_folderPath; }
  QUrl presentedItemURL() const { return QUrl::fromLocalFile(m_filePath); }

  std::shared_ptr<KLSharedLibraryListDelegate> delegate() const { return m_delegate.lock(); }
  void setDelegate(std::weak_ptr<KLSharedLibraryListDelegate> delegate) { m_delegate = std::move(delegate); }

  // Reads the file now (nothing is cached). Throws RLErrorException: the read error (a missing file is Cocoa 260)
  // or the decoding error of the whole list.
  QList<KLSharedLibraryGroup> sharedLibraryInfo() const;

  // Queues a write of exactly these dictionaries as the new list and returns at once. Any thread.
  void save(const QVariantList &libraryDicts);
  // Writes a pending save now; nothing when none is pending.
  void flushPendingSave();
  bool hasPendingSave() const { return m_pending.has_value(); }

private:
  struct FileIdentity
  {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 modified = 0;
    qint64 size = 0;
    bool operator==(const FileIdentity &) const = default;
  };
  std::optional<FileIdentity> currentIdentity() const;
  void write(const QVariantList &libraryDicts);
  void throttleDidFire();
  void rearmWatch();
  void folderDidChange();
  void checkForChange();

  const QString m_folderPath;
  const QString m_filePath;
  const QString m_lockPath;
  std::weak_ptr<KLSharedLibraryListDelegate> m_delegate;
  std::optional<QVariantList> m_pending;
  QTimer m_throttle;
  QTimer m_settle;
  QFileSystemWatcher *m_watcher = nullptr;
  QString m_watchedPath;
  // The file as last seen or written here: a change to anything else is another process's.
  std::optional<FileIdentity> m_lastSeen;
};

} // namespace velmora
