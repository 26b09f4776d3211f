#include "sharedlibrarylist/KLSharedLibraryList.h"

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/files/RLStandardPaths.h"
#include "foundation/runtime/RLMainThread.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// The changes of one replacement (temporary file made, written, renamed) arrive as several events; they are read
// as one once the folder has been quiet this long.
constexpr int kSettleMilliseconds = 50;

// Holds flock(2) on the lock file beside the list until destroyed.
class ListLock
{
public:
  static RLResult<ListLock> take(const QString &path, int operation)
  {
    const QByteArray native = QFile::encodeName(path);
    RLFileDescriptor fd(::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
      return RLFailure(RLPOSIXErrorWithPath(errno, path));
    int result;
    do
      result = ::flock(fd.get(), operation);
    while (result == -1 && errno == EINTR);
    if (result == -1)
      return RLFailure(RLPOSIXErrorWithPath(errno, path));
    return ListLock(std::move(fd));
  }

private:
  explicit ListLock(RLFileDescriptor fd) : m_fd(std::move(fd)) {}
  RLFileDescriptor m_fd; // closing releases the lock
};

} // namespace

QString KLSharedLibraryList::defaultFolderPath()
{
  const QString custom = qEnvironmentVariable(KLSharedLibraryListFolderVariable);
  if (QDir::isAbsolutePath(custom))
    return QDir::cleanPath(custom);
  return RLStandardFolderPath(RLStandardFolder::Data) + QLatin1Char('/') + KLSharedLibraryListGroupIdentifier;
}

KLSharedLibraryList::KLSharedLibraryList(QObject *parent)
    : QObject(parent), m_folderPath(defaultFolderPath()),
      m_filePath(m_folderPath + QLatin1Char('/') + KLSharedLibraryListFileName),
      m_lockPath(m_filePath + QStringLiteral(".lock")), m_watcher(new QFileSystemWatcher(this))
{
  m_throttle.setSingleShot(true);
  // A coarse timer may fire up to 5% early, which would break the two-second spacing of writes.
  m_throttle.setTimerType(Qt::PreciseTimer);
  m_throttle.setInterval(kThrottleMilliseconds);
  connect(&m_throttle, &QTimer::timeout, this, [this] { throttleDidFire(); });
  m_settle.setSingleShot(true);
  m_settle.setInterval(kSettleMilliseconds);
  connect(&m_settle, &QTimer::timeout, this, [this] { checkForChange(); });
  connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { folderDidChange(); });
  // A save still waiting for the throttle would otherwise leave the helper with an old list.
  if (auto *app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { flushPendingSave(); });
  m_lastSeen = currentIdentity();
  rearmWatch();
}

KLSharedLibraryList::~KLSharedLibraryList()
{
  flushPendingSave();
}

std::optional<KLSharedLibraryList::FileIdentity> KLSharedLibraryList::currentIdentity() const
{
  struct stat info;
  if (::stat(QFile::encodeName(m_filePath).constData(), &info) != 0)
    return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino, qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                      qint64(info.st_size)};
}

QList<KLSharedLibraryGroup> KLSharedLibraryList::sharedLibraryInfo() const
{
  // Without the folder there is nothing to lock, and the read below reports the missing file.
  std::optional<ListLock> lock;
  if (QFileInfo(m_folderPath).isDir()) {
    auto taken = ListLock::take(m_lockPath, LOCK_SH);
    if (!taken)
      throw RLErrorException(taken.error());
    lock.emplace(std::move(*taken));
  }
  auto root = RLPropertyList::readFile(m_filePath);
  if (!root)
    throw RLErrorException(root.error());
  auto groups = KLDecodeSharedLibraryGroups(*root);
  if (!groups)
    throw RLErrorException(groups.error());
  return std::move(*groups);
}

void KLSharedLibraryList::save(const QVariantList &libraryDicts)
{
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(
        this, [this, libraryDicts] { save(libraryDicts); }, Qt::QueuedConnection);
    return;
  }
  m_pending = libraryDicts;
  if (!m_throttle.isActive())
    throttleDidFire();
}

void KLSharedLibraryList::throttleDidFire()
{
  if (!m_pending)
    return;
  const QVariantList dicts = std::move(*m_pending);
  m_pending.reset();
  write(dicts);
  m_throttle.start();
}

void KLSharedLibraryList::flushPendingSave()
{
  if (!m_pending)
    return;
  const QVariantList dicts = std::move(*m_pending);
  m_pending.reset();
  m_throttle.stop();
  write(dicts);
}

void KLSharedLibraryList::write(const QVariantList &libraryDicts)
{
  const auto report = [](const RLError &error) {
    std::fprintf(stdout, "KLSharedLibraryList write error %s\n", qPrintable(error.localizedDescription()));
    std::fflush(stdout);
  };
  // A missing folder is made here rather than treated as the end of the program.
  if (!QDir().mkpath(m_folderPath))
    return report(RLPOSIXErrorWithPath(EACCES, m_folderPath));
  auto lock = ListLock::take(m_lockPath, LOCK_EX);
  if (!lock)
    return report(lock.error());
  if (auto written = RLPropertyList::writeFile(libraryDicts, m_filePath, RLPropertyListFormat::Binary, 0600); !written)
    return report(written.error());
  m_lastSeen = currentIdentity();
  rearmWatch();
}

void KLSharedLibraryList::rearmWatch()
{
  // The folder itself when it exists; else its nearest existing ancestor, to notice the folder being made.
  QString target = m_folderPath;
  while (!QFileInfo(target).isDir() && target != QDir::rootPath())
    target = QFileInfo(target).absolutePath();
  if (target == m_watchedPath)
    return;
  if (!m_watchedPath.isEmpty())
    m_watcher->removePath(m_watchedPath);
  m_watchedPath = m_watcher->addPath(target) ? target : QString();
}

void KLSharedLibraryList::folderDidChange()
{
  rearmWatch();
  m_settle.start();
}

void KLSharedLibraryList::checkForChange()
{
  const auto identity = currentIdentity();
  if (identity == m_lastSeen)
    return;
  m_lastSeen = identity;
  if (auto delegate = m_delegate.lock())
    delegate->sharedLibraryListDidChange(*this);
}

} // namespace velmora
