/*
 * Tests the distance KLCompareBitmaps gives between two pictures and the debug output of
 * KLCompareBitmapOperation. Small helpers build solid-colour pictures, decode encoded bytes and
 * reduce a comparison to its distance, so most expected values can be worked out by hand. Solid
 * colours check the mean channel difference and the choice of target size. Seeded sample photos
 * check that the duplicate threshold accepts re-encoded and halved copies and rejects other
 * photos.
 */
#include "duplicates/comparison/KLBitmapDistance.h"
#include "duplicates/comparison/KLCompareBitmapOperation.h"
#include "foundation/runtime/RLPropertyList.h"
#include "hashing/tools/TWKSampleImages.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// RGB32 filled with one colour, so every pixel matches and a distance is just the difference of
// two colours.
QImage filled(QSize size, QColor color)
{
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

// Handed to KLCompareBitmaps to build its errors; the message passes through unchanged, which the
// error-text checks below rely on.
RLError plainError(const QString &message)
{
  return RLError::errorWithDescription(message);
}

float distance(const QImage &a, const QImage &b, bool grayscale = false)
{
  // A failure is reported by EXPECT_OK, and -1 lies below every distance these tests expect, so
  // any check on the result fails as well.
  auto comparison = KLCompareBitmaps(a, b, grayscale, plainError);
  EXPECT_OK(comparison);
  return comparison ? comparison->distance : -1.0f;
}

// Bytes that do not decode leave a null image, which a comparison then rejects like any picture
// without pixels.
QImage decoded(const QByteArray &bytes)
{
  QImage image;
  image.loadFromData(bytes);
  return image;
}

} // namespace

TEST(KLBitmapComparison, DistanceIsTheMeanDifferenceWhicheverPictureComesFirst)
{
  const QSize size(64, 48);
  const QImage photo = TWKMakeSamplePhoto(7, size);
  EXPECT_EQ(distance(photo, photo), 0.0f);

  const QImage black = filled(size, Qt::black);
  const QImage white = filled(size, Qt::white);
  EXPECT_EQ(distance(black, white), 255.0f);
  EXPECT_EQ(distance(white, black), 255.0f);

  // A darker copy is no duplicate in either order (a one-sided difference scored it 0 one way round).
  const QImage grey = filled(size, QColor(100, 100, 100));
  const QImage dark = filled(size, QColor(40, 40, 40));
  // Worked: each channel differs by 100 - 40 = 60, so the mean is 60 in either order.
  EXPECT_EQ(distance(grey, dark), 60.0f);
  EXPECT_EQ(distance(dark, grey), 60.0f);

  // Channels are averaged: only red differs by 90.
  EXPECT_EQ(distance(filled(size, QColor(10, 50, 50)), filled(size, QColor(100, 50, 50))), 30.0f);
}

TEST(KLBitmapComparison, BothPicturesTakeTheWidthOfTheSmallerArea)
{
  struct Case
  {
    QSize first, second, target;
  };
  // The smaller area decides: 200x100 is 20000 and 100x50 is 5000, so 100x50; 100x100 and 50x200
  // are both 10000, so the first one wins.
  const Case cases[] = {
      {{200, 100}, {100, 50}, {100, 50}},
      {{100, 50}, {200, 100}, {100, 50}},
      {{100, 100}, {50, 200}, {100, 100}}, // equal areas: the first
      {{50, 200}, {100, 100}, {50, 200}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(KLBitmapComparisonTargetSize(c.first, c.second), c.target);
    // Both widths must match the target even when the aspect ratios differ, while the heights may
    // still differ, which the next test uses.
    auto comparison = KLCompareBitmaps(filled(c.first, Qt::gray), filled(c.second, Qt::gray), false, plainError, true);
    ASSERT_OK(comparison);
    EXPECT_EQ(comparison->targetSize, c.target);
    EXPECT_EQ(comparison->first.width(), c.target.width());
    EXPECT_EQ(comparison->second.width(), c.target.width());
  }

  // A scaled copy of a photo stays close to it.
  const QImage photo = TWKMakeSamplePhoto(3, {400, 300});
  EXPECT_LT(distance(photo, photo.scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)), 4.0f);
}

TEST(KLBitmapComparison, RowsOnlyOnePictureHasCountAgainstIt)
{
  // The same width, one twice as tall: the second half of the taller one is compared with black.
  const QImage shortWhite = filled({50, 50}, Qt::white);
  const QImage tallWhite = filled({50, 100}, Qt::white);
  // The target is 50x50, the smaller area; both keep width 50, so half the rows differ fully and
  // the mean comes to about half of 255.
  EXPECT_FLOAT_EQ(distance(shortWhite, tallWhite), 128.0f);
  EXPECT_FLOAT_EQ(distance(tallWhite, shortWhite), 128.0f);
}

TEST(KLBitmapComparison, GreyConversionIgnoresHue)
{
  // Equal luma, different hue.
  const QImage a = filled({32, 32}, QColor(200, 100, 100));
  // With the common 0.299/0.587/0.114 weights both colours come to about 129.9.
  const QImage b = filled({32, 32}, QColor(100, 151, 100));
  // In colour the channels differ by 100, 51 and 0, a mean of about 50.3.
  EXPECT_GT(distance(a, b), 40.0f);
  EXPECT_LT(distance(a, b, true), 1.0f);
}

TEST(KLBitmapComparison, PicturesWithoutPixelsFail)
{
  auto comparison = KLCompareBitmaps(QImage(), filled({8, 8}, Qt::red), false, plainError);
  ASSERT_FALSE(comparison);
  EXPECT_EQ(comparison.error().localizedDescription(), QStringLiteral("Could not render image image 0x0"));
}

// The registered threshold must confirm re-encoded and resized copies and reject other photos.
TEST(KLBitmapComparison, RegisteredThresholdSeparatesCopiesFromOtherPhotos)
{
  // On the 0 to 255 channel scale, 10 is under 4% of full difference.
  constexpr float threshold = 10.0f;
  for (quint32 seed = 1; seed <= 6; ++seed) {
    const QImage photo = TWKMakeSamplePhoto(seed, {320, 240});
    const QImage reencoded = decoded(TWKEncodeImage(photo, "JPEG", 50));
    const QImage halved = photo.scaled(160, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LE(distance(photo, reencoded), threshold) << seed;
    EXPECT_LE(distance(halved, photo), threshold) << seed;
    const QImage other = TWKMakeSamplePhoto(seed + 100, {320, 240});
    EXPECT_GT(distance(photo, other), threshold) << seed;
  }
}

TEST(KLCompareBitmapOperation, DebugOutputGoesToANewFolderEachTime)
{
  QTemporaryDir debug;
  const KLCompareBitmapOperation::DebugInfo info{QUrl::fromLocalFile(debug.path()), QStringLiteral("LEFT/L0/001"),
                                                 QStringLiteral("RIGHT")};
  const QImage left = filled({40, 30}, QColor(200, 200, 200));
  const QImage right = filled({80, 60}, QColor(50, 50, 50));
  // The same debug folder is used twice, so the second run must not overwrite the first and lands
  // in "Comparison 2".
  for (const QString &folderName : {QStringLiteral("Comparison"), QStringLiteral("Comparison 2")}) {
    auto operation = std::make_shared<KLCompareBitmapOperation>(left, right, false, info);
    // The right picture is scaled to the smaller 40x30 target, and 200 - 50 = 150 on every
    // channel.
    EXPECT_EQ(operation->perform(), 150.0f);
    const QDir folder(debug.filePath(folderName));
    ASSERT_TRUE(folder.exists()) << qPrintable(folderName);
    QStringList files = folder.entryList(QDir::Files);
    files.sort();
    // The slashes in the identifier turn into colons in the file name, since a slash would split
    // the path into folders.
    EXPECT_EQ(files, (QStringList{"Info.plist", "flipOutputImage.png", "flipSubtractImage.png",
                                  "leftImage-40x30-LEFT:L0:001.png", "outputImage.png", "rightImage-80x60-RIGHT.png",
                                  "subtractImage.png"}));
    const QVariantMap summary = RLPropertyList::readFile(folder.filePath("Info.plist")).value_or(QVariant()).toMap();
    EXPECT_EQ(summary.size(), 7);
    EXPECT_EQ(summary.value("targetSize").toString(), QStringLiteral("40x30"));
    EXPECT_EQ(summary.value("average").toDouble(), 150.0);
    EXPECT_EQ(summary.value("flipAverage").toDouble(), 150.0);
    EXPECT_EQ(summary.value("leftUuid").toString(), QStringLiteral("LEFT/L0/001"));
    EXPECT_EQ(summary.value("rightSize").toString(), QStringLiteral("80x60"));
  }
}

TEST(KLCompareBitmapOperation, FailureIsThrownAsTheComparisonsError)
{
  // perform returns only a float, so a failure reaches the caller as RLErrorException carrying the
  // comparison's own error.
  auto operation = std::make_shared<KLCompareBitmapOperation>(QImage(), filled({4, 4}, Qt::red), false);
  try {
    operation->perform();
    FAIL() << "an empty picture was compared";
  } catch (const RLErrorException &exception) {
    EXPECT_TRUE(exception.error().localizedDescription().startsWith(QStringLiteral("Could not render image")));
  }
}
