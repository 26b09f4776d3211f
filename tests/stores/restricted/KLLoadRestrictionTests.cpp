/*
 * Checks KLLoadRestriction, which keeps one optional uuid set per entity kind. A kind with no set
 * (nullopt) is unrestricted; a kind with a set, even an empty one, admits only the set's members.
 * Restrictions are built through the factory functions, the entity-name setters and the
 * restrictToCopy calls against a small fake library, and read back through objectUuidsToLoad.
 * Completion runs in a fixed order. determineChildCollections first widens the album set with
 * everything below the chosen folders. determinePhotoUuidsFromAlbums then fills the photo set from
 * those albums, unless a photo set was already given. Logging and copying are covered too.
 */
#include "stores/restricted/KLLoadRestriction.h"

#include "tests/librarystore/fake/KLFakeLibraryStore.h"
#include "tests/support/TestLogging.h"
#include "tests/support/TestSupport.h"

using namespace velmora;
using velmora::fake::FakeLibraryStore;

namespace {

// Builds a set from Latin-1 literals. Repeated uuids collapse into one entry.
QSet<QString> uuids(std::initializer_list<const char *> list)
{
  QSet<QString> set;
  for (const char *uuid : list)
    set.insert(QString::fromLatin1(uuid));
  return set;
}

// Two top-level albums and a folder "Events" holding the album "Party" and the folder "Sub" with the album "Deep".
std::shared_ptr<FakeLibraryStore> makeLibrary()
{
  auto store = FakeLibraryStore::make(QStringLiteral("lib"));
  // X1 belongs only to TRIP, so it shows up only where TRIP is chosen directly.
  for (const char *uuid : {"P1", "P2", "P3", "X1"})
    store->addAsset({.uuid = QString::fromLatin1(uuid), .filename = QString::fromLatin1(uuid) + ".jpg"});
  store->addAlbum(QStringLiteral("TRIP"), QStringLiteral("Trip"), {QStringLiteral("P1"), QStringLiteral("X1")});
  store->addAlbum(QStringLiteral("EMPTY"), QStringLiteral("Empty"), {});
  store->addFolder(QStringLiteral("EVENTS"), QStringLiteral("Events"));
  store->addAlbum(QStringLiteral("PARTY"), QStringLiteral("Party"), {QStringLiteral("P2")}, QStringLiteral("EVENTS"));
  store->addFolder(QStringLiteral("SUB"), QStringLiteral("Sub"), QStringLiteral("EVENTS"));
  store->addAlbum(QStringLiteral("DEEP"), QStringLiteral("Deep"), {QStringLiteral("P3")}, QStringLiteral("SUB"));
  return store;
}

} // namespace

TEST(KLLoadRestriction, ConstructorsFillTheSetsTheyName)
{
  auto store = makeLibrary();

  // Chosen photos: an album set is present and empty, so no ordinary album shows.
  const KLLoadRestriction noPhotos = KLLoadRestriction::withPhotos({});
  EXPECT_EQ(noPhotos.objectUuidsToLoad(KLEntity::photo), QSet<QString>());
  EXPECT_EQ(noPhotos.objectUuidsToLoad(KLEntity::album), QSet<QString>());
  // withPhotos fills the photo set and also leaves an empty album set, the same as with no photos.
  const KLLoadRestriction photos = KLLoadRestriction::withPhotos(
      {store->fetchAsset(QStringLiteral("P1"), false), store->fetchAsset(QStringLiteral("P2"), false)});
  EXPECT_EQ(photos.objectUuidsToLoad(KLEntity::photo), uuids({"P1", "P2"}));
  EXPECT_EQ(photos.objectUuidsToLoad(KLEntity::album), QSet<QString>());

  // An album without photos gives an album set and no photo set.
  const KLLoadRestriction empty =
      KLLoadRestriction::withContainers({store->collectionForUuid(QStringLiteral("EMPTY"))});
  EXPECT_EQ(empty.objectUuidsToLoad(KLEntity::album), uuids({"EMPTY"}));
  EXPECT_EQ(empty.objectUuidsToLoad(KLEntity::photo), std::nullopt);

  // A folder brings every album and folder below it; an album its photos.
  const KLLoadRestriction folder = KLLoadRestriction::withContainers(
      {store->collectionForUuid(QStringLiteral("EVENTS")), store->collectionForUuid(QStringLiteral("TRIP"))});
  // EVENTS expands two levels, to PARTY, SUB and DEEP, while TRIP adds only itself. The photo set
  // holds just TRIP's P1 and X1. Photos of albums reached through the folder (P2, P3) are not
  // added at construction.
  EXPECT_EQ(folder.objectUuidsToLoad(KLEntity::album), uuids({"EVENTS", "PARTY", "SUB", "DEEP", "TRIP"}));
  EXPECT_EQ(folder.objectUuidsToLoad(KLEntity::photo), uuids({"P1", "X1"}));

  // Unlike withPhotos({}), an empty container list leaves the album kind unrestricted.
  EXPECT_EQ(KLLoadRestriction::withContainers({}).objectUuidsToLoad(KLEntity::album), std::nullopt);
}

TEST(KLLoadRestriction, EntityNamesAreCheckedAndUnknownOnesChangeNothing)
{
  KLLoadRestriction restriction = KLLoadRestriction::withPhotoUuids(uuids({"P1"}));
  EXPECT_TRUE(restriction.shouldLoadObjectWithUuid(QStringLiteral("P1"), QStringLiteral("IPPhoto")));
  EXPECT_FALSE(restriction.shouldLoadObjectWithUuid(QStringLiteral("P2"), QStringLiteral("IPPhoto")));
  // withPhotoUuids also stores an empty album set, so no album is admitted.
  EXPECT_FALSE(restriction.shouldLoadObjectWithUuid(QStringLiteral("A1"), QStringLiteral("IPAlbum")));
  // A kind without a set is unrestricted; a name that is no entity's admits nothing.
  EXPECT_TRUE(restriction.shouldLoadObjectWithUuid(QStringLiteral("M1"), QStringLiteral("IPMaster")));
  // The check is an exact entity-name match: "IPPhotos" is no entity, so even P1 is refused.
  EXPECT_FALSE(restriction.shouldLoadObjectWithUuid(QStringLiteral("P1"), QStringLiteral("IPPhotos")));
  EXPECT_EQ(restriction.objectUuidsToLoadForEntityName(QStringLiteral("IPPhoto")), uuids({"P1"}));
  EXPECT_EQ(restriction.objectUuidsToLoadForEntityName(QStringLiteral("Photo")), std::nullopt);

  // Both name-taking mutators report an unknown name as an error, with slightly different wording.
  const RLResult<> set = restriction.setObjectUuidsToLoadForEntityName(uuids({"x"}), QStringLiteral("IPNothing"));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().localizedDescription(),
            QStringLiteral("Could not set load restriction for unknown entity named IPNothing"));
  const RLResult<> add = restriction.addObjectUuidsToLoadForEntityName(uuids({"x"}), QStringLiteral("IPNothing"));
  ASSERT_FALSE(add);
  EXPECT_EQ(add.error().localizedDescription(),
            QStringLiteral("Could not add to load restriction for unknown entity name IPNothing"));
  // The failed calls left every existing set as it was.
  EXPECT_EQ(restriction.objectUuidsToLoad(KLEntity::photo), uuids({"P1"}));
  EXPECT_EQ(restriction.objectUuidsToLoad(KLEntity::master), std::nullopt);

  // Adding to a kind that has no set creates the set, as for master here.
  EXPECT_OK(restriction.addObjectUuidsToLoadForEntityName(uuids({"P2"}), QStringLiteral("IPPhoto")));
  EXPECT_OK(restriction.addObjectUuidsToLoadForEntityName(uuids({"M1"}), QStringLiteral("IPMaster")));
  EXPECT_EQ(restriction.objectUuidsToLoad(KLEntity::photo), uuids({"P1", "P2"}));
  EXPECT_EQ(restriction.objectUuidsToLoad(KLEntity::master), uuids({"M1"}));
}

TEST(KLLoadRestriction, ChangesAreLoggedAndCopiesTakeNeitherLoggerNorLaterChanges)
{
  auto writer = std::make_shared<test::CollectingWriter>();
  KLLoadRestriction restriction;
  restriction.setLogger(test::collectingLogger(writer));
  // The log lists uuids sorted, so {"b", "a"} prints as ["a", "b"]. A nullopt album argument still
  // stores an empty album set, logged as 0 IDs.
  restriction.restrictToCopyPhotoUuids(uuids({"b", "a"}));
  restriction.restrictToCopyAlbumUuids(std::nullopt, std::nullopt);
  ASSERT_EQ(writer->snapshot().size(), 2);
  EXPECT_TRUE(writer->snapshot()[0].endsWith(
      QStringLiteral("Setting 2 object IDs to load for entity IPPhoto: [\"a\", \"b\"]")));
  EXPECT_TRUE(writer->snapshot()[1].endsWith(QStringLiteral("Setting 0 object IDs to load for entity IPAlbum: []")));

  // The name-taking setter stores without a log line; adding logs the whole new set.
  EXPECT_OK(restriction.setObjectUuidsToLoadForEntityName(uuids({"k"}), QStringLiteral("IPKeyword")));
  restriction.addObjectUuidsToLoad(uuids({"c"}), KLEntity::photo);
  ASSERT_EQ(writer->snapshot().size(), 3);
  EXPECT_TRUE(writer->snapshot()[2].endsWith(QStringLiteral("for entity IPPhoto: [\"a\", \"b\", \"c\"]")));

  // A copy starts without a logger and has its own sets. Its changes neither reach the original
  // nor add log lines.
  KLLoadRestriction copy = restriction;
  EXPECT_EQ(copy.logger(), nullptr);
  copy.addObjectUuidsToLoad(uuids({"d"}), KLEntity::photo);
  copy.restrictToCopyAlbumUuids(uuids({"A"}), std::nullopt);
  EXPECT_EQ(restriction.objectUuidsToLoad(KLEntity::photo), uuids({"a", "b", "c"}));
  EXPECT_EQ(restriction.objectUuidsToLoad(KLEntity::album), QSet<QString>());
  EXPECT_EQ(writer->snapshot().size(), 3);

  // debugDictionary maps each entity name to its sorted uuid list under "objectUuidsToLoad".
  const QVariantMap described = restriction.debugDictionary().value(QStringLiteral("objectUuidsToLoad")).toMap();
  EXPECT_EQ(described.value(QStringLiteral("IPPhoto")).toStringList(), QStringList({"a", "b", "c"}));
  EXPECT_TRUE(restriction.description().contains(QStringLiteral("\"IPKeyword\"")));
}

TEST(KLLoadRestriction, CompletionAddsFoldersDescendantsThenTheirPhotos)
{
  auto store = makeLibrary();

  // With no sets at all, completion produces empty album and photo sets, not unrestricted ones.
  KLLoadRestriction none;
  none.determineChildCollections(*store);
  none.determinePhotoUuidsFromAlbums(*store);
  EXPECT_EQ(none.objectUuidsToLoad(KLEntity::album), QSet<QString>());
  EXPECT_EQ(none.objectUuidsToLoad(KLEntity::photo), QSet<QString>());

  // Unknown uuids stay and bring nothing.
  KLLoadRestriction folder;
  // SUB brings DEEP and TRIP brings nothing more. The photos then come from TRIP (P1, X1) and DEEP
  // (P3); SUB and GONE add none.
  folder.restrictToCopyAlbumUuids(uuids({"SUB", "TRIP", "GONE"}), std::nullopt);
  folder.determineChildCollections(*store);
  EXPECT_EQ(folder.objectUuidsToLoad(KLEntity::album), uuids({"SUB", "DEEP", "TRIP", "GONE"}));
  folder.determinePhotoUuidsFromAlbums(*store);
  EXPECT_EQ(folder.objectUuidsToLoad(KLEntity::photo), uuids({"P1", "P3", "X1"}));

  // A photo set that was given is kept.
  KLLoadRestriction given;
  // TRIP also holds X1, but the given photo set {P1} is not replaced.
  given.restrictToCopyAlbumUuids(uuids({"TRIP"}), uuids({"P1"}));
  given.determineChildCollections(*store);
  given.determinePhotoUuidsFromAlbums(*store);
  EXPECT_EQ(given.objectUuidsToLoad(KLEntity::photo), uuids({"P1"}));
}
