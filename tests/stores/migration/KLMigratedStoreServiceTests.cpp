/*
 * Tests KLMigratedStoreService against the copied older library that OlderLibraryFixture provides.
 * The tests cover loading the library, refusing layouts and data models the service cannot read,
 * and answering album, folder, photo and membership queries through the migrator proxy. Each
 * helper wraps one proxy call in syncServiceProxyCall, so a test reads the answer as an RLResult
 * in line. Every query test calls loadLibrary with LibraryId first and compares the answers with
 * the library's album data or the expected JSON facts. The later tests change the copy's database
 * and files, or stop and kill the service process, to check that cycles, outside links and a
 * killed process are handled.
 */
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "foundation/core/RLReferenceDate.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/dispatch/RLThread.h"
#include "foundation/runtime/RLPropertyList.h"
#include "platform/uniformtypes/UniformTypeTable.h"
#include "platform/xpc/XPCInterface.h"
#include "sqlite/RLSqliteDatabase.h"
#include "stores/migration/KLMigratedStoreService.h"
#include "tests/stores/migration/OlderLibraryFixture.h"
#include "tests/support/TestLogging.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <csignal>
#include <thread>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// Album types come back as these four-character codes: topa for the top-level list, albm for an
// album and fldr for a folder.
const QString FixtureName = test::OlderLibraryFixtureName;
const QString LibraryId = QStringLiteral("old-library");
const qint64 TopLevelAlbumsCode = fourCharCode(QStringLiteral("topa"));
const qint64 AlbumCode = fourCharCode(QStringLiteral("albm"));
const qint64 FolderCode = fourCharCode(QStringLiteral("fldr"));

// library defaults to LibraryId; passing any other identifier asks about a library that was never
// loaded.
RLResult<QList<KLAssetInfo>> fetchAssets(KLMigratedStoreService &service, const QString &uuid,
                                         const QString &library = LibraryId)
{
  // The proxy call and its completion are handed to syncServiceProxyCall, which returns the
  // completion's answer, or the call's error such as an interrupted connection, as an RLResult.
  return service.syncServiceProxyCall<QList<KLAssetInfo>>(
      [&](KLMigratorProxy &proxy, auto done) { proxy.fetchAssetsInLibrary(library, uuid, std::move(done)); });
}

RLResult<std::optional<KLAssetInfo>> fetchAsset(KLMigratedStoreService &service, const QString &uuid)
{
  return service.syncServiceProxyCall<std::optional<KLAssetInfo>>(
      [&](KLMigratorProxy &proxy, auto done) { proxy.fetchAssetInLibrary(LibraryId, uuid, std::move(done)); });
}

RLResult<QList<KLCollectionInfo>> fetchChildren(KLMigratedStoreService &service, const QString &uuid)
{
  return service.syncServiceProxyCall<QList<KLCollectionInfo>>([&](KLMigratorProxy &proxy, auto done) {
    proxy.fetchChildCollectionsInLibrary(LibraryId, uuid, std::move(done));
  });
}

RLResult<KLCollectionInfo> fetchTopLevel(KLMigratedStoreService &service)
{
  return service.syncServiceProxyCall<KLCollectionInfo>([&](KLMigratorProxy &proxy, auto done) {
    proxy.fetchTopLevelAlbumsCollectionListInLibrary(LibraryId, std::move(done));
  });
}

QStringList uuidsOf(const QList<KLAssetInfo> &assets)
{
  // A photo without a uuid becomes an empty string rather than being dropped, so positions still
  // line up when the lists are compared.
  QStringList uuids;
  for (const KLAssetInfo &asset : assets)
    uuids.append(asset.uuid.value_or(QString()));
  return uuids;
}

class MigratorService : public test::OlderLibraryFixture
{};

} // namespace

TEST_F(MigratorService, LoadAnswersAVersionThePhotoApplicationTablesKnow)
{
  KLMigratedStoreService service;
  auto writer = std::make_shared<test::CollectingWriter>();
  // The collecting writer captures the service's log, so the exact lines the load writes can be
  // checked.
  service.setLogger(test::collectingLogger(writer));
  auto version = service.loadLibrary(libraryURL(), LibraryId);
  ASSERT_OK(version);
  const QStringList lines = writer->snapshot();
  // Exactly two lines are expected, one as the load starts and one as it ends, and the second must
  // report that the error is null.
  ASSERT_EQ(lines.size(), 2) << qPrintable(lines.join(QLatin1Char('\n')));
  EXPECT_TRUE(lines.at(0).contains(
      QStringLiteral("Loading library to migrate at %1, libraryIdentifier %2").arg(m_library, LibraryId)))
      << qPrintable(lines.at(0));
  EXPECT_TRUE(lines.at(1).contains(QStringLiteral("Loaded library to migrate at ") + m_library))
      << qPrintable(lines.at(1));
  EXPECT_TRUE(lines.at(1).trimmed().endsWith(QStringLiteral(", error null"))) << qPrintable(lines.at(1));
  ASSERT_TRUE(version->has_value());
  EXPECT_EQ((*version)->versionString(), QStringLiteral("9.6.1"));
  // 9.6.1 is matched by infoForVersion to the table entry 9.6, so a version is known without
  // matching its last component.
  auto known = KLPhotoAppInfo::iPhotoAppInfo()->infoForVersion(**version);
  ASSERT_TRUE(known);
  EXPECT_EQ(known->versionNumber()->versionString(), QStringLiteral("9.6"));
}

TEST_F(MigratorService, LayoutsItDoesNotKnowAreRefusedWithAClearError)
{
  QTemporaryDir other;
  struct Case
  {
    const char *what;
    std::function<QString()> make;
  };
  // Each case builds its library only when make is called inside the loop, so the second case
  // removes the database only after the first case has run.
  const Case cases[] = {
      {"an empty folder",
       [&] {
         QDir().mkpath(other.path() + "/Empty.photolibrary");
         return other.path() + "/Empty.photolibrary";
       }},
      {"no library database",
       [&] {
         // The database file is made writable before it is removed from the fixture copy, leaving
         // a package that has no library database.
         makeWritable(QStringLiteral("Database/apdb/Library.apdb"));
         QFile::remove(m_library + QStringLiteral("/Database/apdb/Library.apdb"));
         return m_library;
       }},
  };
  for (const Case &c : cases) {
    KLMigratedStoreService service;
    auto loaded = service.loadLibrary(QUrl::fromLocalFile(c.make()), LibraryId);
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_TRUE(loaded.error().localizedDescription().contains(QStringLiteral("not in a layout that can be read")))
        << c.what << ": " << qPrintable(loaded.error().localizedDescription());
  }

  // Another data model, whatever else the package holds.
  QTemporaryDir copy;
  // A separate copy, so that changing the data model does not touch m_library.
  const QString library = test::copyFixtureLibrary(FixtureName, copy);
  const QString model = library + QStringLiteral("/Database/DataModelVersion.plist");
  auto dictionary = RLPropertyList::readFile(model);
  ASSERT_OK(dictionary);
  QVariantMap changed = dictionary->toMap();
  // The error message must name the data model the file now states, 120.
  changed.insert(QStringLiteral("DatabaseVersion"), qint64(120));
  // The copied file's permissions are widened and the file removed before the new plist is written
  // in its place.
  QFile::setPermissions(model, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  QFile::remove(model);
  ASSERT_OK(RLPropertyList::writeFile(changed, model, RLPropertyListFormat::XML));
  KLMigratedStoreService service;
  auto loaded = service.loadLibrary(QUrl::fromLocalFile(library), LibraryId);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().localizedDescription().contains(QStringLiteral("data model 120")))
      << qPrintable(loaded.error().localizedDescription());
}

TEST_F(MigratorService, AlbumsAgreeWithTheExpectedTitles)
{
  KLMigratedStoreService service;
  ASSERT_OK(service.loadLibrary(libraryURL(), LibraryId));
  auto top = fetchTopLevel(service);
  ASSERT_OK(top);
  EXPECT_EQ(top->albumType, TopLevelAlbumsCode);
  ASSERT_TRUE(top->uuid.has_value());

  // Every album under the top-level list, and the special album that the album-type table names.
  QMap<QString, qint64> photosByTitle;
  // A breadth-first walk from the top-level list: folders are queued, and every other child has
  // its photos counted under its title, so albums that share a title add up.
  QList<QString> folders{*top->uuid};
  while (!folders.isEmpty()) {
    auto children = fetchChildren(service, folders.takeFirst());
    ASSERT_OK(children);
    for (const KLCollectionInfo &child : *children) {
      if (child.albumType == FolderCode) {
        folders.append(child.uuid.value_or(QString()));
        continue;
      }
      auto photos = fetchAssets(service, child.uuid.value_or(QString()));
      ASSERT_OK(photos);
      photosByTitle[child.name.value_or(QString())] += photos->size();
    }
  }
  // The walk never reaches lastImportAlbum, so it is fetched by its uuid and counted under the
  // title Last Import.
  auto lastImport = fetchAssets(service, QStringLiteral("lastImportAlbum"));
  ASSERT_OK(lastImport);
  photosByTitle[QStringLiteral("Last Import")] += lastImport->size();

  QFile expectedFile(test::fixturesDir() + QStringLiteral("/libraries/expected/Test-iPhoto-9.6.1.json"));
  ASSERT_TRUE(expectedFile.open(QIODevice::ReadOnly));
  const QJsonArray titles = QJsonDocument::fromJson(expectedFile.readAll()).object().value("ALBUM_TITLES").toArray();
  ASSERT_FALSE(titles.isEmpty());
  QSet<QString> expected;
  for (const QJsonValue &title : titles) {
    expected.insert(title.toString());
    EXPECT_TRUE(photosByTitle.contains(title.toString())) << qPrintable(title.toString());
  }
  // The expected titles leave out albums without photos.
  for (auto it = photosByTitle.cbegin(); it != photosByTitle.cend(); ++it)
    if (!expected.contains(it.key())) {
      EXPECT_EQ(it.value(), 0) << qPrintable(it.key());
    }
}

TEST_F(MigratorService, PhotosAlbumsFoldersAndMembershipsAgreeWithTheLibrarysAlbumData)
{
  KLMigratedStoreService service;
  ASSERT_OK(service.loadLibrary(libraryURL(), LibraryId));
  const QVariantMap data = albumData();
  const QVariantList albums = data.value(QStringLiteral("List of Albums")).toList();
  ASSERT_FALSE(albums.isEmpty());

  // Memberships, in order: the all-photos album, the flagged album and every regular album.
  QMap<qint64, QString> folderUuidById;
  // Folder ids are gathered in this pass so that the next loop can turn each Parent id into a
  // uuid.
  for (const QVariant &entry : albums) {
    const QVariantMap album = entry.toMap();
    const QString type = album.value(QStringLiteral("Album Type")).toString();
    const QString uuid = album.value(QStringLiteral("GUID")).toString();
    if (type == QLatin1String("Folder"))
      folderUuidById.insert(album.value(QStringLiteral("AlbumId")).toLongLong(), uuid);
    if (type != QLatin1String("99") && type != QLatin1String("Regular") && type != QLatin1String("Flagged"))
      continue;
    auto photos = fetchAssets(service, uuid);
    ASSERT_OK(photos);
    // The memberships are compared as ordered lists, so the service must give each album's photos
    // in the KeyList's order.
    EXPECT_EQ(uuidsOf(*photos), photoUuids(data, album.value(QStringLiteral("KeyList")).toList()))
        << qPrintable(album.value(QStringLiteral("AlbumName")).toString());
  }

  // Folders: the children of each folder, in the library's order; albums and folders without a parent are the
  // top-level ones (the special albums beside them are not).
  QMap<QString, QList<KLCollectionInfo>> expectedChildren;
  for (const QVariant &entry : albums) {
    const QVariantMap album = entry.toMap();
    const QString type = album.value(QStringLiteral("Album Type")).toString();
    const QString uuid = album.value(QStringLiteral("GUID")).toString();
    if ((type != QLatin1String("Regular") && type != QLatin1String("Folder")) ||
        uuid == QLatin1String("lastImportAlbum"))
      continue;
    // Parent names a folder by its AlbumId, which is mapped to that folder's uuid; an album or
    // folder without a Parent falls under TopLevelAlbums.
    const QString parent = album.contains(QStringLiteral("Parent"))
                               ? folderUuidById.value(album.value(QStringLiteral("Parent")).toLongLong())
                               : QStringLiteral("TopLevelAlbums");
    expectedChildren[parent].append(KLCollectionInfo(uuid, album.value(QStringLiteral("AlbumName")).toString(),
                                                     type == QLatin1String("Folder") ? FolderCode : AlbumCode));
  }
  // The fixture has four top-level albums and folders; this guards against a parsing change that
  // would leave the checks below with nothing to compare.
  ASSERT_EQ(expectedChildren.value(QStringLiteral("TopLevelAlbums")).size(), 4);
  // Each parent's whole child list, in order, must equal the list built from the album data.
  for (auto it = expectedChildren.cbegin(); it != expectedChildren.cend(); ++it) {
    auto children = fetchChildren(service, it.key());
    ASSERT_OK(children);
    EXPECT_EQ(*children, it.value()) << qPrintable(it.key());
  }
  // Folders with no expected children must answer an empty list rather than an error.
  for (const QString &folder : folderUuidById) {
    if (expectedChildren.contains(folder))
      continue;
    auto children = fetchChildren(service, folder);
    ASSERT_OK(children);
    EXPECT_TRUE(children->isEmpty()) << qPrintable(folder);
  }

  // Photos: reached by uuid, each with the values the library states, and files inside the copy that exist.
  const QString written = data.value(QStringLiteral("Archive Path")).toString();
  const QVariantMap images = data.value(QStringLiteral("Master Image List")).toMap();
  ASSERT_EQ(images.size(), 13);
  for (auto it = images.cbegin(); it != images.cend(); ++it) {
    const QVariantMap image = it.value().toMap();
    const QString uuid = image.value(QStringLiteral("GUID")).toString();
    auto found = fetchAsset(service, uuid);
    ASSERT_OK(found);
    ASSERT_TRUE(found->has_value()) << qPrintable(uuid);
    const KLAssetInfo &info = **found;
    SCOPED_TRACE(qPrintable(uuid));
    EXPECT_EQ(info.name, image.value(QStringLiteral("Caption")).toString());
    EXPECT_EQ(info.rating, image.value(QStringLiteral("Rating")).toLongLong());
    EXPECT_EQ(info.flagged, image.value(QStringLiteral("Flagged")).toBool());
    EXPECT_EQ(info.comment.value_or(QString()).trimmed(), image.value(QStringLiteral("Comment")).toString().trimmed());
    ASSERT_TRUE(info.date.has_value());
    // The date is compared as seconds from the reference date against the library's
    // DateAsTimerIntervalGMT value.
    EXPECT_DOUBLE_EQ(RLReferenceSecondsFromDate(*info.date),
                     image.value(QStringLiteral("DateAsTimerIntervalGMT")).toDouble());
    EXPECT_EQ(info.imageTimeZoneName, QStringLiteral("GMT"));
    // A latitude is sent only when the image entry has one, and it must then agree to within 1e-6.
    EXPECT_EQ(info.latitude.has_value(), image.contains(QStringLiteral("latitude")));
    if (info.latitude) {
      EXPECT_NEAR(*info.latitude, image.value(QStringLiteral("latitude")).toDouble(), 1e-6);
    }
    ASSERT_TRUE(info.typeIdentifier.has_value());
    EXPECT_TRUE(UniformTypeTable::shared().isDeclared(*info.typeIdentifier)) << qPrintable(*info.typeIdentifier);
    EXPECT_NE(*info.typeIdentifier, QStringLiteral("public.data"));
    EXPECT_GT(info.pixelWidth, 0);
    EXPECT_GT(info.pixelHeight, 0);
    EXPECT_FALSE(info.isReferenced);

    const QString thumbnail = image.value(QStringLiteral("ThumbPath")).toString().replace(written, m_library);
    EXPECT_EQ(info.thumbnailImagePath, thumbnail);
    // OriginalPath is used when present, and otherwise ImagePath.
    QString original = image.value(QStringLiteral("OriginalPath"), image.value(QStringLiteral("ImagePath"))).toString();
    original.replace(written, m_library);
    if (QFileInfo::exists(original)) {
      EXPECT_EQ(info.originalImagePath, original);
      EXPECT_EQ(info.fileSize, QFileInfo(original).size());
    } else {
      // The fixture leaves the largest originals out: no path is sent for a file that is not there.
      EXPECT_FALSE(info.originalImagePath.has_value());
    }
    // The edited renders are left out of the fixture too.
    EXPECT_FALSE(info.editedImagePath.has_value());
  }

  // The wedding photo is the one photo checked for keyword titles, with exactly one keyword.
  auto wedding = fetchAsset(service, QStringLiteral("RgISIEPbThGVoco5LyiLjQ"));
  ASSERT_OK(wedding);
  EXPECT_EQ((*wedding)->keywordTitles, QStringList{QStringLiteral("wedding")});
}

TEST_F(MigratorService, UnknownUuidsAndLibrariesGiveEmptyAnswers)
{
  KLMigratedStoreService service;
  ASSERT_OK(service.loadLibrary(libraryURL(), LibraryId));
  auto asset = fetchAsset(service, QStringLiteral("no-such-photo"));
  ASSERT_OK(asset);
  EXPECT_FALSE(asset->has_value());
  // trashAlbum answers an empty list, just as an album that does not exist does.
  for (const char *album : {"no-such-album", "trashAlbum"}) {
    auto assets = fetchAssets(service, QString::fromLatin1(album));
    ASSERT_OK(assets);
    EXPECT_TRUE(assets->isEmpty()) << album;
  }
  auto children = fetchChildren(service, QStringLiteral("no-such-folder"));
  ASSERT_OK(children);
  EXPECT_TRUE(children->isEmpty());
  // An identifier that was never loaded gives an empty answer, not an error.
  auto elsewhere = fetchAssets(service, QStringLiteral("allPhotosAlbum"), QStringLiteral("never-loaded"));
  ASSERT_OK(elsewhere);
  EXPECT_TRUE(elsewhere->isEmpty());
}

TEST_F(MigratorService, FolderCyclesEndTheWalkAndLinksOutOfTheLibraryAreNotSent)
{
  // Folder1 made a child of its own child SubFolder2.
  makeWritable(QStringLiteral("Database/apdb/Library.apdb"));
  {
    auto db = RLSqliteDatabase::open(m_library + QStringLiteral("/Database/apdb/Library.apdb"),
                                     RLSqliteDatabase::Mode::ReadWrite);
    ASSERT_OK(db);
    // After the update the two folders are each other's parent, so walking from either one would
    // never end.
    ASSERT_OK((*db)->execute(QStringLiteral("UPDATE RKFolder SET parentFolderUuid = 'NtsvmxOMR6WM3nYJy5X3ow' "
                                            "WHERE uuid = 'dmCBXs4sSXaZ8nEJV+AM%A'")));
  }
  // The wedding photo's thumbnail replaced by a link to a file outside the library.
  const QString thumbnail =
      m_library + QStringLiteral("/Thumbnails/2023/09/27/20230927-064307/RgISIEPbThGVoco5LyiLjQ/wedding.jpg");
  makeWritable(thumbnail.mid(m_library.size() + 1));
  ASSERT_TRUE(QFile::remove(thumbnail));
  // The link points outside the library, so the thumbnail path must not be sent even though the
  // link resolves to a file.
  ASSERT_TRUE(QFile::link(QStringLiteral("/etc/hostname"), thumbnail));

  KLMigratedStoreService service;
  ASSERT_OK(service.loadLibrary(libraryURL(), LibraryId));
  // Every folder named here must answer no children, and the top-level list below must hold no
  // folder at all.
  for (const char *folder : {"dmCBXs4sSXaZ8nEJV+AM%A", "NtsvmxOMR6WM3nYJy5X3ow", "g90M0P4jQqiZWIHrRTqw3g"}) {
    auto children = fetchChildren(service, QString::fromLatin1(folder));
    ASSERT_OK(children);
    EXPECT_TRUE(children->isEmpty()) << folder;
  }
  auto top = fetchChildren(service, QStringLiteral("TopLevelAlbums"));
  ASSERT_OK(top);
  for (const KLCollectionInfo &child : *top)
    EXPECT_NE(child.albumType, FolderCode) << qPrintable(child.name.value_or(QString()));

  auto wedding = fetchAsset(service, QStringLiteral("RgISIEPbThGVoco5LyiLjQ"));
  ASSERT_OK(wedding);
  ASSERT_TRUE(wedding->has_value());
  EXPECT_FALSE((*wedding)->thumbnailImagePath.has_value()) << qPrintable(*(*wedding)->thumbnailImagePath);
  // Only the thumbnail is withheld; the original, which is still inside the library, is still
  // sent.
  EXPECT_TRUE((*wedding)->originalImagePath.has_value());
}

TEST_F(MigratorService, KillingTheServiceMidRequestFailsWithinTheBoundAndTheNextRequestRestartsIt)
{
  KLMigratedStoreService service(KLMigratedStoreServiceOptions{10s, 30s});
  ASSERT_OK(service.loadLibrary(libraryURL(), LibraryId));
  const qint64 pid = service.serviceProcessIdentifier();
  ASSERT_GT(pid, 0);
  // Stopped, the service holds the request unanswered until it is killed.
  ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
  // The killer thread sends SIGKILL 300 ms after it starts, while the fetch below is waiting.
  RLThread killer = RLThread::start(QStringLiteral("killer"), [pid] {
    std::this_thread::sleep_for(300ms);
    ::kill(pid_t(pid), SIGKILL);
  });
  const auto start = std::chrono::steady_clock::now();
  auto failed = fetchAssets(service, QStringLiteral("allPhotosAlbum"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().domain(), XPCErrorDomain);
  EXPECT_EQ(failed.error().code(), XPCErrorConnectionInterrupted);
  // The request must fail with an interrupted connection in under 5 seconds, instead of waiting
  // for an answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The thread is joined before the next request, so that request cannot race the kill.
  killer.join();

  // The next request starts the service again, which is given the library again before it answers.
  auto photos = fetchAssets(service, QStringLiteral("allPhotosAlbum"));
  ASSERT_OK(photos);
  // 13 photos, as in the master image list, show that the restarted service was given the library
  // again before it answered.
  EXPECT_EQ(photos->size(), 13);
  // A new process identifier shows that the service was started again rather than the old process
  // resuming.
  EXPECT_NE(service.serviceProcessIdentifier(), pid);
  EXPECT_GT(service.serviceProcessIdentifier(), 0);
}
