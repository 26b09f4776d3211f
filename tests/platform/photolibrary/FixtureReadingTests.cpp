// Reading the real libraries: what the layer reads must agree with what an independent reader reports.
#include "platform/photolibrary/LibraryJson.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "tests/platform/photolibrary/PhotoLibraryTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

using namespace velmora;

using namespace velmora::photolibrary;
using velmora::photolibrary::test::expectedFor;
using velmora::photolibrary::test::snapshotTree;

namespace {

// Each instance copies the library named by its parameter into a temporary directory, opens that
// copy read-only and reads all its assets once. Every test then compares against the expected data
// loaded under the same name. The uuid index covers the whole asset list, trashed assets included.
class FixtureLibraryTest : public ::testing::TestWithParam<const char *>
{
protected:
  // A fatal assertion here stops SetUp and skips the test body. The copy happens before the open,
  // and the expected data is loaded before anything is read, so a test never runs against a
  // half-built fixture.
  void SetUp() override
  {
    VELMORA_REQUIRE_FIXTURES();
    name = QString::fromLatin1(GetParam());
    // An empty path means no library is available to open. The copy lives inside dir, so nothing a
    // test does reaches the library it was copied from.
    path = velmora::test::copyFixtureLibrary(name + QStringLiteral(".photoslibrary"), dir);
    ASSERT_FALSE(path.isEmpty());
    // The expected object is keyed by the same name without the bundle suffix. An empty object
    // stops the test, so a missing expectation file cannot let every comparison pass vacuously.
    expected = expectedFor(name);
    ASSERT_FALSE(expected.isEmpty());
    library = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly));
    ASSERT_TRUE(library);
    assets = EXPECT_VALUE(library->assets());
    // This turns any non-fatal failure recorded while opening or reading into a stop, so no test
    // runs on an asset list left by a failed reading.
    ASSERT_FALSE(HasFailure());
    // QHash::insert replaces, so if two records shared a uuid, the later one would be the one
    // kept.
    for (const AssetRecord &a : assets)
      byUuid.insert(a.uuid, a);
  }

  // Looks up the uuid stored under a role key in the expected "UUID_DICT" object. A key that is
  // absent yields an empty string, and byUuid then returns a default-constructed record for it.
  QString uuidFor(const char *key) const
  {
    return expected.value(QStringLiteral("UUID_DICT")).toObject().value(QLatin1String(key)).toString();
  }

  // Members are destroyed in reverse order of declaration, so library is closed before dir removes
  // the copied bundle.
  QTemporaryDir dir;
  QString name;
  QString path;
  QJsonObject expected;
  std::unique_ptr<PhotoLibrary> library;
  QList<AssetRecord> assets;
  QHash<QString, AssetRecord> byUuid;
};

// Three views of the same split: all assets, the trashed ones, and the rest. Each must match its
// expected count.
TEST_P(FixtureLibraryTest, PhotoCountsWithAndWithoutTheTrash)
{
  const auto trashed = std::count_if(assets.begin(), assets.end(), [](const AssetRecord &a) { return a.isTrashed(); });
  EXPECT_EQ(assets.size(), expected.value(QStringLiteral("PHOTOS_DB_LEN")).toInt());
  EXPECT_EQ(trashed, expected.value(QStringLiteral("PHOTOS_IN_TRASH_LEN")).toInt());
  EXPECT_EQ(assets.size() - trashed, expected.value(QStringLiteral("PHOTOS_NOT_IN_TRASH_LEN")).toInt());
}

// Counts are kept per title, not per album. A second untrashed album with the same title adds to
// the first album's entry, because shown starts from the count already stored. For example, "Trip"
// with 3 members (one trashed) gives 2, and a second "Trip" with 1 member brings the entry to 3.
// Members not in byUuid are not counted.
TEST_P(FixtureLibraryTest, AlbumTitlesAndTheirVisibleCounts)
{
  QHash<QString, int> counts;
  for (const AlbumRecord &album : EXPECT_VALUE(library->albumsOfKind(AlbumKindRegular))) {
    if (album.isTrashed())
      continue;
    int shown = counts.value(album.title, 0);
    for (const QString &uuid : EXPECT_VALUE(library->albumAssetUuids(album.uuid)))
      if (byUuid.contains(uuid) && !byUuid.value(uuid).isTrashed())
        ++shown;
    counts.insert(album.title, shown);
  }
  // No comparison is made if any album or membership lookup failed, because the counts would be
  // incomplete.
  ASSERT_FALSE(HasFailure());
  const QJsonObject albumDict = expected.value(QStringLiteral("ALBUM_DICT")).toObject();
  // The -1 default marks a title the expected data has but the library did not produce. The size
  // check catches the opposite case.
  EXPECT_EQ(counts.size(), albumDict.size());
  for (auto it = albumDict.begin(); it != albumDict.end(); ++it)
    EXPECT_EQ(counts.value(it.key(), -1), it.value().toInt()) << qPrintable(it.key());
}

// Unlike the test above, this one takes each album's count from the library's own
// visibleAssetCount. Photos and videos are added together per title.
TEST_P(FixtureLibraryTest, AlbumsCountWhatTheyShow)
{
  QHash<QString, qint64> counts;
  for (const AlbumRecord &album : EXPECT_VALUE(library->albumsOfKind(AlbumKindRegular))) {
    if (album.isTrashed())
      continue;
    const auto count = library->visibleAssetCount(album.uuid);
    ASSERT_TRUE(count) << qPrintable(album.title);
    counts[album.title] += count->photos + count->videos;
  }
  const QJsonObject albumDict = expected.value(QStringLiteral("ALBUM_DICT")).toObject();
  for (auto it = albumDict.begin(); it != albumDict.end(); ++it)
    EXPECT_EQ(counts.value(it.key(), -1), it.value().toInt()) << qPrintable(it.key());
  // The all-photos album shows every photo that is not hidden, not in the trash and visible.
  const QList<AlbumRecord> all = EXPECT_VALUE(library->albumsOfKind(AlbumKindUserLibrary));
  // The first user-library album is taken as the all-photos album. The test stops if the library
  // has none.
  ASSERT_FALSE(all.isEmpty());
  AssetCount shown;
  // Kind 1 is tallied as a video and every other kind as a photo. Only assets reporting isVisible
  // are tallied.
  for (const AssetRecord &a : assets)
    if (a.isVisible())
      ++(a.kind == 1 ? shown.videos : shown.photos);
  // The library's count for the all-photos album must equal the per-asset tally, in both fields.
  EXPECT_EQ(library->visibleAssetCount(all.first().uuid), shown);
  // Strictly less: each of these libraries must hold at least one asset outside the trash that is
  // still not visible.
  EXPECT_LT(shown.photos + shown.videos, expected.value(QStringLiteral("PHOTOS_NOT_IN_TRASH_LEN")).toInt());
}

// Titles are normalised to NFC before being summed. Two stored titles that differ only in
// composition therefore merge into one entry, with their counts added.
TEST_P(FixtureLibraryTest, KeywordsWithTheNumberOfPhotosCarryingThem)
{
  QHash<QString, qint64> counts;
  // The library keeps titles as typed (often decomposed); the other reader reports them composed.
  for (const KeywordRecord &k : EXPECT_VALUE(library->keywords()))
    counts[k.title.normalized(QString::NormalizationForm_C)] += k.assetCount;
  // Stops before comparing if reading the keywords failed.
  ASSERT_FALSE(HasFailure());
  const QJsonObject keywords = expected.value(QStringLiteral("KEYWORDS_DICT")).toObject();
  EXPECT_EQ(counts.size(), keywords.size());
  for (auto it = keywords.begin(); it != keywords.end(); ++it)
    EXPECT_EQ(counts.value(it.key(), -1), it.value().toInt()) << qPrintable(it.key());
  // The per-asset lists agree with the counts.
  QHash<QString, qint64> fromAssets;
  // Trashed assets are included here. Only keywords that appear on some asset are checked against
  // the library's counts.
  for (const AssetRecord &a : assets)
    for (const QString &k : a.keywords)
      ++fromAssets[k.normalized(QString::NormalizationForm_C)];
  for (auto it = fromAssets.begin(); it != fromAssets.end(); ++it)
    EXPECT_EQ(it.value(), counts.value(it.key())) << qPrintable(it.key());
}

// The loop keeps the membership of the last album titled "Pumpkin Farm" and does not skip trashed
// albums. QStringList equality then requires the exact order, not just the same members.
TEST_P(FixtureLibraryTest, PumpkinFarmInAlbumOrder)
{
  QStringList order;
  for (const AlbumRecord &album : EXPECT_VALUE(library->albumsOfKind(AlbumKindRegular)))
    if (album.title == QLatin1String("Pumpkin Farm"))
      order = EXPECT_VALUE(library->albumAssetUuids(album.uuid));
  QStringList wanted;
  for (const QJsonValue &v : expected.value(QStringLiteral("ALBUM_SORT_ORDER")).toArray())
    wanted.append(v.toString());
  EXPECT_EQ(order, wanted);
  // The asset side lists the same membership.
  for (const QString &uuid : wanted)
    EXPECT_FALSE(byUuid.value(uuid).albumUuids.isEmpty()) << qPrintable(uuid);
}

// Each role key names one asset in the expected data. Both the positive and the negative case of
// each flag are checked, so a flag that is read as always true or always false fails.
TEST_P(FixtureLibraryTest, FlagsLocationsAndTypeIdentifiers)
{
  EXPECT_TRUE(byUuid.value(uuidFor("favorite")).favorite);
  EXPECT_FALSE(byUuid.value(uuidFor("not_favorite")).favorite);
  EXPECT_TRUE(byUuid.value(uuidFor("hidden")).hidden);
  EXPECT_FALSE(byUuid.value(uuidFor("not_hidden")).hidden);
  EXPECT_TRUE(byUuid.value(uuidFor("intrash")).isTrashed());
  EXPECT_FALSE(byUuid.value(uuidFor("not_intrash")).isTrashed());
  EXPECT_TRUE(byUuid.value(uuidFor("has_adjustments")).hasAdjustments);
  EXPECT_FALSE(byUuid.value(uuidFor("no_adjustments")).hasAdjustments);
  const AssetRecord located = byUuid.value(uuidFor("location"));
  // Both coordinates are optional. The assertion guards the dereferences below.
  ASSERT_TRUE(located.latitude && located.longitude);
  // The tolerance is 1e-6 in the units the record holds, for each coordinate separately.
  EXPECT_NEAR(*located.latitude, 51.50357167, 1e-6);
  EXPECT_NEAR(*located.longitude, -0.1318055, 1e-6);
  EXPECT_FALSE(byUuid.value(uuidFor("no_location")).latitude.has_value());
  // UTI_DICT maps asset uuids to type identifiers. It must be non-empty, so the loop cannot pass
  // by checking nothing.
  const QJsonObject utis = expected.value(QStringLiteral("UTI_DICT")).toObject();
  ASSERT_FALSE(utis.isEmpty());
  for (auto it = utis.begin(); it != utis.end(); ++it)
    EXPECT_EQ(byUuid.value(it.key()).typeIdentifier, it.value().toString()) << qPrintable(it.key());
  // A referenced original lies outside the bundle: the layer never hands out its path.
  const AssetRecord referenced = byUuid.value(expected.value(QStringLiteral("UUID_IS_REFERENCE")).toString());
  // The record must be marked as referenced, and its originalPath must be empty even though the
  // asset has an original.
  EXPECT_TRUE(referenced.isReferenced);
  EXPECT_TRUE(referenced.originalPath.isEmpty());
  EXPECT_FALSE(byUuid.value(expected.value(QStringLiteral("UUID_NOT_REFERENCE")).toString()).isReferenced);
}

TEST_P(FixtureLibraryTest, FurtherReferenceFacts)
{
  // Converts a JSON array into a set of NFC-normalised strings. A value that is not an array gives
  // an empty set.
  auto stringSet = [](const QJsonValue &value) {
    QSet<QString> out;
    for (const QJsonValue &v : value.toArray())
      out.insert(v.toString().normalized(QString::NormalizationForm_C));
    return out;
  };
  // Album titles as a set, and the members of "Pumpkin Farm" whatever their order.
  QSet<QString> titles;
  QSet<QString> pumpkinFarm;
  // Trashed albums are skipped. The "Pumpkin Farm" match compares the raw title, which is plain
  // ASCII, so normalising it would change nothing.
  for (const AlbumRecord &album : EXPECT_VALUE(library->albumsOfKind(AlbumKindRegular))) {
    if (album.isTrashed())
      continue;
    titles.insert(album.title.normalized(QString::NormalizationForm_C));
    if (album.title == QLatin1String("Pumpkin Farm"))
      for (const QString &uuid : EXPECT_VALUE(library->albumAssetUuids(album.uuid)))
        pumpkinFarm.insert(uuid);
  }
  // Set equality ignores order and duplicates, unlike the ordered comparison in
  // PumpkinFarmInAlbumOrder.
  EXPECT_EQ(titles, stringSet(expected.value(QStringLiteral("ALBUMS"))));
  EXPECT_EQ(pumpkinFarm, stringSet(expected.value(QStringLiteral("UUID_PUMPKIN_FARM"))));
  // The keywords that photos carry, those in the trash included.
  QSet<QString> carried;
  // Every asset's keywords are collected, trashed assets included, as the expected "KEYWORDS" list
  // counts them.
  for (const AssetRecord &a : assets)
    for (const QString &k : a.keywords)
      carried.insert(k.normalized(QString::NormalizationForm_C));
  EXPECT_EQ(carried, stringSet(expected.value(QStringLiteral("KEYWORDS"))));

  // This is the type identifier of the original file, read separately from typeIdentifier and
  // checked against its own expected map.
  const QJsonObject originalUtis = expected.value(QStringLiteral("UTI_ORIGINAL_DICT")).toObject();
  ASSERT_FALSE(originalUtis.isEmpty());
  for (auto it = originalUtis.begin(); it != originalUtis.end(); ++it)
    EXPECT_EQ(byUuid.value(it.key()).originalTypeIdentifier, it.value().toString()) << qPrintable(it.key());
  // The referenced original is not on this computer; an edited photo and one edited elsewhere report their edits.
  EXPECT_FALSE(byUuid.value(uuidFor("missing")).originalExists);
  // Both edit cases must report adjustments.
  EXPECT_TRUE(byUuid.value(uuidFor("adjustments_info")).hasAdjustments);
  EXPECT_TRUE(byUuid.value(uuidFor("external_edit")).hasAdjustments);
  // The in-album asset must list at least one album on its own record.
  EXPECT_FALSE(byUuid.value(uuidFor("in_album")).albumUuids.isEmpty());
  // A capture date no calendar can hold is no date.
  ASSERT_TRUE(byUuid.contains(uuidFor("date_invalid")));
  // The date that cannot be represented must read as absent. The next line checks that an ordinary
  // asset does have a date, so the field is not simply always empty.
  EXPECT_FALSE(byUuid.value(uuidFor("date_invalid")).dateCreated.has_value());
  EXPECT_TRUE(byUuid.value(uuidFor("not_intrash")).dateCreated.has_value());
  // Optional roles: when the expected data lacks the key, uuidFor returns an empty string and the
  // check is skipped.
  if (!uuidFor("movie").isEmpty()) {
    EXPECT_EQ(byUuid.value(uuidFor("movie")).kind, 1);
  }
  if (!uuidFor("description_newlines").isEmpty()) {
    EXPECT_TRUE(byUuid.value(uuidFor("description_newlines")).caption.contains(QLatin1Char('\n')));
  }

  // For each uuid in the expected map, the fingerprint of the last resource with version 0 and
  // data-store subtype 1 is compared. If no resource matches, the empty string is compared
  // instead.
  const QJsonObject fingerprints = expected.value(QStringLiteral("UUID_FINGERPRINT")).toObject();
  ASSERT_FALSE(fingerprints.isEmpty());
  for (auto it = fingerprints.begin(); it != fingerprints.end(); ++it) {
    QString original;
    for (const ResourceRecord &r : EXPECT_VALUE(library->resources(byUuid.value(it.key()))))
      if (r.version == 0 && r.dataStoreSubtype == 1)
        original = r.fingerprint;
    EXPECT_EQ(original, it.value().toString()) << qPrintable(it.key());
  }
}

// The JSON's "keywords" object is compared whole, with no normalisation, so its keys must already
// match the expected ones exactly.
TEST_P(FixtureLibraryTest, InspectionJsonReportsWhatTheOtherReaderReports)
{
  const QJsonObject json = EXPECT_VALUE(libraryToJson(*library));
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(json.value(QStringLiteral("keywords")).toObject(),
            expected.value(QStringLiteral("KEYWORDS_DICT")).toObject());
  const QJsonArray printed = json.value(QStringLiteral("assets")).toArray();
  EXPECT_EQ(printed.size(), expected.value(QStringLiteral("PHOTOS_DB_LEN")).toInt());
  // Counts the printed assets whose "trashed" flag is true. Entries without the flag count as not
  // trashed.
  int trashed = 0;
  for (const QJsonValue &v : printed)
    trashed += v.toObject().value(QStringLiteral("trashed")).toBool() ? 1 : 0;
  EXPECT_EQ(trashed, expected.value(QStringLiteral("PHOTOS_IN_TRASH_LEN")).toInt());
}

// Albums looked up one at a time (by uuid, by parent, by kind) agree with the reading of the whole table.
TEST_P(FixtureLibraryTest, AlbumLookupsAgreeWithTheWholeTable)
{
  // The whole table is read once as the reference that every single-album lookup is compared
  // against.
  const QList<AlbumRecord> all = EXPECT_VALUE(library->albums());
  ASSERT_FALSE(HasFailure());
  ASSERT_FALSE(all.isEmpty());
  QHash<qint64, QList<QString>> childrenOf;
  for (const AlbumRecord &r : all) {
    // Rows without a uuid cannot be looked up by uuid. They are also left out of every expected
    // child list.
    if (r.uuid.isEmpty())
      continue;
    const auto one = library->album(r.uuid);
    ASSERT_TRUE(one) << qPrintable(r.uuid);
    EXPECT_EQ(one->pk, r.pk);
    EXPECT_EQ(one->parentUuid, r.parentUuid) << qPrintable(r.uuid);
    EXPECT_EQ(one->position, r.position);
    EXPECT_EQ(one->isFolder, r.isFolder);
    EXPECT_EQ(one->isUserAlbum, r.isUserAlbum);
    // A zero parentPk means no parent. A row that names itself as parent is excluded, so it does
    // not become its own child.
    if (r.parentPk && r.parentPk != r.pk)
      childrenOf[r.parentPk].append(r.uuid);
  }
  // Only folders are asked for their children. Both lists are sorted, so the order children
  // returns them in does not matter.
  for (const AlbumRecord &r : all) {
    if (!r.isFolder || r.uuid.isEmpty())
      continue;
    QStringList children;
    for (const AlbumRecord &c : EXPECT_VALUE(library->children(r.uuid)))
      children.append(c.uuid);
    // This local QStringList hides the fixture's expected JSON object inside the loop.
    QStringList expected = childrenOf.value(r.pk);
    children.sort();
    expected.sort();
    EXPECT_EQ(children, expected) << qPrintable(r.title);
  }
  // rootFolder can fail, or succeed with no folder. Both layers must hold a value before kind is
  // read.
  const auto root = library->rootFolder();
  ASSERT_TRUE(root && *root);
  EXPECT_EQ((*root)->kind, AlbumKindRootFolder);
  const auto missing = library->album(QStringLiteral("00000000-0000-0000-0000-000000000000"));
  // A lookup that finds nothing must fail with not-found, not succeed with an empty record.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), PhotoLibraryErrorNotFound);
}

TEST_P(FixtureLibraryTest, AssetsByRowReadTheSameRowsAsTheWholeReading)
{
  QList<qint64> rows;
  // Walks the list backwards, taking every other record, so the request is not in the order of the
  // reading. For example, with five assets the indices taken are 4, 2 and 0.
  for (qsizetype i = assets.size() - 1; i >= 0; i -= 2)
    rows.append(assets[i].pk);
  rows.append(999999);       // no such row
  rows.append(rows.first()); // asked for twice, read once
  const QList<AssetRecord> plain = EXPECT_VALUE(library->assetsWithRowIds(rows, {false, false}));
  ASSERT_FALSE(HasFailure());
  const QList<AssetRecord> full = EXPECT_VALUE(library->assetsWithRowIds(rows, {true, true}));
  ASSERT_FALSE(HasFailure());
  // The unknown row and the repeated row each drop out. For example, three real rows plus those
  // two make five requested and three returned.
  ASSERT_EQ(plain.size(), rows.size() - 2);
  ASSERT_EQ(full.size(), plain.size());
  for (qsizetype i = 0; i < plain.size(); ++i) {
    // Results come back in strictly ascending pk order, whatever the request order. Strictness
    // also shows that the duplicate was collapsed.
    if (i > 0) {
      EXPECT_LT(plain[i - 1].pk, plain[i].pk);
    }
    const AssetRecord &whole = byUuid.value(plain[i].uuid);
    EXPECT_EQ(plain[i].title, whole.title);
    EXPECT_EQ(plain[i].dateCreated, whole.dateCreated);
    // The first option set leaves path, keywords and existence unread. The second must fill each
    // of them exactly as the whole reading did.
    EXPECT_TRUE(plain[i].originalPath.isEmpty());
    EXPECT_EQ(full[i].originalPath, whole.originalPath);
    EXPECT_TRUE(plain[i].keywords.isEmpty());
    EXPECT_FALSE(plain[i].originalExists);
    EXPECT_EQ(full[i].keywords, whole.keywords);
    EXPECT_EQ(full[i].albumUuids, whole.albumUuids);
    EXPECT_EQ(full[i].originalExists, whole.originalExists);
  }
  // The keywords alone, through the attributes rows the reading found: the same lists, and no entry for an asset
  // without keywords.
  std::vector<AssetAttributesRow> attributes;
  // Only assets that have an attributes row are passed, each paired with its own pk.
  for (const AssetRecord &record : plain)
    if (record.attributesPk)
      attributes.push_back({record.pk, *record.attributesPk});
  // The result is keyed by asset pk, which is how each entry is matched back to its asset.
  const QHash<qint64, QStringList> keywords = EXPECT_VALUE(library->keywordsOfAssets(attributes));
  ASSERT_FALSE(HasFailure());
  qsizetype withKeywords = 0;
  for (const AssetRecord &record : plain) {
    const AssetRecord &whole = byUuid.value(record.uuid);
    EXPECT_EQ(keywords.value(record.pk), whole.keywords) << qPrintable(record.uuid);
    withKeywords += whole.keywords.isEmpty() ? 0 : 1;
  }
  // Assets without keywords get no entry at all, not an empty list.
  EXPECT_EQ(keywords.size(), withKeywords);

  // With titles kept between readings: the same lists, the titles read are kept, and a kept title is used as it is
  // kept rather than read again.
  QHash<qint64, QString> kept;
  // With a cache supplied, the lists must be unchanged, and the cache is filled as a side effect.
  EXPECT_EQ(EXPECT_VALUE(library->keywordsOfAssets(attributes, &kept)), keywords);
  const auto named = std::find_if(kept.begin(), kept.end(), [](const QString &title) { return !title.isEmpty(); });
  // The cache holds a non-empty title exactly when at least one asset has keywords. Otherwise the
  // rest of the test has nothing to check and returns.
  EXPECT_EQ(named != kept.end(), withKeywords > 0);
  if (named == kept.end())
    return;
  // Overwrites one cached title. If the next call used the cache, the replaced text must appear in
  // at least one returned list.
  named.value() = QStringLiteral("kept title");
  const QHash<qint64, QStringList> again = EXPECT_VALUE(library->keywordsOfAssets(attributes, &kept));
  qsizetype showingKept = 0;
  for (const QStringList &titles : again)
    showingKept += titles.count(QStringLiteral("kept title"));
  EXPECT_GT(showingKept, 0);
}

// Each TEST_P runs once per name. The name selects both the copied bundle and the expected data.
INSTANTIATE_TEST_SUITE_P(Versions, FixtureLibraryTest,
                         ::testing::Values("Test-10.15.7", "Test-13.0.0", "Test-14.6.0", "Test-15.4.1"));

// Opens the newest library read-only, then checks that its files are unchanged and that a later
// read-write open agrees with what was read.
TEST(PhotoLibraryReadOnly, ChangesNoByteAndNoTimeStampAndStillSeesTheLog)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir dir;
  const QString path = velmora::test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), dir);
  ASSERT_FALSE(path.isEmpty());
  // The snapshot is taken before the open, so anything the read-only connection writes or touches
  // shows up as a difference.
  const auto before = snapshotTree(path);
  // Declared outside the block so that the writer below can be compared with what the closed
  // read-only connection saw.
  qint64 tokenReadOnly = 0;
  {
    auto library = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly));
    ASSERT_TRUE(library);
    EXPECT_FALSE(library->readsPrivateCopy()); // through the log and its index, in place
    EXPECT_FALSE(EXPECT_VALUE(libraryToJson(*library)).isEmpty());
    tokenReadOnly = EXPECT_VALUE(library->currentHistoryToken());
    // Asks for the transactions after a token five below the current one. At least one transaction
    // must come back through the read-only connection.
    EXPECT_FALSE(EXPECT_VALUE(library->historyAfter(tokenReadOnly - 5)).isEmpty());
    ASSERT_FALSE(HasFailure());
  }
  // Taken after the block has closed the library. Equal keys mean no file was added or removed,
  // and equal values per key mean no file changed.
  const auto after = snapshotTree(path);
  EXPECT_EQ(before.keys(), after.keys());
  for (auto it = before.begin(); it != before.end(); ++it)
    EXPECT_TRUE(after.value(it.key()) == it.value()) << qPrintable(it.key());

  // A read-write connection checkpoints the log into the file: what it sees is what the read-only reading saw.
  auto writer = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite));
  ASSERT_TRUE(writer);
  // The read-write connection must report the same current token as the read-only reading.
  EXPECT_EQ(EXPECT_VALUE(writer->currentHistoryToken()), tokenReadOnly);
  EXPECT_EQ(EXPECT_VALUE(writer->assets()).size(), 16);
}

// Opens older libraries, a movie library and a raw library, checking which asset table each uses
// and reading its assets.
TEST(PhotoLibraryReadOnly, OlderAndMovieAndRawLibrariesOpen)
{
  VELMORA_REQUIRE_FIXTURES();
  struct Case
  {
    const char *name;
    const char *assetTable;
  };
  // Two cases use the ZGENERICASSET table and one uses ZASSET. Each case gets its own temporary
  // copy.
  for (const Case c :
       {Case{"Test-Movie-5_0.photoslibrary", "ZGENERICASSET"}, Case{"Test-RAW-10.15.1.photoslibrary", "ZGENERICASSET"},
        Case{"Test-13.0.0.photoslibrary", "ZASSET"}}) {
    QTemporaryDir dir;
    const QString path = velmora::test::copyFixtureLibrary(QString::fromLatin1(c.name), dir);
    ASSERT_FALSE(path.isEmpty());
    auto library = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly));
    ASSERT_TRUE(library) << c.name;
    EXPECT_EQ(library->schema().asset.name, QLatin1String(c.assetTable)) << c.name;
    // All three libraries must report meta schema version 3 and carry a model version.
    EXPECT_EQ(library->format().metaSchemaVersion, 3) << c.name;
    EXPECT_TRUE(library->format().modelVersion.has_value()) << c.name;
    const QList<AssetRecord> assets = EXPECT_VALUE(library->assets());
    EXPECT_FALSE(assets.isEmpty()) << c.name;
    // Only the movie library gets the edited-video checks.
    if (QLatin1String(c.name).startsWith(QLatin1String("Test-Movie"))) {
      // An edited video: its original is not in the fixture, its still render and adjustment data are.
      const auto video = library->asset(QStringLiteral("423C0683-672D-4DDD-979C-23A6A53D7256"));
      ASSERT_TRUE(video);
      EXPECT_EQ(video->kind, 1);
      EXPECT_GT(video->duration, 0);
      EXPECT_TRUE(video->hasAdjustments);
      QStringList present;
      QStringList absent;
      // Resources that have a path are split by whether their file exists. Every path must also
      // lie inside the copied bundle.
      for (const ResourceRecord &r : EXPECT_VALUE(library->resources(*video))) {
        if (!r.path.isEmpty())
          (r.exists ? present : absent).append(QFileInfo(r.path).fileName());
        EXPECT_TRUE(r.path.isEmpty() || r.path.startsWith(path + QLatin1Char('/'))) << qPrintable(r.path);
      }
      // Exactly one resource file exists on disk, and it is the still render. The .mov original is
      // named but absent.
      EXPECT_EQ(present.join(QLatin1Char(' ')), QStringLiteral("423C0683-672D-4DDD-979C-23A6A53D7256_1_201_a.jpeg"));
      EXPECT_TRUE(absent.contains(QStringLiteral("423C0683-672D-4DDD-979C-23A6A53D7256.mov")));
      EXPECT_TRUE(QFileInfo::exists(bundlepaths::adjustmentDataPath(path, video->uuid)));
    }
  }
}

// Lists the render files on disk and checks that the resources of the library's assets name
// exactly those files, each existing, including a non-JPEG render.
TEST(PhotoLibraryReadOnly, RendersOfEditedPhotosAreFoundInTheirOwnFormat)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir dir;
  const QString path = velmora::test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), dir);
  ASSERT_FALSE(path.isEmpty());
  auto library = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly));
  ASSERT_TRUE(library);
  // Every render the library holds on disk, as the resources of the edited assets must name it.
  QStringList onDisk;
  // Searches resources/renders and all its subdirectories for files matching "*_1_201_a.*". The
  // library must hold exactly four.
  QDirIterator it(path + QStringLiteral("/resources/renders"), {QStringLiteral("*_1_201_a.*")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext())
    onDisk.append(QFileInfo(it.next()).fileName());
  ASSERT_EQ(onDisk.size(), 4);
  QStringList named;
  // Every version-2 resource with a path must exist. Because both lists are sorted and compared, a
  // render named twice, or one never named, breaks the equality.
  for (const AssetRecord &asset : EXPECT_VALUE(library->assets()))
    for (const ResourceRecord &r : EXPECT_VALUE(library->resources(asset)))
      if (r.version == 2 && !r.path.isEmpty()) {
        EXPECT_TRUE(r.exists) << qPrintable(r.path);
        named.append(QFileInfo(r.path).fileName());
      }
  ASSERT_FALSE(HasFailure());
  onDisk.sort();
  named.sort();
  EXPECT_EQ(named, onDisk);
  // One of the renders is HEIC, so the lookup cannot assume a single extension.
  EXPECT_TRUE(named.contains(QStringLiteral("7783E8E6-9CAC-40F3-BE22-81FB7051C266_1_201_a.heic")));
}

// Values the stores read beyond the reference facts, as the libraries hold them; a column a version lacks reads 0.
TEST(PhotoLibraryReadOnly, StoreValuesOfAssetsAndAlbumsAcrossVersions)
{
  // Reads two libraries, then checks single assets of each by uuid, and finally checks album
  // values of the newer library.
  VELMORA_REQUIRE_FIXTURES();
  struct Case
  {
    const char *library;
    const char *uuid;
    // Each check receives the asset record and the details read for that asset.
    std::function<void(const AssetRecord &, const AssetDetails &)> check;
  };
  const Case cases[] = {
      {"Test-15.4.1", "D05A5FE3-15FB-49A1-A15D-AB3DA6F8B068",
       [](const AssetRecord &a, const AssetDetails &) { EXPECT_EQ(a.packedBadgeAttributes, 6); }},
      {"Test-15.4.1", "DC99FBDD-7A52-4100-A5BB-344131646C30",
       [](const AssetRecord &a, const AssetDetails &d) {
         EXPECT_FALSE(a.locationData.isEmpty());
         // The blob must have exactly this size, and the validity flag must be set.
         EXPECT_EQ(d.reverseLocationData.size(), 2013);
         EXPECT_TRUE(d.reverseLocationDataIsValid);
         EXPECT_EQ(a.playbackStyle, 1);
       }},
      {"Test-15.4.1", "71E3E212-00EB-430D-8A63-5E294B268554",
       [](const AssetRecord &, const AssetDetails &d) {
         EXPECT_FALSE(d.reverseLocationData.isEmpty());
         // Reverse-location data can be present while still being flagged invalid.
         EXPECT_FALSE(d.reverseLocationDataIsValid);
       }},
      {"Test-15.4.1", "4D521201-92AC-43E5-8F7C-59BC41C37A96",
       [](const AssetRecord &a, const AssetDetails &) {
         EXPECT_EQ(a.originalResourceChoice, 1); // the RAW of the pair is the main file
         EXPECT_EQ(a.originalWidth, 4416);
         EXPECT_EQ(a.originalHeight, 3312);
         EXPECT_EQ(a.width, 3312);
         EXPECT_EQ(a.inferredTimeZoneOffset, -25200);
       }},
      {"Test-15.4.1", "A92D9C26-3A50-4197-9388-CB5F7DB9FA91",
       [](const AssetRecord &a, const AssetDetails &) { EXPECT_EQ(a.originalResourceChoice, 0); }},
      {"Test-15.4.1", "6191423D-8DB8-4D4C-92BE-9BBBA308AAC4",
       [](const AssetRecord &a, const AssetDetails &d) {
         EXPECT_TRUE(a.locationData.isEmpty() && d.reverseLocationData.isEmpty());
       }},
      {"Test-10.15.7", "D1359D09-1373-4F3B-B0E3-1A4DE573E4A3",
       [](const AssetRecord &a, const AssetDetails &d) {
         EXPECT_EQ(a.kind, 1);
         EXPECT_EQ(a.playbackStyle, 4);
         EXPECT_EQ(a.depthType, 0); // no such column in this version
         EXPECT_EQ(d.spatialType, 0);
       }},
  };
  // Keyed first by library name and then by uuid. The records outlive each library, which closes
  // at the end of its loop iteration.
  QHash<QString, QHash<QString, AssetRecord>> read;
  QHash<QString, QHash<QString, AssetDetails>> details; // read on demand, one asset at a time
  QHash<QString, QList<AlbumRecord>> albums;
  for (const char *name : {"Test-15.4.1", "Test-10.15.7"}) {
    QTemporaryDir dir;
    const QString path = velmora::test::copyFixtureLibrary(QLatin1String(name) + QStringLiteral(".photoslibrary"), dir);
    ASSERT_FALSE(path.isEmpty());
    auto library = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly));
    ASSERT_TRUE(library) << name;
    for (const AssetRecord &a : EXPECT_VALUE(library->assets())) {
      read[QLatin1String(name)].insert(a.uuid, a);
      details[QLatin1String(name)].insert(a.uuid, EXPECT_VALUE(library->assetDetails(a)));
    }
    // A row that is not there has no details.
    AssetRecord gone;
    // A pk this high must not exist in either library, so the details lookup has to fail with
    // not-found.
    gone.pk = 1 << 30;
    const auto missing = library->assetDetails(gone);
    ASSERT_FALSE(missing) << name;
    EXPECT_EQ(missing.error().code(), PhotoLibraryErrorNotFound);
    albums.insert(QLatin1String(name), EXPECT_VALUE(library->albums()));
    ASSERT_FALSE(HasFailure()) << name;
  }
  for (const Case &c : cases) {
    // Tags any failure raised inside a case's check with that case's library and uuid.
    SCOPED_TRACE(std::string(c.library) + " " + c.uuid);
    const auto &assets = read.value(QLatin1String(c.library));
    // Asserted first, so the check is never run on a default-constructed record.
    ASSERT_TRUE(assets.contains(QLatin1String(c.uuid)));
    c.check(assets.value(QLatin1String(c.uuid)), details.value(QLatin1String(c.library)).value(QLatin1String(c.uuid)));
  }
  // The application's own counts and sort choices of an album.
  for (const AlbumRecord &album : albums.value(QStringLiteral("Test-15.4.1"))) {
    // Only the user album with this title is checked, and only in the 15.4.1 library.
    if (album.title == QLatin1String("Pumpkin Farm") && album.isUserAlbum) {
      EXPECT_EQ(album.cachedPhotosCount, 3);
      EXPECT_EQ(album.cachedVideosCount, 0);
      EXPECT_EQ(album.customSortKey, 0);
      EXPECT_TRUE(album.customSortAscending);
    }
    if (album.title == QLatin1String("Raw")) {
      EXPECT_EQ(album.customSortKey, 1);
    }
    // No album in this library carries user query data.
    EXPECT_TRUE(album.userQueryData.isEmpty()) << qPrintable(album.uuid);
  }
}

// Runs the inspect-library executable from the test binary's directory on a copy of a library and
// parses its standard output as JSON.
TEST(InspectLibrary, PrintsTheLibraryAsJson)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir dir;
  const QString path = velmora::test::copyFixtureLibrary(QStringLiteral("Test-14.6.0.photoslibrary"), dir);
  ASSERT_FALSE(path.isEmpty());
  QProcess process;
  process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/inspect-library"), {path});
  // Waits at most 60000 ms for the process to finish. The exit-code failure message prints
  // whatever it wrote to stderr.
  ASSERT_TRUE(process.waitForFinished(60000));
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
  const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
  EXPECT_EQ(json.value(QStringLiteral("assets")).toArray().size(), 16);
  EXPECT_EQ(json.value(QStringLiteral("format")).toObject().value(QStringLiteral("albumAssetsTable")).toString(),
            QStringLiteral("Z_29ASSETS"));
  EXPECT_EQ(json.value(QStringLiteral("keywords")).toObject().value(QStringLiteral("wedding")).toInt(), 3);
  bool sawFolderChild = false;
  // If several albums had this title, the last one would decide the result.
  for (const QJsonValue &v : json.value(QStringLiteral("albums")).toArray())
    if (v.toObject().value(QStringLiteral("title")).toString() == QLatin1String("AlbumInFolder"))
      sawFolderChild = !v.toObject().value(QStringLiteral("parentUuid")).isNull();
  EXPECT_TRUE(sawFolderChild);

  // A path inside the temporary directory that was never created must give exit code 1 and a
  // not-found message on stderr.
  QProcess missing;
  missing.start(QCoreApplication::applicationDirPath() + QStringLiteral("/inspect-library"),
                {dir.filePath(QStringLiteral("absent.photoslibrary"))});
  ASSERT_TRUE(missing.waitForFinished(60000));
  EXPECT_EQ(missing.exitCode(), 1);
  EXPECT_TRUE(missing.readAllStandardError().contains("Library not found"));
}

} // namespace

namespace {

// Reads the application's history after token 346, checking that a deleted album's uuid comes from
// its tombstone and an updated album's uuid comes from its row.
TEST(PhotoLibraryHistory, ReadsTheApplicationsTransactionsAndTombstones)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir dir;
  const QString path = velmora::test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), dir);
  ASSERT_FALSE(path.isEmpty());
  auto library = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly));
  ASSERT_TRUE(library);
  // The first transaction returned must be token 347, the one right after the requested token. The
  // last must be the current token.
  const QList<HistoryTransaction> history = EXPECT_VALUE(library->historyAfter(346));
  ASSERT_FALSE(HasFailure());
  ASSERT_FALSE(history.isEmpty());
  EXPECT_EQ(history.first().token, 347);
  EXPECT_EQ(history.last().token, EXPECT_VALUE(library->currentHistoryToken()));
  EXPECT_FALSE(history.first().bundleIdentifier.isEmpty());
  // The deleted album's uuid survives only in the tombstone.
  bool sawDeletedAlbum = false;
  // Only the changes of the first transaction are inspected.
  for (const HistoryChange &c : history.first().changes) {
    if (c.type == ChangeType::Delete && c.entityName == QLatin1String("Album")) {
      EXPECT_EQ(c.uuid, QStringLiteral("088FDA17-E054-47C7-8436-0386CF41EF68"));
      sawDeletedAlbum = true;
    }
    // Updated objects that still exist give their uuid from their row.
    if (c.type == ChangeType::Update && c.entityName == QLatin1String("Album") && c.entityPk == 64) {
      // The album at pk 64 still exists, so its uuid comes from the row.
      EXPECT_EQ(c.uuid, QStringLiteral("8A3F182E-20D4-4C30-AFFD-9BD7CEC01C75"));
    }
  }
  EXPECT_TRUE(sawDeletedAlbum);
  // The total number of changes in all transactions after token 400 must be exactly 40.
  int changes = 0;
  for (const HistoryTransaction &t : EXPECT_VALUE(library->historyAfter(400)))
    changes += int(t.changes.size());
  EXPECT_EQ(changes, 40);
}

} // namespace
