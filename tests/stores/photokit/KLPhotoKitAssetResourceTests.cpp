// The resources of the photo framework store: their facts, the bundle path they fall back on, the picture version
// their thumbnails ask for and the switch that reads files without the framework.
#include "stores/photokit/KLPhotoKitAssetResource.h"

#include "stores/photokit/KLAssetResourceRequestOperation.h"
#include "tests/stores/photokit/ResourceRequestTestSupport.h"
#include "tests/support/TestSupport.h"

#include "appfoundation/assets/KLAssetResourceData.h"
#include "appfoundation/library/KLLibraryDescriptor.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "librarystore/media/KLPhotoKitMediaRequests.h"
#include "librarystore/media/KLResourceDataOperations.h"
#include "librarystore/store/KLEmptyLibraryStore.h"
#include "librarystore/store/KLWeakLibraryStore.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::resource_test;

namespace {

class PhotoKitAssetResource : public ::testing::Test
{
protected:
  void SetUp() override
  {
    VELMORA_REQUIRE_FIXTURES();
    // The test deletes files from this library, and the returned path is checked for emptiness
    // because an empty path means the fixture could not be opened.
    library = openFixture(QStringLiteral("Test-15.4.1.photoslibrary"), dir);
    ASSERT_FALSE(library.path.isEmpty());
    asset = library.asset(kEditedPhoto);
    ASSERT_TRUE(asset);
    // At least three resources are required because the tests pick the first photo, full-size
    // photo and adjustment data resources by type through firstOfType.
    resources = PHAssetResource::assetResourcesForAsset(*asset);
    ASSERT_GE(resources.size(), 3);
    // Every resource object shares this one store; KLEmptyLibraryStore is enough because these
    // tests need only its descriptor and library path.
    store = std::make_shared<KLEmptyLibraryStore>(
        KLLibraryDescriptor(QStringLiteral("library"), QUrl::fromLocalFile(library.path), QStringLiteral("Test")),
        nullptr);
  }
  // One test turns on the local-resources switch in the shared standard user defaults, so it is
  // removed after each test to keep later tests on the framework path.
  void TearDown() override
  {
    RLUserDefaults::standardUserDefaults().removeObjectForKey(KLUseLocalAssetResourcesDefaultsKey);
  }
  // iCloud defaults to false; only the local-switch test passes true, and that flag reaches the
  // request operation as isICloudLibrary.
  std::shared_ptr<KLPhotoKitAssetResource> make(const PHAssetResource &resource, bool iCloud = false) const
  {
    return std::make_shared<KLPhotoKitAssetResource>(resource, asset, store, iCloud);
  }

  // Members are destroyed in reverse order, so the temporary directory is removed only after the
  // store, resources, asset and library that point into it.
  QTemporaryDir dir;
  FixtureLibrary library;
  PHAssetPtr asset;
  QList<PHAssetResource> resources;
  KLLibraryStorePtr store;
};

// Each resource object is compared field by field with the framework resource it wraps; dataSize
// is the size of the framework's private file on disk, and libraryStore hands out a weak wrapper
// rather than the store itself.
TEST_F(PhotoKitAssetResource, AnswersTheFrameworkResourcesFactsAndKeepsTheFirstAnswers)
{
  for (const PHAssetResource &resource : resources) {
    SCOPED_TRACE(qPrintable(resource.description()));
    const auto object = make(resource);
    EXPECT_EQ(object->assetUuid(), kEditedPhoto);
    EXPECT_EQ(object->type(), resource.type());
    EXPECT_EQ(object->filename(), resource.originalFilename());
    EXPECT_EQ(object->typeIdentifier(), resource.uniformTypeIdentifier());
    EXPECT_EQ(object->dataSize(), QFileInfo(resource.privateFileURL()).size());
    EXPECT_EQ(object->pixelWidth(), resource.pixelWidth());
    EXPECT_EQ(object->pixelHeight(), resource.pixelHeight());
    EXPECT_EQ(object->localFileURL(), QUrl::fromLocalFile(resource.privateFileURL()));
    EXPECT_TRUE(object->isLocallyAvailable());
    EXPECT_EQ(object->debugDictionary().value(QStringLiteral("assetResource")).toString(), resource.description());
    EXPECT_TRUE(object->description().contains(QStringLiteral("\"assetResource\"")));
    EXPECT_TRUE(std::dynamic_pointer_cast<KLWeakLibraryStore>(object->libraryStore()));
  }
  // A file that goes away later is not seen by an object that answered before.
  const auto answered = make(resources.first());
  ASSERT_TRUE(answered->isLocallyAvailable());
  ASSERT_TRUE(QFile::remove(resources.first().privateFileURL()));
  EXPECT_TRUE(answered->isLocallyAvailable());
  EXPECT_FALSE(make(resources.first())->isLocallyAvailable());
}

// Without the framework's own file the resource names where the bundle keeps a file of its type, whether or not a
// file is there.
TEST_F(PhotoKitAssetResource, WithoutTheFrameworksFileItFallsBackOnTheBundlePath)
{
  // A default-constructed resource has no private file, so the object must work out the path from
  // the asset alone.
  const PHAssetResource withoutFile; // a photo the framework knows no file of
  const QUrl expected =
      QUrl::fromLocalFile(library.path + QStringLiteral("/originals/E/E9BC5C36-7CD1-40A1-A72B-8B8FAC227D51.jpeg"));
  const auto present = make(withoutFile);
  // The same bundle path is both the local and the calculated URL, and availability then depends
  // only on whether that file exists.
  EXPECT_EQ(present->localFileURL(), expected);
  EXPECT_EQ(present->calculatedFileURL(), expected);
  EXPECT_TRUE(present->isLocallyAvailable());
  ASSERT_TRUE(QFile::remove(expected.toLocalFile()));
  const auto missing = make(withoutFile);
  EXPECT_EQ(missing->localFileURL(), expected);
  EXPECT_FALSE(missing->isLocallyAvailable());
}

TEST_F(PhotoKitAssetResource, ThumbnailsShowTheOriginalOnlyForOriginalResources)
{
  struct Case
  {
    PHAssetResourceType type;
    PHImageRequestOptionsVersion version;
  };
  // Only a photo-type resource asks for the Original version; full-size and adjustment resources
  // ask for Current, and resize mode, network access and timeout pass through unchanged whether or
  // not the icon fallback is used.
  for (const Case &c : {Case{PHAssetResourceTypePhoto, PHImageRequestOptionsVersion::Original},
                        Case{PHAssetResourceTypeFullSizePhoto, PHImageRequestOptionsVersion::Current},
                        Case{PHAssetResourceTypeAdjustmentData, PHImageRequestOptionsVersion::Current}}) {
    SCOPED_TRACE(qint64(c.type));
    for (const bool iconFallback : {false, true}) {
      const auto operation = std::dynamic_pointer_cast<KLPhotoKitImageRequestOperation>(
          make(firstOfType(resources, c.type))
              ->thumbnailOperation(KLThumbnailSize::mini, qint64(PHImageRequestOptionsResizeMode::Exact), true,
                                   iconFallback, 7.0));
      ASSERT_TRUE(operation);
      const PHImageRequestOptions options = operation->imageRequestOptions();
      EXPECT_EQ(options.version, c.version);
      EXPECT_EQ(options.resizeMode, PHImageRequestOptionsResizeMode::Exact);
      EXPECT_TRUE(options.networkAccessAllowed);
      EXPECT_EQ(operation->timeout(), 7.0);
    }
  }
}

TEST_F(PhotoKitAssetResource, TheLocalSwitchReadsTheBundleFileWithoutTheFramework)
{
  const PHAssetResource original = firstOfType(resources, PHAssetResourceTypePhoto);
  const auto object = make(original, true);
  const auto throughFramework = std::dynamic_pointer_cast<KLAssetResourceRequestOperation>(
      object->resourceDataOperation(std::nullopt, std::nullopt, false, false));
  ASSERT_TRUE(throughFramework);
  EXPECT_TRUE(throughFramework->isICloudLibrary());
  EXPECT_FALSE(throughFramework->isNetworkAccessAllowed());

  RLUserDefaults::standardUserDefaults().setBoolForKey(KLUseLocalAssetResourcesDefaultsKey, true);
  const QString destination = dir.filePath(QStringLiteral("copied.jpeg"));
  const KLAssetResourceDataProviderPtr local =
      object->resourceDataOperation(QUrl::fromLocalFile(destination), std::nullopt, true, false);
  ASSERT_TRUE(std::dynamic_pointer_cast<KLLocalFileResourceDataOperation>(local));
  ASSERT_NO_THROW(local->operation().runOperation());
  EXPECT_EQ(test::readFileBytes(destination), test::readFileBytes(original.privateFileURL()));

  // Without a file to read, the framework is asked after all.
  ASSERT_TRUE(QFile::remove(original.privateFileURL()));
  // A fresh object is needed because the earlier one has already answered availability; with the
  // file gone, the switch no longer applies and a framework request is made.
  EXPECT_TRUE(std::dynamic_pointer_cast<KLAssetResourceRequestOperation>(
      make(original)->resourceDataOperation(std::nullopt, std::nullopt, true, false)));
}

} // namespace
