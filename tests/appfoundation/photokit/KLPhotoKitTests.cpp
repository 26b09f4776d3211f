/*
 * Tests the photo-library helpers of the application-operation layer against an empty library
 * built fresh for each test. Change blocks run through an operation's performChanges.
 * Photo-framework errors are turned into readable ones, assets are created from resource
 * collections, and album folders are searched for visibility and insertion positions. Change hooks
 * installed on the library make the framework fail on purpose, and TearDown removes them. runIn
 * runs the same change body inside either a synchronous or an asynchronous operation, so both
 * paths are checked against the same expectations.
 */
#include "tests/appfoundation/AppFoundationTestSupport.h"

#include "appfoundation/assets/KLAssetResourceCollection.h"
#include "appfoundation/errors/RLRecoverableError.h"
#include "appfoundation/photokit/KLPhotoKitErrors.h"
#include "appfoundation/photokit/KLPhotoKitExtensions.h"
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHChangeRequest.h"
#include "platform/photos/PHTesting.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using namespace kltest;

namespace {

class PhotoKit : public ::testing::Test
{
protected:
  QTemporaryDir folder;
  PHPhotoLibraryPtr library;

  void SetUp() override
  {
    const QString path = folder.filePath("Test.photoslibrary");
    // The builder makes an empty library in the format named by the string; the library must then
    // open with no unavailability reason.
    const RLResult<> created = photolibrary::LibraryBuilder::createEmpty(path, QStringLiteral("15.4.1"));
    ASSERT_TRUE(created) << created.errorOrNone().localizedDescription().toStdString();
    library = PHPhotoLibrary::initWithPhotoLibraryURL(path);
    ASSERT_FALSE(library->unavailabilityReason().has_value());
  }
  // A hook left on the library would make later changes fail; gtest runs TearDown even after a
  // failed assertion.
  void TearDown() override { photos_testing::setChangeHook(*library, {}); }

  // Counts the albums under the root album list; -1 means no root list could be fetched, which no
  // real count can be.
  qsizetype albumCount() const
  {
    const PHCollectionListPtr root =
        PHCollectionList::fetchRootAlbumCollectionListWithOptions(KLDefaultFetchOptions(library)).firstObject();
    return root ? PHCollection::fetchCollectionsInCollectionList(*root, KLDefaultFetchOptions(library)).count() : -1;
  }

  QString photoFile(const QString &name)
  {
    // A 16×12 image; those dimensions come back in the dimension string checked later.
    QImage image(16, 12, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const QString path = folder.filePath(name);
    EXPECT_TRUE(image.save(path, "JPEG"));
    return path;
  }

  // Runs `body` as the body of a synchronous or an asynchronous application operation.
  template <class R>
  RLResult<R> runIn(bool asynchronous, const std::function<RLResult<R>(KLOperationProtocol &)> &body)
  {
    // The body stores its result here because the operations themselves return only an int; the
    // read at the end relies on runOperation having run the body by the time it returns.
    std::optional<RLResult<R>> outcome;
    if (asynchronous) {
      auto op = std::make_shared<AsyncKLOperation<int>>([&](AsyncKLOperation<int> &self) {
        outcome.emplace(body(self));
        return 0;
      });
      op->runOperation();
    } else {
      auto op = std::make_shared<BlockKLOperation<int>>([&](BlockKLOperation<int> &self) {
        outcome.emplace(body(self));
        return 0;
      });
      op->runOperation();
    }
    return std::move(*outcome);
  }
};

// Creates an album titled title in a single change block and returns the new album's local
// identifier. With fail set, the request is made and then an exception ends the block, so the
// change must be discarded.
RLResult<QString> createAlbum(KLOperationProtocol &op, PHPhotoLibrary &library, const QString &title, bool fail = false)
{
  return op.performChanges(library, [&] {
    auto request = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(title);
    if (fail)
      throw RLErrorException(RLError::errorWithDescription(QStringLiteral("stop")));
    return request->placeholderForCreatedAssetCollection()->localIdentifier();
  });
}

} // namespace

// Cleaning a photo-framework error puts a readable description built from the code in front of the
// old one, which goes in parentheses. Domain, code and other user info are kept. An unknown code
// reads Unknown error, and errors of other domains pass through unchanged.
TEST(KLPhotoKitErrors, ReadableDescriptionsKeepEverythingElse)
{
  const RLError denied(PHPhotosErrorDomain, 3311,
                       {{NSLocalizedDescriptionKey, QStringLiteral("no access")}, {QStringLiteral("extra"), 5}});
  const RLError cleaned = KLCleanupPhotoKitError(denied);
  EXPECT_EQ(cleaned.localizedDescription(), "Access user denied (no access)");
  EXPECT_EQ(cleaned.domain(), PHPhotosErrorDomain);
  EXPECT_EQ(cleaned.code(), 3311);
  EXPECT_EQ(cleaned.userInfo().value("extra"), 5);
  EXPECT_EQ(KLCleanupPhotoKitError(RLError(PHPhotosErrorDomain, 9999)).localizedDescription(), "Unknown error");
  EXPECT_EQ(KLCleanupPhotoKitError(RLError(PHPhotosErrorDomain, 4242, {{NSLocalizedDescriptionKey, "x"}}))
                .localizedDescription(),
            "Unknown error (x)");
  const RLError other = plainError();
  EXPECT_EQ(KLCleanupPhotoKitError(other), other);
  EXPECT_EQ(KLPhotosErrorDescription(5423), "Library in file provider sync root");
}

TEST_F(PhotoKit, ChangeBlocksReturnTheValueTheCleanedErrorOr1620)
{
  // Every step runs once in a synchronous and once in an asynchronous operation; the album count
  // carries over between the two rounds, so it is taken fresh each time.
  for (const bool asynchronous : {false, true}) {
    SCOPED_TRACE(asynchronous ? "KLAsyncOperation" : "KLOperation");
    const qsizetype before = albumCount();
    auto made =
        runIn<QString>(asynchronous, [&](KLOperationProtocol &op) { return createAlbum(op, *library, "Trips"); });
    ASSERT_TRUE(made) << made.error().localizedDescription().toStdString();
    EXPECT_TRUE(made->endsWith("/L0/040"));
    // A successful change adds exactly one album.
    EXPECT_EQ(albumCount(), before + 1);

    // An exception of the block is the failure, and nothing of the change is saved.
    auto thrown =
        runIn<QString>(asynchronous, [&](KLOperationProtocol &op) { return createAlbum(op, *library, "Lost", true); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().localizedDescription(), "stop");
    // Still before + 1, because the thrown block added nothing.
    EXPECT_EQ(albumCount(), before + 1);

    // The framework's error comes back readable and is remembered for the process.
    photos_testing::setChangeHook(*library, [](photos_testing::ChangePhase phase, int) -> RLResult<> {
      if (phase == photos_testing::ChangePhase::BeforeWrite)
        return RLFailure(
            RLError(PHPhotosErrorDomain, 3305, {{NSLocalizedDescriptionKey, QStringLiteral("disk full")}}));
      return {};
    });
    auto refused =
        runIn<QString>(asynchronous, [&](KLOperationProtocol &op) { return createAlbum(op, *library, "X"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), 3305);
    EXPECT_EQ(refused.error().localizedDescription(), "Not enough space (disk full)");
    EXPECT_TRUE(KLOperation::photoKitErrorDescription().contains("Not enough space"));

    // A failure without an error is no success.
    photos_testing::setChangeHook(*library, [](photos_testing::ChangePhase phase, int) -> RLResult<> {
      if (phase == photos_testing::ChangePhase::BeforeWrite)
        return RLFailure(RLError());
      return {};
    });
    auto silent = runIn<QString>(asynchronous, [&](KLOperationProtocol &op) { return createAlbum(op, *library, "Y"); });
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().domain(), KLErrorDomain);
    EXPECT_EQ(silent.error().code(), 1620);
    EXPECT_EQ(silent.error().localizedDescription(), "No result returned from PHPhotoLibrary performChanges block");
    // The hook is cleared before counting, and no failed change in this round added an album.
    photos_testing::setChangeHook(*library, {});
    EXPECT_EQ(albumCount(), before + 1);
  }
  // A success of a synchronous operation empties the remembered description; an asynchronous one leaves it.
  auto again = runIn<QString>(false, [&](KLOperationProtocol &op) { return createAlbum(op, *library, "Again"); });
  ASSERT_TRUE(again);
  EXPECT_TRUE(KLOperation::photoKitErrorDescription().isEmpty());
}

TEST_F(PhotoKit, AssetsResourcesAndExportedFoldersBecomeAssets)
{
  const QString photo = photoFile("IMG_0001.JPG");
  // A single photo resource with its own original file name; Beach.jpg is the name the asset
  // reports later.
  auto resource = std::make_shared<KLAssetResourceData>(QUrl::fromLocalFile(photo), PHAssetResourceTypePhoto,
                                                        "Beach.jpg", std::nullopt, false, std::nullopt, std::nullopt);
  KLAssetResourceCollection collection({resource});
  EXPECT_TRUE(collection.supportsAssetResourceTypes());
  // The same resource given twice is not a supported set of resource types.
  EXPECT_FALSE(KLAssetResourceCollection({resource, resource}).supportsAssetResourceTypes());
  // valueOrThrow turns a failed change into an exception of the operation body, so result() holds
  // the identifier only on success.
  auto op = std::make_shared<BlockKLOperation<QString>>([&](BlockKLOperation<QString> &self) {
    return self
        .performChanges(*library,
                        [&] {
                          auto request = collection.creationRequest();
                          if (!request)
                            throw RLErrorException(request.error());
                          return (*request)->placeholderForCreatedAsset()->localIdentifier();
                        })
        .valueOrThrow();
  });
  op->runOperation();
  const QString identifier = op->result().value();

  const PHAssetPtr asset =
      PHAsset::fetchAssetsWithLocalIdentifiers({identifier}, KLFetchOptionsWithPhotoLibrary(library)).firstObject();
  ASSERT_NE(asset, nullptr);
  // Two fetches give distinct asset objects that still compare equal through KLAssetsEqual.
  const PHAssetPtr again =
      PHAsset::fetchAssetsWithLocalIdentifiers({identifier}, KLFetchOptionsWithPhotoLibrary(library)).firstObject();
  EXPECT_NE(asset.get(), again.get());
  EXPECT_TRUE(KLAssetsEqual(*asset, *again));
  EXPECT_EQ(KLAssetLoggingDescription(*asset), identifier + QStringLiteral(" (\u201CBeach.jpg\u201D)"));
  EXPECT_FALSE(KLAssetFixedFullSizeImageURL(*asset).has_value()) << "no edit, no rendered image";
  ASSERT_TRUE(KLAssetResourceForType(*asset, PHAssetResourceTypePhoto).has_value());
  EXPECT_EQ(KLAssetResourceDimensionsString(*KLAssetResourceForType(*asset, PHAssetResourceTypePhoto)),
            QStringLiteral("16 \u00D7 12"));
  // The photo resource's local URL is the asset's main file; an adjustment-data resource does not
  // exist, so it has no URL.
  EXPECT_EQ(KLAssetLocalURLForAssetResourceType(*asset, PHAssetResourceTypePhoto),
            QUrl::fromLocalFile(asset->mainFileURL()));
  EXPECT_FALSE(KLAssetLocalURLForAssetResourceType(*asset, PHAssetResourceTypeAdjustmentData).has_value());
  // The debug metadata gives type, media type and original file name, with no render path since
  // the asset was never edited.
  const QVariantMap metadata = KLAssetDebugMetadata(*asset);
  EXPECT_EQ(metadata.value("uniformTypeIdentifier"), "public.jpeg");
  EXPECT_EQ(metadata.value("mediaType"), qint64(1));
  EXPECT_EQ(metadata.value("originalFilename"), "Beach.jpg");
  EXPECT_FALSE(metadata.contains("fileURLForFullsizeRenderImage.path"));
  EXPECT_EQ(KLAssetCountOfFetchResult(PHAsset::fetchAssetsWithOptions(KLFetchOptionsWithPhotoLibrary(library))),
            KLAssetCount::photos(1));
}

// A folder read from disk whose resource became a link to a photo kept elsewhere imports nothing.
TEST_F(PhotoKit, ExportedFolderWhoseResourceLinksOutIsRefused)
{
  // The exported folder is written from a real photo and read back. Only then is its resource
  // replaced by a symbolic link to a file outside the folder, so the collection already read still
  // names IMG_1.jpg.
  const QString elsewhere = photoFile("Elsewhere.jpg");
  const QUrl exported = QUrl::fromLocalFile(folder.filePath("IMG_1.phasset"));
  KLAssetResourceCollection original(
      {std::make_shared<KLAssetResourceData>(QUrl::fromLocalFile(photoFile("IMG_1.jpg")), PHAssetResourceTypePhoto,
                                             "IMG_1.jpg", std::nullopt, false, std::nullopt, std::nullopt)});
  ASSERT_TRUE(original.write(exported, true));
  auto read = KLAssetResourceCollection::fromContentsOfURL(exported);
  ASSERT_TRUE(read);
  const QString resource = QDir(exported.toLocalFile()).filePath("IMG_1.jpg");
  ASSERT_TRUE(QFile::remove(resource));
  ASSERT_TRUE(QFile::link(elsewhere, resource));

  auto imported = runIn<QString>(false, [&](KLOperationProtocol &op) {
    return op.performChanges(*library, [&] {
      auto request = (*read)->creationRequest();
      if (!request)
        throw RLErrorException(request.error());
      return (*request)->placeholderForCreatedAsset()->localIdentifier();
    });
  });
  // The import fails with a message naming the linked file, and the library stays empty.
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().localizedDescription(), "Resource file links outside the folder: IMG_1.jpg");
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(KLFetchOptionsWithPhotoLibrary(library)).count(), 0);
}

TEST_F(PhotoKit, FoldersVisibilityAndInsertionLocations)
{
  // Five albums at the top level; those named "x…" are not shown there by the photo application.
  QStringList made;
  // The creation order fixes the order of the children: x1, a, b, x2, c.
  auto op = std::make_shared<BlockKLOperation<int>>([&](BlockKLOperation<int> &self) {
    for (const char *title : {"x1", "a", "b", "x2", "c"})
      made << createAlbum(self, *library, title).valueOrThrow();
    return 0;
  });
  op->runOperation();
  // The lookup marks titles starting with x as ignored and the title special as special, and gives
  // no facts for the title none.
  const KLAlbumTypeFactsLookup facts = [](const PHCollection &collection) -> std::optional<KLCollectionAlbumTypeFacts> {
    if (collection.localizedTitle() == "none")
      return std::nullopt;
    KLCollectionAlbumTypeFacts info;
    info.ignored = collection.localizedTitle().startsWith('x');
    info.special = collection.localizedTitle() == "special";
    return info;
  };
  // Only TopLevelAlbums is found by that name here; AlbumsGroup gives null.
  const PHCollectionListPtr root = KLFetchCollectionList(library, "TopLevelAlbums");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(KLFetchCollectionList(library, "AlbumsGroup"), nullptr);
  EXPECT_FALSE(KLCollectionShouldBeHidden(*root, facts)) << "folders are never hidden";

  // With no location given, the insertion goes to the top-level list at index 0.
  KLInsertionLocation plain = KLFindInsertionLocation(library, std::nullopt, facts);
  ASSERT_NE(plain.parent, nullptr);
  EXPECT_EQ(plain.parent->localIdentifier(), root->localIdentifier());
  EXPECT_EQ(plain.index, 0);
  // Shown index 2 counts only a, b and c, and it becomes an index among all five children; the
  // expected 3 is the slot right after b.
  KLInsertionLocation second =
      KLFindInsertionLocation(library, KLCreateAlbumLocation{QStringLiteral("TopLevelAlbums"), 2, std::nullopt}, facts);
  EXPECT_EQ(second.index, 3) << "children [excluded, included, included, excluded, included]";
  // A parent identifier that is not found falls back to the top-level list at index 0, whatever
  // index was asked for.
  KLInsertionLocation unknown =
      KLFindInsertionLocation(library, KLCreateAlbumLocation{QStringLiteral("NOPE/L0/020"), 4, std::nullopt}, facts);
  EXPECT_EQ(unknown.parent->localIdentifier(), root->localIdentifier());
  EXPECT_EQ(unknown.index, 0);
  const auto children = PHCollection::fetchCollectionsInCollectionList(*root, KLDefaultFetchOptions(library));
  // In the other direction, index 4 among all children (album c) is shown index 2, because the two
  // ignored albums before it are not counted.
  EXPECT_EQ(KLVelmoraIndexForPhotoKitIndex(children, 4, facts), 2);

  // made.at(1) is album a, which the lookup does not ignore.
  const PHAssetCollectionPtr album = KLFetchAssetCollectionWithUuid(library, made.at(1));
  ASSERT_NE(album, nullptr);
  EXPECT_EQ(album->localizedTitle(), "a");
  EXPECT_FALSE(KLCollectionShouldBeHidden(*album, facts));
  EXPECT_TRUE(KLCollectionShouldBeHidden(*album, [](const PHCollection &) { return std::nullopt; }))
      << "an album without album-type information is hidden";
  EXPECT_TRUE(KLCollectionShouldBeHidden(*album, [](const PHCollection &) {
    return KLCollectionAlbumTypeFacts{true, false, std::nullopt};
  })) << "an empty special album is hidden";
}
