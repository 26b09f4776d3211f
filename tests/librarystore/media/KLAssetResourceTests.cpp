/*
 * Checks how resource paths inside a library bundle are built or refused, and how asset resources
 * and the missing-resource placeholder behave. The path tests call KLPhotoKitFileURL,
 * KLPhotoKitThumbnailURL and KLPhotoKitFileURLs directly against a fixed bundle URL. The resource
 * tests go through a FakeLibraryStore, which supplies the assets, the FakeResource objects and the
 * library URL. The placeholder test also drops the last strong pointer to the store and checks
 * that a weak pointer expires, proving that the KLMissingAssetResource and its operations do not
 * keep the store alive.
 */
#include "librarystore/media/KLPhotoKitPaths.h"
#include "librarystore/resources/KLAssetResource.h"

#include "librarystore/media/KLLoadMediaOperation.h"
#include "librarystore/objects/KLObjectIdentifier.h"

#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::fake;

namespace {

// Every expected path in the tables below begins with this bundle's local path.
const QUrl library = QUrl::fromLocalFile(QStringLiteral("/L/x.photoslibrary"));

QString path(const std::optional<QUrl> &url)
{
  return url ? url->toLocalFile() : QStringLiteral("<none>");
}

} // namespace

TEST(KLPhotoKitPaths, BundlePathsPerResourceType)
{
  struct Case
  {
    QString uuid;
    qint64 type;
    QString typeIdentifier;
    QString expected;
  };
  // Each row gives a uuid, a raw resource type, a type identifier and the expected path. The
  // second row shows that a uuid with slash-separated suffixes resolves to the same file as its
  // first part, "ABCD-1234". The subdirectory is the uuid's first character, "A". Types 8 and 12
  // and an empty uuid give no URL.
  const Case cases[] = {
      {"ABCD-1234", 1, "public.heic", "/L/x.photoslibrary/originals/A/ABCD-1234.heic"},
      {"ABCD-1234/L0/001", 1, "public.heic", "/L/x.photoslibrary/originals/A/ABCD-1234.heic"},
      {"ABCD-1234", 5, "com.example.unknown", "/L/x.photoslibrary/resources/renders/A/ABCD-1234_1_201_a.jpeg"},
      {"ABCD-1234", 4, "public.jpeg", "/L/x.photoslibrary/originals/A/ABCD-1234_4.jpeg"},
      {"ABCD-1234", 6, "com.apple.quicktime-movie", "/L/x.photoslibrary/resources/renders/A/ABCD-1234_2_0_a.mov"},
      {"ABCD-1234", 9, "com.apple.quicktime-movie", "/L/x.photoslibrary/originals/A/ABCD-1234_3.mov"},
      {"ABCD-1234", 10, "com.apple.quicktime-movie", "/L/x.photoslibrary/resources/renders/A/ABCD-1234_2_100_a.mov"},
      {"ABCD-1234", 7, "com.apple.property-list", "/L/x.photoslibrary/resources/renders/A/ABCD-1234.plist"},
      {"ABCD-1234", 8, "public.jpeg", "<none>"},
      {"ABCD-1234", 12, "public.jpeg", "<none>"},
      {"", 1, "public.jpeg", "<none>"},
  };
  // The uuid and the type are streamed into each failure message, so a failing row can be told
  // apart within the loop.
  for (const Case &c : cases)
    EXPECT_EQ(path(KLPhotoKitFileURL(library, c.uuid, PHAssetResourceType(c.type), c.typeIdentifier)), c.expected)
        << c.uuid.toStdString() << " type " << c.type;

  // Thumbnails live under derivatives/masters, with the uuid's first character as the
  // subdirectory; an empty uuid yields no URL.
  EXPECT_EQ(path(KLPhotoKitThumbnailURL(library, QStringLiteral("XY"))),
            QStringLiteral("/L/x.photoslibrary/resources/derivatives/masters/X/XY_4_5005_c.jpeg"));
  EXPECT_FALSE(KLPhotoKitThumbnailURL(library, QString()));
}

// Uuids come from library databases on disk: none of these may name a file outside the bundle.
TEST(KLPhotoKitPaths, UuidsThatWouldLeaveTheBundleAreRefused)
{
  // Covers an absolute path, parent-directory steps, a bare "..", a leading dot, a traversal after
  // a valid prefix, an embedded NUL and backslash separators. The NUL case needs the explicit
  // length of 3.
  const QString hostile[] = {
      "/etc/passwd", "../../etc/passwd", "..", ".hidden", "AB/../../x", QString::fromLatin1("A\0B", 3), "A\\..\\B"};
  // Each uuid must be refused by both the resource-path function and the thumbnail-path function.
  for (const QString &uuid : hostile) {
    EXPECT_FALSE(KLPhotoKitFileURL(library, uuid, PHAssetResourceTypePhoto, QStringLiteral("public.jpeg")))
        << uuid.toStdString();
    EXPECT_FALSE(KLPhotoKitThumbnailURL(library, uuid)) << uuid.toStdString();
  }
}

TEST(KLPhotoKitPaths, FileURLsOfAssetsUseTheRequestedTypesIdentifier)
{
  auto store = FakeLibraryStore::make(QStringLiteral("lib"), QStringLiteral("x"));
  // P1 carries a HEIC type identifier, while the second asset's uuid starts with a slash, so its
  // paths are refused.
  store->addAsset({.uuid = QStringLiteral("P1"),
                   .filename = QStringLiteral("IMG_1.HEIC"),
                   .typeIdentifier = QStringLiteral("public.heic")});
  store->addAsset({.uuid = QStringLiteral("/bad"), .filename = QStringLiteral("bad.jpg")});
  const std::vector<KLAssetPtr> assets{store->fetchAsset(QStringLiteral("P1"), false),
                                       store->fetchAsset(QStringLiteral("/bad"), false)};
  // Only P1 contributes, so each result holds exactly one URL and the refused asset leaves no
  // slot. The paired video gets the "_3.mov" name, while the photo keeps P1's own ".heic"
  // identifier.
  const std::vector<QUrl> paired = KLPhotoKitFileURLs(assets, PHAssetResourceTypePairedVideo);
  ASSERT_EQ(paired.size(), 1u);
  EXPECT_TRUE(paired[0].toLocalFile().endsWith(QStringLiteral("/originals/P/P1_3.mov")));
  const std::vector<QUrl> originals = KLPhotoKitFileURLs(assets, PHAssetResourceTypePhoto);
  ASSERT_EQ(originals.size(), 1u);
  EXPECT_TRUE(originals[0].toLocalFile().endsWith(QStringLiteral("/originals/P/P1.heic")));
}

TEST(KLAssetResource, ExtensionMembers)
{
  auto store = FakeLibraryStore::make(QStringLiteral("lib"), QStringLiteral("x"));
  // Builds a 4032 × 3024 resource of asset ABCD with the given filename, identifier and type, all
  // backed by the same store.
  const auto resource = [&](QString filename, QString typeIdentifier,
                            PHAssetResourceType type = PHAssetResourceTypePhoto) {
    return FakeResource(
        {.type = type, .filename = filename, .typeIdentifier = typeIdentifier, .pixelWidth = 4032, .pixelHeight = 3024},
        QStringLiteral("ABCD"), store);
  };
  // The extension comes from the filename when it has one, keeping its case ("JPG"). Without one
  // it follows the type identifier ("png"), and an unknown identifier falls back to "jpg".
  EXPECT_EQ(resource("IMG_1.JPG", "public.jpeg").preferredPathExtension(), QStringLiteral("JPG"));
  EXPECT_EQ(resource("IMG_1", "public.png").preferredPathExtension(), QStringLiteral("png"));
  EXPECT_EQ(resource("IMG_1", "com.example.unknown").preferredPathExtension(), QStringLiteral("jpg"));
  EXPECT_EQ(resource("IMG_1.JPG", "public.jpeg").dimensionsString(), QStringLiteral("4032 × 3024"));
  // The count is 4032 × 3024 = 12,192,768.
  EXPECT_EQ(resource("IMG_1.JPG", "public.jpeg").pixelCount(), 4032 * 3024);

  // The resource's own path of an alternate photo has no "_4"; the free function's has.
  EXPECT_TRUE(path(resource("IMG_1.JPG", "public.jpeg", PHAssetResourceTypeAlternatePhoto).photoKitFileURL())
                  .endsWith("/originals/A/ABCD.jpeg"));
  EXPECT_TRUE(path(KLPhotoKitFileURL(store->libraryURL(), "ABCD", PHAssetResourceTypeAlternatePhoto, "public.jpeg"))
                  .endsWith("/A/ABCD_4.jpeg"));

  // Without a local path the dictionary holds just these four keys, in the sorted order
  // QVariantMap keeps. With a local path it adds localFileURL as a file URL.
  const QVariantMap withoutFile = resource("IMG_1.JPG", "public.jpeg").debugDictionary();
  EXPECT_EQ(withoutFile.keys(), (QStringList{"dataSize", "filename", "isLocallyAvailable", "type"}));
  const QVariantMap withFile =
      FakeResource({.filename = "a.jpg", .localPath = QStringLiteral("/tmp/a.jpg")}, "A", store).debugDictionary();
  EXPECT_EQ(withFile.value("localFileURL").toString(), QStringLiteral("file:///tmp/a.jpg"));
  // A local path that does not exist on disk is reported as unavailable.
  EXPECT_FALSE(FakeResource({.filename = "a.jpg", .localPath = QStringLiteral("/nonexistent/a.jpg")}, "A", store)
                   .isLocalFileURLAvailable());
}

TEST(KLMissingAssetResource, StandsInForAMissingFileAndItsOperationsFail)
{
  auto store = FakeLibraryStore::make(QStringLiteral("lib"));
  store->addAsset({.uuid = QStringLiteral("U1"),
                   .filename = QStringLiteral("IMG_0001.HEIC"),
                   .mediaType = MediaType::video,
                   .typeIdentifier = QStringLiteral("public.heic")});
  // Built from a video asset with a HEIC identifier, the placeholder reports type 2, missing
  // availability, zero size, no file URL and "0 × 0" dimensions.
  auto missing = std::make_shared<KLMissingAssetResource>(*store->fetchAsset(QStringLiteral("U1"), false));
  EXPECT_EQ(missing->type(), 2);
  EXPECT_EQ(missing->availability(), KLAssetResourceAvailability::missing);
  EXPECT_EQ(missing->dataSize(), 0);
  EXPECT_FALSE(missing->localFileURL());
  EXPECT_EQ(missing->dimensionsString(), QStringLiteral("0 × 0"));

  // The placeholder never keeps its store alive.
  std::weak_ptr<FakeLibraryStore> weakStore = store;
  // The placeholder can still reach the store while the test's shared pointer lives.
  ASSERT_TRUE(missing->libraryStore());

  // The error quotes the asset's filename and uuid, and both operations fail with it; the
  // thumbnail error also carries code -1.
  const QString expected = QStringLiteral("No asset resources found for “IMG_0001.HEIC” (UUID U1)");
  auto thumbnail = missing->thumbnailOperation(KLThumbnailSize::regular, 0, false, false, 1.0);
  // runOperation throws, yet the failure is kept as the operation's result and is not lost with
  // the exception.
  EXPECT_THROW(thumbnail->runOperation(), RLErrorException);
  ASSERT_FALSE(thumbnail->result());
  EXPECT_EQ(thumbnail->result().error().localizedDescription(), expected);
  EXPECT_EQ(thumbnail->result().error().code(), -1);

  auto data = missing->resourceDataOperation(std::nullopt, std::nullopt, true, true);
  EXPECT_THROW(data->operation().runOperation(), RLErrorException);
  EXPECT_FALSE(data->assetResourceData());

  // Dropping the test's only strong pointer must free the store, even though the placeholder and
  // both operations are still alive.
  store.reset();
  EXPECT_TRUE(weakStore.expired());
}
