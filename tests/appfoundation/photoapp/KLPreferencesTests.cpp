/*
 * Tests the preferences watcher and the per-library preferences object against files kept under a
 * temporary platform root. KLUserDefaultsWatcher reads a property-list place, either on refreshNow
 * or on a timer, and hands its delegate the changed values of the key paths it watches.
 * CollectingDelegate stores those reports under a mutex so that the test thread and other threads
 * can drain them. The KLPreferences tests write the sandboxed Photos domain directly. They then
 * check that per-library files are created, saved and refreshed, and that the shared object
 * announces library changes on the main thread.
 */
#include "appfoundation/appcontrol/RLUserPreferences.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appfoundation/photoapp/KLPreferences.h"
#include "appfoundation/photoapp/KLUserDefaultsWatcher.h"

#include "foundation/files/CUAlias.h"
#include "foundation/runtime/RLMainThread.h"
#include "foundation/runtime/RLPropertyList.h"
#include "platform/preferences/PreferencesStore.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velmora;

namespace {

// Queues each change report under a mutex; taken drains the queue, count peeks at it, and
// whileReporting, if set, runs after each report.
class CollectingDelegate : public KLUserDefaultsWatcherDelegate
{
public:
  void userDefaultsWatcherDidSeePreferencesChange(KLUserDefaultsWatcher &watcher, const QVariantMap &changes) override
  {
    {
      std::lock_guard lock(mutex);
      reports << changes;
    }
    // Runs outside the lock: the hook joins a thread that refreshes the watcher, and any report
    // from that thread would need this mutex.
    if (whileReporting)
      whileReporting(watcher);
  }
  QList<QVariantMap> taken()
  {
    std::lock_guard lock(mutex);
    // std::exchange returns the reports and leaves an empty list, so each call sees only what
    // arrived since the last.
    return std::exchange(reports, {});
  }
  qsizetype count()
  {
    std::lock_guard lock(mutex);
    return reports.size();
  }
  std::mutex mutex;
  QList<QVariantMap> reports;
  std::function<void(KLUserDefaultsWatcher &)> whileReporting;
};

class KLPreferencesTest : public ::testing::Test
{
protected:
  // Points the platform root at this test's temporary directory, so preference domains and
  // libraries live there and go with root.
  void SetUp() override { qputenv("VELMORA_PLATFORM_ROOT", QFile::encodeName(root.path())); }

  static void setPhotosPreferences(const QVariantMap &values)
  {
    // ASSERT in a void helper ends only the helper, not the test.
    ASSERT_TRUE(preferences::writeDomain(preferences::Domain::sandboxed(QStringLiteral("com.apple.Photos")), values));
  }
  static QVariantMap photosPreferences()
  {
    // A missing or unreadable domain reads as an empty map.
    return preferences::readDomain(preferences::Domain::sandboxed(QStringLiteral("com.apple.Photos")))
        .value_or(QVariantMap());
  }
  static QByteArray bookmark(const QString &path) { return CUAlias::aliasWithPath(path).value()->aliasData(); }
  // Creates NAME.photoslibrary under root, e.g. "A" gives root/A.photoslibrary, and returns the
  // path.
  QString library(const QString &name)
  {
    const QString path = root.path() + QLatin1Char('/') + name + QStringLiteral(".photoslibrary");
    QDir().mkpath(path);
    return path;
  }

  QTemporaryDir root;
};

TEST_F(KLPreferencesTest, WatcherReportsChangesOfWatchedKeysOnly)
{
  const QString file = root.path() + QStringLiteral("/watched.plist");
  const auto place = RLUserPreferences::withPlistFilePath(file);
  auto watcher = std::make_shared<KLUserDefaultsWatcher>(place);
  auto delegate = std::make_shared<CollectingDelegate>();
  watcher->setDelegate(delegate);
  watcher->setKeyPathsToWatch(QSet<RLKeyPath>{RLKeyPath::fromKeyPathString(QStringLiteral("A.B"))});
  auto write = [&](const QVariantMap &values) { ASSERT_TRUE(place->writePropertyList(values)); };

  // The first read reports only A.B; the unwatched key "other" is dropped, and the integer comes
  // back as qint64.
  write({{QStringLiteral("A"), QVariantMap{{QStringLiteral("B"), 1}}}, {QStringLiteral("other"), 1}});
  watcher->refreshNow();
  EXPECT_EQ(delegate->taken(),
            (QList<QVariantMap>{{{QStringLiteral("A"), QVariantMap{{QStringLiteral("B"), qint64(1)}}}}}));
  // An unchanged file reports nothing on the next refresh.
  watcher->refreshNow();
  EXPECT_TRUE(delegate->taken().isEmpty());
  write({{QStringLiteral("A"), QVariantMap{{QStringLiteral("B"), 1}}}, {QStringLiteral("other"), 2}});
  watcher->refreshNow();
  EXPECT_TRUE(delegate->taken().isEmpty()) << "an unwatched key";
  write({{QStringLiteral("other"), 2}});
  watcher->refreshNow();
  EXPECT_TRUE(delegate->taken().isEmpty()) << "a watched key that goes is not reported";
  // A.B returning after it was removed counts as a change.
  write({{QStringLiteral("A"), QVariantMap{{QStringLiteral("B"), 1}}}});
  watcher->refreshNow();
  EXPECT_EQ(delegate->taken().size(), 1) << "its return is";

  // A failed read reports nothing and keeps the last values.
  QFile broken(file);
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
  broken.write("garbage");
  broken.close();
  // Taken before the failed read, to show the failure leaves the last values untouched.
  const auto before = watcher->lastReadValues();
  watcher->refreshNow();
  EXPECT_TRUE(delegate->taken().isEmpty());
  EXPECT_EQ(watcher->lastReadValues(), before);

  // Without key paths every read is reported whole; a poll while another runs skips.
  write({{QStringLiteral("x"), 1}});
  // nullopt drops key-path filtering, so each read is reported whole.
  watcher->setKeyPathsToWatch(std::nullopt);
  std::atomic<int> nested{0};
  // Refreshes from another thread while the watcher is still reporting; that nested poll must
  // skip, so only one report arrives and the join does not wait on one.
  delegate->whileReporting = [&](KLUserDefaultsWatcher &w) {
    std::thread([&] { w.refreshNow(); }).join();
    ++nested;
  };
  watcher->refreshNow();
  EXPECT_EQ(delegate->taken().size(), 1) << "the poll inside the report read nothing";
  EXPECT_EQ(nested.load(), 1);
}

TEST_F(KLPreferencesTest, PollingStartsAndStops)
{
  const auto place = RLUserPreferences::withPlistFilePath(root.path() + QStringLiteral("/p.plist"));
  ASSERT_TRUE(place->writePropertyList({{QStringLiteral("k"), 1}}));
  auto watcher = std::make_shared<KLUserDefaultsWatcher>(place);
  auto delegate = std::make_shared<CollectingDelegate>();
  watcher->setDelegate(delegate);
  // With no key paths set, each timer read is reported, so polling every 0.05 s must produce at
  // least three reports.
  watcher->setWatchTimerInterval(0.05);
  EXPECT_TRUE(test::waitUntil([&] { return delegate->count() >= 3; }));
  // Interval 0 stops polling; after 100 ms any late report is drained, and 200 ms more must bring
  // none.
  watcher->setWatchTimerInterval(0);
  test::pumpMainLoop(std::chrono::milliseconds(100));
  delegate->taken();
  test::pumpMainLoop(std::chrono::milliseconds(200));
  EXPECT_TRUE(delegate->taken().isEmpty());
}

TEST_F(KLPreferencesTest, PerLibraryPreferencesSaveThemselves)
{
  const QString a = library(QStringLiteral("A"));
  // The same URL gives the same object.
  EXPECT_EQ(KLPreferences::prefsForLibraryURL(QUrl::fromLocalFile(a)),
            KLPreferences::prefsForLibraryURL(QUrl::fromLocalFile(a)));
  // The live preferences name library A: a library without its own file gets them, pointed at itself.
  setPhotosPreferences(
      {{QStringLiteral("IPXDefaultLibraryBookmark"), bookmark(a)}, {QStringLiteral("Keep"), QStringLiteral("x")}});
  const QString b = library(QStringLiteral("B"));
  // B has no file of its own, so it gets the live preferences with the bookmark pointing at B, and
  // Keep copied unchanged.
  ASSERT_TRUE(KLPreferences::createDefaultPrefsForLibraryAtURL(QUrl::fromLocalFile(b)));
  const QVariantMap saved =
      RLPropertyList::readFile(b + QStringLiteral("/com.apple.Photos.plist")).value_or(QVariant()).toMap();
  EXPECT_EQ(saved.value(QStringLiteral("Keep")), QStringLiteral("x"));
  EXPECT_EQ(CUAlias::aliasWithData(saved.value(QStringLiteral("IPXDefaultLibraryBookmark")).toByteArray())
                ->resolveAliasWithNoUI(),
            b);
  // A library that does not exist, or has its file, is left alone.
  EXPECT_TRUE(KLPreferences::createDefaultPrefsForLibraryAtURL(
      QUrl::fromLocalFile(root.path() + QStringLiteral("/Gone.photoslibrary"))));
  // Returns true for a missing library, yet creates no directory for it.
  EXPECT_FALSE(QFile::exists(root.path() + QStringLiteral("/Gone.photoslibrary")));

  // Setting the same path announces nothing, but still saves.
  auto prefs = KLPreferences::prefsForLibraryURL(QUrl::fromLocalFile(b));
  int announcements = 0;
  auto token = prefs->observeKeyPath(KLPreferences::kLibraryURL, RLKeyValueObservingOptionNew,
                                     [&](RLObservable *, const RLKeyValueChangeRecord &) { ++announcements; });
  // The file is removed first, so its reappearance proves that setLibraryURL saved.
  QFile::remove(b + QStringLiteral("/com.apple.Photos.plist"));
  // With a trailing slash it is still the same library, so no change is announced.
  prefs->setLibraryURL(QUrl::fromLocalFile(b + QStringLiteral("/")));
  EXPECT_EQ(announcements, 0);
  EXPECT_TRUE(QFile::exists(b + QStringLiteral("/com.apple.Photos.plist")));
  // A differs from B, so exactly one announcement.
  ASSERT_TRUE(prefs->changeValue(QUrl::fromLocalFile(a), KLPreferences::kLibraryURL));
  EXPECT_EQ(announcements, 1);

  // An unreadable file keeps what was known and says why.
  QFile broken(b + QStringLiteral("/com.apple.Photos.plist"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
  broken.write("broken");
  broken.close();
  // The refresh fails on the broken file; libraryURL keeps A and prefsDictionary is empty.
  EXPECT_FALSE(prefs->refreshPrefData());
  EXPECT_EQ(prefs->libraryURL(), QUrl::fromLocalFile(a));
  EXPECT_FALSE(prefs->prefsDictionary()) << "never an empty dictionary for an unreadable file";
}

TEST_F(KLPreferencesTest, TheSharedObjectPublishesTheActiveLibraryOnTheMainThread)
{
  const QString a = library(QStringLiteral("A"));
  const QString b = library(QStringLiteral("B"));
  setPhotosPreferences({{QStringLiteral("IPXDefaultLibraryBookmark"), bookmark(a)},
                        {QStringLiteral("IPXDefaultHasBeenLaunched"), true}});
  auto shared = KLPreferences::prefsForUserDefaults();
  // The shared object is not the one returned for the Photos application type.
  EXPECT_NE(shared, KLPreferences::prefsForPhotoAppType(KLPhotoAppType::Photos));
  // Another test of this process may have made the shared object already: a refresh brings it up to date.
  ASSERT_TRUE(shared->refreshPrefData());
  EXPECT_EQ(shared->libraryURL(), QUrl::fromLocalFile(a));
  EXPECT_TRUE(shared->photoAppHasBeenLaunched());
  std::atomic<bool> onMain{true};
  QList<QUrl> seen;
  auto token = shared->observeKeyPath(KLPreferences::kLibraryURL, RLKeyValueObservingOptionNew,
                                      [&](RLObservable *, const RLKeyValueChangeRecord &change) {
                                        // Latches false as soon as any notification arrives off
                                        // the main thread.
                                        onMain = onMain && RLIsMainThread();
                                        seen << change.newValue.toUrl();
                                      });
  const auto switched = std::chrono::steady_clock::now();
  setPhotosPreferences({{QStringLiteral("IPXDefaultLibraryBookmark"), bookmark(b)}});
  // A refresh of the first library posted by a watcher an earlier test of this process started may still arrive.
  ASSERT_TRUE(test::waitUntil([&] { return !seen.isEmpty() && seen.last() == QUrl::fromLocalFile(b); },
                              std::chrono::seconds(4)));
  // The switch to B must be seen within 3.5 seconds of writing the domain.
  EXPECT_LE(std::chrono::steady_clock::now() - switched, std::chrono::milliseconds(3500));
  EXPECT_TRUE(onMain.load());

  // The live preferences copied into the active library's own file.
  ASSERT_TRUE(KLPreferences::saveActiveLibraryPrefs());
  const QVariantMap saved =
      RLPropertyList::readFile(b + QStringLiteral("/com.apple.Photos.plist")).value_or(QVariant()).toMap();
  EXPECT_TRUE(saved.contains(QStringLiteral("IPXDefaultLibraryBookmark")));
}

} // namespace
