/*
 * Tests the small value types: KLAssetCount arithmetic, text and coding, the KLAssetMediaType and
 * KLBurstPickType option sets, playback style mappings, and transfer enums with their names and
 * ranges. It also covers navigation steps, album locations and types, and thumbnail sizes.
 * EnglishLocale pins the default locale to en_US for the tests that compare localized text, and
 * restores the earlier locale when it goes out of scope.
 */
#include "appfoundation/coding/KLDictionaryEncoder.h"
#include "appfoundation/values/KLAlbumType.h"
#include "appfoundation/values/KLAssetCount.h"
#include "appfoundation/values/KLThumbnailSize.h"
#include "appfoundation/values/KLTransferValues.h"
#include "tests/appfoundation/Printers.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace velmora;

namespace {

// Saves the current default at construction and restores it in the destructor. The locale is
// therefore put back even when an ASSERT ends a test early.
struct EnglishLocale
{
  QLocale previous;
  EnglishLocale() { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
  ~EnglishLocale() { QLocale::setDefault(previous); }
};

// In these tests 1 selects photos, 2 videos, and 3 a media type that KLAssetCount does not track.
constexpr auto kImage = PHAssetMediaType(1);
constexpr auto kVideo = PHAssetMediaType(2);
constexpr auto kAudio = PHAssetMediaType(3);

} // namespace

TEST(KLAssetCounts, ArithmeticAndMediaTypes)
{
  KLAssetCount count = KLAssetCount::photos(3) + KLAssetCount::videos(2);
  EXPECT_EQ(count, (KLAssetCount{3, 2}));
  EXPECT_EQ(count.assetCount(), 5);
  EXPECT_TRUE(count.isNotEmpty());
  EXPECT_TRUE(KLAssetCount::zero().isEmpty());
  count += KLAssetCount{1, 1};
  EXPECT_EQ(count, (KLAssetCount{4, 3}));
  EXPECT_EQ(KLAssetCount::withMediaType(kImage, 7), KLAssetCount::photos(7));
  EXPECT_EQ(KLAssetCount::withMediaType(kVideo, 7), KLAssetCount::videos(7));
  // Audio has no slot in the count, so withMediaType yields zero for it and setCount ignores it.
  EXPECT_EQ(KLAssetCount::withMediaType(kAudio, 7), KLAssetCount::zero());
  count.setCount(kAudio, 9);
  EXPECT_EQ(count, (KLAssetCount{4, 3})) << "a write for audio is ignored";
  EXPECT_EQ(count.count(kAudio), 0);
  count.setCount(kVideo, 8);
  EXPECT_EQ(count.count(kVideo), 8);
  // Adding 1 to the largest qint64 would overflow, so both the total and the sum throw
  // std::overflow_error instead of wrapping.
  const KLAssetCount huge{std::numeric_limits<qint64>::max(), 1};
  EXPECT_THROW((void)huge.assetCount(), std::overflow_error);
  EXPECT_THROW((void)(huge + KLAssetCount::photos(1)), std::overflow_error);
}

TEST(KLAssetCounts, TextsWithPluralsAndLists)
{
  EnglishLocale english;
  // With true, a zero video count is left out while zero photos still show.
  EXPECT_EQ(KLAssetCount({0, 0}).localizedString(", ", true), "0 photos");
  EXPECT_EQ(KLAssetCount({0, 0}).localizedString(", ", false), "0 photos, 0 videos");
  EXPECT_EQ(KLAssetCount({1, 1}).localizedString(" / ", false), "1 photo / 1 video");
  // Even with both omissions on, an all-zero count reads 0 photos rather than an empty text.
  EXPECT_EQ(KLAssetCount({0, 3}).localizedListString({.omitZeroPhotos = true, .omitZeroVideos = true}), "3 videos");
  EXPECT_EQ(KLAssetCount({0, 0}).localizedListString({.omitZeroPhotos = true, .omitZeroVideos = true}), "0 photos");
  EXPECT_EQ(KLAssetCount({2, 1}).localizedListString(), "2 photos and 1 video");
  // capitalized raises the nouns, not the joining word.
  EXPECT_EQ(KLAssetCount({2, 1}).localizedListString({.capitalized = true}), "2 Photos and 1 Video");
  EXPECT_EQ(KLAssetCount({2, 0}).localizedListString({.omitZeroVideos = true}), "2 photos");
}

TEST(KLAssetCounts, CodedAsAKeyedRecord)
{
  const KLAssetCount count{5, 6};
  // The keys are photoCount and videoCount, both stored as qint64.
  EXPECT_EQ(count.dictionaryRepresentation(), (QVariantMap{{"photoCount", qint64(5)}, {"videoCount", qint64(6)}}));
  const auto encoded = KLDictionaryEncoder().encode(count);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded, count.dictionaryRepresentation());
  EXPECT_EQ(KLAssetCount::fromDictionary(*encoded), count);
  // A missing key fails with an error naming that key. A string count is refused as well.
  const auto missing = KLAssetCount::fromDictionary({{"photoCount", qint64(5)}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().localizedDescription(), "Tried to decode non-number value at [videoCount]: value <null>");
  EXPECT_FALSE(KLAssetCount::fromDictionary({{"photoCount", "5"}, {"videoCount", qint64(1)}}));
}

TEST(KLAssetValueTypes, OptionSetsAndPlaybackStyles)
{
  // video's raw bit is 16, and photo with video makes all.
  EXPECT_EQ(KLAssetMediaType::video().rawValue(), 16);
  EXPECT_EQ(KLAssetMediaType::photo() | KLAssetMediaType::video(), KLAssetMediaType::all());
  KLAssetMediaType filter = KLAssetMediaType::all();
  filter.remove(KLAssetMediaType::video());
  EXPECT_EQ(filter, KLAssetMediaType::photo());
  EXPECT_TRUE(KLAssetMediaType::all().contains(KLAssetMediaType::video()));
  EXPECT_FALSE(filter.contains(KLAssetMediaType::video()));
  EXPECT_TRUE(KLAssetMediaType::all().subtracting(KLAssetMediaType::all()).isEmpty());

  struct BurstCase
  {
    qint64 selection;
    bool represents;
    qint64 raw;
  };
  // By selection, the raw bits are 0 → 2, 1 → 4, 2 → 8 and 3 → 4 | 8 = 12. The represents flag
  // adds 16, except for selection 0, where the result is 16 alone. So selection 1 with represents
  // gives 4 + 16 = 20.
  for (const BurstCase &c :
       {BurstCase{0, false, 2}, BurstCase{0, true, 16}, BurstCase{1, false, 4}, BurstCase{1, true, 20},
        BurstCase{2, false, 8}, BurstCase{2, true, 24}, BurstCase{3, false, 12}, BurstCase{3, true, 28}})
    EXPECT_EQ(KLBurstPickType::withBurstSelectionTypes(c.selection, c.represents).rawValue(), c.raw)
        << c.selection << c.represents;
  // hmmmm equals best, current and bit 32 combined.
  EXPECT_EQ(KLBurstPickType::hmmmm(), KLBurstPickType::best() | KLBurstPickType::current() | KLBurstPickType(32));
  EXPECT_EQ(KLBurstPickType::fromValue(qint64(20)).rawValue(), 20);
  // A non-integer or empty value gives an empty set, with raw value 0.
  EXPECT_EQ(KLBurstPickType::fromValue(QStringLiteral("x")).rawValue(), 0);
  EXPECT_EQ(KLBurstPickType::fromValue(QVariant()).rawValue(), 0);

  // Asset styles and version styles are numbered separately: asset style 5 maps to video, whose
  // own raw value is 4. No style, or 0, maps to image.
  EXPECT_EQ(KLDovEzadVersionPlaybackStyleForAssetPlaybackStyle(std::nullopt), KLDovEzadVersionPlaybackStyle::image);
  EXPECT_EQ(KLDovEzadVersionPlaybackStyleForAssetPlaybackStyle(0), KLDovEzadVersionPlaybackStyle::image);
  EXPECT_EQ(KLDovEzadVersionPlaybackStyleForAssetPlaybackStyle(2), KLDovEzadVersionPlaybackStyle::imageAnimated);
  EXPECT_EQ(KLDovEzadVersionPlaybackStyleForAssetPlaybackStyle(3), KLDovEzadVersionPlaybackStyle::livePhoto);
  EXPECT_EQ(KLDovEzadVersionPlaybackStyleForAssetPlaybackStyle(5), KLDovEzadVersionPlaybackStyle::video);
  EXPECT_FALSE(KLDovEzadVersionPlaybackStyleFromRawValue(0).has_value());
  EXPECT_FALSE(KLDovEzadVersionPlaybackStyleFromRawValue(5).has_value());
  EXPECT_EQ(KLDovEzadVersionPlaybackStyleFromRawValue(4), KLDovEzadVersionPlaybackStyle::video);
}

TEST(KLTransferValueTypes, NamesTextsAndRanges)
{
  // Upper bounds: transfer types stop before 6, photo transfer stages end at 12 (finished), and
  // find-duplicates stages end at 6.
  EXPECT_FALSE(KLPhotoTransferTypeFromRawValue(6).has_value());
  EXPECT_FALSE(KLPhotoTransferTypeFromRawValue(-1).has_value());
  EXPECT_FALSE(KLPhotoTransferStageFromRawValue(13).has_value());
  EXPECT_EQ(KLFindDuplicatesStageFromRawValue(6), KLFindDuplicatesStage::finished);
  EXPECT_FALSE(KLFindDuplicatesStageFromRawValue(7).has_value());
  EXPECT_EQ(KLPhotoTransferTypeName(KLPhotoTransferType::movePhotos), "movePhotos");
  EXPECT_EQ(KLPhotoTransferTypeLocalizedActionNoun(KLPhotoTransferType::merge), "merge");
  EXPECT_EQ(KLPhotoTransferTypeLocalizedActionVerb(KLPhotoTransferType::merge), "merge libraries");
  EXPECT_EQ(KLPhotoTransferTypeLocalizedActionGerund(KLPhotoTransferType::convert), "converting library");
  EXPECT_EQ(KLPhotoTransferStageName(KLPhotoTransferStage::deleteMovedPhotos), "deleteMovedPhotos");
  EXPECT_EQ(KLPhotoTransferStageName(*KLPhotoTransferStageFromRawValue(12)), "finished");
  EXPECT_EQ(KLFindDuplicatesStageName(KLFindDuplicatesStage::choosingKeepers), "choosingKeepers");
  // A stage cast from 40 has no name, so the lookup throws std::out_of_range.
  EXPECT_THROW(KLPhotoTransferStageName(KLPhotoTransferStage(40)), std::out_of_range);

  EXPECT_EQ(KLNavigationDirectionIncrement(KLNavigationDirection::previous), -1);
  EXPECT_EQ(KLNavigationDirectionReverse(KLNavigationDirection::previous), KLNavigationDirection::next);
  EXPECT_FALSE(KLNavigationDirectionFromRawValue(2).has_value());
  // From index 2 of 5, next goes to 3. From the last index it steps back to 3. There is no result
  // with no current index, when going back from 0, or with a single item.
  EXPECT_EQ(KLNavigationDirectionBestNextIndex(KLNavigationDirection::next, 2, 5), 3);
  EXPECT_EQ(KLNavigationDirectionBestNextIndex(KLNavigationDirection::next, 4, 5), 3) << "at the end it steps back";
  EXPECT_FALSE(KLNavigationDirectionBestNextIndex(KLNavigationDirection::previous, 0, 5).has_value());
  EXPECT_FALSE(KLNavigationDirectionBestNextIndex(KLNavigationDirection::next, std::nullopt, 5).has_value());
  EXPECT_FALSE(KLNavigationDirectionBestNextIndex(KLNavigationDirection::next, 0, 1).has_value());

  const KLCreateAlbumLocation a{QStringLiteral("F1"), std::nullopt, QStringLiteral("Trips")};
  KLCreateAlbumLocation b = a;
  EXPECT_EQ(a, b);
  b.childIndex = 0;
  // childIndex is optional, so absent and 0 compare unequal.
  EXPECT_NE(a, b) << "absent and 0 differ";

  EXPECT_EQ(KLAlbumTypes::folder.localizedDescription(3, true), "Folder");
  EXPECT_EQ(KLAlbumTypes::smartAlbum.localizedDescription(), "smart album");
  EXPECT_EQ(KLAlbumTypes::allPhotos.localizedDescription(0, false), "album");
}

TEST(KLThumbnailSizes, PixelsDescriptionsAndTheBestSize)
{
  // full has 0 pixels, unlike fixed sizes such as large at 4096.
  EXPECT_EQ(KLThumbnailSizePixelSize(KLThumbnailSize::large), 4096);
  EXPECT_EQ(KLThumbnailSizePixelSize(KLThumbnailSize::full), 0);
  EXPECT_EQ(KLThumbnailSizeDescription(KLThumbnailSize::tiny), "tiny");
  // 6 and -1 are refused, and 2 maps to micro.
  EXPECT_FALSE(KLThumbnailSizeFromRawValue(6).has_value());
  EXPECT_FALSE(KLThumbnailSizeFromRawValue(-1).has_value());
  EXPECT_EQ(KLThumbnailSizeFromRawValue(2), KLThumbnailSize::micro);
  struct Case
  {
    double width;
    KLThumbnailSize size;
  };
  // Widths below 360 give mini, widths from 360 up to below 1024 give regular, and 1024 or more
  // gives large. Zero and negative widths give mini, while NaN gives large.
  for (const Case &c :
       {Case{359.9, KLThumbnailSize::mini}, Case{360, KLThumbnailSize::regular}, Case{1023.9, KLThumbnailSize::regular},
        Case{1024, KLThumbnailSize::large}, Case{0, KLThumbnailSize::mini}, Case{-5, KLThumbnailSize::mini},
        Case{std::nan(""), KLThumbnailSize::large}})
    EXPECT_EQ(KLBestThumbnailSize(c.width), c.size) << c.width;
}
