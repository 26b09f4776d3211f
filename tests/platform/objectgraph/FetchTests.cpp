/*
 * Checks that fetches through the object-graph layer agree with what the photo library's own
 * record API reports, using a copied fixture library and an empty builder-made one. The fixture
 * opens the library read-only, and also opens a private-queue context on a live read-only store
 * over the same database file. Each test can then compare record lists with the context's counts,
 * objects, relationships and dictionary rows. Every read on the context goes through
 * performAndWait, either in the count and fetch helpers or in inline blocks. The predicate tests
 * check that formats parse back to a canonical string, that malformed formats are refused, and
 * that keys resolve only against the model while values become SQL bindings.
 */
#include "platform/objectgraph/NSManagedObjectContext.h"
#include "platform/objectgraph/NSManagedObjectModel.h"
#include "platform/objectgraph/NSPersistentStore.h"
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "tests/support/TestSupport.h"

#include <QSet>
#include <QTemporaryDir>

#include <algorithm>

namespace velmora::objectgraph {
namespace {

using photolibrary::AlbumRecord;
using photolibrary::AssetRecord;
using photolibrary::PhotoLibrary;

// Parses a format and records a failure that names the format if parsing fails; in that case it
// returns a constant-false predicate, so the caller still gets a non-null predicate that matches
// nothing and the test goes on.
std::shared_ptr<const NSPredicate> predicate(const QString &format, const QVariantList &arguments = {})
{
  auto parsed = NSPredicate::withFormat(format, arguments);
  EXPECT_TRUE(parsed) << format.toStdString();
  return parsed ? *parsed : NSPredicate::constant(false);
}

// Attaches a predicate only when a format is given, so an empty format means a request for every
// row of the entity.
NSFetchRequest request(const QString &entity, const QString &format = {}, const QVariantList &arguments = {})
{
  NSFetchRequest r(entity);
  if (!format.isEmpty())
    r.predicate = predicate(format, arguments);
  return r;
}

// Reads each object's uuid in list order; the callers in this file run it inside performAndWait,
// where object values are read.
QStringList uuidsOf(const QList<NSManagedObjectPtr> &objects)
{
  QStringList out;
  for (const auto &o : objects)
    out.append(o->value(QStringLiteral("uuid")).toString());
  return out;
}

// Each test works on its own copy of the fixture library in a temporary directory that is removed
// with the fixture, and reads that copy both through PhotoLibrary for expected values and through
// the context under test.
class ObjectGraphFixtureFetch : public ::testing::Test
{
protected:
  void SetUp() override
  {
    VELMORA_REQUIRE_FIXTURES();
    // An empty path means the copy failed, and the assertion stops SetUp before any open is tried.
    path = test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), dir);
    ASSERT_FALSE(path.isEmpty());
    auto opened = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly);
    ASSERT_OK(opened);
    library = std::move(*opened);
    // The store opens the database file the library reports, so both sides read the same rows.
    auto store = NSPersistentStore::open(library->databasePath(), NSPersistentStore::Access::LiveReadOnly);
    ASSERT_OK(store);
    context = NSManagedObjectContext::create(*store, NSManagedObjectContext::ConcurrencyType::PrivateQueue);
  }

  // Runs the count on the context's queue and blocks until it finishes, so n holds the result on
  // return; the -1 start differs from any real count.
  qint64 count(const NSFetchRequest &r)
  {
    qint64 n = -1;
    context->performAndWait([&] { n = EXPECT_VALUE(context->count(r)); });
    return n;
  }
  // Same pattern as count: the fetch runs on the context's queue and the list is taken out once
  // performAndWait returns.
  QList<NSManagedObjectPtr> fetch(const NSFetchRequest &r)
  {
    QList<NSManagedObjectPtr> objects;
    context->performAndWait([&] { objects = EXPECT_VALUE(context->fetch(r)); });
    return objects;
  }

  QTemporaryDir dir;
  QString path;
  std::unique_ptr<PhotoLibrary> library;
  std::shared_ptr<NSManagedObjectContext> context;
};

TEST_F(ObjectGraphFixtureFetch, CountsAndUuidsAgreeWithTheFormatLayer)
{
  const QList<AssetRecord> assets = EXPECT_VALUE(library->assets());
  ASSERT_FALSE(assets.isEmpty());
  QSet<QString> visible;
  qint64 trashed = 0;
  for (const AssetRecord &a : assets) {
    if (a.isVisible())
      visible.insert(a.uuid);
    // The bool adds as 0 or 1, so this counts the assets whose isTrashed is true.
    trashed += a.isTrashed();
  }
  // With no predicate the count covers every asset row, trashed and hidden ones included.
  EXPECT_EQ(count(request(QStringLiteral("Asset"))), assets.size());
  EXPECT_EQ(count(request(QStringLiteral("Asset"), QStringLiteral("trashedState <> 0"))), trashed);

  // The three equality tests are expected to select exactly the assets that isVisible accepts;
  // uuid sets are compared, so row order plays no part.
  NSFetchRequest dictionaries =
      request(QStringLiteral("Asset"), QStringLiteral("visibilityState == 0 AND trashedState == 0 AND hidden == 0"));
  // Dictionary results come back as map rows holding only propertiesToFetch, not as managed
  // objects.
  dictionaries.resultType = NSFetchRequest::ResultType::Dictionary;
  dictionaries.propertiesToFetch = {QStringLiteral("uuid"), QStringLiteral("visibilityState"),
                                    QStringLiteral("trashedState"), QStringLiteral("hidden")};
  QSet<QString> fetched;
  context->performAndWait([&] {
    for (const QVariantMap &row : EXPECT_VALUE(context->fetchDictionaries(dictionaries)))
      fetched.insert(row.value(QStringLiteral("uuid")).toString());
  });
  EXPECT_EQ(fetched, visible);

  qint64 albums = 0;
  for (const AlbumRecord &a : EXPECT_VALUE(library->albums()))
    albums += (a.kind == 2 || a.kind == 1507) && !a.isTrashed();
  // The single %@ argument is itself a list, which IN expands into its members; the outer
  // QVariantList is the list of format arguments.
  EXPECT_EQ(count(request(QStringLiteral("GenericAlbum"), QStringLiteral("kind IN %@ AND trashedState == 0"),
                          QVariantList{QVariant(QVariantList{2, 1507})})),
            albums);
}

TEST_F(ObjectGraphFixtureFetch, ObjectsReadTheirValuesAndRelationships)
{
  const QList<AssetRecord> assets = EXPECT_VALUE(library->assets());
  // Picks an asset with both keywords and a title, so the to-one and the to-many relationship both
  // have something to compare.
  const auto withKeywords = std::find_if(
      assets.begin(), assets.end(), [](const AssetRecord &a) { return !a.keywords.isEmpty() && !a.title.isEmpty(); });
  ASSERT_NE(withKeywords, assets.end());
  const auto found = fetch(request(QStringLiteral("Asset"), QStringLiteral("uuid == %@"), {withKeywords->uuid}));
  ASSERT_EQ(found.size(), 1);
  context->performAndWait([&] {
    const NSManagedObjectPtr asset = found.first();
    EXPECT_EQ(asset->value(QStringLiteral("filename")).toString(), withKeywords->filename);
    EXPECT_EQ(asset->value(QStringLiteral("favorite")).toBool(), withKeywords->favorite);
    // A missing creation date is compared as an invalid QDateTime.
    EXPECT_EQ(asset->value(QStringLiteral("dateCreated")).toDateTime(),
              withKeywords->dateCreated.value_or(QDateTime()));
    const NSManagedObjectPtr attributes = asset->toOne(QStringLiteral("additionalAttributes"));
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->value(QStringLiteral("title")).toString(), withKeywords->title);
    QStringList titles;
    for (const auto &k : attributes->toMany(QStringLiteral("keywords")))
      titles.append(k->value(QStringLiteral("title")).toString());
    // Only the titles are meant to agree here, not the to-many order, so the fetched titles are
    // sorted; the record's keyword list is compared as it is.
    titles.sort();
    EXPECT_EQ(titles, withKeywords->keywords);
    // The same row is the same object; an undefined key stays undefined.
    EXPECT_EQ(context->objectWithID(asset->objectID()), asset);
    EXPECT_FALSE(asset->valueForKey(QStringLiteral("noSuchKey")));
  });

  // A burst, a resource by its asset and subtype, and a key path through a to-one.
  EXPECT_EQ(count(request(QStringLiteral("InternalResource"), QStringLiteral("asset == %@ && dataStoreSubtype == 1"),
                          {QVariant::fromValue(found.first()->objectID())})),
            1);
  // The key path follows additionalAttributes to its title; the expected number counts every asset
  // record that shares the title, so duplicates are included.
  EXPECT_EQ(count(request(QStringLiteral("Asset"), QStringLiteral("additionalAttributes.title == %@"),
                          {withKeywords->title})),
            std::count_if(assets.begin(), assets.end(),
                          [&](const AssetRecord &a) { return a.title == withKeywords->title; }));
  // A value that no asset carries gives a count of zero, not an error.
  EXPECT_EQ(count(request(QStringLiteral("Asset"), QStringLiteral("avalancheUUID == %@"), {QStringLiteral("none")})),
            0);
}

// Compares an album's to-many assets and a folder's children with the library's own order, and an
// ANY membership query with the member set.
TEST_F(ObjectGraphFixtureFetch, AlbumMembersAndFolderChildrenKeepTheLibrarysOrder)
{
  const QList<AlbumRecord> albums = EXPECT_VALUE(library->albumsOfKind(2));
  const auto pumpkin = std::find_if(albums.begin(), albums.end(),
                                    [](const AlbumRecord &a) { return a.title == QStringLiteral("Pumpkin Farm"); });
  ASSERT_NE(pumpkin, albums.end());
  const QStringList members = EXPECT_VALUE(library->albumAssetUuids(pumpkin->uuid));
  // At least two members are needed for the order comparison to mean anything.
  ASSERT_GT(members.size(), 1);

  const auto found = fetch(request(QStringLiteral("Album"), QStringLiteral("uuid == %@"), {pumpkin->uuid}));
  ASSERT_EQ(found.size(), 1);
  // toMany must give the members in the same order as albumAssetUuids, not only the same set.
  context->performAndWait([&] { EXPECT_EQ(uuidsOf(found.first()->toMany(QStringLiteral("assets"))), members); });

  // The request sets no sort, so both lists are sorted before they are compared.
  auto inAlbum = fetch(request(QStringLiteral("Asset"), QStringLiteral("ANY albums == %@"),
                               {QVariant::fromValue(found.first()->objectID())}));
  QStringList sortedMembers = members;
  sortedMembers.sort();
  QStringList fetchedMembers;
  context->performAndWait([&] { fetchedMembers = uuidsOf(inAlbum); });
  fetchedMembers.sort();
  EXPECT_EQ(fetchedMembers, sortedMembers);

  const auto root = EXPECT_VALUE(library->rootFolder());
  ASSERT_TRUE(root);
  QStringList children;
  for (const AlbumRecord &a : EXPECT_VALUE(library->children(root->uuid)))
    children.append(a.uuid);
  // The test expects exactly one folder row of this kind and compares its children, in order, with
  // the children of the library's root folder.
  const auto folders = fetch(request(QStringLiteral("Folder"), QStringLiteral("kind == 3999")));
  ASSERT_EQ(folders.size(), 1);
  context->performAndWait([&] {
    EXPECT_EQ(uuidsOf(folders.first()->toMany(QStringLiteral("childCollections"))), children);
    // A fetch of generic albums gives each row as its own entity.
    for (const auto &child : folders.first()->toMany(QStringLiteral("childCollections")))
      EXPECT_NE(child->entity().name, QStringLiteral("GenericAlbum"));
  });
}

TEST_F(ObjectGraphFixtureFetch, SortLimitAndOffset)
{
  QList<AssetRecord> assets = EXPECT_VALUE(library->assets());
  // Mirrors the descending filename sort; ties fall back to ascending pk, which the fetch is
  // expected to use for equal filenames.
  std::sort(assets.begin(), assets.end(), [](const AssetRecord &a, const AssetRecord &b) {
    return a.filename != b.filename ? a.filename > b.filename : a.pk < b.pk;
  });
  NSFetchRequest r(QStringLiteral("Asset"));
  r.sortDescriptors = {{QStringLiteral("filename"), false}};
  r.fetchLimit = 3;
  // Offset 1 with limit 3 skips the first row and takes sorted indices 1, 2 and 3, which the loop
  // copies from the records; at least four assets are needed.
  r.fetchOffset = 1;
  const auto page = fetch(r);
  QStringList expected;
  for (int i = 1; i < 4; ++i)
    expected.append(assets[i].uuid);
  context->performAndWait([&] { EXPECT_EQ(uuidsOf(page), expected); });
  // count applies the same limit and offset, so it gives 3 rather than the total.
  EXPECT_EQ(count(r), 3);
  // A sort key that is not in the model makes the fetch fail rather than be ignored.
  r.sortDescriptors = {{QStringLiteral("noSuchAttribute"), true}};
  context->performAndWait([&] { EXPECT_FALSE(context->fetch(r)); });
}

// Predicates parse into the shapes the store uses, and refuse what they cannot mean.
TEST(ObjectGraphPredicate, ParsesFormatsAndRefusesBadOnes)
{
  // When written is empty the format must fail to parse; otherwise predicateFormat must reproduce
  // written exactly, which shows <> becoming !=, = becoming ==, NO and YES becoming false and
  // true, and %K substituting a key name.
  const struct
  {
    const char *format;
    QVariantList arguments;
    const char *written; // empty: the format must fail
  } cases[] = {
      {"uuid == %@", {QStringLiteral("A")}, "uuid == \"A\""},
      {"kind IN %@ AND trashedState == 0", {QVariantList{2, 1507}}, "kind IN {2, 1507} AND trashedState == 0"},
      {"visibilityState == 0 AND (hidden == NO OR favorite = YES)",
       {},
       "visibilityState == 0 AND (hidden == false OR favorite == true)"},
      {"mediaType == %d", {2}, "mediaType == 2"},
      {"NOT kind <> 3", {}, "NOT (kind != 3)"},
      {"avalancheUUID == nil", {}, "avalancheUUID == nil"},
      {"ANY albums == %@", {QVariant::fromValue(NSManagedObjectID{30, 7})}, "ANY albums == 30/p7"},
      {"%K == 'x'", {QStringLiteral("title")}, "title == \"x\""},
      {"uuid ==", {}, ""},
      {"uuid == %@", {}, ""},
      {"uuid == %@", {1, 2}, ""},
      {"(uuid == 1", {}, ""},
      {"uuid ~ 1", {}, ""},
      {"'unterminated", {}, ""},
  };
  for (const auto &c : cases) {
    auto parsed = NSPredicate::withFormat(QLatin1String(c.format), c.arguments);
    // Tests only the first character, so an empty written string selects the failure branch.
    if (!*c.written) {
      EXPECT_FALSE(parsed) << c.format;
      continue;
    }
    // An unexpected parse failure stops the whole test here.
    ASSERT_OK(parsed);
    EXPECT_EQ((*parsed)->predicateFormat(), QLatin1String(c.written)) << c.format;
  }
}

TEST(ObjectGraphPredicate, KeysComeOnlyFromTheModelAndValuesAreBound)
{
  // An empty builder-made library gives a known model with no rows.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("P.photoslibrary"));
  ASSERT_OK(photolibrary::LibraryBuilder::createEmpty(path, QStringLiteral("15.4.1")));
  auto store = NSPersistentStore::open(path + QStringLiteral("/database/Photos.sqlite"),
                                       NSPersistentStore::Access::LiveReadOnly);
  ASSERT_OK(store);
  const NSEntityDescription *asset = (*store)->model()->entity(QStringLiteral("Asset"));
  const QString hostile = QStringLiteral("x' OR 1=1; DROP TABLE ZASSET; --");
  // sql() turns the predicate into a condition string plus a list of bindings for the Asset entity
  // of the given model.
  auto sql = EXPECT_VALUE(predicate(QStringLiteral("uuid == %@"), {hostile})->sql(*(*store)->model(), *asset));
  // The quoted SQL text stays out of the condition and comes back unchanged as the only binding.
  EXPECT_FALSE(sql.condition.contains(QStringLiteral("DROP")));
  EXPECT_EQ(sql.bindings, QVariantList{hostile});
  // An unknown attribute, a key path through an attribute, and an unknown key behind a
  // relationship all fail to translate.
  for (const char *bad : {"noSuchKey == 1", "uuid.length == 1", "albums.noSuchKey == 1"})
    EXPECT_FALSE(predicate(QLatin1String(bad))->sql(*(*store)->model(), *asset)) << bad;

  auto context = NSManagedObjectContext::create(*store, NSManagedObjectContext::ConcurrencyType::PrivateQueue);
  context->performAndWait([&] {
    // Run through the context, the same value matches no row of the empty library instead of
    // failing.
    EXPECT_EQ(EXPECT_VALUE(context->count(request(QStringLiteral("Asset"), QStringLiteral("uuid == %@"), {hostile}))),
              0);
    // An entity that the model lacks makes count fail.
    EXPECT_FALSE(context->count(request(QStringLiteral("NoSuchEntity"))));
  });
}

} // namespace
} // namespace velmora::objectgraph
