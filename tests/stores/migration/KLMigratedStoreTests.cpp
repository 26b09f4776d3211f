/*
 * Checks a store that reads an older photo library through a separate migration service process
 * against the library's own album data, an expected-titles file and an inspection tool's output.
 * The MigratedStore fixture opens a store over the fixture library at m_library with a fixed
 * library id. FakeMigratedStore links a fake migrator binary into a temporary services folder and
 * points the service connection there for the test's lifetime, so the service can answer with
 * records no real library holds. MigratedAsset builds assets straight from hand-made KLAssetInfo
 * records through one store per test. Several tests stop, resume or kill the service process with
 * signals to check time bounds, lookups that do not wait on a stalled request, and the service
 * being started again.
 */
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "foundation/core/RLReferenceDate.h"
#include "foundation/dispatch/RLThread.h"
#include "foundation/runtime/RLPropertyList.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/media/KLFileCacheThumbnailOperation.h"
#include "librarystore/media/KLResourceDataOperations.h"
#include "librarystore/resources/KLAssetResource.h"
#include "platform/xpc/XPCInterface.h"
#include "stores/migration/KLMigratedAsset.h"
#include "stores/migration/KLMigratedCollections.h"
#include "stores/migration/KLMigratedStore.h"
#include "tests/stores/migration/OlderLibraryFixture.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TestLogging.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>

#include <csignal>
#include <thread>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// Passed to every store made here, and each asset must report it back as its library identifier.
const QString LibraryId = QStringLiteral("old-library");

// Points the service connection at another services folder while it lives.
class ServicesFolder
{
public:
  // The previous value is read before the override so the destructor can put it back.
  explicit ServicesFolder(const QString &folder) : m_previous(qgetenv("VELMORA_SERVICES_DIR"))
  {
    qputenv("VELMORA_SERVICES_DIR", folder.toUtf8());
  }
  ~ServicesFolder()
  {
    // An empty previous value is treated as unset, so a variable that was set but empty ends up
    // unset after restore.
    if (m_previous.isEmpty())
      qunsetenv("VELMORA_SERVICES_DIR");
    else
      qputenv("VELMORA_SERVICES_DIR", m_previous);
  }

private:
  QByteArray m_previous;
};

// The titles of the albums with photos that an independent reader of the fixture reports.
QSet<QString> expectedAlbumTitles()
{
  // The JSON holds an ALBUM_TITLES array of strings; each is collected into a set, so duplicates
  // and order are ignored.
  QFile expectedFile(test::fixturesDir() + QStringLiteral("/libraries/expected/Test-iPhoto-9.6.1.json"));
  EXPECT_TRUE(expectedFile.open(QIODevice::ReadOnly));
  QSet<QString> expected;
  for (const QJsonValue &title :
       QJsonDocument::fromJson(expectedFile.readAll()).object().value(QStringLiteral("ALBUM_TITLES")).toArray())
    expected.insert(title.toString());
  return expected;
}

// Callers dereference the result without a check, so the store's version info must know the uuid.
std::shared_ptr<KLAlbumTypeInfo> albumTypeInfo(const KLLibraryStore &store, const QString &uuid)
{
  return store.versionInfo()->albumTypeInfoForUuid(uuid);
}

class MigratedStore : public test::OlderLibraryFixture
{
protected:
  // On failure resultSucceeded records the error as a test failure and nullptr is returned, so
  // every caller asserts on the pointer.
  std::shared_ptr<KLMigratedStore> open(KLMigratedStoreServiceOptions options = {})
  {
    auto store = KLMigratedStore::make(QUrl::fromLocalFile(m_library), LibraryId, nullptr, options);
    EXPECT_TRUE(test::resultSucceeded("make", store));
    return store ? *store : nullptr;
  }
};

} // namespace

TEST_F(MigratedStore, AlbumsAgreeWithTheExpectedTitles)
{
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->libraryName(), QStringLiteral("Test-iPhoto-9.6.1"));
  const KLCollectionPtr top = store->topLevelAlbumsCollectionList();
  ASSERT_TRUE(top && top->asCollectionList());
  // The top-level albums list must be the one and only root collection list.
  EXPECT_EQ(store->rootCollectionLists(), std::vector<KLCollectionPtr>{top});

  // The albums of the top-level tree, and the special albums that the expected titles count beside them.
  std::vector<KLCollectionPtr> albums = KLOrderedRecursiveChildCollections(*top->asCollectionList());
  // Last Import is not inside the top-level tree, so it is added by hand to match what the
  // expected titles count.
  albums.push_back(store->collectionForAlbumTypeInfo(*albumTypeInfo(*store, QStringLiteral("lastImportAlbum"))));
  QSet<QString> shown;
  QSet<QString> empty;
  for (const KLCollectionPtr &album : albums) {
    ASSERT_TRUE(album);
    // Folders are skipped; only albums are sorted into those with photos and those without.
    if (album->asCollectionList())
      continue;
    (album->isEmpty() ? empty : shown).insert(album->name());
  }

  const QSet<QString> expected = expectedAlbumTitles();
  ASSERT_FALSE(expected.isEmpty());
  // The expected titles leave out albums without photos.
  EXPECT_EQ(shown, expected);
  // Titles may repeat across the two sets, so this only checks that no empty album's title is
  // among the expected ones.
  EXPECT_FALSE(empty.intersects(expected));
}

TEST_F(MigratedStore, InspectLibraryPrintsTheLibraryReadThroughTheStore)
{
  QProcess inspect;
  // Runs the inspection tool, whose path is compiled in, on the fixture library and waits up to 60
  // seconds for it to exit.
  inspect.start(QStringLiteral(VELMORA_INSPECT_MIGRATED), {m_library});
  ASSERT_TRUE(inspect.waitForFinished(60000));
  // The tool's standard error is attached to the failure message so a non-zero exit shows its
  // cause.
  ASSERT_EQ(inspect.exitCode(), 0) << inspect.readAllStandardError().constData();
  const QJsonObject json = QJsonDocument::fromJson(inspect.readAllStandardOutput()).object();
  for (const char *key : {"format", "assets", "albums", "folders", "keywords"})
    EXPECT_TRUE(json.contains(QLatin1String(key))) << key;

  const QVariantMap data = albumData();
  QSet<QString> guids;
  for (const QVariant &image : data.value(QStringLiteral("Master Image List")).toMap())
    guids.insert(image.toMap().value(QStringLiteral("GUID")).toString());
  QSet<QString> printed;
  for (const QJsonValue &asset : json.value(QStringLiteral("assets")).toArray())
    printed.insert(asset.toObject().value(QStringLiteral("uuid")).toString());
  // The printed asset uuids must equal the GUIDs of every entry in the library's Master Image
  // List.
  EXPECT_EQ(printed, guids);
  // The albums of the top-level tree that hold photos, and Last Import.
  QSet<QString> shown;
  for (const QJsonValue &value : json.value(QStringLiteral("albums")).toArray()) {
    const QJsonObject album = value.toObject();
    // An album counts when it has assets and either has a non-null parentUuid (it sits inside the
    // tree) or is lastImportAlbum; this is the same selection the first test makes through the
    // store.
    if (!album.value(QStringLiteral("assets")).toArray().isEmpty() &&
        (!album.value(QStringLiteral("parentUuid")).isNull() ||
         album.value(QStringLiteral("uuid")).toString() == QLatin1String("lastImportAlbum")))
      shown.insert(album.value(QStringLiteral("title")).toString());
  }
  EXPECT_EQ(shown, expectedAlbumTitles());
  // The tool must print exactly three folders for this library.
  EXPECT_EQ(json.value(QStringLiteral("folders")).toArray().size(), 3);
}

TEST_F(MigratedStore, PhotosAlbumsFoldersAndMembershipsAgreeWithTheLibrarysAlbumData)
{
  auto store = open();
  ASSERT_TRUE(store);
  const QVariantMap data = albumData();
  const QVariantList entries = data.value(QStringLiteral("List of Albums")).toList();
  ASSERT_FALSE(entries.isEmpty());

  // Albums and their photos in order: the all-photos album, the flagged album and every regular album.
  QMap<qint64, QString> folderUuidById;
  // A first pass maps each folder's AlbumId to its GUID, so a child's numeric Parent can be
  // resolved in the second pass whatever order the list is in.
  for (const QVariant &entry : entries) {
    const QVariantMap album = entry.toMap();
    if (album.value(QStringLiteral("Album Type")).toString() == QLatin1String("Folder"))
      folderUuidById.insert(album.value(QStringLiteral("AlbumId")).toLongLong(),
                            album.value(QStringLiteral("GUID")).toString());
  }
  QMap<QString, QStringList> childrenByFolder;
  for (const QVariant &entry : entries) {
    const QVariantMap album = entry.toMap();
    const QString type = album.value(QStringLiteral("Album Type")).toString();
    const QString uuid = album.value(QStringLiteral("GUID")).toString();
    const QString title = album.value(QStringLiteral("AlbumName")).toString();
    SCOPED_TRACE(qPrintable(title));
    KLCollectionPtr collection;
    if (type == QLatin1String("99"))
      collection = store->allPhotosCollection();
    else if (type == QLatin1String("Flagged"))
      collection = store->collectionForAlbumTypeInfo(*albumTypeInfo(*store, uuid));
    else if ((type == QLatin1String("Regular") || type == QLatin1String("Folder")) &&
             uuid != QLatin1String("lastImportAlbum"))
      collection = store->collectionForUuid(uuid);
    else
      continue;
    ASSERT_TRUE(collection);
    EXPECT_EQ(collection->uuid(), uuid);
    EXPECT_EQ(collection->name(), type == QLatin1String("99") ? QStringLiteral("Photos") : title);
    if (type == QLatin1String("Folder")) {
      EXPECT_TRUE(collection->asCollectionList());
    } else {
      // Albums must list their photos in the same order as the KeyList after photoUuids maps it
      // through the album data.
      EXPECT_EQ(collection->assetUuids(), photoUuids(data, album.value(QStringLiteral("KeyList")).toList()));
    }
    if (type == QLatin1String("Regular") || type == QLatin1String("Folder")) {
      const QString parent = album.contains(QStringLiteral("Parent"))
                                 ? folderUuidById.value(album.value(QStringLiteral("Parent")).toLongLong())
                                 : QStringLiteral("TopLevelAlbums");
      childrenByFolder[parent].append(uuid);
      // A collection with no parent gives an empty string, which never equals a folder uuid or
      // "TopLevelAlbums".
      EXPECT_EQ(collection->parent() ? collection->parent()->uuid() : QString(), parent);
    }
  }
  // Folders: their children in the library's order.
  for (auto it = childrenByFolder.cbegin(); it != childrenByFolder.cend(); ++it) {
    const KLCollectionPtr folder = it.key() == QLatin1String("TopLevelAlbums") ? store->topLevelAlbumsCollectionList()
                                                                               : store->collectionForUuid(it.key());
    ASSERT_TRUE(folder && folder->asCollectionList()) << qPrintable(it.key());
    QStringList children;
    for (const KLCollectionPtr &child : folder->asCollectionList()->childCollections())
      children.append(child->uuid());
    EXPECT_EQ(children, it.value()) << qPrintable(it.key());
  }

  // Photos: one object each, whichever way it is reached, with the values the library states.
  const QVariantMap images = data.value(QStringLiteral("Master Image List")).toMap();
  QSet<QString> guids;
  for (const QVariant &image : images)
    guids.insert(image.toMap().value(QStringLiteral("GUID")).toString());
  EXPECT_EQ(store->allAssetUuids(), guids);
  EXPECT_EQ(store->photoCount() + store->videoCount(), store->assetCount());
  EXPECT_EQ(store->assetCount(), images.size());
  const std::vector<KLAssetPtr> all = store->allPhotosCollection()->orderedPhotos();
  for (const KLAssetPtr &asset : all) {
    // Linear search for the entry whose GUID matches; an empty map means no match and is caught by
    // the next assertion.
    const QVariantMap image = [&] {
      for (const QVariant &candidate : images)
        if (candidate.toMap().value(QStringLiteral("GUID")).toString() == asset->uuid())
          return candidate.toMap();
      return QVariantMap();
    }();
    SCOPED_TRACE(qPrintable(asset->uuid()));
    ASSERT_FALSE(image.isEmpty());
    // Fetching by uuid must give back the very same object the all-photos album holds: one object
    // per photo.
    EXPECT_EQ(store->fetchAsset(asset->uuid(), false), asset);
    EXPECT_EQ(asset->libraryIdentifier(), LibraryId);
    EXPECT_EQ(asset->name(), image.value(QStringLiteral("Caption")).toString());
    EXPECT_EQ(asset->caption().value_or(QString()).trimmed(),
              image.value(QStringLiteral("Comment")).toString().trimmed());
    ASSERT_TRUE(asset->imageDate());
    // The image date, in reference-date seconds, must equal the library's DateAsTimerIntervalGMT
    // value exactly.
    EXPECT_DOUBLE_EQ(RLReferenceSecondsFromDate(*asset->imageDate()),
                     image.value(QStringLiteral("DateAsTimerIntervalGMT")).toDouble());
    // The fixture's photos are all in GMT: the date is not moved.
    EXPECT_EQ(asset->date(), asset->imageDate());
    EXPECT_EQ(asset->mediaType(), PHAssetMediaTypeImage);
    // The Flagged keyword is present exactly when the library marks the image flagged.
    EXPECT_EQ(asset->keywordTitles().contains(QStringLiteral("Flagged")),
              image.value(QStringLiteral("Flagged")).toBool());
    const QString written = data.value(QStringLiteral("Archive Path")).toString();
    // OriginalPath falls back to ImagePath; the Archive Path prefix the library recorded is
    // swapped for the fixture's own location.
    QString original = image.value(QStringLiteral("OriginalPath"), image.value(QStringLiteral("ImagePath"))).toString();
    original.replace(written, m_library);
    const std::vector<std::shared_ptr<KLAssetResource>> resources = asset->assetResources();
    ASSERT_EQ(resources.size(), 1u);
    // A resource carries a local file URL only when that file exists; otherwise the URL is empty.
    EXPECT_EQ(resources.front()->localFileURL().value_or(QUrl()).toLocalFile(),
              QFileInfo::exists(original) ? original : QString());
  }
  auto wedding = store->fetchAsset(QStringLiteral("RgISIEPbThGVoco5LyiLjQ"), false);
  ASSERT_TRUE(wedding);
  EXPECT_TRUE(wedding->keywordTitles().startsWith(QStringLiteral("wedding")));
}

TEST_F(MigratedStore, AnUnknownPhotoIsNoneAndCachedPhotosAnswerWithoutTheService)
{
  // Both service time options are set to ten seconds.
  auto store = open(KLMigratedStoreServiceOptions{10s, 10s});
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->fetchAsset(QStringLiteral("no-such-photo"), false));
  // An empty uuid list gives a result holding zero assets.
  EXPECT_EQ(store->fetchAssets({})->count(), 0);
  // Reading the ordered photos loads every photo into the cache before the service is stopped.
  const std::vector<KLAssetPtr> cached = store->allPhotosCollection()->orderedPhotos();
  ASSERT_FALSE(cached.empty());

  // An unknown uuid kept in the cache beside a cached photo: a lock held across its request would stop the other
  // lookup until the service answered.
  QString unknown;
  // Tries unknown-0, unknown-1 and so on until one hashes to the same value modulo 32 as the
  // cached uuid; if that uuid's hash modulo 32 is 5, the first candidate also landing on 5 is
  // taken.
  for (int i = 0; unknown.isEmpty(); ++i)
    if (qHash(QStringLiteral("unknown-%1").arg(i)) % 32 == qHash(cached.front()->uuid()) % 32)
      unknown = QStringLiteral("unknown-%1").arg(i);
  const qint64 pid = store->migrationService().serviceProcessIdentifier();
  ASSERT_GT(pid, 0);
  // SIGSTOP freezes the service, so the request made on the other thread gets no answer.
  ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
  RLResult<KLAssetPtr> waited = RLFailure(RLError());
  RLThread asking = RLThread::start(QStringLiteral("asking"), [&] { waited = store->assetWithUuid(unknown); });
  // Gives the asking thread time to send its request and block before the cached lookups start.
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  for (const KLAssetPtr &asset : cached)
    EXPECT_EQ(store->fetchAsset(asset->uuid(), false), asset);
  // Every cached lookup must finish within a second while the unknown uuid's request is still
  // pending.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ::kill(pid_t(pid), SIGCONT);
  asking.join();
  ASSERT_TRUE(test::resultSucceeded("assetWithUuid", waited));
  EXPECT_FALSE(*waited);
}

TEST_F(MigratedStore, AServiceThatNeverAnswersFailsTheRequestWithinTheBound)
{
  auto store = open(KLMigratedStoreServiceOptions{6s, 10s});
  ASSERT_TRUE(store);
  const qint64 pid = store->migrationService().serviceProcessIdentifier();
  ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
  auto *all = dynamic_cast<KLMigratedCollection *>(store->allPhotosCollection().get());
  ASSERT_TRUE(all);
  const auto start = std::chrono::steady_clock::now();
  auto photos = all->fetchOrderedPhotos();
  ASSERT_FALSE(photos);
  EXPECT_EQ(photos.error().domain(), XPCErrorDomain);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  // Nothing is kept from a request that failed.
  EXPECT_EQ(store->photoCount(), 0);
  ::kill(pid_t(pid), SIGCONT);
  // Once resumed, the count is fetched afresh because nothing was kept from the failed request; 13
  // is this fixture's photo count.
  EXPECT_EQ(store->photoCount(), 13);
}

TEST_F(MigratedStore, KillingTheServiceMidRequestFailsWithinTheBoundAndLaterRequestsStartItAgain)
{
  auto store = open(KLMigratedStoreServiceOptions{10s, 30s});
  ASSERT_TRUE(store);
  const qint64 pid = store->migrationService().serviceProcessIdentifier();
  ASSERT_GT(pid, 0);
  auto *all = dynamic_cast<KLMigratedCollection *>(store->allPhotosCollection().get());
  ASSERT_TRUE(all);
  // Stopped, the service holds the request unanswered until it is killed.
  ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
  // The killer thread waits 300 ms so the request is already blocked on the stopped service, then
  // sends SIGKILL.
  RLThread killer = RLThread::start(QStringLiteral("killer"), [pid] {
    std::this_thread::sleep_for(300ms);
    ::kill(pid_t(pid), SIGKILL);
  });
  const auto start = std::chrono::steady_clock::now();
  auto failed = all->fetchOrderedPhotos();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().domain(), XPCErrorDomain);
  // A killed service must surface as XPCErrorConnectionInterrupted, well before the request's own
  // time limit.
  EXPECT_EQ(failed.error().code(), XPCErrorConnectionInterrupted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  killer.join();

  EXPECT_EQ(all->orderedPhotos().size(), 13u);
  EXPECT_EQ(store->fetchAsset(QStringLiteral("RgISIEPbThGVoco5LyiLjQ"), false)->name(), QStringLiteral("wedding"));
  EXPECT_NE(store->migrationService().serviceProcessIdentifier(), pid);
}

TEST_F(MigratedStore, RefusalsOfAReadOnlyLibrary)
{
  auto store = open();
  ASSERT_TRUE(store);
  // Every capability that would change the library or search it is reported as absent.
  EXPECT_FALSE(store->canImportAssets() || store->canDeleteAssets() || store->canEditAssets() ||
               store->supportsIndexedSearch());
  EXPECT_FALSE(store->currentChangeToken());
  // A copy of the store is the same store object.
  EXPECT_EQ(store->createCopy(), store);
  auto logger = test::collectingLogger(std::make_shared<test::CollectingWriter>());
  store->setLogger(logger);
  // The logger given to the store is handed on to its migration service.
  EXPECT_EQ(store->migrationService().logger(), logger);
  const std::optional<RLError> error = store->deleteAssetsError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), KLLibraryErrorDomain);
  // Deletion is refused with KLLibraryErrorDomain and code 1008.
  EXPECT_EQ(error->code(), 1008);
  EXPECT_TRUE(error->localizedRecoverySuggestion().contains(QStringLiteral("from an iPhoto library")));
  auto folder = store->operationToCreateFolder(QStringLiteral("New"), std::nullopt);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().localizedDescription(),
            QStringLiteral("Creating new folders is not suported in iPhoto libraries."));
  auto deletion = store->operationToDeleteCollections({});
  ASSERT_FALSE(deletion);
  EXPECT_EQ(deletion.error().localizedDescription(),
            QStringLiteral("Deleting albums is not supported in iPhoto libraries"));
  // With a null token, the change iterator reports all 13 photos as inserted.
  auto changes = store->assetChangeIterator(nullptr);
  ASSERT_TRUE(test::resultSucceeded("assetChangeIterator", changes));
  EXPECT_EQ((*changes)->insertedAssets().size(), 13u);
}

TEST_F(MigratedStore, LibrariesThatAreNotOlderOnesAreRefusedBeforeAnyRequest)
{
  // No service can be started from this folder: a request would fail otherwise.
  QTemporaryDir services;
  // The services folder is an empty temporary directory, so no service can start: the refusal
  // below must come before any request.
  ServicesFolder folder(services.path());
  QTemporaryDir libraries;
  // Both folders are created empty; neither kind of library is accepted.
  for (const char *name : {"Modern.photoslibrary", "Empty.photolibrary"}) {
    const QString path = libraries.path() + QLatin1Char('/') + QLatin1String(name);
    ASSERT_TRUE(QDir().mkpath(path));
    auto store = KLMigratedStore::make(QUrl::fromLocalFile(path), LibraryId, nullptr);
    ASSERT_FALSE(store) << name;
    EXPECT_EQ(store.error().localizedDescription(),
              QStringLiteral("Library conversion only supports iPhoto and Aperture libraries"))
        << name;
    // Creating a new store from a descriptor for the same path is refused too.
    EXPECT_FALSE(KLMigratedStore::createNewStore(KLLibraryDescriptor(LibraryId, QUrl::fromLocalFile(path), {}), true));
  }
}

// Through a service that answers what no real library holds.
class FakeMigratedStore : public MigratedStore
{
protected:
  void SetUp() override
  {
    MigratedStore::SetUp();
    // If the base fixture skipped the test, no link or environment change is made.
    if (IsSkipped())
      return;
    // Links the fake migrator binary into the temporary folder under the name the service
    // connection looks for.
    ASSERT_TRUE(
        QFile::link(QStringLiteral(VELMORA_FAKE_MIGRATOR), m_services.path() + QStringLiteral("/VelmoraMigrator")));
    // The services folder is pointed at only after the link exists.
    m_folder.emplace(m_services.path());
  }
  void TearDown() override
  {
    // Restores the services folder variable and clears the version override that some tests set.
    m_folder.reset();
    qunsetenv("VELMORA_FAKE_MIGRATOR_VERSION");
  }

  // Declared before m_folder, so on destruction the environment is restored before the temporary
  // folder is removed.
  QTemporaryDir m_services;
  std::optional<ServicesFolder> m_folder;
};

TEST_F(FakeMigratedStore, FoldersThatHoldThemselvesOrGoOnForEverEnd)
{
  auto store = open();
  ASSERT_TRUE(store);
  const KLCollectionPtr top = store->topLevelAlbumsCollectionList();
  ASSERT_TRUE(top);
  std::vector<KLCollectionPtr> below = KLOrderedRecursiveChildCollections(*top->asCollectionList());
  QStringList uuids;
  for (const KLCollectionPtr &collection : below)
    uuids.append(collection->uuid());
  // Outer keeps its album and Inner; Inner keeps nothing; the endless chain stops at the depth limit.
  ASSERT_GE(uuids.size(), 3);
  // The fake service answers with Outer holding its album and Inner, and Inner holding nothing;
  // the ordered list begins Album, Inner, Outer.
  EXPECT_EQ(uuids.mid(0, 3), (QStringList{QStringLiteral("Album"), QStringLiteral("Inner"), QStringLiteral("Outer")}));
  // An endless chain of folders is cut off: the list holds these three plus maximumDepth + 1 more,
  // ending with Deep-0.
  EXPECT_EQ(uuids.size(), 3 + KLMigratedCollectionList::maximumDepth + 1);
  EXPECT_EQ(uuids.last(), QStringLiteral("Deep-0"));
  const KLCollectionPtr inner = below.at(1);
  EXPECT_TRUE(inner->asCollectionList()->childCollections().empty());
  // Inner still has Outer as its parent, even though Inner keeps no children.
  EXPECT_EQ(inner->parent()->uuid(), QStringLiteral("Outer"));
}

TEST_F(FakeMigratedStore, AVersionThePhotoApplicationTablesDoNotKnowIsRefused)
{
  for (const char *version : {"1.0", "none"}) {
    // The fake migrator reports this version; neither "1.0" nor "none" is known to the photo
    // application tables.
    qputenv("VELMORA_FAKE_MIGRATOR_VERSION", version);
    auto store = KLMigratedStore::make(QUrl::fromLocalFile(m_library), LibraryId, nullptr);
    ASSERT_FALSE(store) << version;
    // The refusal message names the library's path.
    EXPECT_EQ(store.error().localizedDescription(),
              QStringLiteral("Could not determine version of iPhoto library at %1").arg(m_library))
        << version;
  }
}

// A record of the asset tests, made by hand.
class MigratedAsset : public FakeMigratedStore
{
protected:
  KLAssetPtr assetFor(KLAssetInfo info)
  {
    if (!m_store)
      m_store = open();
    return m_store ? m_store->assetWithInfo(info) : nullptr;
  }

  std::shared_ptr<KLMigratedStore> m_store;
};

TEST_F(MigratedAsset, KeywordsTakeTheRatingAndTheFlagAfterTheLibrarysOwn)
{
  struct Case
  {
    const char *uuid;
    QStringList keywords;
    qint64 rating;
    bool flagged;
    QStringList expected;
  };
  // k1 gains "3 Stars" and Flagged after its own keyword; k2's rating of 0 adds nothing and its
  // unset flag does not remove its own Flagged keyword; k3 shows a non-zero rating of -1 still
  // adds "-1 Stars".
  const Case cases[] = {
      {"k1",
       {QStringLiteral("beach")},
       3,
       true,
       {QStringLiteral("beach"), QStringLiteral("3 Stars"), QStringLiteral("Flagged")}},
      {"k2",
       {QStringLiteral("beach"), QStringLiteral("Flagged")},
       0,
       false,
       {QStringLiteral("beach"), QStringLiteral("Flagged")}},
      {"k3", {}, -1, false, {QStringLiteral("-1 Stars")}},
  };
  for (const Case &c : cases) {
    KLAssetInfo info;
    info.uuid = QString::fromLatin1(c.uuid);
    info.keywordTitles = c.keywords;
    info.rating = c.rating;
    info.flagged = c.flagged;
    KLAssetPtr asset = assetFor(info);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->keywordTitles(), c.expected) << c.uuid;
    // The keywords string is the same titles joined by ", ".
    EXPECT_EQ(asset->keywordsString(), c.expected.join(QStringLiteral(", "))) << c.uuid;
  }
  // Assigned before the first read, the rating and flag are never added; name and caption edits change nothing.
  KLAssetInfo info;
  info.uuid = QStringLiteral("k4");
  info.rating = 5;
  info.name = QStringLiteral("Title");
  info.comment = QStringLiteral("Comment");
  KLAssetPtr asset = assetFor(info);
  // Keywords set before they are first read replace everything, so the rating of 5 is never
  // appended.
  asset->setKeywordTitles({QStringLiteral("mine")});
  asset->setName(QStringLiteral("Other"));
  asset->setCaption(QStringLiteral("Other"));
  EXPECT_EQ(asset->keywordTitles(), QStringList{QStringLiteral("mine")});
  // Name and caption keep the record's values after the setters are called.
  EXPECT_EQ(asset->name(), QStringLiteral("Title"));
  EXPECT_EQ(asset->caption(), QStringLiteral("Comment"));
}

TEST_F(MigratedAsset, TheDateIsMovedToTheRecordsTimeZone)
{
  const QDateTime summer(QDate(2023, 7, 1), QTime(12, 0), QTimeZone::utc());
  struct Case
  {
    const char *uuid;
    std::optional<QString> zone;
    std::optional<QDateTime> date;
    qint64 offset;
  };
  // z1 gives -14400 s, the zone's offset at this July date; z2's unknown zone gives 0; z3 without
  // a date gives 0.
  const Case cases[] = {
      {"z1", QStringLiteral("America/New_York"), summer, -14400},
      {"z2", QStringLiteral("Nowhere/Atlantis"), summer, 0},
      {"z3", QStringLiteral("America/New_York"), std::nullopt, 0},
  };
  for (const Case &c : cases) {
    KLAssetInfo info;
    info.uuid = QString::fromLatin1(c.uuid);
    info.imageTimeZoneName = c.zone;
    info.date = c.date;
    KLAssetPtr asset = assetFor(info);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->timeZoneOffset(), c.offset) << c.uuid;
    EXPECT_EQ(asset->imageDate(), c.date) << c.uuid;
    // The shown date is the image date plus the offset: 12:00 UTC plus -14400 s gives 08:00 UTC
    // for z1, while imageDate stays unchanged.
    EXPECT_EQ(asset->date(), c.date ? std::optional<QDateTime>(c.date->addSecs(c.offset)) : std::nullopt) << c.uuid;
  }
}

TEST_F(MigratedAsset, ResourcesAndThumbnailsFollowTheFilesThatAreThere)
{
  QString original;
  // Takes the first .jpg found anywhere under Masters as a real original file.
  for (QDirIterator it(m_library + QStringLiteral("/Masters"), {QStringLiteral("*.jpg")}, QDir::Files,
                       QDirIterator::Subdirectories);
       it.hasNext() && original.isEmpty();)
    original = it.next();
  ASSERT_FALSE(original.isEmpty());
  // A copy of the original serves as the edited file, so both paths exist on disk.
  const QString edited = m_temporary.path() + QStringLiteral("/edited.jpg");
  ASSERT_TRUE(QFile::copy(original, edited));

  KLAssetInfo info;
  info.uuid = QStringLiteral("r1");
  info.typeIdentifier = QStringLiteral("public.jpeg");
  info.filename = QStringLiteral("original.jpg");
  info.originalImagePath = original;
  info.editedImagePath = edited;
  KLAssetPtr withEdit = assetFor(info);
  ASSERT_TRUE(withEdit);
  const auto resources = withEdit->assetResources();
  // An existing edit gives three resources: the original, the full-size edited photo and
  // adjustment data.
  ASSERT_EQ(resources.size(), 3u);
  EXPECT_EQ(resources[0]->localFileURL(), QUrl::fromLocalFile(original));
  EXPECT_EQ(resources[1]->type(), PHAssetResourceTypeFullSizePhoto);
  EXPECT_EQ(resources[1]->localFileURL(), QUrl::fromLocalFile(edited));
  EXPECT_EQ(resources[2]->type(), PHAssetResourceTypeAdjustmentData);
  // Without a thumbnail file, the edited file stands in.
  auto thumbnail =
      std::dynamic_pointer_cast<KLFileCacheThumbnailOperation>(withEdit->thumbnailOperation(KLThumbnailSize::mini, {}));
  ASSERT_TRUE(thumbnail);
  // With no thumbnail path in the record, the file-cache thumbnail reads from the edited file.
  EXPECT_EQ(thumbnail->files().masterURL, QUrl::fromLocalFile(edited));

  info.uuid = QStringLiteral("r2");
  // The edited path now names a file that does not exist.
  info.editedImagePath = m_temporary.path() + QStringLiteral("/gone.jpg");
  KLAssetPtr editGone = assetFor(info);
  // Only the original resource remains, yet the asset still reports adjustments because an edited
  // path is set.
  EXPECT_EQ(editGone->assetResources().size(), 1u);
  EXPECT_TRUE(editGone->hasAdjustments());

  info.uuid = QStringLiteral("r3");
  // Neither the original nor the edited file exists now.
  info.originalImagePath = m_temporary.path() + QStringLiteral("/gone-too.jpg");
  KLAssetPtr nothing = assetFor(info);
  // With no files at all, the thumbnail comes from a plain image operation rather than the file
  // cache.
  EXPECT_TRUE(
      std::dynamic_pointer_cast<KLImageThumbnailOperation>(nothing->thumbnailOperation(KLThumbnailSize::mini, {})));
  EXPECT_EQ(nothing->movieDuration(), 0);

  bool called = false;
  withEdit->fetchFingerprint([&](RLResult<QString> fingerprint) {
    called = true;
    ASSERT_FALSE(fingerprint);
    EXPECT_EQ(fingerprint.error().localizedDescription(),
              QStringLiteral("Migrated assets don't support fingerprints."));
  });
  EXPECT_TRUE(called);
}

TEST_F(MigratedAsset, AVideosDurationIsReadFromItsOriginalOnce)
{
  const QString movie = m_temporary.path() + QStringLiteral("/clip.mov");
  media_test::TestVideo video;
  video.frames = 30;
  ASSERT_TRUE(media_test::writeVideo(movie, video));
  struct Case
  {
    const char *uuid;
    const char *typeIdentifier;
    QString path;
    double duration;
  };
  // v1 is a real movie about a second long; v2's file is missing; p1 points at the movie but is
  // typed as a JPEG, so the type decides and its duration is 0.
  const Case cases[] = {
      {"v1", "com.apple.quicktime-movie", movie, 1.0},
      {"v2", "com.apple.quicktime-movie", m_temporary.path() + QStringLiteral("/missing.mov"), 0},
      {"p1", "public.jpeg", movie, 0},
  };
  for (const Case &c : cases) {
    KLAssetInfo info;
    info.uuid = QString::fromLatin1(c.uuid);
    info.typeIdentifier = QString::fromLatin1(c.typeIdentifier);
    info.originalImagePath = c.path;
    KLAssetPtr asset = assetFor(info);
    ASSERT_TRUE(asset);
    EXPECT_NEAR(asset->movieDuration(), c.duration, 0.1) << c.uuid;
    // No video player or live photo operation is offered for any of these assets.
    EXPECT_FALSE(asset->videoPlayerRequestOperation(false)) << c.uuid;
    EXPECT_FALSE(asset->livePhotoRequestOperation(false)) << c.uuid;
  }
  // One asset per uuid, its duration kept: the file is not opened again.
  KLAssetInfo again;
  again.uuid = QStringLiteral("v1");
  // Asking for v1 again gives the asset already made, since the store is shared.
  KLAssetPtr first = assetFor(again);
  ASSERT_TRUE(QFile::remove(movie));
  // The file is gone, so the duration must come from the value kept at the first read.
  EXPECT_NEAR(first->movieDuration(), 1.0, 0.1);
}
