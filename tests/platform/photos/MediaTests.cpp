// Resources and pictures: the files of assets, read in chunks or to files, and pictures decoded at a size.
#include "foundation/core/RLSynchronized.h"
#include "platform/photos/ImageDecoder_p.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHChangeRequest.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tests/platform/photolibrary/PhotoLibraryTestSupport.h"
#include "tests/platform/photos/PhotosTestSupport.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>

using namespace velmora;
using namespace velmora::photos_test;

namespace {

// Reads a whole file into memory. A file that cannot be opened gives an empty array, so comparing
// it with real contents fails the assertion instead of throwing.
QByteArray contents(const QString &path)
{
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The mean colour of a picture, per channel.
std::array<double, 3> meanColour(const QImage &image)
{
  // One running sum per channel (red, green, blue) starts at zero. Alpha is ignored.
  std::array<double, 3> sum{};
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      sum[0] += qRed(p);
      sum[1] += qGreen(p);
      sum[2] += qBlue(p);
    }
  // Each sum is divided by the pixel count. For example, a 192 × 256 picture divides by 49152,
  // which turns the sums into 0–255 channel means.
  for (double &c : sum)
    c /= double(image.width()) * image.height();
  return sum;
}

// One call of an image request's result handler: the picture, which is null on failure or
// cancellation, and the info map with keys such as degraded, error, cancelled and request id.
struct Delivery
{
  QImage image;
  QVariantMap info;
};

// Collects the deliveries of one image request.
class Deliveries
{
public:
  // The returned handler captures this, so the Deliveries object must outlive every callback of
  // the request it is given to. Appends go through RLSynchronized's write so that the test body
  // can read the list while callbacks add to it.
  std::function<void(const QImage &, const QVariantMap &)> handler()
  {
    return [this](const QImage &image, const QVariantMap &info) {
      m_list.write([&](QList<Delivery> &list) { list.append({image, info}); });
    };
  }
  // Whole HEIC pictures take seconds to decode in a test build.
  bool waitForLast()
  {
    // True once the latest delivery is not marked degraded, meaning the request has given its
    // final result. False if that does not happen within 60 seconds. A delivery without the
    // degraded key counts as final, because a missing value converts to false.
    return velmora::test::waitUntil(
        [&] {
          return m_list.read([](const QList<Delivery> &list) {
            return !list.isEmpty() && !list.last().info.value(PHImageResultIsDegradedKey).toBool();
          });
        },
        std::chrono::seconds(60));
  }
  // Returns the list by value, taken through the synchronized wrapper, so callers may index it
  // while later deliveries arrive.
  QList<Delivery> all() const { return m_list.get(); }

private:
  RLSynchronized<QList<Delivery>> m_list;
};

// Each test works on its own copy of the fixture library inside a temporary directory. Tests that
// edit the database or delete files therefore do not affect one another.
class FixtureMediaTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    VELMORA_REQUIRE_FIXTURES();
    path = velmora::test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), dir);
    // An empty path means the copy failed. The fatal assertion ends SetUp, and gtest then does not
    // run the test body.
    ASSERT_FALSE(path.isEmpty());
    library = PHPhotoLibrary::initWithPhotoLibraryURL(path);
    options = PHFetchOptions(library);
    options.includeAllRows = true;
  }
  // Looks an asset up by its local identifier through the fixture's shared options and takes the
  // first match.
  PHAssetPtr asset(const char *uuid) const
  {
    return PHAsset::fetchAssetsWithLocalIdentifiers({QLatin1String(uuid)}, options).firstObject();
  }
  // Lists the resource types in the order assetResourcesForAsset returns them, so a test can
  // compare the whole sequence with one expectation.
  QList<PHAssetResourceType> typesOf(const PHAsset &a) const
  {
    QList<PHAssetResourceType> types;
    for (const PHAssetResource &r : PHAssetResource::assetResourcesForAsset(a))
      types.append(r.type());
    return types;
  }

  QTemporaryDir dir;
  QString path;
  std::shared_ptr<PHPhotoLibrary> library;
  PHFetchOptions options;
};

TEST_F(FixtureMediaTest, ResourcesOfPlainEditedRawPlusJpegAndMissingAssets)
{
  const PHAssetPtr plain = asset("1EB2B765-0765-43BA-A90C-0D0580E6172C");
  const auto resources = PHAssetResource::assetResourcesForAsset(*plain);
  // The plain asset has exactly one resource, and the next lines check its type, format,
  // availability, size and owner.
  ASSERT_EQ(resources.size(), 1);
  EXPECT_EQ(resources[0].type(), PHAssetResourceTypePhoto);
  EXPECT_EQ(resources[0].uniformTypeIdentifier(), QStringLiteral("public.jpeg"));
  EXPECT_TRUE(resources[0].isLocallyAvailable());
  EXPECT_EQ(resources[0].fileSize(), 588140); // as the library records it
  EXPECT_EQ(resources[0].assetLocalIdentifier(), plain->localIdentifier());

  // An edit brings its full-size render and its adjustment data; an edited HEIC renders to HEIC.
  EXPECT_EQ(typesOf(*asset("E9BC5C36-7CD1-40A1-A72B-8B8FAC227D51")),
            (QList<PHAssetResourceType>{PHAssetResourceTypePhoto, PHAssetResourceTypeFullSizePhoto,
                                        PHAssetResourceTypeAdjustmentData}));
  const auto heic = PHAssetResource::assetResourcesForAsset(*asset("7783E8E6-9CAC-40F3-BE22-81FB7051C266"));
  // At least two resources are required before index 1 is read, because the full-size render
  // follows the original.
  ASSERT_GE(heic.size(), 2);
  EXPECT_EQ(heic[1].type(), PHAssetResourceTypeFullSizePhoto);
  EXPECT_EQ(heic[1].originalFilename(), QStringLiteral("FullSizeRender.heic"));
  EXPECT_TRUE(heic[1].isLocallyAvailable());

  // The RAW of a RAW + JPEG pair and a missing original are listed, not there, and fail to be read.
  const auto pair = PHAssetResource::assetResourcesForAsset(*asset("4D521201-92AC-43E5-8F7C-59BC41C37A96"));
  // Exactly two resources: the JPEG first and the RAW second, which is listed as an alternate
  // photo but is not on disk.
  ASSERT_EQ(pair.size(), 2);
  EXPECT_EQ(pair[1].type(), PHAssetResourceTypeAlternatePhoto);
  EXPECT_FALSE(pair[1].isLocallyAvailable());
  EXPECT_TRUE(asset("4D521201-92AC-43E5-8F7C-59BC41C37A96")->isRAWPlusJPEG());
  // This asset's original is listed even though it is not local. Only the first resource is
  // checked.
  const auto missing = PHAssetResource::assetResourcesForAsset(*asset("A1DD1F98-2ECD-431F-9AC9-5AFEFE2D3A5C"));
  ASSERT_FALSE(missing.isEmpty());
  EXPECT_FALSE(missing[0].isLocallyAvailable());
  // Zero marks "not completed". A completion with a null error would leave it at zero and the wait
  // would time out, so the test requires the read to end in an error.
  std::atomic<int> code{0};
  // The data handler ignores chunks. Only the completion's error code matters for a resource that
  // is not on disk.
  PHAssetResourceManager::defaultManager().requestDataForAssetResource(
      missing[0], {}, [](const QByteArray &) {}, [&](const RLError &error) { code = int(error.code()); });
  ASSERT_TRUE(velmora::test::waitUntil([&] { return code.load() != 0; }));
  EXPECT_EQ(code.load(), int(PHPhotosErrorMissingResource));
}

TEST_F(FixtureMediaTest, AnOriginalWithoutItsRowAndALivePhotosVideoAreListedMissingOrNot)
{
  // The plain JPEG made a live photo, its resource rows gone: the original still comes first, read from its file,
  // and the video it should have is listed as missing until its file appears.
  const char *uuid = "1EB2B765-0765-43BA-A90C-0D0580E6172C";
  // The fixture copy's SQLite database is edited directly, bypassing the library object.
  const QString database = path + QStringLiteral("/database/Photos.sqlite");
  // The asset's subtype is changed in ZASSET and all of its ZINTERNALRESOURCE rows are deleted,
  // which leaves resources to be derived without those rows.
  ASSERT_TRUE(photolibrary::test::runSql(
      database, QStringLiteral("UPDATE ZASSET SET ZKINDSUBTYPE = 2 WHERE ZUUID = '%1'").arg(QLatin1String(uuid))));
  ASSERT_TRUE(photolibrary::test::runSql(
      database, QStringLiteral("DELETE FROM ZINTERNALRESOURCE WHERE ZASSET = (SELECT Z_PK FROM ZASSET WHERE ZUUID = "
                               "'%1')")
                    .arg(QLatin1String(uuid))));
  // A new library object is opened after the SQL edits, so that the fetch and listings below run
  // against a library opened on the changed database.
  auto fresh = PHPhotoLibrary::initWithPhotoLibraryURL(path);
  PHFetchOptions freshOptions(fresh);
  const PHAssetPtr live = PHAsset::fetchAssetsWithLocalIdentifiers({QLatin1String(uuid)}, freshOptions).firstObject();
  ASSERT_TRUE(live);
  auto resources = PHAssetResource::assetResourcesForAsset(*live);
  // Without resource rows the listing still has two entries: the photo, then the paired video.
  ASSERT_EQ(resources.size(), 2);
  EXPECT_EQ(resources[0].type(), PHAssetResourceTypePhoto);
  EXPECT_TRUE(resources[0].isLocallyAvailable());
  // The photo's size is taken from its file on disk, compared here with QFileInfo on the asset's
  // main file.
  EXPECT_EQ(resources[0].fileSize(), QFileInfo(live->mainFileURL()).size());
  EXPECT_EQ(resources[1].type(), PHAssetResourceTypePairedVideo);
  EXPECT_FALSE(resources[1].isLocallyAvailable());
  // The missing video points at the path where the complement file is expected, even though
  // nothing exists there yet.
  EXPECT_EQ(resources[1].privateFileURL(), live->fileURLForVideoComplementFile());

  // Writing 1234 bytes at that path and listing again must turn the video available with that
  // size. Availability and size are therefore looked up on each listing, not kept from the first
  // one.
  QFile video(live->fileURLForVideoComplementFile());
  ASSERT_TRUE(video.open(QIODevice::WriteOnly));
  ASSERT_EQ(video.write(QByteArray(1234, 'v')), 1234);
  video.close();
  resources = PHAssetResource::assetResourcesForAsset(*live);
  ASSERT_EQ(resources.size(), 2);
  EXPECT_TRUE(resources[1].isLocallyAvailable());
  EXPECT_EQ(resources[1].fileSize(), 1234);
}

TEST_F(FixtureMediaTest, ResourceDataInChunksToFilesAndCancelled)
{
  // The first resource of the RAW + JPEG asset, which is the local JPEG, read whole, written and
  // cancelled below.
  const auto resource = PHAssetResource::assetResourcesForAsset(*asset("4D521201-92AC-43E5-8F7C-59BC41C37A96")).first();
  const QByteArray expected = contents(resource.privateFileURL());
  // 2 << 20 is 2 MiB. The file must be at least that large so that it arrives in several chunks,
  // which the progress count further down depends on.
  ASSERT_GT(expected.size(), 2 << 20);
  // Chunks are appended under the wrapper's lock, because the data handler and the test body both
  // touch the buffer.
  RLSynchronized<QByteArray> received;
  // 0 means pending, 1 success and 2 failure, set by the completion from whether its error is
  // null.
  std::atomic<int> done{0};
  std::atomic<int> progressCalls{0};
  PHAssetResourceRequestOptions withProgress;
  withProgress.progressHandler = [&](double) { ++progressCalls; };
  PHAssetResourceManager::defaultManager().requestDataForAssetResource(
      resource, withProgress, [&](const QByteArray &chunk) { received.write([&](QByteArray &all) { all += chunk; }); },
      [&](const RLError &error) { done = error.isNull() ? 1 : 2; });
  ASSERT_TRUE(velmora::test::waitUntil([&] { return done.load() != 0; }));
  EXPECT_EQ(done.load(), 1);
  // The concatenated chunks must equal the file byte for byte, so no chunk is lost, repeated or
  // reordered.
  EXPECT_EQ(received.get(), expected);
  // Three or more progress calls show that the data was reported in steps, not all at once.
  EXPECT_GE(progressCalls.load(), 3);

  // Written to a new file whole; refused over an existing one.
  const QString target = dir.filePath(QStringLiteral("copy.jpg"));
  // -1 marks "not completed", because 0 is the code a successful write reports.
  std::atomic<int> written{-1};
  PHAssetResourceManager::defaultManager().writeDataForAssetResource(
      resource, target, {}, [&](const RLError &error) { written = int(error.code()); });
  ASSERT_TRUE(velmora::test::waitUntil([&] { return written.load() >= 0; }));
  EXPECT_EQ(written.load(), 0);
  EXPECT_EQ(contents(target), expected);
  // The flag is reset before the second write to the same target, so the wait sees only the second
  // completion.
  written = -1;
  PHAssetResourceManager::defaultManager().writeDataForAssetResource(
      resource, target, {}, [&](const RLError &error) { written = int(error.code()); });
  ASSERT_TRUE(velmora::test::waitUntil([&] { return written.load() >= 0; }));
  // The second write finds the target already there and completes with code 516 instead of
  // overwriting it.
  EXPECT_EQ(written.load(), 516);

  // Cancelled after the first chunk: the completion says so; a cancelled write leaves no file.
  std::atomic<PHAssetResourceDataRequestID> id{0};
  std::atomic<int> cancelled{0};
  id = PHAssetResourceManager::defaultManager().requestDataForAssetResource(
      resource, {}, [&](const QByteArray &) { PHAssetResourceManager::defaultManager().cancelDataRequest(id.load()); },
      [&](const RLError &error) { cancelled = int(error.code()); });
  ASSERT_TRUE(velmora::test::waitUntil([&] { return cancelled.load() != 0; }));
  // The first chunk's cancellation must end the request with a user-cancelled error, not with
  // success.
  EXPECT_EQ(cancelled.load(), int(PHPhotosErrorUserCancelled));
  const QString partial = dir.filePath(QStringLiteral("partial.jpg"));
  PHAssetResourceRequestOptions cancelling;
  std::atomic<PHAssetResourceDataRequestID> writeId{0};
  // The write cancels itself from its first progress report, so it stops partway through the file.
  cancelling.progressHandler = [&](double) {
    PHAssetResourceManager::defaultManager().cancelDataRequest(writeId.load());
  };
  cancelled = 0;
  writeId = PHAssetResourceManager::defaultManager().writeDataForAssetResource(
      resource, partial, cancelling, [&](const RLError &error) { cancelled = int(error.code()); });
  ASSERT_TRUE(velmora::test::waitUntil([&] { return cancelled.load() != 0; }));
  EXPECT_EQ(cancelled.load(), int(PHPhotosErrorUserCancelled));
  // Neither the target nor any hidden file whose name starts with .partial is left in the
  // directory.
  EXPECT_FALSE(QFileInfo::exists(partial));
  EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral(".partial*")}, QDir::Hidden | QDir::Files).isEmpty());
}

TEST_F(FixtureMediaTest, PicturesAtASizeDegradedThenFinal)
{
  const PHAssetPtr jpeg = asset("4D521201-92AC-43E5-8F7C-59BC41C37A96");
  Deliveries opportunistic;
  // With default options the request delivers twice: a degraded picture first, then the final one.
  // waitForLast returns once the final one has arrived.
  PHImageManager::defaultManager().requestImageForAsset(jpeg, QSizeF(256, 256), PHImageContentMode::AspectFit, {},
                                                        opportunistic.handler());
  ASSERT_TRUE(opportunistic.waitForLast());
  const auto all = opportunistic.all();
  // Exactly two deliveries, and the degraded flag must be set only on the first.
  ASSERT_EQ(all.size(), 2);
  EXPECT_TRUE(all[0].info.value(PHImageResultIsDegradedKey).toBool());
  EXPECT_FALSE(all[1].info.value(PHImageResultIsDegradedKey).toBool());
  const QImage final = all[1].image;
  ASSERT_FALSE(final.isNull());
  // AspectFit into 256 × 256 makes the longer side exactly 256.
  EXPECT_EQ(std::max(final.width(), final.height()), 256);
  // The picture keeps the photo's proportions (its original is 4032 × 3024 or turned).
  const double ratio = double(std::max(final.width(), final.height())) / std::min(final.width(), final.height());
  EXPECT_NEAR(ratio, 4.0 / 3.0, 0.02);
  // Both deliveries carry the same request id, which ties the degraded picture to the final one.
  EXPECT_EQ(all[1].info.value(PHImageResultRequestIDKey), all[0].info.value(PHImageResultRequestIDKey));

  // High quality: one delivery; the whole picture when asked; the edit of an edited HEIC.
  Deliveries exact;
  PHImageRequestOptions highQuality;
  // High quality must give a single, non-degraded delivery, which the size check below verifies.
  highQuality.deliveryMode = PHImageRequestOptionsDeliveryMode::HighQualityFormat;
  PHImageManager::defaultManager().requestImageForAsset(asset("7783E8E6-9CAC-40F3-BE22-81FB7051C266"), QSizeF(300, 300),
                                                        PHImageContentMode::AspectFit, highQuality, exact.handler());
  ASSERT_TRUE(exact.waitForLast());
  ASSERT_EQ(exact.all().size(), 1);
  // On failure, the description of the error in the info map is printed next to the assertion.
  EXPECT_FALSE(exact.all()[0].image.isNull())
      << qPrintable(exact.all()[0].info.value(PHImageErrorKey).value<RLError>().localizedDescription());
  EXPECT_EQ(std::max(exact.all()[0].image.width(), exact.all()[0].image.height()), 300);
  Deliveries whole;
  // PHImageManagerMaximumSize asks for the whole picture, so the longer side must equal the
  // asset's larger pixel dimension.
  PHImageManager::defaultManager().requestImageForAsset(asset("1EB2B765-0765-43BA-A90C-0D0580E6172C"),
                                                        PHImageManagerMaximumSize, PHImageContentMode::AspectFit,
                                                        highQuality, whole.handler());
  ASSERT_TRUE(whole.waitForLast());
  EXPECT_EQ(qint64(std::max(whole.all()[0].image.width(), whole.all()[0].image.height())),
            std::max(asset("1EB2B765-0765-43BA-A90C-0D0580E6172C")->pixelWidth(),
                     asset("1EB2B765-0765-43BA-A90C-0D0580E6172C")->pixelHeight()));
}

// An original that is absent or cannot be decoded: the library's renderings give the final picture, the large
// preview before the thumbnail; without any, or for the unedited picture of an edited photo, the request fails.
TEST_F(FixtureMediaTest, PicturesOfUndecodableOriginalsComeFromTheLibrarysRenderings)
{
  // Builds the path of one of the library's renderings. With thumbnail true it is under
  // derivatives/masters with suffix _4_5005_c; otherwise it is directly under derivatives with
  // _1_105_c. The folder is the identifier's first character, so E9BC… goes to folder E.
  const auto derivative = [&](const QString &uuid, bool thumbnail) {
    return path + (thumbnail ? QStringLiteral("/resources/derivatives/masters/%1/%2_4_5005_c.jpeg")
                             : QStringLiteral("/resources/derivatives/%1/%2_1_105_c.jpeg"))
                      .arg(uuid.left(1), uuid);
  };
  const QString referenced = QStringLiteral("A1DD1F98-2ECD-431F-9AC9-5AFEFE2D3A5C"); // original on another disk
  const QString corrupt = QStringLiteral("1EB2B765-0765-43BA-A90C-0D0580E6172C");
  const QString edited = QStringLiteral("E9BC5C36-7CD1-40A1-A72B-8B8FAC227D51");
  // The original is overwritten with bytes that are no picture, so decoding it must fail and the
  // renderings must be used instead.
  ASSERT_TRUE(velmora::test::writeFileBytes(path + QStringLiteral("/originals/1/%1.jpeg").arg(corrupt), "not a jpeg"));
  // The edited photo's original is removed, leaving nothing from which its unadjusted version
  // could be made.
  ASSERT_TRUE(QFile::remove(path + QStringLiteral("/originals/E/%1.jpeg").arg(edited)));
  PHImageRequestOptions unadjusted;
  unadjusted.version = PHImageRequestOptionsVersion::Unadjusted;
  // Each case pairs a request with the rendering its final picture must equal, or with an empty
  // path when the request must fail.
  const struct
  {
    const char *what;
    QString uuid;
    PHImageRequestOptions options;
    QString servedFrom; // empty: the request fails
  } cases[] = {
      {"a referenced original", referenced, {}, derivative(referenced, false)},
      {"a corrupt original", corrupt, {}, derivative(corrupt, false)},
      {"the unedited picture of an edited photo", edited, unadjusted, QString()},
  };
  // Issues a 128 × 128 AspectFit request, waits for its final delivery and returns it. If nothing
  // arrived, it returns a default Delivery with a null image and empty info.
  const auto request = [&](const QString &uuid, const PHImageRequestOptions &options) {
    auto deliveries = std::make_unique<Deliveries>();
    PHImageManager::defaultManager().requestImageForAsset(
        asset(qPrintable(uuid)), QSizeF(128, 128), PHImageContentMode::AspectFit, options, deliveries->handler());
    EXPECT_TRUE(deliveries->waitForLast());
    return deliveries->all().isEmpty() ? Delivery() : deliveries->all().last();
  };
  for (const auto &testCase : cases) {
    SCOPED_TRACE(testCase.what);
    const Delivery last = request(testCase.uuid, testCase.options);
    // A failing case must end in a null image with a missing-resource error, and then skips the
    // pixel comparison.
    if (testCase.servedFrom.isEmpty()) {
      EXPECT_TRUE(last.image.isNull());
      EXPECT_EQ(last.info.value(PHImageErrorKey).value<RLError>().code(), PHPhotosErrorMissingResource);
      continue;
    }
    ASSERT_FALSE(last.image.isNull()) << qPrintable(
        last.info.value(PHImageErrorKey).value<RLError>().localizedDescription());
    EXPECT_FALSE(last.info.value(PHImageResultIsDegradedKey).toBool());
    // The expected picture is the rendering decoded at the same size through decodeImageFile, so
    // the delivery must match it pixel for pixel.
    const auto expected = photos_detail::decodeImageFile(testCase.servedFrom, QSize(128, 128), false);
    ASSERT_TRUE(expected);
    EXPECT_EQ(last.image, *expected);
  }

  // Without its large preview the thumbnail serves; without that as well, the request fails.
  ASSERT_TRUE(QFile::remove(derivative(referenced, false)));
  // With the large preview removed, the same request now falls back to the thumbnail rendering.
  const Delivery fromThumbnail = request(referenced, {});
  const auto thumbnail = photos_detail::decodeImageFile(derivative(referenced, true), QSize(128, 128), false);
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(fromThumbnail.image, *thumbnail);
  ASSERT_TRUE(QFile::remove(derivative(referenced, true)));
  // With both renderings removed, nothing is left to decode, and the request fails with a
  // missing-resource error.
  const Delivery none = request(referenced, {});
  EXPECT_TRUE(none.image.isNull());
  EXPECT_EQ(none.info.value(PHImageErrorKey).value<RLError>().code(), PHPhotosErrorMissingResource);
}

TEST_F(FixtureMediaTest, ACancelledRequestEndsWithOneCancelledDelivery)
{
  const PHAssetPtr jpeg = asset("4D521201-92AC-43E5-8F7C-59BC41C37A96");
  // The check runs five times, because whether the picture or the cancellation comes first depends
  // on timing.
  for (int i = 0; i < 5; ++i) {
    Deliveries deliveries;
    PHImageRequestOptions highQuality;
    highQuality.deliveryMode = PHImageRequestOptionsDeliveryMode::HighQualityFormat;
    const PHImageRequestID id = PHImageManager::defaultManager().requestImageForAsset(
        jpeg, PHImageManagerMaximumSize, PHImageContentMode::AspectFit, highQuality, deliveries.handler());
    // The request is cancelled right after it is made. The second call for the same id must cause
    // no second delivery.
    PHImageManager::defaultManager().cancelImageRequest(id);
    PHImageManager::defaultManager().cancelImageRequest(id); // once is enough
    // Waits for the first delivery, then keeps the main loop running for 200 ms so that any extra
    // delivery has time to arrive and be counted.
    ASSERT_TRUE(velmora::test::waitUntil([&] { return !deliveries.all().isEmpty(); }));
    velmora::test::pumpMainLoop(std::chrono::milliseconds(200));
    // Either the picture came first, or the cancellation: one last delivery in all.
    const auto all = deliveries.all();
    ASSERT_EQ(all.size(), 1);
    // A cancelled delivery carries a null image and a user-cancelled error. Otherwise the picture
    // itself must have arrived.
    if (all[0].info.value(PHImageCancelledKey).toBool()) {
      EXPECT_TRUE(all[0].image.isNull());
      EXPECT_EQ(all[0].info.value(PHImageErrorKey).value<RLError>().code(), PHPhotosErrorUserCancelled);
    } else {
      EXPECT_FALSE(all[0].image.isNull());
    }
  }
}

TEST_F(FixtureMediaTest, HeicDecodedAtASizeMatchesItsDerivative)
{
  // The HEIC original, a portrait grid of tiles, against the JPEG the photo application rendered of it: same shape,
  // same colours on average. The rendering is about 8 levels brighter in every channel; a swapped channel or tiles
  // out of place differ by far more than the tolerance.
  const QString original = path + QStringLiteral("/originals/7/7783E8E6-9CAC-40F3-BE22-81FB7051C266.heic");
  const QString derivative =
      path + QStringLiteral("/resources/derivatives/masters/7/7783E8E6-9CAC-40F3-BE22-81FB7051C266_4_5005_c.jpeg");
  // Both files are fitted into 256 × 256, and the portrait original comes out as 192 × 256.
  const auto heic = photos_detail::decodeImageFile(original, QSize(256, 256), false);
  ASSERT_TRUE(heic) << qPrintable(heic.error().localizedDescription());
  const auto jpeg = photos_detail::decodeImageFile(derivative, QSize(256, 256), false);
  ASSERT_TRUE(jpeg) << qPrintable(jpeg.error().localizedDescription());
  EXPECT_EQ(heic->size(), QSize(192, 256));
  // Equal sizes are required so that the same rectangles select the same regions of both pictures.
  ASSERT_EQ(heic->size(), jpeg->size());
  const auto heicMean = meanColour(*heic);
  const auto jpegMean = meanColour(*jpeg);
  // A tolerance of 12 per channel leaves room above the brightness difference of the rendering.
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(heicMean[size_t(c)], jpegMean[size_t(c)], 12.0) << "channel " << c;
  // Halves of the picture too, so that a picture turned or mirrored does not pass on its mean alone.
  for (const QRect &half : {QRect(0, 0, 96, 256), QRect(0, 0, 192, 128)}) {
    const auto a = meanColour(heic->copy(half));
    const auto b = meanColour(jpeg->copy(half));
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(a[size_t(c)], b[size_t(c)], 12.0) << "channel " << c;
  }
}

TEST(Media, LivePhotosPlayerItemsAndExportSessions)
{
  QTemporaryDir dir;
  // A new, empty library is created in the temporary directory for this test alone.
  const QString path = makeLibrary(dir.path(), QStringLiteral("Media"));
  auto library = PHPhotoLibrary::initWithPhotoLibraryURL(path);
  const QString photo = dir.filePath(QStringLiteral("p.jpg"));
  const QString movie = dir.filePath(QStringLiteral("m.mp4"));
  ASSERT_TRUE(photolibrary::test::writeJpeg(photo, {}));
  // A 64 × 48 video of 10 frames at 25 frames per second, which is 0.4 seconds, so its duration
  // must come out above zero.
  ASSERT_TRUE(media_test::writeVideo(movie, {.width = 64,
                                             .height = 48,
                                             .frames = 10,
                                             .framesPerSecond = 25,
                                             .creationTime = QStringLiteral("2020-01-01T10:00:00Z"),
                                             .preferH264 = false}));
  QString photoId, videoId;
  // Both assets are created in one change. Their identifiers are read from the placeholders inside
  // the block, before the change is applied.
  ASSERT_TRUE(library->performChangesAndWait([&] {
    auto a = PHAssetCreationRequest::creationRequestForAsset();
    a->addResourceWithType(PHAssetResourceTypePhoto, photo);
    photoId = a->placeholderForCreatedAsset()->localIdentifier();
    auto v = PHAssetCreationRequest::creationRequestForAsset();
    v->addResourceWithType(PHAssetResourceTypeVideo, movie);
    videoId = v->placeholderForCreatedAsset()->localIdentifier();
  }));
  PHFetchOptions options(library);
  const PHAssetPtr still = PHAsset::fetchAssetsWithLocalIdentifiers({photoId}, options).firstObject();
  const PHAssetPtr video = PHAsset::fetchAssetsWithLocalIdentifiers({videoId}, options).firstObject();
  ASSERT_TRUE(still && video);
  EXPECT_EQ(video->mediaType(), PHAssetMediaTypeVideo);
  EXPECT_GT(video->duration(), 0.0);

  // The outer optional marks whether the handler has run. The inner pair holds the possibly empty
  // player item and the info map.
  RLSynchronized<std::optional<std::pair<std::optional<AVPlayerItem>, QVariantMap>>> player;
  PHImageManager::defaultManager().requestPlayerItemForVideo(
      video, {},
      [&](const std::optional<AVPlayerItem> &item, const QVariantMap &info) { player.set(std::pair(item, info)); });
  ASSERT_TRUE(velmora::test::waitUntil([&] { return player.get().has_value(); }));
  ASSERT_TRUE(player.get()->first.has_value());
  // The player item refers directly to the video's main file in the library, and that file must
  // exist.
  EXPECT_EQ(player.get()->first->url, video->mainFileURL());
  EXPECT_TRUE(QFileInfo(player.get()->first->url).isFile());

  // The outer optional again marks completion. The inner one is the session, which must be present
  // and keep the preset name it was asked for.
  RLSynchronized<std::optional<std::optional<AVAssetExportSession>>> session;
  PHImageManager::defaultManager().requestExportSessionForVideo(
      video, {}, QStringLiteral("AVAssetExportPresetHighestQuality"),
      [&](const std::optional<AVAssetExportSession> &s, const QVariantMap &) { session.set(s); });
  ASSERT_TRUE(velmora::test::waitUntil([&] { return session.get().has_value(); }));
  ASSERT_TRUE(session.get()->has_value());
  EXPECT_EQ((*session.get())->presetName, QStringLiteral("AVAssetExportPresetHighestQuality"));

  // A photo is no video and no live photo; a live photo can be made of a picture and a video file.
  RLSynchronized<std::optional<QVariantMap>> refused;
  // Asking a still photo for a player item completes with a request-not-supported error, not with
  // an item.
  PHImageManager::defaultManager().requestPlayerItemForVideo(
      still, {}, [&](const std::optional<AVPlayerItem> &, const QVariantMap &info) { refused.set(info); });
  ASSERT_TRUE(velmora::test::waitUntil([&] { return refused.get().has_value(); }));
  EXPECT_EQ(refused.get()->value(PHImageErrorKey).value<RLError>().code(), PHPhotosErrorRequestNotSupportedForAsset);
  RLSynchronized<std::optional<QVariantMap>> notLive;
  // A still photo also cannot give a live photo. An empty target size is passed because only the
  // error is checked.
  PHImageManager::defaultManager().requestLivePhotoForAsset(
      still, QSizeF(), PHImageContentMode::AspectFit, {},
      [&](const std::optional<PHLivePhoto> &, const QVariantMap &info) { notLive.set(info); });
  ASSERT_TRUE(velmora::test::waitUntil([&] { return notLive.get().has_value(); }));
  EXPECT_EQ(notLive.get()->value(PHImageErrorKey).value<RLError>().code(), PHPhotosErrorRequestNotSupportedForAsset);
  const QString pairedVideo = dir.filePath(QStringLiteral("paired.mov"));
  ASSERT_TRUE(QFile::copy(movie, pairedVideo));
  RLSynchronized<std::optional<std::optional<PHLivePhoto>>> live;
  // The files are passed video first, then photo. The result still assigns each file to its own
  // URL.
  PHLivePhoto::requestLivePhotoWithResourceFileURLs(
      {pairedVideo, photo}, QImage(), QSizeF(), PHImageContentMode::AspectFit,
      [&](const std::optional<PHLivePhoto> &l, const QVariantMap &) { live.set(l); });
  ASSERT_TRUE(velmora::test::waitUntil([&] { return live.get().has_value(); }));
  ASSERT_TRUE(live.get()->has_value());
  EXPECT_EQ((*live.get())->photoURL, photo);
  EXPECT_EQ((*live.get())->videoURL, pairedVideo);
}

TEST(ImageDecoding, SizesOrientationAndBadFiles)
{
  using photos_detail::fittedSize;
  // 4000 × 3000 into 256 × 256 scales by min(256/4000, 256/3000) = 0.064, giving 256 × 192.
  EXPECT_EQ(fittedSize(QSize(4000, 3000), QSize(256, 256), false), QSize(256, 192));
  // With the third argument true, the result covers the box: scaling by 256/3000 ≈ 0.0853 gives
  // 341.3 × 256, rounded to 341 × 256.
  EXPECT_EQ(fittedSize(QSize(4000, 3000), QSize(256, 256), true), QSize(341, 256));
  EXPECT_EQ(fittedSize(QSize(100, 50), QSize(256, 256), false), QSize(100, 50)); // never enlarged
  // An empty target size leaves the size unchanged.
  EXPECT_EQ(fittedSize(QSize(100, 50), QSize(), false), QSize(100, 50));

  QTemporaryDir dir;
  // A picture stored on its side with the orientation "turn a quarter clockwise" comes out upright.
  QImage wide(80, 40, QImage::Format_RGB32);
  wide.fill(Qt::red);
  const QString sideways = dir.filePath(QStringLiteral("sideways.jpg"));
  ASSERT_TRUE(wide.save(sideways, "JPEG"));
  ASSERT_TRUE(setExifOrientation(sideways, 6));
  const auto turned = photos_detail::decodeImageFile(sideways, QSize(), false);
  ASSERT_TRUE(turned) << qPrintable(turned.error().localizedDescription());
  // The stored 80 × 40 picture decodes as 40 × 80 after the quarter turn.
  EXPECT_EQ(turned->size(), QSize(40, 80));
  const auto small = photos_detail::decodeImageFile(sideways, QSize(20, 20), false);
  ASSERT_TRUE(small);
  // The size is fitted after turning: 40 × 80 into 20 × 20 scales by 0.25, giving 10 × 20.
  EXPECT_EQ(small->size(), QSize(10, 20));

  // PNG through Qt; anything that is no picture fails with an error.
  const QString png = dir.filePath(QStringLiteral("p.png"));
  ASSERT_TRUE(wide.save(png, "PNG"));
  // 80 × 40 fitted into 40 × 40 gives 40 × 20.
  EXPECT_EQ(photos_detail::decodeImageFile(png, QSize(40, 40), false)->size(), QSize(40, 20));
  // Each byte string is written over the same file, truncating the previous one, and each must
  // fail to decode.
  for (const QByteArray &junk :
       {QByteArray("\xFF\xD8\xFF\xE0garbage"), QByteArray("....ftypheicjunk"), QByteArray("text")}) {
    const QString file = dir.filePath(QStringLiteral("junk"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(junk);
    f.close();
    EXPECT_FALSE(photos_detail::decodeImageFile(file, QSize(10, 10), false)) << junk.constData();
  }
  // A path with no file behind it fails as well.
  EXPECT_FALSE(photos_detail::decodeImageFile(dir.filePath(QStringLiteral("none.jpg")), QSize(10, 10), false));
}

TEST(ImageDecoding, ScaledJpegKeepsItsColoursWhereTheOrientationPutsThem)
{
  // Red above, blue below, stored 400 x 300. 128 pixels are decoded at half size and averaged down by 1.56; 100
  // pixels are a quarter-size decode with nothing left to scale.
  QTemporaryDir dir;
  // The top 150 rows of the 300 are red and the rest blue, so the boundary runs across the middle.
  QImage stored(400, 300, QImage::Format_RGB32);
  stored.fill(Qt::blue);
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 400; ++x)
      stored.setPixel(x, y, qRgb(255, 0, 0));
  struct Case
  {
    int orientation;
    int side;
    QSize size;
    QPoint red; // a point well inside the red half of the upright picture
    QPoint blue;
  };
  // At side 128, the 400 × 300 picture fits to 128 × 96, or 96 × 128 when turned. Orientation 3
  // swaps top and bottom, while 6 and 8 turn the halves into left and right on opposite sides.
  const Case cases[] = {
      {1, 128, QSize(128, 96), QPoint(64, 20), QPoint(64, 76)},
      {1, 100, QSize(100, 75), QPoint(50, 15), QPoint(50, 60)},
      {3, 128, QSize(128, 96), QPoint(64, 76), QPoint(64, 20)},
      {6, 128, QSize(96, 128), QPoint(76, 64), QPoint(20, 64)},
      {8, 128, QSize(96, 128), QPoint(20, 64), QPoint(76, 64)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.orientation);
    SCOPED_TRACE(c.side);
    // Orientation 1 appears in two cases, so its file is saved again with the same picture.
    const QString file = dir.filePath(QStringLiteral("halves-%1.jpg").arg(c.orientation));
    ASSERT_TRUE(stored.save(file, "JPEG", 95));
    // Only the turned cases get an orientation tag written; orientation 1 files keep none.
    if (c.orientation != 1) {
      ASSERT_TRUE(setExifOrientation(file, c.orientation));
    }
    const auto decoded = photos_detail::decodeImageFile(file, QSize(c.side, c.side), false);
    ASSERT_TRUE(decoded) << qPrintable(decoded.error().localizedDescription());
    ASSERT_EQ(decoded->size(), c.size);
    const QRgb red = decoded->pixel(c.red);
    const QRgb blue = decoded->pixel(c.blue);
    // The limits 230 and 25 allow for compression around the probe points, which lie well inside
    // each half.
    EXPECT_GT(qRed(red), 230);
    EXPECT_LT(qBlue(red), 25);
    EXPECT_GT(qBlue(blue), 230);
    EXPECT_LT(qRed(blue), 25);
    // Green must stay near zero in both halves, so no channel has leaked into another.
    EXPECT_LT(qGreen(red) + qGreen(blue), 30);
  }
}

} // namespace
