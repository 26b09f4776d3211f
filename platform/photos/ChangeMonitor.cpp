// Following a library's changes for its observers, whoever wrote them.
#include "platform/photos/PhotosCore_p.h"

#include <QFile>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace velmora::photos_detail {

namespace {

// How often the monitor looks while observers exist, and after how many quiet ticks it checks the database's
// data version without an inotify event (a file system that reports no events still gets its changes seen).
constexpr std::chrono::milliseconds kTick(100);
constexpr int kQuietTicksBeforeCheck = 10;

// The monitor whose observers this thread is telling of a change right now.
thread_local const ChangeMonitor *t_delivering = nullptr;

qint64 dataVersion(PhotoLibrary &connection)
{
  auto st = connection.database().prepare(QStringLiteral("PRAGMA data_version"));
  if (!st)
    return -1;
  auto row = (*st)->step();
  const qint64 version = row && *row ? (*st)->int64(0) : -1;
  (*st)->reset();
  return version;
}

} // namespace

ChangeMonitor::ChangeMonitor(LibraryCore &core)
    : m_core(core), m_queue(RLDispatchQueue::create(QStringLiteral("PHPhotoLibrary.notifications")))
{}

ChangeMonitor::~ChangeMonitor()
{
  if (m_timer)
    m_timer->cancel();
}

void ChangeMonitor::registerObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver> &observer)
{
  if (!observer)
    return;
  const bool first = m_observers.write([&](Observers &observers) {
    for (const Observer &o : observers.list)
      if (o.identity == observer.get())
        return false;
    observers.list.push_back({observer, observer.get()});
    return !std::exchange(observers.running, true);
  });
  if (first) {
    // Changes after this moment are the observer's: the point is taken now, not when the monitor starts.
    qint64 token = -1;
    if (auto reader = m_core.reader())
      if (auto current = (*reader)->currentHistoryToken())
        token = (*reader)->schema().hasHistory() ? *current : -1;
    start(token);
  }
}

void ChangeMonitor::unregisterObserver(const PHPhotoLibraryChangeObserver *observer)
{
  m_observers.write([&](Observers &observers) {
    std::erase_if(observers.list, [&](const Observer &o) { return o.identity == observer; });
  });
  // A notification being delivered to it on another thread finishes first, so the caller may destroy it. Once
  // removed it is not picked again, so only a delivery already under way is waited for.
  m_observers.wait(m_delivered, [&](const Observers &observers) {
    return observers.delivering != observer || t_delivering == this;
  });
}

void ChangeMonitor::libraryChanged()
{
  std::weak_ptr<LibraryCore> weak = m_core.weak_from_this();
  m_queue->async([weak]() {
    if (auto core = weak.lock())
      core->monitor().check();
  });
}

void ChangeMonitor::start(qint64 token)
{
  std::weak_ptr<LibraryCore> weak = m_core.weak_from_this();
  m_queue->async([weak, token]() {
    auto core = weak.lock();
    if (!core)
      return;
    ChangeMonitor &self = core->monitor();
    if (self.m_timer)
      return;
    // What is already there is no change: later checks report from here on.
    auto opened = PhotoLibrary::open(core->path(), core->readOnly() ? PhotoLibrary::OpenMode::ReadOnly
                                                                    : PhotoLibrary::OpenMode::ReadWrite);
    if (!opened || !*opened)
      return;
    self.m_connection = std::move(*opened);
    if (token >= 0) {
      // The first check reads the history after the registration's point, whatever happened since.
      self.m_dataVersion = -1;
      self.m_lastToken = token;
    } else {
      self.m_dataVersion = dataVersion(*self.m_connection);
      auto current = self.m_connection->currentHistoryToken();
      self.m_lastToken = current ? *current : 0;
    }
    self.m_inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (self.m_inotify)
      ::inotify_add_watch(self.m_inotify.get(),
                          QFile::encodeName(core->path() + QStringLiteral("/database")).constData(),
                          IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
    self.m_quietTicks = kQuietTicksBeforeCheck; // the first tick looks
    self.m_timer = RLDispatchTimer::repeating(self.m_queue, kTick, kTick, [weak]() {
      if (auto alive = weak.lock())
        alive->monitor().tick();
    });
  });
}

void ChangeMonitor::stop()
{
  // On the notification queue.
  if (m_timer)
    m_timer->cancel();
  m_timer.reset();
  m_connection.reset();
  m_inotify.reset();
}

void ChangeMonitor::tick()
{
  const bool stopped = m_observers.write([this](Observers &observers) {
    std::erase_if(observers.list, [](const Observer &o) { return o.observer.expired(); });
    if (!observers.list.empty())
      return false;
    observers.running = false;
    stop();
    return true;
  });
  if (stopped)
    return;
  bool touched = false;
  if (m_inotify) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(m_inotify.get(), buffer, sizeof buffer);
      if (n <= 0)
        break;
      for (ssize_t at = 0; at < n;) {
        const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
        const QByteArray name = event->len ? QByteArray(event->name) : QByteArray();
        // The shared-memory index changes on every read; the database and its log change on writes.
        if (name == "Photos.sqlite" || name == "Photos.sqlite-wal")
          touched = true;
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
  }
  if (touched || ++m_quietTicks >= kQuietTicksBeforeCheck) {
    m_quietTicks = 0;
    check();
  }
}

void ChangeMonitor::check()
{
  if (!m_connection)
    return;
  const qint64 version = dataVersion(*m_connection);
  if (version == m_dataVersion)
    return;
  m_dataVersion = version;
  // What the history says since the last notification; without a readable history the details of the change
  // are found by comparing rows.
  qint64 last = m_lastToken;
  auto changed = changedObjectsAfter(m_core, *m_connection, m_lastToken, &last);
  std::optional<QHash<ObjectClass, ChangedObjects>> history;
  qint64 reaches = -1;
  if (changed) {
    history = std::move(*changed);
    m_lastToken = last;
    reaches = last;
  } else if (auto token = m_connection->currentHistoryToken()) {
    m_lastToken = *token;
  }
  if (history && std::all_of(history->begin(), history->end(), [](const ChangedObjects &c) { return c.isEmpty(); }))
    return; // written without a change of any object (a checkpoint, the application's own bookkeeping)
  deliver(PHChange(std::make_shared<ChangeData>(m_core.shared_from_this(), std::move(history), reaches)));
}

void ChangeMonitor::deliver(const PHChange &change)
{
  const std::vector<Observer> observers = m_observers.readLocked()->list;
  for (const Observer &o : observers) {
    auto observer = o.observer.lock();
    if (!observer)
      continue;
    const bool registered = m_observers.write([&](Observers &current) {
      // Unregistered since the list was taken: not told any more.
      if (std::none_of(current.list.begin(), current.list.end(),
                       [&](const Observer &r) { return r.identity == o.identity; }))
        return false;
      current.delivering = o.identity;
      return true;
    });
    if (!registered)
      continue;
    t_delivering = this;
    observer->photoLibraryDidChange(change);
    t_delivering = nullptr;
    m_observers.writeLocked()->delivering = nullptr;
    m_delivered.notify_all();
  }
}

} // namespace velmora::photos_detail

namespace velmora {

void PHPhotoLibrary::registerChangeObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver> &observer)
{
  m_core->monitor().registerObserver(observer);
}

void PHPhotoLibrary::unregisterChangeObserver(const PHPhotoLibraryChangeObserver *observer)
{
  m_core->monitor().unregisterObserver(observer);
}

} // namespace velmora
