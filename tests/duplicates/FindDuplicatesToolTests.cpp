// The find-duplicates program run as a process over generated folders and a copy of a fixture library.

#include "duplicates/rules/KLBuiltInDuplicateRules.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "hashing/tools/TWKSampleImages.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Result of one run: exitCode is -1 unless the process exited normally, and json is empty when
// stdout held no JSON object.
struct ToolRun
{
  int exitCode = -1;
  QJsonObject json;
  QString errors;
};

// Runs the program on the arguments with its home, cache and config folders inside the test's
// temporary folder, so that runs sharing a home share caches and settings. It waits up to 300
// seconds. Stdout is parsed as JSON and stderr is kept as text, because messages and the summary
// go there.
ToolRun runTool(const QTemporaryDir &home, const QStringList &arguments)
{
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Hash caches and settings of the run stay in the test's folder.
  environment.insert(QStringLiteral("HOME"), home.path());
  // Later tests look for the hash cache database under "cache" and for settings files under
  // "config".
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(VELMORA_FIND_DUPLICATES), arguments);
  // A timeout only fails the expectation; the output read so far is still collected.
  EXPECT_TRUE(process.waitForFinished(300'000)) << "find-duplicates did not finish";
  ToolRun run;
  // After a crash, exitCode() says nothing, so -1 keeps a crash from passing as exit 0.
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  // Empty or invalid output parses to a null document whose object is empty; the error cases rely
  // on this.
  run.json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
  run.errors = QString::fromUtf8(process.readAllStandardError());
  return run;
}

// An ASSERT inside this void helper returns only from the helper, not from the calling test.
void write(const QString &path, const QByteArray &bytes)
{
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // A short write counts as a failure, not just a failed open.
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// The folder "photos" in the test's home.
QDir makePhotosFolder(const QTemporaryDir &home)
{
  QDir folder(home.path());
  EXPECT_TRUE(folder.mkpath(QStringLiteral("photos")));
  folder.cd(QStringLiteral("photos"));
  return folder;
}

// Each group's file names, sorted, and the groups sorted.
QList<QStringList> groupsOf(const QJsonObject &json)
{
  // Both the names in each group and the groups themselves are sorted, so comparisons do not
  // depend on the order the program lists them.
  QList<QStringList> groups;
  for (const QJsonValue &group : json.value(QStringLiteral("groups")).toArray()) {
    QStringList names;
    for (const QJsonValue &member : group.toObject().value(QStringLiteral("members")).toArray())
      names << member.toObject().value(QStringLiteral("filename")).toString();
    names.sort();
    groups << names;
  }
  std::sort(groups.begin(), groups.end());
  return groups;
}

// The file names of the members the run keeps, per group.
QList<QStringList> keepersOf(const QJsonObject &json)
{
  // Unlike groupsOf, this keeps the program's group order and adds one list per group, empty if no
  // member is marked keeper.
  QList<QStringList> keepers;
  for (const QJsonValue &group : json.value(QStringLiteral("groups")).toArray()) {
    QStringList names;
    for (const QJsonValue &member : group.toObject().value(QStringLiteral("members")).toArray())
      if (member.toObject().value(QStringLiteral("keeper")).toBool())
        names << member.toObject().value(QStringLiteral("filename")).toString();
    keepers << names;
  }
  return keepers;
}

// The parameter holds the leading options; the folder path is always appended after them.
class FindDuplicatesTool : public ::testing::TestWithParam<QStringList>
{};

TEST_P(FindDuplicatesTool, NearDuplicatePhotosAreGroupedAndADifferentOneIsNot)
{
  QTemporaryDir home;
  const QDir folder = makePhotosFolder(home);
  // Photos from seeds 7 and 8 differ. "smaller" is the seed 7 photo scaled to 75% and saved at
  // lower quality, so it is a near duplicate of "original".
  const QImage photo = TWKMakeSamplePhoto(7, QSize(640, 480));
  write(folder.filePath(QStringLiteral("original.jpg")), TWKEncodeImage(photo, "JPEG", 92));
  write(folder.filePath(QStringLiteral("smaller.jpg")),
        TWKEncodeImage(photo.scaled(480, 360, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "JPEG", 70));
  write(folder.filePath(QStringLiteral("other.jpg")),
        TWKEncodeImage(TWKMakeSamplePhoto(8, QSize(640, 480)), "JPEG", 92));

  const ToolRun run = runTool(home, GetParam() + QStringList{folder.path()});
  ASSERT_EQ(run.exitCode, 0) << qPrintable(run.errors);
  // Exactly one group: other.jpg must stay out.
  EXPECT_EQ(groupsOf(run.json), (QList<QStringList>{{"original.jpg", "smaller.jpg"}}));
  // If there were no group, at(0) gives an undefined value and the loop below checks nothing; the
  // expectation above reports that case.
  const QJsonArray members =
      run.json.value(QStringLiteral("groups")).toArray().at(0).toObject().value(QStringLiteral("members")).toArray();
  for (const QJsonValue &member : members) {
    EXPECT_EQ(member.toObject().value(QStringLiteral("library")).toString(), folder.path());
    EXPECT_FALSE(member.toObject().value(QStringLiteral("uuid")).toString().isEmpty());
    EXPECT_TRUE(member.toObject().value(QStringLiteral("keeper")).isBool());
  }
  // The count of scanned items appears in the summary on stderr, while stdout carries only JSON.
  EXPECT_TRUE(run.errors.contains(QStringLiteral("3 photos and videos"))) << qPrintable(run.errors);
  // Without a saved rule list the recommendation chooses one keeper: the photo with more pixels.
  EXPECT_EQ(run.json.value(QStringLiteral("rule")).toObject().value(QStringLiteral("uuid")).toString(),
            KLRecommendationDuplicateRuleUuid);
  // 640×480 has more pixels than 480×360, so "original" is the only keeper.
  EXPECT_EQ(keepersOf(run.json), (QList<QStringList>{{"original.jpg"}}));

  // The rerun reads the cached hashes and finds the same group.
  const ToolRun rerun = runTool(home, GetParam() + QStringList{folder.path()});
  ASSERT_EQ(rerun.exitCode, 0) << qPrintable(rerun.errors);
  EXPECT_EQ(groupsOf(rerun.json), groupsOf(run.json));

  // The options hold for the run only: no settings file keeps them.
  QDirIterator settings(home.filePath(QStringLiteral("config")), QDir::Files, QDirIterator::Subdirectories);
  while (settings.hasNext()) {
    QFile file(settings.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_FALSE(content.contains("findDuplicatesHashType") || content.contains("bitmapComparisonEnabled"))
        << qPrintable(file.fileName());
  }
}

// Three runs of each test: pHash, feature print, and pHash with bitmap comparison added.
INSTANTIATE_TEST_SUITE_P(HashTypes, FindDuplicatesTool,
                         ::testing::Values(QStringList{"--hash", "phash"}, QStringList{"--hash", "featureprint"},
                                           QStringList{"--bitmap", "--hash", "phash"}));

// A folder's hashes are cached under identifiers of the folder and its files, so a rerun finds them; a file written
// anew is hashed anew instead of matching by the hash of what it held before.
TEST(FindDuplicatesToolCache, ARerunReusesTheFoldersHashesAndAChangedFileIsHashedAgain)
{
  QTemporaryDir home;
  const QDir folder = makePhotosFolder(home);
  const QImage photo = TWKMakeSamplePhoto(7, QSize(640, 480));
  write(folder.filePath(QStringLiteral("original.jpg")), TWKEncodeImage(photo, "JPEG", 92));
  // The same photo at quality 70, so it should group with "original".
  write(folder.filePath(QStringLiteral("copy.jpg")), TWKEncodeImage(photo, "JPEG", 70));
  write(folder.filePath(QStringLiteral("other.jpg")),
        TWKEncodeImage(TWKMakeSamplePhoto(8, QSize(640, 480)), "JPEG", 92));
  const QStringList arguments{QStringLiteral("--hash"), QStringLiteral("phash"), folder.path()};
  // All member uuids of all groups, sorted; equal lists across runs mean the rerun gave the files
  // the same identifiers.
  auto uuidsOf = [](const QJsonObject &json) {
    QStringList uuids;
    for (const QJsonValue &group : json.value(QStringLiteral("groups")).toArray())
      for (const QJsonValue &member : group.toObject().value(QStringLiteral("members")).toArray())
        uuids << member.toObject().value(QStringLiteral("uuid")).toString();
    uuids.sort();
    return uuids;
  };
  // Lists every hash cache database under the cache folder, however deeply nested.
  auto caches = [&] {
    QStringList found;
    QDirIterator walk(home.filePath(QStringLiteral("cache")), {QStringLiteral("Duplicate Hash Cache.db")}, QDir::Files,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
      found << walk.next();
    return found;
  };

  const ToolRun first = runTool(home, arguments);
  ASSERT_EQ(first.exitCode, 0) << qPrintable(first.errors);
  EXPECT_EQ(groupsOf(first.json), (QList<QStringList>{{"copy.jpg", "original.jpg"}}));
  const ToolRun second = runTool(home, arguments);
  ASSERT_EQ(second.exitCode, 0) << qPrintable(second.errors);
  EXPECT_EQ(uuidsOf(second.json), uuidsOf(first.json));
  // Exactly one database after two runs shows that the rerun used the first run's cache and did
  // not create another. The second call only builds the failure message.
  EXPECT_EQ(caches().size(), 1) << qPrintable(caches().join('\n'));

  // Same name, a copy of the photo now: a stale cached hash would leave it out of the group.
  QThread::msleep(20);
  // Now seed 7 again at quality 80, so "other.jpg" must join the group.
  write(folder.filePath(QStringLiteral("other.jpg")), TWKEncodeImage(photo, "JPEG", 80));
  const ToolRun third = runTool(home, arguments);
  ASSERT_EQ(third.exitCode, 0) << qPrintable(third.errors);
  EXPECT_EQ(groupsOf(third.json), (QList<QStringList>{{"copy.jpg", "original.jpg", "other.jpg"}}));
}

// The application's saved rule list chooses the keepers: its active rule, not the recommendation.
TEST(FindDuplicatesToolRules, TheSavedActiveRuleChoosesTheKeeper)
{
  QTemporaryDir home;
  const QDir folder = makePhotosFolder(home);
  const QImage photo = TWKMakeSamplePhoto(3, QSize(640, 480));
  // The more-pixels photo is saved at low quality, and the 560×420 one at top quality, so each
  // rule should pick a different keeper.
  write(folder.filePath(QStringLiteral("more-pixels.jpg")), TWKEncodeImage(photo, "JPEG", 40));
  write(folder.filePath(QStringLiteral("larger-file.jpg")),
        TWKEncodeImage(photo.scaled(560, 420, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "JPEG", 100));
  // Checks that the byte sizes really run against the pixel counts; otherwise both rules could
  // choose the same file and the test would prove nothing.
  ASSERT_GT(QFileInfo(folder.filePath(QStringLiteral("larger-file.jpg"))).size(),
            QFileInfo(folder.filePath(QStringLiteral("more-pixels.jpg"))).size());
  const QStringList arguments{QStringLiteral("--hash"), QStringLiteral("phash"), folder.path()};

  const ToolRun recommended = runTool(home, arguments);
  ASSERT_EQ(recommended.exitCode, 0) << qPrintable(recommended.errors);
  // Run with no saved rule list, so the recommendation picks by pixels.
  EXPECT_EQ(keepersOf(recommended.json), (QList<QStringList>{{"more-pixels.jpg"}}));

  {
    // The application's own defaults, where the program reads them.
    RLUserDefaults defaults(QStringLiteral("com.brindlecote.Velmora"),
                            home.filePath(QStringLiteral("config/velmora/preferences")));
    // The assertion on index 2 makes any reordering of the built-in list fail here, not as a wrong
    // keeper later.
    const std::vector<KLMutableDuplicateRulePtr> &rules = builtInDuplicateRules();
    ASSERT_EQ(rules[2]->uuid(), KLLargestDuplicateRuleUuid);
    // The rule list, with rules[2] as its active rule, is stored as JSON text under the key the
    // program reads.
    ASSERT_TRUE(defaults.setObjectForKey(KLFindDuplicatesRuleListKey,
                                         QJsonDocument(KLDuplicateRuleList(rules, rules[2], true).toJSON()).toJson()));
  }
  const ToolRun saved = runTool(home, arguments);
  ASSERT_EQ(saved.exitCode, 0) << qPrintable(saved.errors);
  EXPECT_EQ(saved.json.value(QStringLiteral("rule")).toObject().value(QStringLiteral("name")).toString(),
            QStringLiteral("Keep the largest duplicate"));
  // The largest-file rule now keeps the 560×420 photo.
  EXPECT_EQ(keepersOf(saved.json), (QList<QStringList>{{"larger-file.jpg"}}));
}

// The fixture library holds one pair of duplicates, a favourite edited photo and its twin in the trash. Photos in the
// trash are not searched, and the originals missing from the fixture are judged by the library's renderings.
TEST(FindDuplicatesToolLibrary, TheFixtureLibrarysDuplicatePairIsFoundOnceItsTwinIsOutOfTheTrash)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir home;
  // The library is copied into the temporary home, so untrashing below leaves the fixture
  // unchanged; an empty path means the copy failed.
  const QString library = test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), home);
  ASSERT_FALSE(library.isEmpty());
  // The favourite and its twin.
  const QString favorite = QStringLiteral("E9BC5C36-7CD1-40A1-A72B-8B8FAC227D51");
  const QString twin = QStringLiteral("6FD38366-3BF2-407D-81FE-7153EB6125B6");

  const ToolRun first = runTool(home, {library});
  ASSERT_EQ(first.exitCode, 0) << qPrintable(first.errors);
  // A missing "failures" key reads as -1 and fails, instead of passing as 0.
  EXPECT_EQ(first.json.value(QStringLiteral("failures")).toInt(-1), 0);
  // No group while the twin is in the trash.
  EXPECT_TRUE(first.json.value(QStringLiteral("groups")).toArray().isEmpty());
  // 16 photos less the two in the trash and the hidden one.
  EXPECT_TRUE(first.errors.contains(QStringLiteral("13 photos and videos"))) << qPrintable(first.errors);

  {
    // The block closes the writer and the library before the program opens the library.
    auto opened = photolibrary::PhotoLibrary::open(library, photolibrary::PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_OK(opened);
    photolibrary::LibraryWriter writer(**opened);
    ASSERT_OK(writer.setAssetTrashed(twin, false));
  }
  const ToolRun second = runTool(home, {library});
  ASSERT_EQ(second.exitCode, 0) << qPrintable(second.errors);
  EXPECT_EQ(second.json.value(QStringLiteral("failures")).toInt(-1), 0);
  const QJsonArray groups = second.json.value(QStringLiteral("groups")).toArray();
  ASSERT_EQ(groups.size(), 1) << qPrintable(QJsonDocument(second.json).toJson());
  QStringList uuids, keepers;
  for (const QJsonValue &value : groups.at(0).toObject().value(QStringLiteral("members")).toArray()) {
    const QJsonObject member = value.toObject();
    // The store's identifiers carry the framework's suffix ("/L0/001").
    const QString uuid = member.value(QStringLiteral("uuid")).toString().section(QLatin1Char('/'), 0, 0);
    uuids << uuid;
    if (member.value(QStringLiteral("keeper")).toBool())
      keepers << uuid;
    EXPECT_EQ(member.value(QStringLiteral("library")).toString(), library);
  }
  uuids.sort();
  // Sorted, the twin ("6F…") comes before the favourite ("E9…").
  EXPECT_EQ(uuids, (QStringList{twin, favorite}));
  // The recommendation keeps the favourite.
  EXPECT_EQ(keepers, QStringList{favorite});
}

TEST(FindDuplicatesToolVideos, ByteIdenticalVideosAreGroupedAndOneOfTheSameSizeIsNot)
{
  QTemporaryDir home;
  // 64 KiB of seeded random bytes: "one" and "two" are identical.
  QByteArray bytes(64 * 1024, '\0');
  QRandomGenerator generator(11);
  for (char &byte : bytes)
    byte = char(generator.bounded(256));
  QByteArray changed = bytes;
  // One byte in the middle (index 32768) is XORed with 0x5a, so "three" has the same size but
  // different content.
  changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x5a);
  write(home.filePath(QStringLiteral("one.mov")), bytes);
  write(home.filePath(QStringLiteral("two.mov")), bytes);
  write(home.filePath(QStringLiteral("three.mov")), changed);

  // Each file is named on its own instead of a folder.
  const ToolRun run = runTool(home, {home.filePath(QStringLiteral("one.mov")), home.filePath(QStringLiteral("two.mov")),
                                     home.filePath(QStringLiteral("three.mov"))});
  ASSERT_EQ(run.exitCode, 0) << qPrintable(run.errors);
  EXPECT_EQ(groupsOf(run.json), (QList<QStringList>{{"one.mov", "two.mov"}}));
  const QJsonObject member = run.json.value(QStringLiteral("groups"))
                                 .toArray()
                                 .at(0)
                                 .toObject()
                                 .value(QStringLiteral("members"))
                                 .toArray()
                                 .at(0)
                                 .toObject();
  // A file named on the command line is its own location.
  EXPECT_TRUE(member.value(QStringLiteral("library")).toString().endsWith(QStringLiteral(".mov")));
}

TEST(FindDuplicatesToolErrors, BadArgumentsAndMissingPathsFailWithAMessage)
{
  QTemporaryDir home;
  // Each case lists the arguments, the expected exit code and a message that stderr must contain.
  const struct
  {
    QStringList arguments;
    int exitCode;
    const char *message;
  } cases[] = {
      {{}, 2, "usage: find-duplicates"},
      {{QStringLiteral("--hash"), QStringLiteral("md5"), home.path()}, 2, "usage: find-duplicates"},
      {{QStringLiteral("--hash")}, 2, "usage: find-duplicates"},
      {{QStringLiteral("--fast"), home.path()}, 2, "usage: find-duplicates"},
      {{home.filePath(QStringLiteral("missing"))}, 1, "find-duplicates: no such file or folder: "},
  };
  for (const auto &testCase : cases) {
    const ToolRun run = runTool(home, testCase.arguments);
    EXPECT_EQ(run.exitCode, testCase.exitCode) << qPrintable(testCase.arguments.join(' '));
    EXPECT_TRUE(run.errors.contains(QLatin1String(testCase.message))) << qPrintable(run.errors);
    // No case may print a JSON object on stdout.
    EXPECT_TRUE(run.json.isEmpty());
  }
}

} // namespace
} // namespace velmora
