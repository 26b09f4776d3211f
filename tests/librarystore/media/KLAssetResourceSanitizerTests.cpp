#include "librarystore/media/KLAssetResourceSanitizer.h"

#include "librarystore/objects/KLAsset.h"
#include "librarystore/resources/KLAssetResource.h"

#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::fake;
using Role = KLSanitizedAssetResources::ResourceType;
using ModificationType = KLSanitizedAssetResources::ModificationType;

namespace {

// Resource types of the photo framework, by number.
constexpr PHAssetResourceType photo = PHAssetResourceTypePhoto, video = PHAssetResourceTypeVideo,
                              alternatePhoto = PHAssetResourceTypeAlternatePhoto,
                              fullSizePhoto = PHAssetResourceTypeFullSizePhoto,
                              adjustmentData = PHAssetResourceTypeAdjustmentData,
                              pairedVideo = PHAssetResourceTypePairedVideo,
                              fullSizePairedVideo = PHAssetResourceTypeFullSizePairedVideo,
                              audio = PHAssetResourceTypeAudio;

// Each asset gets a fresh UUID A1, A2 and so on from a counter, so assets made within one test
// never collide in the shared store.
class SanitizerTest : public ::testing::Test
{
protected:
  KLAssetPtr asset(std::vector<ResourceSpec> resources, PHAssetMediaType mediaType = MediaType::image)
  {
    const QString uuid = QStringLiteral("A%1").arg(++m_count);
    // The filename is derived from the UUID; only the resources and the media type vary between
    // tests.
    m_store->addAsset({.uuid = uuid,
                       .filename = uuid + QStringLiteral(".jpg"),
                       .mediaType = mediaType,
                       .resources = std::move(resources)});
    return m_store->fetchAsset(uuid, false);
  }
  KLAssetResourceSanitizer sanitizer(KLImportMode mode = KLImportModeOriginalsAndEdits, bool livePhotoVideos = true,
                                     bool iCloud = false) const
  {
    KLAssetResourceSanitizer result(mode, livePhotoVideos, RLLoggerLevelInfo);
    // The cloud-library check is stubbed to a fixed answer and ignores the store it is given.
    result.setICloudLibraryCheck([iCloud](const KLLibraryStore &) { return iCloud; });
    return result;
  }
  // The data size each test gives a resource stands for which resource it is.
  static qint64 sizeIn(const KLSanitizedAssetResources &set, Role role)
  {
    const auto resource = set[role];
    // -1 marks an empty role, so it can never match a real size.
    return resource ? resource->dataSize() : -1;
  }
  static QStringList descriptions(const KLSanitizedAssetResources &set)
  {
    QStringList texts;
    for (const auto &modification : set.modifications)
      texts.append(modification.description);
    return texts;
  }

  // gtest builds a new fixture for each test, so every test starts with its own empty store.
  std::shared_ptr<FakeLibraryStore> m_store = FakeLibraryStore::make(QStringLiteral("lib"));
  int m_count = 0;
};

} // namespace

TEST_F(SanitizerTest, AvailabilityPassReplacesOrDropsMissingFiles)
{
  struct Case
  {
    const char *name;
    std::vector<ResourceSpec> resources;
    KLAssetStatus status;
    QStringList modifications;
    std::vector<std::pair<Role, qint64>> expected; // role and data size of what it holds (-1: nothing)
  };
  // In each resource spec the flag says whether the file is available and the size tags it. In
  // "edited version stands in", for example, the missing photo (10) is replaced by the full-size
  // photo (50) in the original role, and the full-size and adjustment roles are emptied. With no
  // photo resource at all, the missing full-size photo stays and nothing is recorded, though the
  // status is missing.
  const Case cases[] = {
      {"complete",
       {{photo, true, 10}, {fullSizePhoto, true, 50}},
       KLAssetStatus::complete,
       {},
       {{Role::original, 10}, {Role::fullSize, 50}}},
      {"edited version stands in",
       {{photo, false, 10}, {fullSizePhoto, true, 50}, {adjustmentData, true, 70}},
       KLAssetStatus::incomplete,
       {"Original photo is missing, using edited version instead"},
       {{Role::original, 50}, {Role::fullSize, -1}, {Role::adjustmentData, -1}}},
      {"RAW stands in for the JPEG",
       {{photo, false, 10}, {alternatePhoto, true, 40}},
       KLAssetStatus::incomplete,
       {"RAW + JPEG is missing JPEG, using RAW instead"},
       {{Role::original, 40}, {Role::alternate, -1}}},
      {"nothing stands in",
       {{photo, false, 10}, {adjustmentData, true, 70}},
       KLAssetStatus::missing,
       {"Original photo is missing"},
       {{Role::original, -1}, {Role::adjustmentData, -1}}},
      {"live photo without its video",
       {{photo, true, 10}, {pairedVideo, false, 90}},
       KLAssetStatus::incomplete,
       {"Live Photo video is missing"},
       {{Role::original, 10}, {Role::pairedVideo, -1}}},
      {"live photo with edited video",
       {{photo, true, 10}, {pairedVideo, false, 90}, {fullSizePairedVideo, true, 95}},
       KLAssetStatus::incomplete,
       {"Original Live Photo video is missing, using edited version instead"},
       {{Role::pairedVideo, 95}, {Role::fullSizePairedVideo, -1}}},
      {"missing edit",
       {{photo, true, 10}, {fullSizePhoto, false, 50}},
       KLAssetStatus::incomplete,
       {"Edited version of photo is missing"},
       {{Role::original, 10}, {Role::fullSize, -1}}},
      {"no original keeps the rest", {{fullSizePhoto, false, 50}}, KLAssetStatus::missing, {}, {{Role::fullSize, 50}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The default sanitizer keeps originals and edits, includes live photo videos, and is not a
    // cloud library.
    const KLSanitizedAssetResources set = sanitizer().assetResources(*asset(c.resources));
    EXPECT_EQ(set.assetStatus, c.status);
    EXPECT_EQ(descriptions(set), c.modifications);
    for (const auto &[role, size] : c.expected)
      EXPECT_EQ(sizeIn(set, role), size) << KLSanitizedAssetResources::rawValue(role).toStdString();
  }
}

TEST_F(SanitizerTest, ModificationTypesRecordedByTheReplacingSteps)
{
  // Filling a missing original with a rendition records replacedMissing; dropping it with nothing
  // to stand in records removed and leaves no resources.
  const auto set = sanitizer().assetResources(*asset({{photo, false, 10}, {fullSizePhoto, true, 50}}));
  ASSERT_EQ(set.modifications.size(), 1u);
  EXPECT_EQ(set.modifications[0].type, ModificationType::replacedMissing);
  const auto dropped = sanitizer().assetResources(*asset({{photo, false, 10}}));
  ASSERT_EQ(dropped.modifications.size(), 1u);
  EXPECT_EQ(dropped.modifications[0].type, ModificationType::removed);
  EXPECT_TRUE(dropped.resources.empty());
}

TEST_F(SanitizerTest, AudioAndUnknownAssetsHaveNoOriginalRole)
{
  // Audio assets have no original role, so status reports missing although every file is
  // available, and the sanitizer changes nothing.
  const KLAssetPtr audioAsset = asset({{audio, true, 10}, {adjustmentData, true, 70}}, MediaType::audio);
  EXPECT_EQ(sanitizer().status(*audioAsset, nullptr), KLAssetStatus::missing);
  const auto set = sanitizer().assetResources(*audioAsset);
  EXPECT_TRUE(set.modifications.empty());
  EXPECT_EQ(sizeIn(set, Role::adjustmentData), 70);
}

TEST_F(SanitizerTest, ImportModePass)
{
  const KLAssetPtr edited =
      asset({{photo, true, 10}, {fullSizePhoto, true, 50}, {adjustmentData, true, 70}, {pairedVideo, true, 90}});
  // Edited-versions mode puts the full-size photo (50) into the original role and clears the
  // adjustment data and the paired video, recording no modifications.
  const auto editedSet = sanitizer(KLImportModeEditedVersions).assetResources(*edited);
  EXPECT_EQ(sizeIn(editedSet, Role::original), 50);
  EXPECT_EQ(sizeIn(editedSet, Role::pairedVideo), -1); // no full-size paired video to take its place
  EXPECT_EQ(sizeIn(editedSet, Role::adjustmentData), -1);
  EXPECT_TRUE(editedSet.modifications.empty());
  EXPECT_EQ(editedSet.assetStatus, KLAssetStatus::complete);

  const auto originalsSet = sanitizer(KLImportModeUneditedOriginals).assetResources(*edited);
  // Unedited-originals mode keeps only the original photo and its paired video.
  EXPECT_EQ(originalsSet.resourceTypes(), (QSet<qint64>{photo, pairedVideo}));

  // An unavailable original keeps the renditions for the availability pass.
  const KLAssetPtr offline = asset({{photo, false, 10}, {fullSizePhoto, true, 50}});
  // The full-size photo (50) still fills the missing original, so the status is incomplete rather
  // than missing.
  const auto fallback = sanitizer(KLImportModeUneditedOriginals).assetResources(*offline);
  EXPECT_EQ(sizeIn(fallback, Role::original), 50);
  EXPECT_EQ(fallback.assetStatus, KLAssetStatus::incomplete);
}

TEST_F(SanitizerTest, LivePhotoVideosLeftOutStillCountForTheStatus)
{
  const KLAssetPtr live = asset({{photo, true, 10}, {pairedVideo, false, 90}});
  // With false for live photo videos the video is left out of the set, so its absence does not
  // lower the set's status; status() still counts it.
  const auto set = sanitizer(KLImportModeOriginalsAndEdits, false).assetResources(*live);
  EXPECT_EQ(set.resourceTypes(), QSet<qint64>{photo});
  EXPECT_EQ(set.assetStatus, KLAssetStatus::complete);
  EXPECT_EQ(sanitizer(KLImportModeOriginalsAndEdits, false).status(*live, nullptr), KLAssetStatus::incomplete);
}

TEST_F(SanitizerTest, CloudLibraryAssetsAreNotLookedAt)
{
  const KLAssetPtr offline = asset({{photo, false, 10}, {pairedVideo, false, 90}});
  // With the cloud check answering true, nothing is checked for availability: both missing files
  // stay, and the status is complete.
  const auto cloud = sanitizer(KLImportModeOriginalsAndEdits, true, true);
  EXPECT_EQ(cloud.status(*offline, nullptr), KLAssetStatus::complete);
  const auto set = cloud.assetResources(*offline);
  EXPECT_EQ(set.assetStatus, KLAssetStatus::complete);
  EXPECT_TRUE(set.modifications.empty());
  EXPECT_EQ(set.resourceTypes(), (QSet<qint64>{photo, pairedVideo}));
}

TEST_F(SanitizerTest, AvailabilityPassLeavesItsInputAlone)
{
  // applyAvailability returns a new set; the input still holds its missing original (10) and
  // records nothing.
  const KLSanitizedAssetResources input(*asset({{photo, false, 10}}));
  const KLSanitizedAssetResources output = KLAssetResourceSanitizer::applyAvailability(input);
  EXPECT_EQ(sizeIn(input, Role::original), 10);
  EXPECT_TRUE(input.modifications.empty());
  EXPECT_EQ(output.assetStatus, KLAssetStatus::missing);
}

TEST_F(SanitizerTest, SetOperations)
{
  KLSanitizedAssetResources set(*asset({{photo, true, 10}, {fullSizePhoto, false, 50}}));
  // Removing an empty role records nothing.
  set.remove(Role::alternate, QStringLiteral("never recorded"));
  EXPECT_TRUE(set.modifications.empty());
  // Replacing from an empty role empties the target and still records its description.
  set.replace(Role::fullSize, Role::alternate, QStringLiteral("emptied"));
  EXPECT_EQ(sizeIn(set, Role::fullSize), -1);
  EXPECT_EQ(descriptions(set), QStringList{"emptied"});
  // removeIfUnavailable keeps an available resource and records nothing.
  set.removeIfUnavailable(Role::original, QStringLiteral("available, kept"));
  EXPECT_EQ(sizeIn(set, Role::original), 10);
  // Without a description nothing is added: the count stays at the single entry from the replace
  // above.
  set.addModification(ModificationType::replacedUnsupported, std::nullopt);
  EXPECT_EQ(set.modifications.size(), 1u);
}

TEST(KLSanitizedAssetResources, ModificationCoding)
{
  const KLSanitizedAssetResources::Modification modification{ModificationType::removedMissing, "gone"};
  // The type encodes as a one-key map from its case name to an empty map.
  EXPECT_EQ(modification.jsonText(), QStringLiteral(R"({"description":"gone","type":{"removedMissing":{}}})"));
  const auto decoded = KLSanitizedAssetResources::Modification::decode(modification.encoded());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, modification);

  // A type map must have exactly one key: two keys fail with this message, and an unknown name
  // fails as well.
  const auto twoKeys = KLSanitizedAssetResources::decodeModificationType(
      QVariantMap{{"removed", QVariantMap()}, {"removedMissing", QVariantMap()}});
  ASSERT_FALSE(twoKeys);
  EXPECT_EQ(twoKeys.error().localizedDescription(), QStringLiteral("Invalid number of keys found, expected one."));
  EXPECT_FALSE(KLSanitizedAssetResources::decodeModificationType(QVariantMap{{"renamed", QVariantMap()}}));
  EXPECT_EQ(KLSanitizedAssetResources::resourceType("fullSizePairedVideo"), Role::fullSizePairedVideo);
  EXPECT_FALSE(KLSanitizedAssetResources::resourceType("thumbnail"));
  // A poster frame maps to the full-size photo type only for videos; images have no such mapping,
  // and audio has no original type.
  EXPECT_EQ(KLSanitizedAssetResources::assetResourceType(Role::posterFrame, MediaType::video), fullSizePhoto);
  EXPECT_FALSE(KLSanitizedAssetResources::assetResourceType(Role::posterFrame, MediaType::image));
  EXPECT_FALSE(KLSanitizedAssetResources::assetResourceType(Role::original, MediaType::audio));
  EXPECT_EQ(KLSanitizedAssetResources::assetResourceType(Role::original, MediaType::video), video);
}
