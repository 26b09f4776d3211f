/*
 * Tests the free functions that pick and describe an asset's resources, identity and kind, using
 * assets built in a fake library store. Each test makes a Fixture, adds assets from AssetSpec
 * values, fetches each one back as a KLAssetPtr and compares what the functions return with
 * hand-picked expectations. Resource sizes are small distinct numbers, so the size in a (type,
 * size) pair shows which resource a function chose. The last test drives the video-export wrapper:
 * it starts the provider before reading its result, and it checks that an operation of any other
 * result type becomes an error.
 */
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/objects/KLVideoExportSessionProvider.h"
#include "librarystore/pasteboard/KLPasteboard.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace velmora;
using namespace velmora::fake;

namespace {

// Owns one fake store per test. Every asset added through it lives in that store, so identifiers
// built from the store's "LIB" name can be checked.
struct Fixture
{
  std::shared_ptr<FakeLibraryStore> store = FakeLibraryStore::make(QStringLiteral("LIB"), QStringLiteral("Lib"));
  // Counter for generated uuids. The pre-increment makes the first one X1, then X2, so assets
  // added without a uuid never collide.
  int next = 0;
  KLAssetPtr add(AssetSpec spec)
  {
    // A spec with no uuid gets the next generated one, and a spec with no filename gets IMG.JPG,
    // so tests only spell out the fields they check.
    if (spec.uuid.isEmpty())
      spec.uuid = QStringLiteral("X%1").arg(++next);
    if (spec.filename.isEmpty())
      spec.filename = QStringLiteral("IMG.JPG");
    // The uuid is copied before the spec is moved into the store, because the moved-from spec can
    // no longer be read for the fetch below.
    const QString uuid = spec.uuid;
    store->addAsset(std::move(spec));
    return store->fetchAsset(uuid, true);
  }
};

// Type and size of a resource, to tell resources apart; -1 for none.
std::pair<PHAssetResourceType, qint64> of(const std::shared_ptr<KLAssetResource> &resource)
{
  // A null resource gives type -1, so the tests can check ".first == -1" to show that no resource
  // was found.
  return resource ? std::pair(resource->type(), resource->dataSize()) : std::pair(PHAssetResourceType(-1), qint64(-1));
}

} // namespace

TEST(KLAssetOperationsTests, ResourceChoice)
{
  Fixture f;
  namespace R = ResourceType;
  // Each resource entry is {type, availability flag, size}. A false flag shows up as "missing" in
  // the availability map below.
  const auto photoFull = f.add({.resources = {{R::photo, true, 1}, {R::fullSizePhoto, true, 2}}});
  const auto photoOnly = f.add({.resources = {{R::photo, true, 1}}});
  const auto adjustmentOnly = f.add({.resources = {{PHAssetResourceTypeAdjustmentData, true, 3}}});
  const auto bare = f.add({});
  const auto bareVideo = f.add({.mediaType = MediaType::video});
  const auto bareAudio = f.add({.mediaType = MediaType::audio});
  const auto live =
      f.add({.isLivePhoto = true,
             .resources = {{R::photo, true, 1}, {R::pairedVideo, true, 9}, {R::fullSizePairedVideo, false, 10}}});
  const auto video = f.add({.mediaType = MediaType::video,
                            .resources = {{R::photo, true, 1}, {R::video, true, 2}, {R::fullSizeVideo, true, 6}}});
  const auto pair = f.add({.isRAWPlusJPEG = true, .resources = {{R::photo, true, 1}, {R::alternatePhoto, true, 4}}});

  // When both photo (1) and fullSizePhoto (2) exist, the current resource is the full-size one;
  // with only a photo, it is the photo.
  EXPECT_EQ(of(KLCurrentAssetResource(*photoFull)), std::pair(R::fullSizePhoto, qint64(2)));
  EXPECT_EQ(of(KLCurrentAssetResource(*photoOnly)), std::pair(R::photo, qint64(1)));
  EXPECT_EQ(of(KLCurrentAssetResource(*adjustmentOnly)), std::pair(PHAssetResourceTypeAdjustmentData, qint64(3)));
  // The video asset has photo (1), video (2) and fullSizeVideo (6). Current picks 6, while
  // original, checked further down, picks the plain video, 2.
  EXPECT_EQ(of(KLCurrentAssetResource(*video)), std::pair(R::fullSizeVideo, qint64(6)));
  // Assets without resources get a KLMissingAssetResource from both lookups. Its type follows the
  // media type (image to photo, video to video, audio to audio) and it carries the asset's own
  // uuid.
  for (const auto &[asset, type] :
       {std::pair(bare, R::photo), std::pair(bareVideo, R::video), std::pair(bareAudio, R::audio)}) {
    const auto missing = std::dynamic_pointer_cast<KLMissingAssetResource>(KLCurrentAssetResource(*asset));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->type(), type);
    EXPECT_EQ(missing->assetUuid(), asset->uuid());
    EXPECT_TRUE(std::dynamic_pointer_cast<KLMissingAssetResource>(KLOriginalAssetResource(*asset)));
  }
  EXPECT_EQ(of(KLOriginalAssetResource(*video)), std::pair(R::video, qint64(2)));
  // The paired video of the live photo is the full-size one (10), even though its flag marks it as
  // unavailable.
  EXPECT_EQ(of(KLPairedVideoResource(*live)), std::pair(R::fullSizePairedVideo, qint64(10)));
  EXPECT_EQ(of(KLPairedVideoResource(*video)).first, -1);
  EXPECT_EQ(of(KLFullSizeAssetResource(*photoFull)).first, R::fullSizePhoto);
  EXPECT_EQ(of(KLFullSizeAssetResource(*bareAudio)).first, -1);
  EXPECT_EQ(of(KLAlternateAssetResource(*pair)).first, R::alternatePhoto);
  EXPECT_EQ(of(KLAlternateAssetResource(*photoOnly)).first, -1);
  // The total is 1 + 9 + 10 = 20, so resources marked unavailable still count toward the size.
  EXPECT_EQ(KLTotalAssetResourceSize(*live), 20);

  // Even an asset without resources gets a non-empty map: it lists resource types, and each one is
  // noResource.
  const auto none = KLAssetResourceAvailabilityMap(*bare);
  EXPECT_FALSE(none.isEmpty());
  for (const auto availability : none)
    EXPECT_EQ(availability, KLAssetResourceAvailability::noResource);
  const auto liveMap = KLAssetResourceAvailabilityMap(*live);
  EXPECT_EQ(liveMap.value(R::pairedVideo), KLAssetResourceAvailability::available);
  EXPECT_EQ(liveMap.value(R::fullSizePairedVideo), KLAssetResourceAvailability::missing);
  EXPECT_EQ(liveMap.value(R::video), KLAssetResourceAvailability::noResource);
  EXPECT_TRUE(KLDebugAssetResourceInfoString(*live).contains(QStringLiteral("red")));
}

TEST(KLAssetOperationsTests, DescriptionsIdentityAndTests)
{
  Fixture f;
  // A fixed UTC instant, so the formatted date in the logging text does not depend on the
  // machine's time zone.
  const QDateTime noon(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
  const auto copy = f.add({.uuid = QStringLiteral("C"),
                           .filename = QStringLiteral("a.jpg"),
                           .date = noon,
                           .originalUuid = QStringLiteral("SRC"),
                           .originalLibraryIdentifier = QStringLiteral("OL")});
  const auto plain =
      f.add({.uuid = QStringLiteral("P"), .filename = QStringLiteral("b.heic"), .name = QStringLiteral("Title")});
  // The filename is wrapped in curly quotes, and the uuid shown is originalUuid (SRC) when one is
  // set, not the asset's own C. Passing true adds the library name, and an absent date prints as
  // null.
  EXPECT_EQ(KLAssetLoggingDescription(*copy, false),
            QStringLiteral("\u201Ca.jpg\u201D: uuid SRC, date 2024-05-01 12:00:00 +0000"));
  EXPECT_EQ(KLAssetLoggingDescription(*plain, true),
            QStringLiteral("\u201Cb.heic\u201D: uuid P, date null, library Lib"));
  // The original identifier pairs originalUuid with originalLibraryIdentifier. It is nullopt when
  // the asset has no originalUuid.
  EXPECT_EQ(KLOriginalAssetIdentifier(*copy), KLObjectIdentifier(QStringLiteral("SRC"), QStringLiteral("OL")));
  EXPECT_EQ(KLOriginalAssetIdentifier(*plain), std::nullopt);
  // The pasteboard name prefers the asset's name ("Title") and falls back to the filename. The
  // pasteboard identifier uses the asset's own uuid and the store's identifier, not the
  // original's.
  EXPECT_EQ(KLAssetPasteboardItemOf(*plain).name(), QStringLiteral("Title"));
  EXPECT_EQ(KLAssetPasteboardItemOf(*copy).name(), QStringLiteral("a.jpg"));
  EXPECT_EQ(KLAssetPasteboardItemOf(*copy).assetIdentifier(),
            KLObjectIdentifier(QStringLiteral("C"), QStringLiteral("LIB")));
  // The descriptor carries the uuid with no name, even though the asset has a filename.
  EXPECT_EQ(KLAssetObjectDescriptor(*copy), KLObjectDescriptor(QStringLiteral("C"), std::nullopt));
  const QVariantMap debug = KLAssetDefaultDebuggingDictionary(*plain);
  EXPECT_EQ(debug.value(QStringLiteral("asset")), QStringLiteral("null"));
  // Date and originalUuid keys appear only when the asset has those values, as the copy asset
  // shows next.
  EXPECT_FALSE(debug.contains(QStringLiteral("date")) || debug.contains(QStringLiteral("originalUuid")));
  EXPECT_TRUE(KLAssetDefaultDebuggingDictionary(*copy).contains(QStringLiteral("originalUuid")));
  EXPECT_EQ(KLAssetOptionalDescription(nullptr), QStringLiteral("null"));

  // With no descriptors the assets compare equal. The unknown key is skipped, then the filename
  // decides: "a.jpg" < "b.heic" gives -1 ascending, and descending flips it to 1.
  EXPECT_EQ(KLAssetCompare(*copy, *plain, {}), 0);
  EXPECT_EQ(
      KLAssetCompare(*copy, *plain, {{QStringLiteral("unknown"), true, {}}, {QStringLiteral("filename"), true, {}}}),
      -1);
  EXPECT_EQ(KLAssetCompare(*copy, *plain, {{QStringLiteral("filename"), false, {}}}), 1);

  const auto audio = f.add({.mediaType = MediaType::audio});
  const auto video = f.add({.mediaType = MediaType::video});
  // An audio asset passes the photo media-type check but not the video one.
  EXPECT_TRUE(KLAssetIsMediaType(*audio, KLAssetMediaType::photo()));
  EXPECT_FALSE(KLAssetIsMediaType(*audio, KLAssetMediaType::video()));
  EXPECT_TRUE(KLAssetIsMediaType(*video, KLAssetMediaType::video()));
  // An unselected pick inside a burst is invisible, while the current pick is not. A separated
  // pick is not invisible but is reported as separated.
  const auto hiddenBurst = f.add({.burstUuid = QStringLiteral("B"), .burstPickType = KLBurstPickType::unselected()});
  const auto shownBurst = f.add({.burstUuid = QStringLiteral("B"), .burstPickType = KLBurstPickType::current()});
  const auto separated = f.add({.burstPickType = KLBurstPickType::separated()});
  EXPECT_TRUE(KLAssetIsInvisibleBurstPhoto(*hiddenBurst));
  EXPECT_FALSE(KLAssetIsInvisibleBurstPhoto(*shownBurst));
  EXPECT_FALSE(KLAssetIsInvisibleBurstPhoto(*separated));
  EXPECT_TRUE(KLAssetIsSeparatedBurstPhoto(*separated));

  const QUrl library = f.store->libraryURL();
  // The result is true only when the given URL is the store's own library URL and the flag is
  // true. A nullopt URL or a different library path gives false.
  EXPECT_TRUE(KLAssetIsFromICloudLibrary(*plain, library, true));
  EXPECT_FALSE(KLAssetIsFromICloudLibrary(*plain, library, false));
  EXPECT_FALSE(KLAssetIsFromICloudLibrary(*plain, std::nullopt, true));
  EXPECT_FALSE(KLAssetIsFromICloudLibrary(*plain, QUrl::fromLocalFile(QStringLiteral("/other.photoslibrary")), true));
  // "b.heic" splits at the dot into base "b" and extension "heic". An asset without a comment
  // gives an empty string, not a null optional.
  EXPECT_EQ(KLAssetBaseFilename(*plain), QStringLiteral("b"));
  EXPECT_EQ(KLAssetPathExtension(*plain), QStringLiteral("heic"));
  EXPECT_EQ(KLAssetNonOptionalComment(*plain), QString());
  EXPECT_FALSE(KLAssetHasPlace(*plain));
}

TEST(KLAssetOperationsTests, KindText)
{
  Fixture f;
  // Each row is filename, type identifier, the RAW+JPEG flag and the expected kind text. Every
  // asset comes from the same Fixture and gets a fresh uuid.
  const struct
  {
    QString filename;
    QString typeIdentifier;
    bool rawPlusJPEG;
    QString kind;
  } cases[] = {
      {QStringLiteral("a.cr2"), QStringLiteral("com.canon.cr2-raw-image"), true, QStringLiteral("JPEG + RAW")},
      {QStringLiteral("a.heic"), QStringLiteral("org.example.none"), false,
       QStringLiteral("High Efficiency Image Format")},
      {QStringLiteral("a.heif"), QStringLiteral("org.example.none"), false,
       QStringLiteral("High Efficiency Image Format")},
      {QStringLiteral("a.HEIC"), QStringLiteral("org.example.none"), false, QStringLiteral("Unknown")},
      {QStringLiteral("a"), QStringLiteral("org.example.none"), false, QStringLiteral("Unknown")},
  };
  // The RAW+JPEG flag yields "JPEG + RAW". With an unknown type identifier, lowercase .heic/.heif
  // map to the HEIF text, while uppercase .HEIC and no extension give Unknown, so the extension
  // match is case-sensitive.
  for (const auto &c : cases) {
    const auto asset =
        f.add({.filename = c.filename, .typeIdentifier = c.typeIdentifier, .isRAWPlusJPEG = c.rawPlusJPEG});
    // The filename is streamed into the failure message so that a failing row names itself.
    EXPECT_EQ(KLLocalizedKindStringForAsset(*asset), c.kind) << c.filename.toStdString();
  }
  // For a known identifier only non-empty and not-Unknown are checked, since the exact text is
  // localized.
  const auto jpeg = f.add({.filename = QStringLiteral("a.jpg"), .typeIdentifier = QStringLiteral("public.jpeg")});
  EXPECT_FALSE(KLLocalizedKindStringForAsset(*jpeg).isEmpty());
  EXPECT_NE(KLLocalizedKindStringForAsset(*jpeg), QStringLiteral("Unknown"));
}

namespace {

// An application operation whose result is not an export session.
class CountOperation final : public KLOperation, public RLSyncOperationProtocol<qint64>
{
public:
  CountOperation() : KLOperation(RLTimingName("CountOperation")) {}
  // The result type is qint64, so the export wrapper must reject this operation even though the
  // asset hands it out.
  qint64 perform() override { return 1; }
};

} // namespace

TEST(KLAssetOperationsTests, VideoExportSessionOperationOnlyHandsOutExportSessionProviders)
{
  Fixture f;
  const KLAssetPtr video =
      f.add({.filename = QStringLiteral("MOV_0001.MOV"), .mediaType = MediaType::video, .movieDuration = 3});
  // The wrapper returns a provider without starting it. The test calls start() before result(),
  // and the session exists only after that.
  const RLResult<std::shared_ptr<KLVideoExportSessionProvider>> provider =
      KLAssetVideoExportSessionOperation(*video, QStringLiteral("AVAssetExportPresetHighestQuality"));
  ASSERT_TRUE(provider);
  (*provider)->start();
  const RLResult<AVAssetExportSession> session = (*provider)->result();
  ASSERT_TRUE(session);
  // The session's source URL is the asset's filename, and the preset name passes through
  // unchanged.
  EXPECT_EQ(session->sourceURL, QStringLiteral("MOV_0001.MOV"));
  EXPECT_EQ(session->presetName, QStringLiteral("AVAssetExportPresetHighestQuality"));

  const QString presetAsked = QStringLiteral("AVAssetExportPreset640x480");
  QString presetSeen;
  const KLAssetPtr otherKind =
      f.add({.mediaType = MediaType::video, .videoExportOperation = [&](const QString &preset) {
               presetSeen = preset;
               return std::make_shared<CountOperation>();
             }});
  const KLAssetPtr photo = f.add({});
  // Both the asset with the wrong operation and a plain photo produce the same error text, and no
  // provider.
  for (const KLAssetPtr &asset : {otherKind, photo}) {
    const auto refused = KLAssetVideoExportSessionOperation(*asset, presetAsked);
    ASSERT_FALSE(refused) << asset->uuid().toStdString();
    EXPECT_EQ(refused.error().localizedDescription(),
              QStringLiteral("Asset returned invalid video export session operation"));
  }
  // The preset reached the hook, so the operation is built first and only its result type causes
  // the rejection.
  EXPECT_EQ(presetSeen, presetAsked);
}
