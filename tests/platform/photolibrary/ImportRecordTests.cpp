// The clean-up of interrupted imports that runs when a library is opened for writing: it removes only the records
// and temporary records this layer wrote, never follows a link out of the bundle, and leaves anything else in place
// with a log line.
#include "foundation/logging/RLLogManager.h"
#include "platform/photolibrary/ImportIntents.h"
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "tests/support/TestLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QTemporaryDir>

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::photolibrary;

namespace {

// Both uuids are uppercase; the temporary-record cases compare them against a lowercased copy, and
// kUuid names the one record of ours among the victims.
const QString kUuid = QStringLiteral("ABCDEF01-2345-4678-9ABC-DEF012345678");
const QString kOtherUuid = QStringLiteral("12345678-9ABC-4DEF-8123-456789ABCDEF");

// Sets a file's (not a link's target's) modification time `seconds` into the past.
void age(const QString &path, qint64 seconds)
{
  // Access and modification times are both set to now minus `seconds`. AT_SYMLINK_NOFOLLOW ages a
  // link itself rather than its target, which the link case of the temporary-record test relies
  // on. The ASSERT only returns from this helper, not from the calling test.
  const timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A record as this layer writes it, of a writer that is gone (or, with `live`, of this very process).
QByteArray ownRecord(const QString &uuid, bool live)
{
  // Records that are not live carry a fixed pid and no start time; live ones carry this process's
  // pid and start time.
  QJsonObject record{{QStringLiteral("format"), QStringLiteral("com.brindlecote.Velmora.import-intent")},
                     {QStringLiteral("version"), 1},
                     {QStringLiteral("uuid"), uuid},
                     {QStringLiteral("file"), QStringLiteral("originals/A/%1.jpeg").arg(uuid)},
                     {QStringLiteral("partial"), QStringLiteral("originals/A/.%1.jpeg.partial").arg(uuid)},
                     {QStringLiteral("host"), QSysInfo::machineHostName()},
                     {QStringLiteral("pid"), live ? QString::number(::getpid()) : QStringLiteral("999999999")}};
  if (live) {
    // The start time the layer records: field 22 of /proc/self/stat.
    const QByteArray stat = test::readFileBytes(QStringLiteral("/proc/self/stat"));
    // The name in field 2 may hold spaces or ')', so splitting starts two bytes past the last ')'.
    // That skips ") " and makes index 0 field 3, so field 22 is index 22 - 3 = 19.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    record.insert(QStringLiteral("start"), QString::fromLatin1(fields.at(19)));
  }
  // Compact JSON keeps each record on a single line.
  return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

// Files of someone else's that a clean-up following a link would delete: every kind the old clean-up removed.
QMap<QString, QByteArray> victims()
{
  // QMap iterates in name order, so each case builds and checks the victims in the same order.
  return {
      {QStringLiteral("big.json"), "{\"a\":\"" + QByteArray(70 * 1024, 'x') + "\"}"},
      {QStringLiteral("array.json"), "[1, 2, 3]"},
      {QStringLiteral("comments.json"), "// settings\n{\"a\": 1}"},
      {QStringLiteral("small.json"), "{\"a\": 1}"},
      {QStringLiteral("not-json.json"), "plain text"},
      // Named and shaped like a record, but not one this layer wrote.
      {kOtherUuid + QStringLiteral(".json"), QJsonDocument(QJsonObject{{QStringLiteral("uuid"), kOtherUuid}}).toJson()},
      // Even a record of ours is not removed through a link.
      {kUuid + QStringLiteral(".json"), ownRecord(kUuid, false)}};
}

// Sets up a temporary directory holding an empty library bundle and a sibling "outside" folder
// filled with the victims, and sends general logging to a collector for the fixture's lifetime.
struct Fixture
{
  QTemporaryDir dir;
  QString path;
  QString outside;
  std::shared_ptr<test::CollectingWriter> log = std::make_shared<test::CollectingWriter>();
  // This initializer runs before the constructor body replaces the logger, so the destructor
  // restores the logger that was in place before the fixture.
  RLLoggerPtr previousLogger = RLLogManager::defaultManager().generalLogger();

  Fixture()
  {
    path = dir.filePath(QStringLiteral("Records.photoslibrary"));
    outside = dir.filePath(QStringLiteral("outside"));
    EXPECT_TRUE(LibraryBuilder::createEmpty(path, QStringLiteral("15.4.1")));
    EXPECT_TRUE(QDir().mkpath(outside));
    for (const auto &[name, data] : victims().asKeyValueRange())
      EXPECT_TRUE(test::writeFileBytes(outside + QLatin1Char('/') + name, data));
    RLLogManager::defaultManager().setGeneralLogger(test::collectingLogger(log));
  }
  ~Fixture() { RLLogManager::defaultManager().setGeneralLogger(previousLogger); }

  // The clean-up runs while the library is opened read-write. The handle is dropped at the end of
  // this scope, and EXPECT lets the file checks still run if the open fails.
  void openForWriting()
  {
    auto library = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite);
    EXPECT_TRUE(library) << qPrintable(library.errorOrNone().localizedDescription());
  }

  // Compares every victim's bytes in the outside folder; `what` names the case in any failure.
  void expectVictimsIntact(const QString &what)
  {
    for (const auto &[name, data] : victims().asKeyValueRange())
      EXPECT_EQ(test::readFileBytes(outside + QLatin1Char('/') + name), data)
          << qPrintable(what) << " " << qPrintable(name);
  }
};

TEST(ImportRecords, TheCleanUpNeverFollowsALinkOutOfTheBundle)
{
  // Each case builds one layout that leads out of the bundle, applied to a fresh fixture.
  struct Case
  {
    const char *what;
    std::function<void(Fixture &)> link;
  };
  const Case cases[] = {
      {"the records' folder links out (absolute)",
       [](Fixture &f) {
         // The parent has to exist before a link can be made in place of the records' folder.
         QDir().mkpath(f.path + QStringLiteral("/private/com.brindlecote.Velmora"));
         ASSERT_TRUE(QFile::link(f.outside, importIntentFolder(f.path)));
       }},
      {"the records' folder links out (relative)",
       [](Fixture &f) {
         QDir().mkpath(f.path + QStringLiteral("/private/com.brindlecote.Velmora"));
         // Resolved from private/com.brindlecote.Velmora: "../" is private, "../../" is the
         // bundle, "../../../" is the temporary directory, and from there it reaches outside.
         ASSERT_EQ(::symlink("../../../outside", QFile::encodeName(importIntentFolder(f.path)).constData()), 0);
       }},
      {"a folder above the records' links out",
       [](Fixture &f) {
         QDir().mkpath(f.dir.filePath(QStringLiteral("elsewhere/com.brindlecote.Velmora")));
         ASSERT_TRUE(
             QFile::link(f.outside, f.dir.filePath(QStringLiteral("elsewhere/com.brindlecote.Velmora/imports"))));
         // The real private folder is removed so a link can take its place. The records' folder
         // path then resolves through elsewhere/com.brindlecote.Velmora/imports, which itself
         // links to outside.
         QDir(f.path + QStringLiteral("/private")).removeRecursively();
         ASSERT_TRUE(QFile::link(f.dir.filePath(QStringLiteral("elsewhere")), f.path + QStringLiteral("/private")));
       }},
      {"every entry links out",
       [](Fixture &f) {
         QDir().mkpath(importIntentFolder(f.path));
         // Entries sit one level deeper than the records' folder, so each needs four "../" to
         // climb back to the temporary directory.
         for (const QString &name : victims().keys())
           ASSERT_EQ(::symlink(QFile::encodeName(QStringLiteral("../../../../outside/") + name).constData(),
                               QFile::encodeName(importIntentFolder(f.path) + QLatin1Char('/') + name).constData()),
                     0);
       }},
  };
  // Each case gets a new fixture, so the victims start intact and the log starts empty.
  for (const Case &c : cases) {
    Fixture f;
    c.link(f);
    f.openForWriting();
    f.expectVictimsIntact(QLatin1String(c.what));
    // Something was left in place in every case, so at least one line must have been logged.
    EXPECT_FALSE(f.log->snapshot().isEmpty()) << c.what << ": what was left in place is logged";
  }
}

TEST(ImportRecords, OnlyRecordsThisLayerWroteAreRemovedAndTheRestIsLoggedAndKept)
{
  Fixture f;
  const QString folder = importIntentFolder(f.path);
  for (const auto &[name, data] : victims().asKeyValueRange()) {
    // This name is written below as the stale record of ours. It is expected to be removed, so it
    // is skipped here and again in the checks.
    if (name != kUuid + QStringLiteral(".json")) {
      ASSERT_TRUE(test::writeFileBytes(folder + QLatin1Char('/') + name, data));
    }
  }
  // A record of ours whose writer is gone, one of a writer that runs, and one named for another uuid than it holds.
  const QString stale = folder + QLatin1Char('/') + kUuid + QStringLiteral(".json");
  ASSERT_TRUE(test::writeFileBytes(stale, ownRecord(kUuid, false)));
  const QString liveUuid = QStringLiteral("FEDCBA98-7654-4321-8FED-CBA987654321");
  const QString live = folder + QLatin1Char('/') + liveUuid + QStringLiteral(".json");
  ASSERT_TRUE(test::writeFileBytes(live, ownRecord(liveUuid, true)));
  // This file's name uuid differs from the uuid it holds, so it must survive even though its
  // content is a record of ours from a writer that is gone.
  const QString misnamed = folder + QStringLiteral("/0F0F0F0F-0000-4000-8000-000000000000.json");
  ASSERT_TRUE(test::writeFileBytes(misnamed, ownRecord(kUuid, false)));

  f.openForWriting();
  EXPECT_FALSE(QFileInfo::exists(stale)) << "a record of ours whose writer is gone is finished";
  EXPECT_TRUE(QFileInfo::exists(live));
  EXPECT_TRUE(QFileInfo::exists(misnamed));
  const QStringList lines = f.log->snapshot();
  for (const auto &[name, data] : victims().asKeyValueRange()) {
    if (name == kUuid + QStringLiteral(".json"))
      continue;
    EXPECT_EQ(test::readFileBytes(folder + QLatin1Char('/') + name), data) << qPrintable(name);
    // Every kept file's name must appear in at least one log line.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(name); }))
        << qPrintable(name) << " is left with a log line";
  }
}

TEST(ImportRecords, TemporaryRecordsAKilledWriterLeftAreRemovedButOnlyOurOwn)
{
  Fixture f;
  const QString folder = importIntentFolder(f.path);
  ASSERT_TRUE(QDir().mkpath(folder));
  auto at = [&](const QString &name) { return folder + QLatin1Char('/') + name; };
  // The writer's temporary name is "." + uppercase uuid + ".json." plus a six-character
  // alphanumeric suffix, as the accepted and refused cases show.
  const QString temporary = QStringLiteral(".%1.json.").arg(kUuid);
  struct Case
  {
    QString name;
    QByteArray data;
    qint64 ageSeconds;
    bool removed;
    const char *why;
  };
  // Either age or content can qualify a file: Zz0000 is removed at age 0 because it is whole and
  // its writer is gone, while Fresh0 is kept because it is empty and new. Live00 is kept despite
  // being an hour old.
  const Case cases[] = {
      {temporary + QStringLiteral("aB3xY9"), "", 3600, true, "empty: killed before it was written"},
      {temporary + QStringLiteral("Qw1234"), "{\"format\":\"com.brindle", 3600, true, "cut short"},
      {temporary + QStringLiteral("Zz0000"), ownRecord(kUuid, false), 0, true, "whole, of a writer that is gone"},
      {temporary + QStringLiteral("Live00"), ownRecord(kUuid, true), 3600, false, "whole, of a writer that runs"},
      {temporary + QStringLiteral("Fresh0"), "", 0, false, "its writer may still be writing it"},
      {temporary + QStringLiteral("abc12"), "", 3600, false, "five characters: not the writer's pattern"},
      {temporary + QStringLiteral("abc-12"), "", 3600, false, "not the writer's pattern"},
      {QStringLiteral(".%1.json.abcdef").arg(kUuid.toLower()), "", 3600, false, "not a uuid this layer writes"},
      {QStringLiteral("x.%1.json.abcdef").arg(kUuid), "", 3600, false, "not the writer's pattern"},
      {QStringLiteral(".%1.jsn.abcdef").arg(kUuid), "", 3600, false, "not the writer's pattern"},
  };
  // Ageing comes after writing, because the write resets the modification time to now.
  for (const Case &c : cases) {
    ASSERT_TRUE(test::writeFileBytes(at(c.name), c.data));
    age(at(c.name), c.ageSeconds);
  }
  // A link named like a temporary record, to a file outside: neither the link's target nor the link is touched.
  const QString link = at(temporary + QStringLiteral("Link00"));
  // The link is aged itself, so only its link status can keep it in place.
  ASSERT_TRUE(QFile::link(f.outside + QStringLiteral("/small.json"), link));
  age(link, 3600);

  f.openForWriting();
  for (const Case &c : cases)
    EXPECT_EQ(QFileInfo::exists(at(c.name)), !c.removed) << qPrintable(c.name) << ": " << c.why;
  // isSymLink checks that the link itself survived, whether or not its target exists.
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  f.expectVictimsIntact(QStringLiteral("temporary records"));
}

TEST(ImportRecords, NoRecordIsWrittenThroughALinkOutOfTheBundle)
{
  Fixture f;
  QDir().mkpath(f.path + QStringLiteral("/private/com.brindlecote.Velmora"));
  ASSERT_TRUE(QFile::link(f.outside, importIntentFolder(f.path)));
  // The intent uses kOtherUuid, so writing through the link would land on the victim of the same
  // name in outside.
  const auto written = writeImportIntent(f.path, {kOtherUuid, QStringLiteral("originals/1/%1.jpeg").arg(kOtherUuid),
                                                  QStringLiteral("originals/1/.%1.jpeg.partial").arg(kOtherUuid)});
  EXPECT_FALSE(written);
  f.expectVictimsIntact(QStringLiteral("writing"));
}

} // namespace
