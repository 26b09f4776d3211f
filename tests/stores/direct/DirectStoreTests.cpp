/*
 * Tests the direct store against a live library made by the test support, opened either through
 * openCachedStore, which makes or reuses a private copy of the library's database in a cache
 * folder, or through KLDirectStore::make over a KLDirectDatabase opened straight on the live
 * files. The tests check that an unchanged library reuses one shared copy and leaves the live
 * files unchanged, while a committed change makes a new copy. They also check the store type's
 * place in the registry, the store's fixed errors and answers, and which assets and albums it
 * lists or finds. Helpers build descriptors, add asset records through the library's writer, and
 * change rows with plain SQL for states that writer cannot make.
 */
#include "appfoundation/library/KLLibraryInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appfoundation/values/KLAlbumType.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/store/KLLibraryStoreQueries.h"
#include "platform/objectgraph/NSPersistentStore.h"
#include "stores/direct/KLDirectCreateAlbumOperation.h"
#include "stores/direct/KLDirectCreateFolderOperation.h"
#include "stores/direct/KLDirectDatabaseCache.h"
#include "stores/direct/KLDirectDeleteCollectionsOperation.h"
#include "stores/direct/KLDirectStore.h"
#include "stores/direct/KLDirectStoreRegistration.h"
#include "tests/stores/direct/DirectStoreTestSupport.h"

#include <QDir>
#include <QFileInfo>

namespace velmora {
namespace {

using objectgraph::NSManagedObjectContext;
using test::LiveLibrary;
using test::makeLiveLibrary;

// Keeps every logged line in memory whatever its level, so a test can search what the store
// logged; it is handed to RLLogger as its writer.
class LineWriter final : public RLLogWriter
{
public:
  void logMessage(const QString &line, RLLoggerLevel) override { lines.append(line); }
  QStringList lines;
};

// Every call gives the same identifier, URL and name, so repeated openings within one test
// describe the same library.
KLLibraryDescriptor descriptorFor(const LiveLibrary &live)
{
  return KLLibraryDescriptor(QStringLiteral("library-under-test"), live.url(), QStringLiteral("Live"));
}

// Adds a 4x3 JPEG record in directory A, named after the given name; the result holds the new
// asset's uuid, which the tests then use in SQL and in lookups.
RLResult<QString> addAsset(LiveLibrary &live, const QString &name)
{
  photolibrary::NewAsset asset;
  asset.directory = QStringLiteral("A");
  asset.filename = name + QStringLiteral(".jpeg");
  asset.originalFilename = asset.filename;
  asset.typeIdentifier = QStringLiteral("public.jpeg");
  asset.width = 4;
  asset.height = 3;
  return live.writer->addAssetRecord(asset);
}

// Changes a row behind the photo application's back (no history): for states its writer never makes.
bool updateLiveRow(const LiveLibrary &live, const QString &sql)
{
  // Opens the live database file itself for writing while the library's writer still holds it, so
  // the change is in the files the store copies later.
  auto db = RLSqliteDatabase::open(live.databasePath(), RLSqliteDatabase::Mode::ReadWrite);
  if (!db)
    return false;
  // Any failure of execute becomes false, which makes makeMixedLibrary give up.
  return bool((*db)->execute(sql));
}

QString folderOf(const KLDirectDatabase &database)
{
  return database.databaseDirectoryURL().toLocalFile();
}

// Opens the same library three times. The second opening, with nothing committed in between, gives
// back the very same KLDirectDatabase; the third, after one more album was committed, gives a new
// one. The old copy's folder stays while anything still owns its database and goes once the last
// owner lets go.
TEST(DirectStoreOpening, ReusesACurrentCopyAndCopiesAgainOnlyAfterTheLibraryChanged)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  // Digests of the live database and its -wal log, taken before any store opens, so the test can
  // show that copying and reading write to neither.
  const QByteArray databaseBefore = test::digestOf(live->databasePath());
  const QByteArray logBefore = test::digestOf(live->databasePath() + QStringLiteral("-wal"));

  auto first = EXPECT_VALUE(KLDirectStore::openCachedStore(descriptorFor(*live)));
  ASSERT_TRUE(first);
  std::shared_ptr<KLDirectDatabase> firstCopy = first->directDatabase();
  EXPECT_TRUE(firstCopy->databaseCache());
  // The copy lives in a private dbcache folder, not beside the live library.
  EXPECT_TRUE(folderOf(*firstCopy).contains(QStringLiteral("/private/com.brindlecote.Velmora/dbcache/")));
  EXPECT_EQ(first->managedObjectContext()->concurrencyType(), NSManagedObjectContext::ConcurrencyType::PrivateQueue);
  // Cached stores report CachedCopy; a store made on the live files reports LiveReadOnly instead
  // (see the read-only test).
  EXPECT_EQ(first->managedObjectContext()->store()->access(), objectgraph::NSPersistentStore::Access::CachedCopy);
  // Reading the copy leaves the live files alone.
  EXPECT_FALSE(first->allAssetUuids().contains(QStringLiteral("nothing")));

  auto again = EXPECT_VALUE(KLDirectStore::openCachedStore(descriptorFor(*live)));
  ASSERT_TRUE(again);
  // Pointer equality: with no change to the library the copy is reused rather than made again.
  EXPECT_EQ(again->directDatabase(), firstCopy);
  EXPECT_EQ(test::digestOf(live->databasePath()), databaseBefore);
  EXPECT_EQ(test::digestOf(live->databasePath() + QStringLiteral("-wal")), logBefore);

  // A committed transaction changes the live files, so the next opening must treat the copy as out
  // of date.
  ASSERT_OK(live->addAlbum(QStringLiteral("Later")));
  auto changed = EXPECT_VALUE(KLDirectStore::openCachedStore(descriptorFor(*live)));
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->directDatabase(), firstCopy);
  const QString oldFolder = folderOf(*firstCopy);
  // Making the new copy does not remove the old folder while stores or this test still own the old
  // database.
  EXPECT_TRUE(QFileInfo::exists(oldFolder));

  first.reset();
  again.reset();
  EXPECT_TRUE(QFileInfo::exists(oldFolder)) << "still held by this test";
  // From here only firstCopy owns the old database; resetting it destroys the object, and its
  // folder is deleted with it, as the expired weak pointer and the missing folder show.
  const std::weak_ptr<KLDirectDatabase> weakOld = firstCopy;
  firstCopy.reset();
  EXPECT_TRUE(weakOld.expired());
  EXPECT_FALSE(QFileInfo::exists(oldFolder));

  // The copy keeps its log when its last connection closes, so the next run's scan still finds it whole.
  const QString newFolder = folderOf(*changed->directDatabase());
  changed.reset();
  EXPECT_TRUE(QFileInfo::exists(newFolder + QStringLiteral("/Photos.sqlite-wal")));
}

// createCopy gives a second store over the same shared database object, but with a private-queue
// context of its own; descriptor, version info and asset list match the original.
TEST(DirectStoreOpening, ACopyOfTheStoreSharesTheDatabaseFilesOnAContextOfItsOwn)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  auto store = EXPECT_VALUE(KLDirectStore::openCachedStore(descriptorFor(*live)));
  ASSERT_TRUE(store);
  auto copy = std::dynamic_pointer_cast<KLDirectStore>(store->createCopy());
  ASSERT_TRUE(copy);
  EXPECT_NE(copy, store);
  EXPECT_EQ(copy->directDatabase(), store->directDatabase());
  EXPECT_NE(copy->managedObjectContext(), store->managedObjectContext());
  EXPECT_EQ(copy->managedObjectContext()->concurrencyType(), NSManagedObjectContext::ConcurrencyType::PrivateQueue);
  EXPECT_EQ(copy->libraryDescriptor().identifier(), store->libraryDescriptor().identifier());
  EXPECT_EQ(copy->versionInfo(), store->versionInfo());
  EXPECT_EQ(copy->allAssetUuids(), store->allAssetUuids());
}

// Builds a store straight on KLDirectDatabase::live instead of a cached copy; it must report
// LiveReadOnly access, and running its queries must leave the live database's digest as it was.
TEST(DirectStoreOpening, TheLiveDatabaseIsOpenedOnlyForReading)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  auto database = EXPECT_VALUE(KLDirectDatabase::live(live->url()));
  ASSERT_TRUE(database);
  auto store = EXPECT_VALUE(
      KLDirectStore::make(descriptorFor(*live), KLLibraryInfo(live->url()).versionInfo(), database, false));
  ASSERT_TRUE(store);
  EXPECT_EQ(store->managedObjectContext()->store()->access(), objectgraph::NSPersistentStore::Access::LiveReadOnly);
  const QByteArray databaseBefore = test::digestOf(live->databasePath());
  // Comparing a count with itself serves mainly to make the store query the live database; the
  // digest check after it is what the test is about.
  EXPECT_EQ(store->collectionCount(), store->collectionCount());
  EXPECT_TRUE(store->currentChangeToken());
  EXPECT_EQ(test::digestOf(live->databasePath()), databaseBefore);
}

// A database in WAL mode that holds only table T and has an empty -wal file is accepted by
// KLDirectDatabase::live, but make gives no store for it.
TEST(DirectStoreOpening, NoStoreForADatabaseThatKeepsNoModel)
{
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("database"));
  ASSERT_TRUE(QDir().mkpath(folder));
  {
    auto db = RLSqliteDatabase::open(folder + QStringLiteral("/Photos.sqlite"), RLSqliteDatabase::Mode::Create);
    ASSERT_TRUE(db);
    ASSERT_OK((*db)->execute(QStringLiteral("PRAGMA journal_mode = WAL")));
    ASSERT_OK((*db)->execute(QStringLiteral("CREATE TABLE T (x)")));
  }
  // SQLite normally removes the -wal file when the last connection closes, so an empty one is
  // written back to give the folder a database and log pair.
  ASSERT_TRUE(test::writeFileBytes(folder + QStringLiteral("/Photos.sqlite-wal"), {}));
  auto database = EXPECT_VALUE(KLDirectDatabase::live(QUrl::fromLocalFile(dir.path())));
  ASSERT_TRUE(database);
  EXPECT_FALSE(KLDirectStore::make(KLLibraryDescriptor::dummy(QStringLiteral("x")), nullptr, database, false));
}

TEST(DirectStoreOpening, TheRegistryFactoryGivesNoStoreForALibraryThatDoesNotNeedIt)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  // Skipped where the environment sends every library to the direct store; elsewhere a freshly
  // built library does not need it, so createNewStore returns no store.
  if (KLLibraryURLRequiresDirectStore(live->url(), KLDirectStoreEnvironment::current()))
    GTEST_SKIP() << "this system requires the direct store for every library";
  EXPECT_FALSE(KLDirectStore::createNewStore(descriptorFor(*live), true));
  EXPECT_EQ(KLDirectStore::storeType().name, QStringLiteral("KLDirectStore"));
}

// Registered into an empty registry, the direct type stands alone; with the photo framework store
// and another type already present it goes right after the photo framework store, and registering
// it a second time adds nothing. The registry is reset at the end so later tests start without
// these entries.
TEST(DirectStoreRegistration, TheDirectStoreFollowsThePhotoFrameworkStoreOnce)
{
  auto names = [] {
    QStringList out;
    for (const KLLibraryStoreTypeEntry &type : KLRegisteredStoreTypes())
      out.append(type.name);
    return out;
  };
  // A factory that makes no store: only the names of the entries are checked.
  auto none = [](const KLLibraryDescriptor &, bool) { return KLLibraryStorePtr(); };
  KLResetStoreTypeRegistry();
  KLRegisterDirectStoreType();
  EXPECT_EQ(names(), QStringList{QStringLiteral("KLDirectStore")});
  KLResetStoreTypeRegistry();
  KLRegisterStoreType({QStringLiteral("KLPhotoKitStore"), none});
  KLRegisterStoreType({QStringLiteral("Other"), none});
  KLRegisterDirectStoreType();
  KLRegisterDirectStoreType();
  EXPECT_EQ(names(),
            QStringList({QStringLiteral("KLPhotoKitStore"), QStringLiteral("KLDirectStore"), QStringLiteral("Other")}));
  KLResetStoreTypeRegistry();
}

// Domain, code and message are the same for both flags; only the recovery options change, with OK
// placed before Software Update when it is asked for.
TEST(DirectStoreErrors, TheUnsupportedSystemErrorOffersOKOnlyWhenAsked)
{
  const struct
  {
    bool includeOKButton;
    QStringList options;
  } cases[] = {
      {false, {QStringLiteral("Software Update")}},
      {true, {QStringLiteral("OK"), QStringLiteral("Software Update")}},
  };
  for (const auto &c : cases) {
    const RLError error = KLDirectStore::unsupportedError(QStringLiteral("loading"), c.includeOKButton);
    EXPECT_EQ(error.domain(), QStringLiteral("KLErrorDomain"));
    EXPECT_EQ(error.code(), 1006);
    EXPECT_EQ(error.localizedDescription(),
              QStringLiteral("Velmora 3.0 does not support loading libraries on macOS 15.2. Please update to macOS "
                             "15.3 or later."));
    EXPECT_EQ(error.localizedRecoveryOptions(), c.options);
    EXPECT_TRUE(error.canRecover());
  }
}

// The store refuses deletion, and deleteAssetsError gives an equal error on every call; the checks
// after it cover the answers that need no reading: import and editing allowed, indexed search, no
// keywords, no shared collection list, no native sort and weak asset caching.
TEST(DirectStoreErrors, DeletingIsRefusedWithTheSameErrorEveryTime)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  auto store = EXPECT_VALUE(KLDirectStore::openCachedStore(descriptorFor(*live)));
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->canDeleteAssets());
  const std::optional<RLError> first = store->deleteAssetsError();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code(), 1008);
  EXPECT_EQ(first->localizedDescription(), QStringLiteral("Deleting photos only supported in system library"));
  EXPECT_TRUE(first->localizedRecoverySuggestion().startsWith(QStringLiteral("Velmora can only directly delete")));
  EXPECT_EQ(store->deleteAssetsError(), first);
  // What the store answers without reading anything.
  EXPECT_TRUE(store->canImportAssets());
  EXPECT_TRUE(store->canEditAssets());
  EXPECT_TRUE(store->supportsIndexedSearch());
  EXPECT_TRUE(store->allKeywords().isEmpty());
  EXPECT_FALSE(store->createSharedCollectionList());
  EXPECT_FALSE(store->nativeSortDescriptor(KLKeySortDescriptor{QStringLiteral("date"), true}));
  EXPECT_EQ(store->assetCachePolicy(), KLAssetCachePolicy::weak);
}

// A library with one visible photo and one each hidden, invisible and trashed, three albums of which one is in the
// trash.
struct MixedLibrary
{
  // Owns the live library; the four strings are the uuids the writer returned for each photo.
  std::unique_ptr<LiveLibrary> live;
  QString visible, hidden, invisible, trashed;
  // Albums of the kinds the query names that are not in the trash, counted before this builder
  // adds its own, so the test expects exactly one more.
  qint64 countedAlbumsBefore = 0;
};

// Gives nullopt as soon as any step fails. Trashing, albums and the folder go through the writer;
// hiding and invisibility are set with direct SQL after all writer calls.
std::optional<MixedLibrary> makeMixedLibrary()
{
  MixedLibrary m;
  m.live = makeLiveLibrary();
  if (!m.live)
    return std::nullopt;
  // Counted right after makeLiveLibrary, so the First album is included; countIn gives -1 on any
  // failure, which would make the later count check fail.
  m.countedAlbumsBefore = test::countIn(
      m.live->databasePath(), QStringLiteral("SELECT count(*) FROM ZGENERICALBUM WHERE ZKIND IN (2, 1507) AND "
                                             "ZTRASHEDSTATE = 0"));
  auto visible = addAsset(*m.live, QStringLiteral("visible"));
  auto hidden = addAsset(*m.live, QStringLiteral("hidden"));
  auto invisible = addAsset(*m.live, QStringLiteral("invisible"));
  auto trashed = addAsset(*m.live, QStringLiteral("trashed"));
  if (!visible || !hidden || !invisible || !trashed)
    return std::nullopt;
  m.visible = *visible;
  m.hidden = *hidden;
  m.invisible = *invisible;
  m.trashed = *trashed;
  if (!m.live->writer->setAssetTrashed(m.trashed, true))
    return std::nullopt;
  auto kept = m.live->addAlbum(QStringLiteral("Kept"));
  auto binned = m.live->addAlbum(QStringLiteral("Binned"));
  if (!kept || !binned || !m.live->writer->setCollectionTrashed(*binned, true) ||
      !m.live->writer->createFolder(QStringLiteral("Folder"), {}))
    return std::nullopt;
  // The uuids come from the writer and are placed into the SQL text with arg.
  if (!updateLiveRow(*m.live, QStringLiteral("UPDATE ZASSET SET ZHIDDEN = 1 WHERE ZUUID = '%1'").arg(m.hidden)) ||
      !updateLiveRow(*m.live,
                     QStringLiteral("UPDATE ZASSET SET ZVISIBILITYSTATE = 2 WHERE ZUUID = '%1'").arg(m.invisible)))
    return std::nullopt;
  return m;
}

// The uuid list holds only the visible photo, the trash is counted on its own, and a lookup by
// uuid still finds each of the four photos.
TEST(DirectStoreContents, CountsAndUuidsLeaveOutWhatTheLibraryDoesNotShow)
{
  auto m = makeMixedLibrary();
  ASSERT_TRUE(m);
  auto store = EXPECT_VALUE(KLDirectStore::openCachedStore(descriptorFor(*m->live)));
  ASSERT_TRUE(store);
  EXPECT_EQ(store->allAssetUuids(), QSet<QString>{m->visible});
  EXPECT_EQ(store->trashedAssetCount(), 1);
  // "First" of the live library and "Kept"; neither the binned album nor the folder.
  EXPECT_EQ(store->collectionCount(), m->countedAlbumsBefore + 1);

  // Lookups by uuid find what the lists leave out.
  for (const QString &uuid : {m->visible, m->hidden, m->invisible, m->trashed}) {
    const KLAssetPtr asset = store->fetchAsset(uuid, false);
    ASSERT_TRUE(asset) << qPrintable(uuid);
    EXPECT_EQ(asset->uuid(), uuid);
    EXPECT_EQ(store->fetchAsset(uuid, true), asset) << "one object per asset";
  }
  // The unknown uuid is dropped rather than failing the fetch; the result's order is not checked,
  // hence the comparison as sets.
  const KLFetchResultPtr both = store->fetchAssets({m->hidden, m->visible, QStringLiteral("ABSENT")});
  ASSERT_TRUE(both);
  ASSERT_EQ(both->count(), 2);
  EXPECT_EQ(QSet<QString>({both->assetAtIndex(0)->uuid(), both->assetAtIndex(1)->uuid()}),
            QSet<QString>({m->hidden, m->visible}));
}

// A well-formed uuid that no asset has gives null and no "Could not fetch asset" line, even with
// debug logging on.
TEST(DirectStoreContents, AnAbsentUuidGivesNoAssetAndNoLine)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  auto writer = std::make_shared<LineWriter>();
  auto logger = std::make_shared<RLLogger>(writer, nullptr, nullptr);
  logger->enableDebugLogging();
  auto store = EXPECT_VALUE(KLDirectStore::openCachedStore(descriptorFor(*live), logger));
  ASSERT_TRUE(store);
  // Lines logged while opening are cleared, so only the lookup's lines are searched.
  writer->lines.clear();
  EXPECT_FALSE(store->fetchAsset(QStringLiteral("00000000-0000-0000-0000-000000000000"), false));
  EXPECT_TRUE(writer->lines.filter(QStringLiteral("Could not fetch asset")).isEmpty());
  EXPECT_EQ(store->managedObjectContext()->logger(), logger) << "the managed objects log through their context";
}

// The All Photos collection is one object across calls, the top-level list holds the live
// library's albums, and each operation factory returns the direct store's own operation class.
TEST(DirectStoreContents, CollectionsAndOperationsAreTheDirectStoresOwn)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  auto store = EXPECT_VALUE(KLDirectStore::openCachedStore(descriptorFor(*live)));
  ASSERT_TRUE(store);
  const KLCollectionPtr all = store->allPhotosCollection();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->albumType(), KLAlbumTypes::allPhotos);
  EXPECT_EQ(store->allPhotosCollection(), all);
  // The top-level list is the library's root folder, and its albums are the store's own collections.
  const KLCollectionPtr top = store->topLevelAlbumsCollectionList();
  ASSERT_TRUE(top && top->asCollectionList());
  EXPECT_EQ(top->albumType(), KLAlbumTypes::topLevelAlbums);
  QStringList names;
  for (const KLCollectionPtr &child : top->asCollectionList()->childCollections())
    names.append(child->name());
  EXPECT_TRUE(names.contains(QStringLiteral("First"))) << qPrintable(names.join(u','));
  // Every operation goes to the photo application through the store's own operation classes.
  EXPECT_TRUE(std::dynamic_pointer_cast<KLDirectCreateAlbumOperation>(
      store->operationToCreateAlbum(QStringLiteral("New"), std::nullopt, nullptr, false, nullptr)));
  auto folder = EXPECT_VALUE(store->operationToCreateFolder(QStringLiteral("Folder"), std::nullopt));
  EXPECT_TRUE(std::dynamic_pointer_cast<KLDirectCreateFolderOperation>(folder));
  // The deletion of the top-level children is only built here, so the live library keeps its
  // albums.
  auto deletion = EXPECT_VALUE(store->operationToDeleteCollections({top->asCollectionList()->childCollections()}));
  EXPECT_TRUE(std::dynamic_pointer_cast<KLDirectDeleteCollectionsOperation>(deletion));
}

} // namespace
} // namespace velmora
