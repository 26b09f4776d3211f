/*
 * Exercises the file watcher, the kernel-queue wrapper beneath it and the application-move watcher
 * against real files in temporary folders. Each test performs a filesystem action, then spins the
 * main loop through waitUntil or pumpMainLoop until a notification or delegate call arrives, so
 * every expectation depends on events reaching the main thread. ChangeCounter binds one watcher's
 * RLFileDidChangeNotification observer, and optionally its delegate callback, to counters that
 * tests compare and check for thread. Forced polling is set before watchers are created and reset
 * afterwards, because a watcher keeps the mechanism it was created with.
 */
#include "filewatching/QVKQueue.h"
#include "filewatching/RLAppMoveWatcher.h"
#include "filewatching/RLFileWatcher.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

using namespace velmora;

using namespace std::chrono_literals;
using velmora::test::pumpMainLoop;
using velmora::test::waitUntil;

namespace {

// WriteOnly truncates, so the default mode replaces the content; pass Append to grow the file
// instead. ASSERT_TRUE in a void helper only returns from the helper, so a failed open is reported
// but the calling test goes on. The QFile closes at the end of scope, so the bytes are written
// before the caller starts waiting for events.
void writeText(const QString &path, const QByteArray &text, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
  QFile file(path);
  ASSERT_TRUE(file.open(mode)) << qPrintable(path);
  file.write(text);
}

// Counts the changes a watcher reports, by delegate and by notification, delivered on the main thread.
class ChangeCounter : public RLFileWatcherDelegate
{
public:
  // The observer only receives notifications whose sender is this watcher. The lambda captures
  // this, so the counter must stay alive while notifications can arrive, which is why tests keep
  // it in a shared_ptr next to the watcher.
  explicit ChangeCounter(const std::shared_ptr<RLFileWatcher> &watcher) : m_watcher(watcher)
  {
    m_token = RLNotificationCenter::defaultCenter()->addObserverForName(
        RLFileDidChangeNotification, watcher.get(), [this](const RLNotification &) {
          ++notifications;
          // Once false this stays false, so a single delivery off the main thread fails the final
          // check.
          onMainThread = onMainThread && RLIsMainThread();
        });
  }
  // Counted only when the counter is also installed as the watcher's delegate; the check confirms
  // the callback names the watcher this counter was built for.
  void fileWatcherDidDetectChange(RLFileWatcher &watcher) override
  {
    EXPECT_EQ(&watcher, m_watcher.get());
    ++delegateCalls;
  }
  // Waits (up to `timeout`) for a change after `action`, then lets stray events of the same action settle.
  bool changesAfter(const std::function<void()> &action, std::chrono::milliseconds timeout = 5s)
  {
    // Baseline taken before the action, so changes already counted cannot satisfy the wait.
    const int before = notifications;
    action();
    const bool seen = waitUntil([&] { return notifications > before; }, timeout);
    pumpMainLoop(80ms);
    // The result reflects only the wait; notifications that arrive during the pump still raise the
    // count but not the return value.
    return seen;
  }
  int notifications = 0;
  int delegateCalls = 0;
  // Starts true so that it reports whether every delivery so far ran on the main thread.
  bool onMainThread = true;

private:
  // Holding the watcher keeps it alive as long as the counter and gives the delegate callback
  // something to compare against.
  std::shared_ptr<RLFileWatcher> m_watcher;
  RLObservationToken m_token;
};

} // namespace

// Follows one file through an append, replacement by renaming another file over it, renaming away,
// recreation and deletion. watchingPath shows where the watch sits: on the file while it exists
// and on its folder while it does not. Every step must bring a notification within the five-second
// default.
TEST(FileWatcher, FileWrittenSavedAtomicallyRenamedDeletedAndCreated)
{
  QTemporaryDir dir;
  const QString file = dir.path() + QStringLiteral("/doc.txt");
  writeText(file, "one");
  auto watcher = RLFileWatcher::create(file);
  auto counter = std::make_shared<ChangeCounter>(watcher);
  // Only here is the counter installed as delegate, so only this test can compare delegateCalls
  // with notifications at the end.
  watcher->setDelegate(counter);
  EXPECT_EQ(watcher->watchingPath(), file);
  // Without forced polling an existing file is watched through the kernel queue, not a timer.
  EXPECT_FALSE(watcher->usesTimer());

  EXPECT_TRUE(counter->changesAfter([&] { writeText(file, "two", QIODevice::Append); })) << "writing";
  EXPECT_EQ(watcher->watchingPath(), file);

  // The temporary file is renamed over the watched name, so a different file now sits at that
  // path; the append after this checks that the watcher follows the new file.
  EXPECT_TRUE(counter->changesAfter([&] {
    writeText(dir.path() + QStringLiteral("/doc.txt.tmp"), "saved");
    // ASSERT inside the lambda returns only from the lambda; changesAfter still goes on to wait.
    ASSERT_EQ(::rename(QFile::encodeName(dir.path() + QStringLiteral("/doc.txt.tmp")).constData(),
                       QFile::encodeName(file).constData()),
              0);
  })) << "atomic save";
  EXPECT_EQ(watcher->watchingPath(), file);
  EXPECT_TRUE(counter->changesAfter([&] { writeText(file, "more", QIODevice::Append); }))
      << "after an atomic save the new file is watched";

  // Once the file is renamed away the watch falls back to its folder, as the next check shows.
  EXPECT_TRUE(counter->changesAfter([&] { QFile::rename(file, dir.path() + QStringLiteral("/moved.txt")); }))
      << "renaming the file away";
  EXPECT_EQ(watcher->watchingPath(), dir.path());

  // Recreating the name in the watched folder is a change and moves the watch back onto the file.
  EXPECT_TRUE(counter->changesAfter([&] { writeText(file, "back"); })) << "creation";
  EXPECT_EQ(watcher->watchingPath(), file);

  EXPECT_TRUE(counter->changesAfter([&] { QFile::remove(file); })) << "deletion";
  EXPECT_EQ(watcher->watchingPath(), dir.path());
  // Every notification was matched by a delegate call, so both delivery paths fired equally often.
  EXPECT_EQ(counter->delegateCalls, counter->notifications);
  EXPECT_TRUE(counter->onMainThread);
}

// A path whose parents do not exist yet is watched at its deepest existing ancestor, and each
// creation along the way moves the watch down: dir, then a/b, then the file itself.
TEST(FileWatcher, FolderEntriesAndMissingItemsMoveTheWatchDown)
{
  QTemporaryDir dir;
  const QString deep = dir.path() + QStringLiteral("/a/b/marker");
  auto watcher = RLFileWatcher::create(deep);
  auto counter = std::make_shared<ChangeCounter>(watcher);
  EXPECT_EQ(watcher->watchingPath(), dir.path()) << "the deepest existing ancestor";

  EXPECT_TRUE(counter->changesAfter([&] { writeText(dir.path() + QStringLiteral("/unrelated"), "x"); }))
      << "any entry added to the watched folder is a change";
  EXPECT_EQ(watcher->watchingPath(), dir.path());
  // mkpath creates a and b in one call, so the watch lands on b directly, skipping a.
  EXPECT_TRUE(counter->changesAfter([&] { QDir().mkpath(dir.path() + QStringLiteral("/a/b")); }));
  EXPECT_EQ(watcher->watchingPath(), dir.path() + QStringLiteral("/a/b")) << "down to the deepest existing folder";
  // While the target is still absent, new entries in its folder are reported but the watch stays
  // on the folder.
  EXPECT_TRUE(counter->changesAfter([&] { writeText(dir.path() + QStringLiteral("/a/b/sibling"), "x"); }));
  EXPECT_EQ(watcher->watchingPath(), dir.path() + QStringLiteral("/a/b"));
  EXPECT_TRUE(counter->changesAfter([&] { writeText(deep, "x"); }));
  EXPECT_EQ(watcher->watchingPath(), deep);
  // Made from a file URL, the watcher reports the local path and, since the file exists now,
  // watches it directly.
  auto byURL = RLFileWatcher::createWithURL(QUrl::fromLocalFile(deep));
  EXPECT_EQ(byURL->filePath(), deep);
  EXPECT_EQ(byURL->watchingPath(), deep);

  // A folder watched for its entries: added, renamed and removed entries are changes.
  auto folderWatcher = RLFileWatcher::create(dir.path());
  auto folderCounter = std::make_shared<ChangeCounter>(folderWatcher);
  EXPECT_TRUE(folderCounter->changesAfter([&] { writeText(dir.path() + QStringLiteral("/entry"), "x"); }));
  // Renaming over an existing entry still changes the folder's entries, so it is reported although
  // the set of names ends up the same.
  EXPECT_TRUE(folderCounter->changesAfter([&] {
    writeText(dir.path() + QStringLiteral("/entry.tmp"), "saved");
    ::rename(QFile::encodeName(dir.path() + QStringLiteral("/entry.tmp")).constData(),
             QFile::encodeName(dir.path() + QStringLiteral("/entry")).constData());
  })) << "an entry saved atomically";
  EXPECT_TRUE(folderCounter->changesAfter(
      [&] { QFile::rename(dir.path() + QStringLiteral("/entry"), dir.path() + QStringLiteral("/renamed")); }));
  EXPECT_TRUE(folderCounter->changesAfter([&] { QFile::remove(dir.path() + QStringLiteral("/renamed")); }));

  // An empty path yields a watcher that watches nothing rather than some ancestor folder.
  auto empty = RLFileWatcher::create(QString());
  EXPECT_TRUE(empty->watchingPath().isEmpty());
}

TEST(FileWatcher, AMissingFileIsAwaitedByTheEntriesOfItsFolderNotByWritesToSiblings)
{
  // The kernel queue and polling (which waits a poll interval) must agree.
  for (const bool polling : {false, true}) {
    SCOPED_TRACE(polling ? "polling" : "kernel queue");
    // Set before create, since the mechanism is chosen when the watcher is made, as the usesTimer
    // check below confirms.
    RLFileWatcher::setPollingForced(polling);
    QTemporaryDir dir;
    const QString sibling = dir.path() + QStringLiteral("/sibling.log");
    writeText(sibling, "start");
    auto watcher = RLFileWatcher::create(dir.path() + QStringLiteral("/awaited"));
    auto counter = std::make_shared<ChangeCounter>(watcher);
    ASSERT_EQ(watcher->watchingPath(), dir.path());
    ASSERT_EQ(watcher->usesTimer(), polling);
    // A no-change step cannot wait for an event, so it waits this fixed time before concluding
    // nothing came; polling gets five times as long, 2500 ms against 500 ms.
    const auto quiet = polling ? 2500ms : 500ms;

    // The append changes a sibling's content but not the folder's list of entries, so a watcher
    // awaiting another name must stay quiet.
    EXPECT_FALSE(counter->changesAfter([&] { writeText(sibling, "more", QIODevice::Append); }, quiet))
        << "a write to a sibling file";
    // A permission change on the sibling is also no change to the list of entries.
    EXPECT_FALSE(counter->changesAfter(
        [&] { QFile::setPermissions(sibling, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup); }, quiet))
        << "a sibling's attributes";
    // Removing or adding an entry changes the list, so it is reported even though the awaited name
    // is not involved.
    EXPECT_TRUE(counter->changesAfter([&] { QFile::remove(sibling); })) << "an entry removed";
    EXPECT_TRUE(counter->changesAfter([&] { writeText(dir.path() + QStringLiteral("/other"), "x"); }))
        << "an entry added";
    EXPECT_EQ(watcher->watchingPath(), dir.path());
  }
  // Restored after the loop so later tests get the kernel queue.
  RLFileWatcher::setPollingForced(false);
}

// Two watchers on one path under forced polling are counted per path in polledPaths, and the entry
// disappears once both are released.
TEST(FileWatcher, PollingSeesWritesAndDeletionsAndCountsWatchers)
{
  QTemporaryDir dir;
  const QString file = dir.path() + QStringLiteral("/polled.txt");
  writeText(file, "one");
  RLFileWatcher::setPollingForced(true);
  auto first = RLFileWatcher::create(file);
  auto second = RLFileWatcher::create(file);
  // Turned off right after creation; the existing watchers keep using their timer.
  RLFileWatcher::setPollingForced(false);
  EXPECT_TRUE(first->usesTimer());
  // polledPaths maps each polled path to the number of watchers polling it, here 2.
  EXPECT_EQ(RLFileWatcher::polledPaths().value(file), 2);
  auto firstCounter = std::make_shared<ChangeCounter>(first);
  auto secondCounter = std::make_shared<ChangeCounter>(second);

  // Same size, new content: the nanosecond modification time tells them apart.
  writeText(file, "two");
  // Both watchers must be told, not just the first one to poll.
  ASSERT_TRUE(waitUntil([&] { return firstCounter->notifications > 0 && secondCounter->notifications > 0; }, 5s));
  EXPECT_EQ(first->watchingPath(), file);
  QFile::remove(file);
  // Waited for, because under polling the deletion is only seen on a later poll, after which the
  // watch falls back to the folder.
  ASSERT_TRUE(waitUntil([&] { return first->watchingPath() == dir.path(); }, 5s));
  first.reset();
  second.reset();
  // Releasing the last watcher removes the path's entry instead of leaving a count of zero.
  EXPECT_TRUE(RLFileWatcher::polledPaths().isEmpty());
}

// Uses QVKQueue directly. With a delegate set and alwaysNotify off, events only reach the
// delegate; with alwaysNotify on, they are also posted through the notification center with the
// queue as sender.
TEST(FileWatcher, KernelQueueDelegateAndNotificationOrder)
{
  QTemporaryDir dir;
  const QString file = dir.path() + QStringLiteral("/queued.txt");
  writeText(file, "start");
  auto queue = QVKQueue::create();
  ASSERT_NE(queue, nullptr);

  struct Recorder : QVKQueueDelegate
  {
    QStringList names;
    void watcherReceivedNotification(QVKQueue &, const QString &name, const QString &) override { names << name; }
  };
  auto recorder = std::make_shared<Recorder>();
  QStringList posted;
  // The empty name is given here, yet the observer receives the queue's named notifications, as
  // the later checks show. The lambda captures posted by reference, so the token is cancelled
  // before the test ends.
  auto token = RLNotificationCenter::defaultCenter()->addObserverForName(
      QString(), queue.get(), [&](const RLNotification &notification) { posted << notification.name; });

  // Adding an existing file succeeds; the second argument selects events, as QVKQueueEventWrite
  // does in the next test.
  EXPECT_TRUE(queue->addPathToQueue(file, 0x7F));
  // A path that does not exist fails with ENOENT as the result's error code and is not added, as
  // the empty watchedPaths at the end shows.
  EXPECT_EQ(queue->addPathToQueue(dir.path() + QStringLiteral("/missing")).errorOrNone().code(), ENOENT);
  queue->setDelegate(recorder);
  // The append both writes to the file and enlarges it, so one event yields two delegate calls.
  writeText(file, "grown", QIODevice::Append);
  ASSERT_TRUE(waitUntil([&] { return recorder->names.size() >= 2; }));
  // The pump gives any posted notification time to arrive, so the empty check below is meaningful.
  pumpMainLoop(50ms);
  EXPECT_EQ(recorder->names.mid(0, 2),
            (QStringList{QVFileWatcherWriteNotification, QVFileWatcherSizeIncreaseNotification}))
      << "several kinds of one event come in the fixed order";
  EXPECT_TRUE(posted.isEmpty()) << "with a delegate and without alwaysNotify nothing is posted";

  queue->setAlwaysNotify(true);
  recorder->names.clear();
  writeText(file, "again", QIODevice::Append);
  // After turning alwaysNotify on, the same append must reach both the delegate and the observer.
  ASSERT_TRUE(waitUntil([&] { return !recorder->names.isEmpty() && !posted.isEmpty(); }));
  EXPECT_EQ(posted.first(), QVFileWatcherWriteNotification);

  queue->removePathFromQueue(file);
  EXPECT_TRUE(queue->watchedPaths().isEmpty());
  token.cancel();
}

// Floods the kernel queue with write events for two files so that a later write to a third is
// dropped by the kernel; the delegate must still be told about the third path.
TEST(FileWatcher, EventsLostToAQueueOverflowAreReportedAsChanges)
{
  QTemporaryDir dir;
  const QString busyA = dir.path() + QStringLiteral("/a"), busyB = dir.path() + QStringLiteral("/b");
  const QString quiet = dir.path() + QStringLiteral("/quiet");
  // Files must exist before they can be added to the queue; empty content is enough.
  for (const QString &path : {busyA, busyB, quiet})
    writeText(path, "");
  auto queue = QVKQueue::create();
  ASSERT_NE(queue, nullptr);
  struct Recorder : QVKQueueDelegate
  {
    QStringList paths;
    void watcherReceivedNotification(QVKQueue &, const QString &, const QString &path) override { paths << path; }
  };
  auto recorder = std::make_shared<Recorder>();
  queue->setDelegate(recorder);
  for (const QString &path : {busyA, busyB, quiet})
    ASSERT_TRUE(queue->addPathToQueue(path, QVKQueueEventWrite));

  // Delivery waits for this (main) thread, so the kernel's queue fills up while the writes go on; alternating files
  // keeps the kernel from merging the events. The write to the quiet file comes after the overflow and is lost.
  const int a = ::open(QFile::encodeName(busyA).constData(), O_WRONLY | O_CLOEXEC);
  const int b = ::open(QFile::encodeName(busyB).constData(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // 20000 one-byte writes, 10000 per file: odd i goes to b and even i to a.
  for (int i = 0; i < 20000; ++i)
    ASSERT_EQ(::write(i % 2 ? b : a, "x", 1), 1);
  ::close(a);
  ::close(b);
  writeText(quiet, "changed");
  // Ten seconds, twice the usual wait, for the path whose own write event never arrived.
  EXPECT_TRUE(waitUntil([&] { return recorder->paths.contains(quiet); }, 10s));
}

// --- Application move ------------------------------------------------------------------------------------------

namespace {
// Scripted delegate: busy is the answer to whether to delay the relaunch, with an unset value
// giving std::nullopt; a non-null gerund is written into the custom message; relaunches counts
// relaunch callbacks.
class BusyDelegate : public RLAppMoveWatcherDelegate
{
public:
  std::optional<bool> busy;
  QString gerund;
  int relaunches = 0;
  std::optional<bool> appMoveWatcherShouldDelayRelaunch(RLAppMoveWatcher &, QString *customMessage) override
  {
    // A null gerund leaves the message alone, and the alert then uses the default word "busy";
    // isNull tells this apart from an empty but set text.
    if (!gerund.isNull())
      *customMessage = gerund;
    return busy;
  }
  void appMoveWatcherWillPerformRelaunch(RLAppMoveWatcher &) override { ++relaunches; }
};
} // namespace

// Drives RLAppMoveWatcher with injected hooks for the program's location, the alert and the
// process exit, so the move-back and relaunch paths run without ending the test process. Later
// steps call handleNewLocation directly instead of waiting for file events.
TEST(AppMoveWatcher, MovedWhileIdleRelaunchesAndWhileBusyMovesBack)
{
  QTemporaryDir dir;
  QDir().mkpath(dir.path() + QStringLiteral("/bin"));
  QDir().mkpath(dir.path() + QStringLiteral("/elsewhere"));
  const QString original = dir.path() + QStringLiteral("/bin/app");
  const QString moved = dir.path() + QStringLiteral("/elsewhere/app");
  // Content does not matter; the file only has to exist to be moved.
  writeText(original, "#!/bin/false\n");

  QList<RLAppMoveAlert> alerts;
  int quits = 0;
  auto watcher = std::make_shared<RLAppMoveWatcher>();
  // Like the kernel's link to the running program, the resolver follows the file wherever it is.
  watcher->setLocationResolver([&] { return QFileInfo::exists(moved) ? moved : original; });
  watcher->setAlertPresenter([&](const RLAppMoveAlert &alert) { alerts << alert; });
  // The terminator only counts, so the test process goes on after a relaunch.
  watcher->setTerminator([&] { ++quits; });
  auto delegate = std::make_shared<BusyDelegate>();
  watcher->setDelegate(delegate);
  watcher->startWatching(original);
  // The watch sits on the program's folder, so moving the program out changes that folder's
  // entries.
  EXPECT_EQ(watcher->fileWatcher()->watchingPath(), dir.path() + QStringLiteral("/bin"));

  // Another file in the folder: the program is where it was, nothing happens.
  writeText(dir.path() + QStringLiteral("/bin/other"), "x");
  pumpMainLoop(300ms);
  EXPECT_TRUE(alerts.isEmpty());

  // Busy with a named task: moved back, and the alert names the task and the folder.
  delegate->busy = true;
  delegate->gerund = QStringLiteral("importing");
  // The rename shows up in the folder; the delegate answers busy, and the file is moved back to
  // its first place, as the check below confirms.
  ASSERT_TRUE(QFile::rename(original, moved));
  ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }));
  EXPECT_TRUE(QFileInfo::exists(original));
  EXPECT_EQ(quits, 0);
  // Expected texts are built from the same application name the watcher uses, so they do not
  // depend on the test binary's name.
  const QString name = RLAppMoveWatcher::applicationName();
  EXPECT_EQ(alerts.last().messageText, name + QStringLiteral(" moved"));
  EXPECT_EQ(alerts.last().informativeText,
            name +
                QStringLiteral(" cannot be moved to a different folder while it is importing, so it has been moved "
                               "back to the folder “bin”. You can move ") +
                name + QStringLiteral(" again once you have quit the application"));
  pumpMainLoop(200ms);
  EXPECT_EQ(alerts.size(), 1) << "the move back itself is no new move";

  // Busy without a name: the default word.
  delegate->gerund = QString();
  alerts.clear();
  watcher->handleNewLocation(original); // the same place: nothing
  EXPECT_TRUE(alerts.isEmpty());
  ASSERT_TRUE(QFile::rename(original, moved));
  // Called directly, so the move is handled at once and the alert count can be checked without
  // waiting.
  watcher->handleNewLocation(moved);
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_TRUE(alerts.first().informativeText.contains(QStringLiteral("while it is busy,")));
  // Gives the folder events from this rename and the move back time to arrive before the next
  // step.
  pumpMainLoop(200ms);

  // Idle: the relaunch alert, the delegate saves, and the application quits the orderly way.
  delegate->busy = false;
  alerts.clear();
  ASSERT_TRUE(QFile::rename(original, moved));
  watcher->handleNewLocation(moved);
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts.first().buttonTitle, QStringLiteral("Quit & Relaunch"));
  EXPECT_EQ(alerts.first().informativeText,
            name + QStringLiteral(" has been moved to a new folder and needs to quit and relaunch now."));
  // The delegate's relaunch callback and the terminator each ran exactly once.
  EXPECT_EQ(delegate->relaunches, 1);
  EXPECT_EQ(quits, 1);
  // The location now records the moved path, since the program stays there.
  EXPECT_EQ(watcher->currentLocation(), moved);

  // Changes that come while the application is quitting start no second relaunch.
  const QString movedAgain = dir.path() + QStringLiteral("/again");
  ASSERT_TRUE(QFile::rename(moved, movedAgain));
  watcher->handleNewLocation(movedAgain);
  // A direct relaunch request during quitting is also ignored: no alert, no delegate call, no
  // second quit, and the location stays at the first move.
  watcher->relaunchApplication();
  EXPECT_EQ(alerts.size(), 1);
  EXPECT_EQ(delegate->relaunches, 1);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(watcher->currentLocation(), moved);
}

// The helper gets the read end of a pipe and holds off running the program until the write end,
// the lifeline, is closed.
TEST(AppMoveWatcher, HelperStartsTheProgramOnlyAfterTheLifelineEnds)
{
  QTemporaryDir dir;
  // A path with a space and an apostrophe travels as one argument: there is no shell in between.
  const QString marker = dir.path() + QStringLiteral("/it's relaunched");
  int fds[2];
  // O_CLOEXEC keeps the pipe ends out of any program started via exec, so no child holds the write
  // end open and closing it here ends the lifeline.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const RLResult<> started = RLLaunchWhenLifelineEnds(fds[0], QStringLiteral("/usr/bin/touch"), {marker});
  ASSERT_TRUE(started) << qPrintable(started.errorOrNone().localizedDescription());
  ::close(fds[0]);
  // A short pause shows that the program has not run while the write end is still open.
  pumpMainLoop(200ms);
  EXPECT_FALSE(QFileInfo::exists(marker)) << "the program waits for this process";
  ::close(fds[1]);
  // The write end is closed now, so touch must run and create the marker.
  EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(marker); }));

  // Each apostrophe becomes close quote, escaped quote, reopen quote, and the whole text is
  // wrapped in single quotes: it's here becomes 'it'\''s here'.
  EXPECT_EQ(RLAppMoveWatcher::ShellQuotedString(QStringLiteral("it's here")), QStringLiteral("'it'\\''s here'"));
  EXPECT_FALSE(RLAppMoveWatcher::runningProgramPath().isEmpty());
}
