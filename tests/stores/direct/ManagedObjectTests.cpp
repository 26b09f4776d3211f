/*
 * Tests that the direct store's managed-object classes bind to a library's model and read its
 * rows. openStore opens a Photos.sqlite as a cached copy and calls KLManagedObject::attachClasses
 * on its model before any context is made on it, and emptyLibraryStore first builds a new library
 * with LibraryBuilder. The tests check entity names, the class each entity is bound to (its own or
 * the nearest ancestor's), the classes and values that fetches deliver, keyword titles together
 * with the lines that logged fetches and counts write, and KLManagedObjectLock reading on its
 * context's queue.
 */
#include "foundation/logging/RLLogger.h"
#include "platform/objectgraph/NSManagedObjectContext.h"
#include "platform/objectgraph/NSManagedObjectModel.h"
#include "platform/objectgraph/NSPersistentStore.h"
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "sqlite/RLSqliteDatabase.h"
#include "stores/direct/KLManagedObject.h"
#include "stores/direct/KLManagedObjectLock.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

namespace velmora {
namespace {

using objectgraph::NSFetchRequest;
using objectgraph::NSManagedObjectModel;
using objectgraph::NSPersistentStore;
using objectgraph::NSPredicate;

// Keeps each logged line in memory and drops the level, so the keyword test can count the lines
// and check their order after the context's block has finished.
class LineWriter final : public RLLogWriter
{
public:
  void logMessage(const QString &line, RLLoggerLevel) override { lines.append(line); }
  QStringList lines;
};

// Returns null, after a failed expectation, when the database cannot be opened, so callers must
// ASSERT_TRUE on the result before they use it.
std::shared_ptr<NSPersistentStore> openStore(const QString &databasePath)
{
  auto store = NSPersistentStore::open(databasePath, NSPersistentStore::Access::CachedCopy);
  EXPECT_TRUE(store);
  if (!store)
    return nullptr;
  // Binding happens here, before any context exists, because the binding tests read
  // managedObjectClassName straight from the model.
  KLManagedObject::attachClasses(*(*store)->model());
  return *store;
}

// A new builder-made library's store, its entities bound.
std::shared_ptr<NSPersistentStore> emptyLibraryStore(const QTemporaryDir &dir)
{
  // The library sits inside the temporary folder and goes away with it, so the caller must keep
  // dir alive for as long as it uses the store.
  const QString path = dir.filePath(QStringLiteral("E.photoslibrary"));
  // A failed build yields null rather than a failed assertion, which leaves the check to the
  // caller's ASSERT_TRUE.
  if (!photolibrary::LibraryBuilder::createEmpty(path, QStringLiteral("15.4.1")))
    return nullptr;
  return openStore(path + QStringLiteral("/database/Photos.sqlite"));
}

// The whole KLManaged prefix is removed, so KLManagedGenericAlbum gives GenericAlbum and not a
// shorter name such as Album.
TEST(DirectManagedObjects, EntityNamesDropTheWholeClassPrefix)
{
  EXPECT_EQ(KLManagedAsset::entityName(), QStringLiteral("Asset"));
  EXPECT_EQ(KLManagedFolder::entityName(), QStringLiteral("Folder"));
  EXPECT_EQ(KLManagedGenericAlbum::entityName(), QStringLiteral("GenericAlbum"));
  EXPECT_EQ(KLManagedFileSystemBookmark::entityName(), QStringLiteral("FileSystemBookmark"));
}

TEST(DirectManagedObjects, EntitiesBindToTheirOwnClassOrTheNearestAncestors)
{
  QTemporaryDir dir;
  auto store = emptyLibraryStore(dir);
  ASSERT_TRUE(store);
  const NSManagedObjectModel &model = *store->model();
  auto classOf = [&](const char *entity) { return model.entity(QLatin1String(entity))->managedObjectClassName; };
  // Bound class names carry the VelmoraDirectStore. prefix; the four entities listed here each
  // have a class of their own.
  EXPECT_EQ(classOf("Album"), QStringLiteral("VelmoraDirectStore.KLManagedAlbum"));
  EXPECT_EQ(classOf("Folder"), QStringLiteral("VelmoraDirectStore.KLManagedFolder"));
  EXPECT_EQ(classOf("FetchingAlbum"), QStringLiteral("VelmoraDirectStore.KLManagedFetchingAlbum"));
  EXPECT_EQ(classOf("AdditionalAssetAttributes"),
            QStringLiteral("VelmoraDirectStore.KLManagedAdditionalAssetAttributes"));
  // Other entities: the class of the nearest ancestor that has one, or the model's own.
  for (const auto &entity : model.entities()) {
    // The prefix plus the entity's name is the class the entity would have of its own, and when
    // that class exists the binding must be exactly it.
    const QString own = KLManagedClassPrefix + entity->name;
    if (NSManagedObject::classExists(own)) {
      EXPECT_EQ(entity->managedObjectClassName, own);
      continue;
    }
    // The first entry in the lineage that has a class is taken, and the own class was ruled out
    // above; when no entry has a class, expected stays empty.
    QString expected;
    for (const auto *e : model.lineage(*entity))
      if (expected.isEmpty() && NSManagedObject::classExists(KLManagedClassPrefix + e->name))
        expected = KLManagedClassPrefix + e->name;
    EXPECT_EQ(entity->managedObjectClassName, expected) << entity->name.toStdString();
  }
}

TEST(DirectManagedObjects, FetchesDeliverTheMostSpecificClassAndReadValues)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir dir;
  const QString library = test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), dir);
  auto store = openStore(library + QStringLiteral("/database/Photos.sqlite"));
  ASSERT_TRUE(store);
  // The photo application's album entities that have no class here take the album's or the generic album's.
  int inherited = 0;
  // Counts the GenericAlbum kinds that have no class of their own; the EXPECT_GT below keeps this
  // loop from passing with nothing checked.
  for (const auto &entity : store->model()->entities())
    if (store->model()->isKindOf(*entity, QStringLiteral("GenericAlbum")) &&
        !NSManagedObject::classExists(KLManagedClassPrefix + entity->name)) {
      ++inherited;
      // An entity that is also an Album falls back to KLManagedAlbum, and any other to
      // KLManagedGenericAlbum.
      EXPECT_EQ(entity->managedObjectClassName, store->model()->isKindOf(*entity, QStringLiteral("Album"))
                                                    ? QStringLiteral("VelmoraDirectStore.KLManagedAlbum")
                                                    : QStringLiteral("VelmoraDirectStore.KLManagedGenericAlbum"))
          << entity->name.toStdString();
    }
  EXPECT_GT(inherited, 0);

  // Fetches run inside performAndWait on the private-queue context, and the fetched objects are
  // used only inside that block.
  auto context = NSManagedObjectContext::create(store, NSManagedObjectContext::ConcurrencyType::PrivateQueue);
  context->performAndWait([&] {
    // A fetch of GenericAlbum returns sub-entity rows as well, and the dynamic casts check that
    // each one comes back as its most specific class.
    const auto albums = EXPECT_VALUE(context->fetch(NSFetchRequest(KLManagedGenericAlbum::entityName())));
    int folders = 0, regular = 0;
    for (const auto &album : albums) {
      ASSERT_TRUE(std::dynamic_pointer_cast<KLManagedGenericAlbum>(album)) << album->entity().name.toStdString();
      if (auto folder = std::dynamic_pointer_cast<KLManagedFolder>(album)) {
        ++folders;
        EXPECT_TRUE(folder->assets().isEmpty()); // a folder has no member list
      } else if (auto plain = std::dynamic_pointer_cast<KLManagedAlbum>(album); plain && plain->kind() == 2) {
        regular += !plain->assets().isEmpty();
      }
    }
    EXPECT_GT(folders, 0);
    EXPECT_GT(regular, 0);

    NSFetchRequest withTitle(KLManagedAsset::entityName());
    // The predicate follows the additionalAttributes relationship, so every asset returned has a
    // title to read through it.
    withTitle.predicate = EXPECT_VALUE(NSPredicate::withFormat(QStringLiteral("additionalAttributes.title != nil")));
    const auto assets = EXPECT_VALUE(context->fetch(withTitle));
    ASSERT_FALSE(assets.isEmpty());
    auto asset = std::dynamic_pointer_cast<KLManagedAsset>(assets.first());
    ASSERT_TRUE(asset);
    // 36 is the length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(asset->uuid().size(), 36);
    EXPECT_FALSE(asset->additionalAttributes()->title().isEmpty());
    EXPECT_FALSE(asset->modernResources().isEmpty());
  });
}

TEST(DirectManagedObjects, KeywordTitlesSkipUntitledKeywordsAndMissingAttributes)
{
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("K.photoslibrary"));
  ASSERT_OK(photolibrary::LibraryBuilder::createEmpty(path, QStringLiteral("15.4.1")));
  QString tagged, bare;
  {
    auto library =
        EXPECT_VALUE(photolibrary::PhotoLibrary::open(path, photolibrary::PhotoLibrary::OpenMode::ReadWrite));
    ASSERT_TRUE(library);
    photolibrary::LibraryWriter writer(*library);
    photolibrary::NewAsset asset;
    asset.directory = QStringLiteral("A");
    asset.filename = QStringLiteral("a.jpeg");
    asset.typeIdentifier = QStringLiteral("public.jpeg");
    tagged = EXPECT_VALUE(writer.addAssetRecord(asset));
    asset.filename = QStringLiteral("b.jpeg");
    bare = EXPECT_VALUE(writer.addAssetRecord(asset));
    // tagged gets two keywords and bare gets none, which covers both the filled case and the empty
    // case of keywordTitles.
    ASSERT_OK(writer.setKeywords(tagged, {QStringLiteral("Sea"), QStringLiteral("Sky")}));
  }
  const QString database = path + QStringLiteral("/database/Photos.sqlite");
  {
    // A keyword whose title is missing, as a damaged or half-synced library may hold.
    auto db = EXPECT_VALUE(RLSqliteDatabase::open(database, RLSqliteDatabase::Mode::ReadWrite));
    ASSERT_TRUE(db);
    // Nulling Sky's title means tagged should list only Sea: a keyword without a title is skipped
    // rather than read as an empty string.
    ASSERT_OK(db->execute(QStringLiteral("UPDATE ZKEYWORD SET ZTITLE = NULL WHERE ZTITLE = 'Sky'")));
  }
  auto store = openStore(database);
  ASSERT_TRUE(store);
  auto context = NSManagedObjectContext::create(store, NSManagedObjectContext::ConcurrencyType::PrivateQueue);
  auto logged = std::make_shared<LineWriter>();
  auto logger = std::make_shared<RLLogger>(logged, nullptr, nullptr);
  logger->enableDebugLogging();

  context->performAndWait([&] {
    NSFetchRequest request(KLManagedAsset::entityName());
    // Sorting on filename, ascending, puts a.jpeg (tagged) at index 0 and b.jpeg (bare) at index
    // 1.
    request.sortDescriptors = {{QStringLiteral("filename"), true}};
    // No logger yet: nothing is written.
    const auto assets = EXPECT_VALUE(KLLoggedFetch(*context, request));
    EXPECT_TRUE(logged->lines.isEmpty());
    ASSERT_EQ(assets.size(), 2);
    EXPECT_EQ(std::dynamic_pointer_cast<KLManagedAsset>(assets[0])->keywordTitles(),
              QStringList{QStringLiteral("Sea")});
    EXPECT_EQ(std::dynamic_pointer_cast<KLManagedAsset>(assets[1])->keywordTitles(), QStringList());

    context->setLogger(logger);
    EXPECT_EQ(EXPECT_VALUE(KLLoggedCount(*context, request)), 2);
    // A fetch of an unknown entity fails, and that failure is logged as a fetch error.
    EXPECT_FALSE(KLLoggedFetch(*context, NSFetchRequest(QStringLiteral("NoSuchEntity"))));
  });
  // Four lines in order: the count request, its result of 2, then the fetch request and its error.
  // The fetch made before setLogger adds none.
  ASSERT_EQ(logged->lines.size(), 4);
  EXPECT_TRUE(logged->lines[0].contains(QStringLiteral("Counting <NSFetchRequest: entity: Asset")));
  EXPECT_TRUE(logged->lines[1].contains(QStringLiteral("Count result 2")));
  EXPECT_TRUE(logged->lines[2].contains(QStringLiteral("Fetching ")));
  EXPECT_TRUE(logged->lines[3].contains(QStringLiteral("Fetch error ")));
}

TEST(DirectManagedObjects, ALockNeedsAContextAndReadsOnItsQueue)
{
  QTemporaryDir dir;
  auto store = emptyLibraryStore(dir);
  ASSERT_TRUE(store);
  auto context = NSManagedObjectContext::create(store, NSManagedObjectContext::ConcurrencyType::PrivateQueue);
  std::shared_ptr<KLManagedFolder> root;
  context->performAndWait([&] {
    NSFetchRequest request(KLManagedFolder::entityName());
    // The new library is expected to hold exactly one folder of kind 3999, which is read back
    // below through the lock.
    request.predicate = EXPECT_VALUE(NSPredicate::withFormat(QStringLiteral("kind == 3999")));
    const auto found = EXPECT_VALUE(context->fetch(request));
    ASSERT_EQ(found.size(), 1);
    root = std::dynamic_pointer_cast<KLManagedFolder>(found.first());
  });
  ASSERT_TRUE(root);
  // make takes the object's own context, which is why lock->context() must be the same context the
  // folder was fetched on.
  auto lock = KLManagedObjectLock<KLManagedFolder>::make(root);
  ASSERT_TRUE(lock);
  EXPECT_EQ(lock->context(), context);
  // read runs its callback on the context's queue and returns the callback's value, so isOnQueue
  // inside it must be true.
  const bool onQueue = lock->read([&](KLManagedFolder &) { return context->isOnQueue(); });
  EXPECT_TRUE(onQueue);
  EXPECT_EQ(lock->read([](KLManagedFolder &f) { return f.kind(); }), 3999);

  // An object whose context is gone cannot be boxed.
  auto orphan =
      std::make_shared<KLManagedFolder>(&root->entity(), root->objectID(), std::weak_ptr<NSManagedObjectContext>());
  EXPECT_FALSE(KLManagedObjectLock<KLManagedFolder>::make(orphan));
}

} // namespace
} // namespace velmora
