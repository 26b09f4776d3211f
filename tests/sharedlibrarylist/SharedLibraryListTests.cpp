/*
 * Tests the shared library list and the login item. The list tests point the list at a folder, not
 * yet created, inside a temporary home through an environment variable. They then save, read,
 * decode and watch the binary property list kept there, covering throttled saves, change
 * announcements to a delegate, the lock file shared by readers and writers, and a writer process
 * killed while it writes. The login item test redirects XDG_CONFIG_HOME to check the autostart
 * entry that enabling writes and disabling removes.
 */
#include "sharedlibrarylist/KLLoginItem.h"
#include "sharedlibrarylist/KLSharedLibraryList.h"

#include "foundation/core/RLError.h"
#include "foundation/files/CUAlias.h"
#include "foundation/runtime/RLPropertyList.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

QVariantMap library(const QString &name, const QString &path)
{
  // GUID and lastKnownVersion are extra keys; the round trip checks that they are written back
  // whole.
  return {{"name", name}, {"path", path}, {"GUID", "G-" + name}, {"lastKnownVersion", 18508}};
}

// One group named tag holding the given number of libraries, named tag-0, tag-1 and so on, each
// with its own path; zero gives an empty library list.
QVariantList groupsNamed(const QString &tag, int libraries = 1)
{
  QVariantList libs;
  for (int i = 0; i < libraries; ++i)
    libs.append(
        library(QStringLiteral("%1-%2").arg(tag).arg(i), QStringLiteral("/libs/%1-%2.photoslibrary").arg(tag).arg(i)));
  return {QVariantMap{{"name", tag}, {"identifier", "id-" + tag}, {"isBuiltin", false}, {"libraries", libs}}};
}

QString firstGroupName(const KLSharedLibraryList &list)
{
  const auto groups = list.sharedLibraryInfo();
  // An empty list gives an empty name; read errors thrown by sharedLibraryInfo are not caught
  // here.
  return groups.isEmpty() ? QString() : groups.first().name();
}

struct CountingDelegate : KLSharedLibraryListDelegate
{
  int calls = 0;
  void sharedLibraryListDidChange(KLSharedLibraryList &) override { ++calls; }
};

class SharedLibraryListTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_home.isValid());
    // The folder is not created here, so each test starts with no folder and no file.
    m_folder = m_home.path() + "/data/K4TR9WX2PL.com.brindlecote.VelmoraLibraryList";
    // Every KLSharedLibraryList made during the test finds its folder through this variable, which
    // TearDown removes again.
    qputenv(KLSharedLibraryListFolderVariable, m_folder.toLocal8Bit());
  }
  void TearDown() override { qunsetenv(KLSharedLibraryListFolderVariable); }
  QString filePath() const { return m_folder + "/library_groups.plist"; }

  QTemporaryDir m_home;
  QString m_folder;
};

} // namespace

TEST_F(SharedLibraryListTest, RoundTripKeepsGroupsInOrderAndIgnoresExtraKeys)
{
  KLSharedLibraryList list;
  // Work with two libraries and then Home with none, in that order.
  QVariantList dicts = groupsNamed("Work", 2) + groupsNamed("Home", 0);
  list.save(dicts);
  EXPECT_EQ(list.presentedItemURL().toLocalFile(), filePath());

  RLPropertyListFormat format;
  ASSERT_OK(RLPropertyList::readFile(filePath(), &format));
  EXPECT_EQ(format, RLPropertyListFormat::Binary);
  EXPECT_EQ(EXPECT_VALUE(RLPropertyList::readFile(filePath())).toList(), dicts); // extra keys are stored whole

  const auto groups = list.sharedLibraryInfo();
  ASSERT_EQ(groups.size(), 2);
  EXPECT_EQ(groups[0].name(), "Work");
  ASSERT_EQ(groups[0].libraries().size(), 2);
  EXPECT_EQ(groups[0].libraries()[1].name(), "Work-1");
  EXPECT_EQ(groups[0].libraries()[1].path(), "/libs/Work-1.photoslibrary");
  EXPECT_FALSE(groups[0].libraries()[1].bookmarkData());
  // With no bookmark the URL comes from path, with a trailing slash added.
  EXPECT_EQ(groups[0].libraries()[1].libraryURL(), QUrl::fromLocalFile("/libs/Work-1.photoslibrary/"));
  EXPECT_EQ(groups[1].name(), "Home");
  EXPECT_TRUE(groups[1].libraries().isEmpty());
}

TEST_F(SharedLibraryListTest, DecodingFailsForTheWholeListOnAnyBadEntry)
{
  const QVariantMap good = library("A", "/a");
  struct Case
  {
    const char *what;
    QVariant root;
  };
  // Each case breaks one rule: a root that is not a list, a missing libraries or name, a library
  // with a bookmark but no path, or a key of the wrong type. Any one of them fails the whole
  // decode, even where other entries are good.
  const Case cases[] = {
      {"root dictionary", QVariantMap{{"name", "G"}}},
      {"group without libraries", QVariantList{QVariantMap{{"name", "G"}}}},
      {"group without name", QVariantList{QVariantMap{{"libraries", QVariantList{good}}}}},
      {"library without path, with a bookmark",
       QVariantList{QVariantMap{
           {"name", "G"},
           {"libraries", QVariantList{good, QVariantMap{{"name", "B"}, {"bookmarkData", QByteArray("x")}}}}}}},
      {"name of the wrong type", QVariantList{QVariantMap{{"name", 7}, {"libraries", QVariantList{}}}}},
      {"bookmark of the wrong type",
       QVariantList{QVariantMap{
           {"name", "G"},
           {"libraries", QVariantList{QVariantMap{{"name", "B"}, {"path", "/b"}, {"bookmarkData", "text"}}}}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto decoded = KLDecodeSharedLibraryGroups(c.root);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().domain(), NSCocoaErrorDomain);
  }
}

TEST_F(SharedLibraryListTest, ReadErrorsAreThrown)
{
  KLSharedLibraryList list;
  // A missing file is thrown as an RLErrorException, not read as an empty list; an empty file
  // throws too.
  try {
    list.sharedLibraryInfo();
    FAIL() << "a missing list was read";
  } catch (const RLErrorException &e) {
    EXPECT_EQ(e.error().code(), RLFileReadNoSuchFileError);
  }
  ASSERT_TRUE(test::writeFileBytes(filePath(), QByteArray()));
  EXPECT_THROW(list.sharedLibraryInfo(), RLErrorException);
}

TEST_F(SharedLibraryListTest, BookmarkResolvesWithoutMountingAndFallsBackToItsRecordedPath)
{
  QTemporaryDir place;
  const QString bundle = place.path() + "/Moved.photoslibrary";
  ASSERT_TRUE(QDir().mkpath(bundle));
  const QByteArray bookmark = EXPECT_VALUE(CUAlias::aliasWithPath(bundle))->aliasData();
  // The bookmark wins over the path passed with it.
  EXPECT_EQ(KLSharedLibraryInfo::libraryURLFromBookmarkData(bookmark, QString("/elsewhere")),
            QUrl::fromLocalFile(bundle + "/"));

  // Gone, as on a volume that is not mounted: the path the bookmark records, not the "path" key.
  ASSERT_TRUE(QDir(bundle).removeRecursively());
  EXPECT_EQ(KLSharedLibraryInfo::libraryURLFromBookmarkData(bookmark, QString("/elsewhere")),
            QUrl::fromLocalFile(bundle + "/"));
  // Data that is not a bookmark falls back to the path, with a trailing slash added.
  EXPECT_EQ(KLSharedLibraryInfo::libraryURLFromBookmarkData(QByteArray("not a bookmark"), QString("/p")),
            QUrl::fromLocalFile("/p/"));
  // With neither a bookmark nor a path there is no URL.
  EXPECT_FALSE(KLSharedLibraryInfo::libraryURLFromBookmarkData(std::nullopt, std::nullopt));
}

TEST_F(SharedLibraryListTest, BurstOfSavesWritesFirstAtOnceAndLastAfterTheInterval)
{
  KLSharedLibraryList writer;
  auto watcher = std::make_unique<KLSharedLibraryList>();
  auto delegate = std::make_shared<CountingDelegate>();
  watcher->setDelegate(delegate);

  QElapsedTimer clock;
  clock.start();
  // Ten saves 90 milliseconds apart, about 900 milliseconds in all: the first is written at once,
  // and each later one replaces the data of the pending save.
  for (int i = 1; i <= 10; ++i) {
    writer.save(groupsNamed(QStringLiteral("save%1").arg(i)));
    test::pumpMainLoop(90ms);
  }
  EXPECT_EQ(firstGroupName(writer), "save1");
  EXPECT_TRUE(writer.hasPendingSave());
  ASSERT_TRUE(test::waitUntil([&] { return !writer.hasPendingSave(); }, 3s));
  // The last write comes no sooner than the throttle interval after the burst began, allowing 50
  // milliseconds for timing.
  EXPECT_GE(clock.elapsed(), KLSharedLibraryList::kThrottleMilliseconds - 50);
  EXPECT_EQ(firstGroupName(writer), "save10");
  test::pumpMainLoop(300ms);
  // The watcher is a separate list and sees two writes from another writer, save1 and save10; the
  // saves between them were never written.
  EXPECT_EQ(delegate->calls, 2);
}

TEST_F(SharedLibraryListTest, PendingSaveIsWrittenWhenTheListGoes)
{
  {
    KLSharedLibraryList list;
    list.save(groupsNamed("first"));
    list.save(groupsNamed("last"));
    // Two saves back to back: the first is written and the last is left pending.
    ASSERT_TRUE(list.hasPendingSave());
  }
  // The pending save was written when the first list was destroyed.
  KLSharedLibraryList reader;
  EXPECT_EQ(firstGroupName(reader), "last");
}

TEST_F(SharedLibraryListTest, OtherWritersAreAnnouncedOnceAndOwnWritesNever)
{
  // Made before the folder exists: a missing folder is watched for.
  KLSharedLibraryList reader;
  auto delegate = std::make_shared<CountingDelegate>();
  reader.setDelegate(delegate);

  // A second list object counts as another writer for the reader.
  KLSharedLibraryList other;
  other.save(groupsNamed("fromOther"));
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(test::waitUntil([&] { return delegate->calls > 0; }, 2s));
  // Announced within a second, and only once in the 200 milliseconds that follow.
  EXPECT_LT(clock.elapsed(), 1000);
  test::pumpMainLoop(200ms);
  EXPECT_EQ(delegate->calls, 1);
  EXPECT_EQ(firstGroupName(reader), "fromOther");

  reader.save(groupsNamed("fromReader"));
  test::pumpMainLoop(400ms);
  // The reader's own save brings no announcement.
  EXPECT_EQ(delegate->calls, 1);
}

TEST_F(SharedLibraryListTest, ReadersAndWritersWaitForAWriterHoldingTheLock)
{
  KLSharedLibraryList list;
  list.save(groupsNamed("old"));
  // Takes the list's lock file directly, as another process would; the file exists once the first
  // save has run.
  const int fd = ::open(QFile::encodeName(filePath() + ".lock").constData(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // Released after 300 milliseconds; the checks allow 50 milliseconds of slack.
  std::thread release([fd] {
    std::this_thread::sleep_for(300ms);
    ::flock(fd, LOCK_UN);
  });
  QElapsedTimer clock;
  clock.start();
  // The read waits for the lock and then reads the old list.
  EXPECT_EQ(firstGroupName(list), "old");
  EXPECT_GE(clock.elapsed(), 250);
  release.join();

  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::thread releaseAgain([fd] {
    std::this_thread::sleep_for(300ms);
    ::flock(fd, LOCK_UN);
  });
  clock.restart();
  // The flush and the other list's save wait for the lock; only after it is released is the new
  // list seen.
  list.flushPendingSave();
  KLSharedLibraryList other;
  other.save(groupsNamed("new"));
  EXPECT_GE(clock.elapsed(), 250);
  releaseAgain.join();
  ::close(fd);
  EXPECT_EQ(firstGroupName(list), "new");
}

TEST_F(SharedLibraryListTest, WriterKilledMidWriteLeavesTheOldList)
{
  KLSharedLibraryList list;
  list.save(groupsNamed("old", 3));
  const auto temporaries = [&] {
    // Temporary files are hidden siblings named after the list file; one showing means a write is
    // under way.
    return QDir(m_folder).entryList({".library_groups.plist.*"}, QDir::Files | QDir::Hidden);
  };

  for (int attempt = 0; attempt < 5; ++attempt) {
    QProcess writer;
    // The helper writes a list whose first group is named big.
    writer.start(SHARED_LIBRARY_LIST_WRITER, {"big", "60000"});
    ASSERT_TRUE(writer.waitForStarted());
    // Killed as soon as its temporary file shows, which is while it writes.
    QElapsedTimer clock;
    clock.start();
    // Polls every 200 microseconds, giving up once the writer exits or a minute has passed.
    while (temporaries().isEmpty() && writer.state() == QProcess::Running && clock.elapsed() < 60000)
      std::this_thread::sleep_for(200us);
    writer.kill();
    writer.waitForFinished();
    const QString name = firstGroupName(list); // throws on a broken list
    // Only a kill that left a temporary file behind shows the write was cut short; then the list
    // must still read as old.
    if (writer.exitStatus() == QProcess::CrashExit && !temporaries().isEmpty()) {
      EXPECT_EQ(name, "old");
      return;
    }
    // Otherwise the writer finished, so its list is read back, and the old one is restored before
    // the next try.
    ASSERT_EQ(name, "big");
    list.save(groupsNamed("old", 3));
    list.flushPendingSave();
  }
  // Skipped, not failed, when all five writers finish before the kill.
  GTEST_SKIP() << "the writer finished each time before it could be killed";
}

TEST(LoginItem, EntryQuotesTheProgramAndIsRemovedWhenDisabled)
{
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());

  // A path with spaces, quotes, a dollar sign, a backslash and a percent sign, all of which the
  // Exec line has to escape.
  const QString program = R"(/opt/My "Apps"/$HOME\bin/100%/VelmoraMenu)";
  ASSERT_OK(KLSetLoginItemState(KLLoginItemState::Enabled, program));
  EXPECT_EQ(KLLoginItemEntryPath(), config.path() + "/autostart/com.brindlecote.VelmoraMenu.desktop");
  EXPECT_TRUE(KLLoginItemIsEnabled());
  const QString entry = QString::fromUtf8(test::readFileBytes(KLLoginItemEntryPath()));
  EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
  // The expected line keeps the whole path in double quotes, escapes its quotes, dollar sign and
  // backslash, and doubles its percent sign.
  EXPECT_TRUE(entry.contains(R"(Exec="/opt/My \\"Apps\\"/\\$HOME\\\\bin/100%%/VelmoraMenu")"
                             "\n"))
      << qPrintable(entry);

  // A relative program and a path holding a newline, which could add a line to the entry, are
  // refused and leave the enabled entry as it was.
  for (const QString &bad : {QString("VelmoraMenu"), QString("/opt/x\nHidden=true")})
    EXPECT_FALSE(KLSetLoginItemState(KLLoginItemState::Enabled, bad)) << qPrintable(bad);
  EXPECT_TRUE(KLLoginItemIsEnabled());

  ASSERT_OK(KLSetLoginItemState(KLLoginItemState::Disabled, {}));
  EXPECT_FALSE(KLLoginItemIsEnabled());
  // Disabling again, when no entry is left, still succeeds.
  EXPECT_OK(KLSetLoginItemState(KLLoginItemState::Disabled, {}));

  // Restores the caller's XDG_CONFIG_HOME, or unsets it if the caller had none.
  if (saved.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", saved);
}
