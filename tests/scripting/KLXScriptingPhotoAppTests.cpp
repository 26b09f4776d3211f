// The scripting client against the stand-in photo application on a copy of a real library: it makes albums and
// folders, adds photos and deletes albums, and a read of the library's database through the format layer (not
// through the application) shows exactly those changes. The caching operations read the application's objects
// into proxies of the registered model's classes. A lost make reply is played on a library of the builder.

#include "tests/appfoundation/photoapp/PhotoAppFoundationTestSupport.h"

#include "scripting/KLXCreateContainerOperation.h"
#include "scripting/KLXScriptObject.h"

#include "appleevents/AUAppleEvent.h"
#include "appleevents/CUAppleEventOperation.h"
#include "appleevents/CUScriptObjectOperations.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "platform/photolibrary/PhotoLibrary.h"

#include <QMap>

using namespace kltest;
using photolibrary::PhotoLibrary;

namespace {

constexpr int kAlbumKind = 2;
constexpr int kFolderKind = 4000;

// An album or folder as the database holds it.
struct Container
{
  QString title;
  QString parent;
  bool folder = false;
  QStringList members;
  int kind = 0;
};

using LibraryState = QMap<QString, Container>;

// Every album and folder not in the trash, smart albums left out.
LibraryState readState(const QString &library)
{
  LibraryState state;
  auto opened = PhotoLibrary::open(library, PhotoLibrary::OpenMode::ReadOnly);
  EXPECT_TRUE(opened) << qPrintable(opened.errorOrNone().longDescription());
  if (!opened)
    return state;
  const auto albums = (*opened)->albums();
  EXPECT_TRUE(albums);
  for (const auto &album : albums.value_or(QList<photolibrary::AlbumRecord>())) {
    if (album.isTrashed() || album.isSmart)
      continue;
    Container container{album.title, album.parentUuid, album.isFolder, {}, album.kind};
    if (album.isUserAlbum)
      container.members = (*opened)->albumAssetUuids(album.uuid).value_or(QStringList());
    state.insert(album.uuid, container);
  }
  return state;
}

QString rootFolderOf(const QString &library)
{
  auto opened = PhotoLibrary::open(library, PhotoLibrary::OpenMode::ReadOnly);
  EXPECT_TRUE(opened);
  auto root = opened ? (*opened)->rootFolder() : RLResult<std::optional<photolibrary::AlbumRecord>>(std::nullopt);
  EXPECT_TRUE(root && *root);
  return root && *root ? (*root)->uuid : QString();
}

QString describe(const LibraryState &state)
{
  QStringList lines;
  for (auto it = state.cbegin(); it != state.cend(); ++it)
    lines << QStringLiteral("%1 \"%2\" in %3%4 kind %5 [%6]")
                 .arg(it.key(), it->title, it->parent, it->folder ? QStringLiteral(" folder") : QString())
                 .arg(it->kind)
                 .arg(it->members.join(u' '));
  return lines.join(u'\n');
}

QString uuidOf(const QString &identifier)
{
  return identifier.section(QLatin1Char('/'), 0, 0);
}

class KLXScriptingPhotoAppTest : public PhotoAppFixture
{
protected:
  void SetUp() override
  {
    PhotoAppFixture::SetUp();
    AUAppleEvent::setSendRetryCountSource([] { return 0; });
  }

  // Launches the photo application on the library and waits until it has loaded it.
  void serve(const QString &path)
  {
    library = path;
    ASSERT_FALSE(library.isEmpty());
    const qint32 pid = harness.launch({}, {library});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(test::waitUntil([&] { return mediaItemCount(pid) > 0; }, std::chrono::seconds(30)))
        << "the photo application did not load the library";
  }
  // A copy of the real library, served.
  void serveFixture()
  {
    into = std::make_unique<QTemporaryDir>(harness.folder() + QStringLiteral("/XXXXXX"));
    serve(test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), *into));
  }

  static qint64 mediaItemCount(qint32 pid)
  {
    auto reply = AUAppleEvent::countEventToApp(AUAddress::addressWithPid(pid), nullptr, KLXScriptClass::MediaItem)
                     ->sendWithMode(AE::kAEWaitReply, 60);
    auto value = reply && *reply && (*reply)->replyErr() == 0 ? (*reply)->reply() : nullptr;
    auto number = value ? value->coerceToLongLong() : nullptr;
    return number ? number->longLongValue() : -1;
  }

  // Runs the make to its end; the new container, or null with a test failure.
  static std::shared_ptr<KLXScriptContainer> make(const std::shared_ptr<KLXCreateContainerOperation> &operation)
  {
    const RLError error = runToEnd(operation);
    EXPECT_TRUE(error.isNull()) << qPrintable(error.longDescription());
    return operation->result().value_or(nullptr);
  }

  QStringList visiblePhotos() const
  {
    QStringList uuids;
    auto opened = PhotoLibrary::open(library, PhotoLibrary::OpenMode::ReadOnly);
    EXPECT_TRUE(opened);
    if (opened)
      for (const auto &asset : (*opened)->assets().value_or(QList<photolibrary::AssetRecord>()))
        if (asset.isVisible())
          uuids << asset.uuid;
    uuids.sort();
    return uuids;
  }

  std::unique_ptr<QTemporaryDir> into;
  QString library;
};

TEST_F(KLXScriptingPhotoAppTest, MakesAlbumsAndFoldersAddsPhotosAndDeletesAlbumsAndNothingElse)
{
  VELMORA_REQUIRE_FIXTURES();
  ASSERT_NO_FATAL_FAILURE(serveFixture());
  const LibraryState before = readState(library);
  const QStringList photos = visiblePhotos();
  ASSERT_GE(photos.size(), 3);
  const QString rootFolder = rootFolderOf(library);
  QString existing; // a user album of the fixture with photos, to delete
  for (auto it = before.cbegin(); it != before.cend(); ++it)
    if (!it->folder && existing.isEmpty() && !it->members.isEmpty())
      existing = it.key();
  ASSERT_FALSE(rootFolder.isEmpty());
  ASSERT_FALSE(existing.isEmpty());

  auto folder = make(KLXScriptApplication::operationToCreateFolder(QStringLiteral("Scripted Folder"), nullptr));
  ASSERT_TRUE(std::dynamic_pointer_cast<KLXScriptFolder>(folder));
  ASSERT_TRUE(folder->uuid().endsWith(QStringLiteral("/L0/020"))) << qPrintable(folder->uuid());
  // Callers address the new folder by its identifier from now on.
  auto folderProxy = KLXScriptFolder::withUuid(folder->uuid(), nullptr);
  auto inFolder = make(KLXScriptApplication::operationToCreateAlbum(QStringLiteral("Scripted Album"), folderProxy));
  ASSERT_TRUE(std::dynamic_pointer_cast<KLXScriptAlbum>(inFolder));
  auto top = make(KLXScriptApplication::operationToCreateAlbum(QStringLiteral("Scripted Top"), nullptr));
  ASSERT_TRUE(top);

  // Added in the order given, along the nested specifier of the album in its folder.
  auto album = KLXScriptAlbum::withUuid(inFolder->uuid(), folderProxy);
  auto item = [](const QString &uuid) { return KLXScriptMediaItem::withUuid(KLLocalIdentifierFromAssetUUID(uuid)); };
  RLError error = runToEnd(album->operationToAdd({item(photos.at(2)), item(photos.at(0))}));
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());
  error = runToEnd(album->operationToAdd({}));
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());
  auto topAlbum = KLXScriptAlbum::withUuid(top->uuid(), nullptr);
  error = runToEnd(topAlbum->operationToAdd({item(photos.at(1))}));
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());

  error = runToEnd(topAlbum->operationToDelete());
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());
  error = runToEnd(KLXScriptAlbum::withUuid(KLLocalIdentifierFromAlbumUUID(existing), nullptr)->operationToDelete());
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());

  LibraryState expected = before;
  expected.insert(uuidOf(folder->uuid()),
                  Container{QStringLiteral("Scripted Folder"), rootFolder, true, {}, kFolderKind});
  expected.insert(
      uuidOf(inFolder->uuid()),
      Container{
          QStringLiteral("Scripted Album"), uuidOf(folder->uuid()), false, {photos.at(2), photos.at(0)}, kAlbumKind});
  expected.remove(existing);
  // Compared as text, one line per album or folder, so that a failure shows the lines that differ.
  EXPECT_EQ(describe(readState(library)).toStdString(), describe(expected).toStdString());

  // An error reply reaches the caller: the deleted album is gone.
  error = runToEnd(topAlbum->operationToDelete());
  EXPECT_EQ(error.code(), AE::errAENoSuchObject) << qPrintable(error.longDescription());
}

TEST_F(KLXScriptingPhotoAppTest, CachedElementsBecomeProxiesOfTheirClasses)
{
  VELMORA_REQUIRE_FIXTURES();
  ASSERT_NO_FATAL_FAILURE(serveFixture());
  // The application's containers are the user's albums and folders directly in the root folder.
  const LibraryState state = readState(library);
  const QString rootFolder = rootFolderOf(library);
  QMap<QString, Container> topLevel;
  for (auto it = state.cbegin(); it != state.cend(); ++it)
    if (it->parent == rootFolder && !rootFolder.isEmpty() && (it->kind == kAlbumKind || it->kind == kFolderKind))
      topLevel.insert(it.key(), *it);
  ASSERT_FALSE(topLevel.isEmpty());

  auto application = std::make_shared<KLXScriptApplication>();
  RLError error = runToEnd(application->operationToCache(QStringLiteral("containers.name")));
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());
  const auto containers = application->containers();
  ASSERT_EQ(containers.size(), topLevel.size());
  for (const auto &container : containers) {
    const QString uuid = uuidOf(container->uuid());
    ASSERT_TRUE(topLevel.contains(uuid)) << qPrintable(container->uuid());
    EXPECT_EQ(container->name(), topLevel.value(uuid).title);
    EXPECT_EQ(std::dynamic_pointer_cast<KLXScriptFolder>(container) != nullptr, topLevel.value(uuid).folder)
        << qPrintable(container->name());
  }
}

// A make whose reply was lost had made the album: the operation finds it under its parent instead of making a
// second one, and leaves an album of the same name that was there before alone. On a library of the builder, so that
// it runs without the fixtures.
TEST_F(KLXScriptingPhotoAppTest, AMakeWhoseReplyWasLostIsNotRepeatedIntoADuplicate)
{
  ASSERT_NO_FATAL_FAILURE(serve(makeLibrary(QStringLiteral("A"))));
  auto earlier = make(KLXScriptApplication::operationToCreateAlbum(QStringLiteral("Once"), nullptr));
  ASSERT_TRUE(earlier);
  const auto named = [&] {
    QStringList uuids;
    const LibraryState state = readState(library);
    for (auto it = state.cbegin(); it != state.cend(); ++it)
      if (it->title == QLatin1String("Once"))
        uuids << it.key();
    return uuids;
  };
  ASSERT_EQ(named(), QStringList{uuidOf(earlier->uuid())});

  harness.setControls({QStringLiteral("lose-make-reply")});
  auto operation = KLXScriptApplication::operationToCreateAlbum(QStringLiteral("Once"), nullptr);
  operation->setRetryCount(2);
  operation->setTimeout(std::chrono::milliseconds(1500));
  const RLError error = runToEnd(operation);
  harness.setControls({});

  const QStringList after = named();
  EXPECT_EQ(after.size(), 2) << qPrintable(after.join(u' '));
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());
  auto made = operation->result().value_or(nullptr);
  ASSERT_TRUE(std::dynamic_pointer_cast<KLXScriptAlbum>(made));
  EXPECT_NE(made->uuid(), earlier->uuid());
  EXPECT_TRUE(after.contains(uuidOf(made->uuid()))) << qPrintable(made->uuid());
  EXPECT_EQ(events().count(QStringLiteral("event core/crel")), 2) << "the lost make was not sent again";
}

} // namespace
