// The preview of a transfer's destination over in-memory libraries: which photos show, their identities and
// values, where the source albums go, duplicates shown by their keepers, and lookups that must answer.

#include "appfoundation/assets/KLAssetResourceData.h"
#include "duplicates/database/KLDuplicateMatchDatabase.h"
#include "duplicates/results/KLDuplicateAnalysis.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/collections/KLCollectionOperations.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/media/KLResourceDataOperations.h"
#include "librarystore/store/KLLibraryStoreQueries.h"
#include "librarystore/tracker/KLAssetTracker.h"
#include "stores/preview/KLPreviewAsset.h"
#include "stores/preview/KLPreviewAssetResource.h"
#include "stores/preview/KLPreviewCollections.h"
#include "stores/preview/KLPreviewFetchResults.h"
#include "stores/preview/KLPreviewStore.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using fake::AssetSpec;
using fake::FakeLibraryStore;

namespace {

// Name of the grouped match table that analysis() builds from "hash_groups" and hands to
// KLDuplicateAnalysis::create. Both calls must use the same name, or the analysis reads a table
// that was never filled.
const QString kGroupTable = QStringLiteral("duplicate_match_groups");

// Builds a fake photo whose filename is the uuid plus ".jpg", dated noon UTC on the given January
// 2023 day, with one photo resource of size 100 under that filename. The day must be valid for
// January (1 to 31). Tests that need other resources replace spec.resources afterwards.
AssetSpec photo(const QString &uuid, int day = 1)
{
  AssetSpec spec;
  spec.uuid = uuid;
  spec.filename = uuid + QStringLiteral(".jpg");
  spec.date = QDateTime(QDate(2023, 1, day), QTime(12, 0), QTimeZone::utc());
  spec.resources = {fake::ResourceSpec{fake::ResourceType::photo, true, 100, spec.filename, "public.jpeg"}};
  return spec;
}

// Keeps the collections' order and keeps repeated names, so one QStringList comparison checks a
// whole level of an album tree, including two albums both called "Trips".
QStringList namesOf(const std::vector<KLCollectionPtr> &collections)
{
  QStringList names;
  for (const KLCollectionPtr &collection : collections)
    names.append(collection->name());
  return names;
}

// Gives an empty vector for a null pointer or for a collection that is not a collection list, so
// tests can pass any album entry without checking it first.
std::vector<KLCollectionPtr> childrenOf(const KLCollectionPtr &collection)
{
  return collection && collection->asCollectionList() ? collection->asCollectionList()->childCollections()
                                                      : std::vector<KLCollectionPtr>();
}

// The backing uuids of the preview assets, in order.
QStringList backingUuids(const std::vector<KLAssetPtr> &assets)
{
  QStringList uuids;
  for (const KLAssetPtr &asset : assets) {
    // Any asset that is not a KLPreviewAsset adds "?", so a plain asset makes the comparison fail
    // visibly instead of dereferencing a null cast.
    const auto preview = std::dynamic_pointer_cast<KLPreviewAsset>(asset);
    uuids.append(preview ? preview->backingAsset()->uuid() : QStringLiteral("?"));
  }
  return uuids;
}

// Sets up three fake libraries: DEST as the destination and SRC1 and SRC2 as sources, all watched
// by one KLAssetTracker whose database lives in a temporary folder. The settings object is shared
// and mutable. Tests change it either before calling store(), or after, to show that the preview
// reads settings live.
struct PreviewFixture : ::testing::Test
{
  // Holds Assets.db, the per-case tracker files and the Match folder. It is removed when the
  // fixture is destroyed.
  QTemporaryDir folder;
  std::shared_ptr<FakeLibraryStore> destination = FakeLibraryStore::make("DEST", "Destination");
  std::shared_ptr<FakeLibraryStore> source1 = FakeLibraryStore::make("SRC1", "First");
  std::shared_ptr<FakeLibraryStore> source2 = FakeLibraryStore::make("SRC2", "Second");
  std::shared_ptr<KLPhotoTransferSettings> settings = std::make_shared<KLPhotoTransferSettings>();
  // Assigned in SetUp; if creation fails, the fatal assertion there keeps the test body from
  // running.
  std::shared_ptr<KLAssetTracker> tracker;
  // Assigned only by analysis(), so the fixture keeps the match database for the rest of the test.
  std::shared_ptr<KLDuplicateMatchDatabase> matches;

  void SetUp() override
  {
    ASSERT_TRUE(folder.isValid());
    auto made = KLAssetTracker::create(QUrl::fromLocalFile(folder.filePath("Assets.db")),
                                       KLLibraryStoreGroup({source1, source2}, destination));
    // A fatal failure here returns from SetUp early, and gtest then skips the test body, so
    // tracker is never used while null.
    ASSERT_OK(made);
    tracker = *made;
  }

  // Records the photo with the given status and an undecided result, using the same uuid + ".jpg"
  // filename as photo(). A photo never passed here has no tracker record;
  // TrackerStatusDecidesWhichPhotosShow uses this for "UNTRACKED".
  void track(const std::shared_ptr<FakeLibraryStore> &store, const QString &uuid, KLAssetStatus status)
  {
    ASSERT_OK(tracker->addOrUpdate(KLObjectIdentifier(uuid, store->libraryIdentifier()), PHAssetMediaTypeImage,
                                   std::nullopt, uuid + ".jpg", std::nullopt, std::nullopt, status,
                                   KLAssetResult::undecided, std::nullopt));
  }

  // Groups of object identifiers; the first member of each group is its keeper.
  KLDuplicateAnalysisPtr analysis(const std::vector<std::vector<KLObjectIdentifier>> &groups)
  {
    // Opens a match database in the fixture's "Match" folder and keeps it in matches.
    auto opened = KLDuplicateMatchDatabase::createInFolder(folder.filePath("Match"));
    EXPECT_OK(opened);
    matches = *opened;
    EXPECT_OK(matches->createMatchTable("hash_groups"));
    // Group identifiers are numbered from one in list order, so groups[0] becomes G1 and groups[1]
    // becomes G2.
    int number = 0;
    for (const auto &group : groups) {
      std::vector<KLDuplicateMatchEntry> entries;
      const QString identifier = QStringLiteral("G%1").arg(++number);
      for (const KLObjectIdentifier &member : group)
        entries.push_back({KLDuplicateMatch(member, identifier), PHAssetMediaTypeImage});
      EXPECT_OK(matches->addGroup(entries, "hash_groups"));
    }
    // Builds the grouped table from the raw matches. It has to run after every addGroup call so
    // that every group is included.
    EXPECT_OK(matches->createMatchGroupTable("hash_groups", kGroupTable, PHAssetMediaTypeImage));
    auto made =
        KLDuplicateAnalysis::create(tracker, KLDuplicateAnalysis::AnalysisType::photoTransfer, matches, kGroupTable);
    // Marks keepers after the analysis exists. This relies on duplicateGroups() listing groups in
    // the order they were added. For {{a, b, a2}, {dk, c}}, a becomes the keeper of the first
    // group and dk of the second; every other member is set to non-keeper.
    for (size_t index = 0; index < groups.size(); ++index)
      for (const KLDuplicatePhotoPtr &member : made->duplicateGroups()[index]->duplicatePhotos())
        member->setIsKeeper(KLAssetIdentifier(*member->photo()) == groups[index].front());
    return made;
  }

  // Makes a new preview store from the current tracker, duplicates and settings on each call. It
  // returns null after a non-fatal failure. Separate calls give separate stores, so made
  // identities such as VL- uuids are not shared between them.
  std::shared_ptr<KLPreviewStore> store(KLDuplicateAnalysisPtr duplicates = nullptr)
  {
    auto made = KLPreviewStore::make(tracker, std::move(duplicates), settings);
    EXPECT_OK(made);
    return made ? *made : nullptr;
  }
};

// --- Creation ---

TEST_F(PreviewFixture, CreationRefusesWhatCannotBePreviewedWithAReason)
{
  // Each case gets its own tracker file (T1.db, T2.db, T3.db), so the three trackers never share a
  // database.
  const auto trackerFor = [&](const KLLibraryStoreGroup &group, const QString &name) {
    auto made = KLAssetTracker::create(QUrl::fromLocalFile(folder.filePath(name)), group);
    EXPECT_OK(made);
    return *made;
  };
  // A destination whose version info is an empty map. The third case expects the preview to find
  // neither all-photos nor top-level albums in it.
  auto bare = FakeLibraryStore::make("BARE", "Bare", KLAssetCachePolicy::strong,
                                     std::make_shared<KLVersionInfo>(QVariantMap()));
  // Each case pairs a library grouping with a phrase the error text must contain: no destination
  // at all, the destination also listed as a source, and a destination lacking the collections the
  // preview needs.
  const struct
  {
    KLLibraryStoreGroup group;
    QString message;
  } cases[] = {
      {KLLibraryStoreGroup({source1}, nullptr), "with no destination library store"},
      {KLLibraryStoreGroup({source1, destination}, destination), "also a source library"},
      {KLLibraryStoreGroup({source1}, bare), "no all-photos or top-level albums"},
  };
  int number = 0;
  for (const auto &test : cases) {
    const auto made =
        KLPreviewStore::make(trackerFor(test.group, QStringLiteral("T%1.db").arg(++number)), nullptr, settings);
    // Fatal, because reading made.error() below only makes sense when creation failed.
    ASSERT_FALSE(made) << test.message.toStdString();
    EXPECT_TRUE(made.error().localizedDescription().contains(test.message))
        << made.error().localizedDescription().toStdString();
  }
}

TEST_F(PreviewFixture, StoreAnswersAsTheDestinationAndRefusesEveryWrite)
{
  // One destination photo, so backingPhotoCount has a nonzero value to compare.
  destination->addAsset(photo("D1"));
  const auto preview = store();
  EXPECT_EQ(preview->libraryIdentifier(), QStringLiteral("DEST"));
  // The preview returns itself instead of a copy; the test checks pointer identity.
  EXPECT_EQ(preview->createCopy(), preview);
  EXPECT_FALSE(preview->canImportAssets() || preview->canDeleteAssets() || preview->canEditAssets());
  EXPECT_EQ(preview->deleteAssetsError()->localizedDescription(), QStringLiteral("Deleting photos unsupported"));
  EXPECT_EQ(preview->assetChangeIterator(nullptr).error().localizedDescription(),
            QStringLiteral("Asset change iteration unsupported by KLPreviewStore"));
  EXPECT_EQ(preview->operationToCreateFolder("x", std::nullopt).error().localizedDescription(),
            QStringLiteral("Creating folders not supported in a merge preview."));
  EXPECT_EQ(preview->operationToDeleteCollections({}).error().localizedDescription(),
            QStringLiteral("Deleting albums is not supported in VelmoraPreview.KLPreviewStore"));
  // Counts only the single destination photo D1, since no source photo was added.
  EXPECT_EQ(preview->backingPhotoCount(), 1);
}

// --- Which photos show ---

TEST_F(PreviewFixture, TrackerStatusDecidesWhichPhotosShow)
{
  // "UNTRACKED" is added to the library but never passed to track(), so it has no tracker record.
  for (const char *uuid : {"OK", "MISSING", "INCOMPLETE", "UNSUPPORTED", "UNTRACKED"})
    source1->addAsset(photo(uuid));
  track(source1, "OK", KLAssetStatus::complete);
  track(source1, "MISSING", KLAssetStatus::missing);
  track(source1, "INCOMPLETE", KLAssetStatus::incomplete);
  track(source1, "UNSUPPORTED", KLAssetStatus::unsupported);
  destination->addAsset(photo("D1"));

  // Builds a new store for each incomplete-copy mode, because the expected copied photos differ
  // between the modes.
  for (const auto mode : {KLIncompleteAssetCopyModeSkip, KLIncompleteAssetCopyModePartialImport}) {
    settings->setIncompleteAssetCopyMode(mode);
    const auto preview = store();
    // Complete, unsupported and untracked photos show, and a missing photo never does. An
    // incomplete photo shows only under partial import, where "INCOMPLETE" sorts first. That gives
    // 3 copied photos in skip mode and 4 in partial mode.
    QStringList expected = {"OK", "UNSUPPORTED", "UNTRACKED"};
    if (mode == KLIncompleteAssetCopyModePartialImport)
      expected.insert(0, "INCOMPLETE");
    // Sorted because the order of the flat source fetch is not what this test checks.
    QStringList copied = backingUuids(KLFetchResultAllAssets(*preview->fetchAllSourceAssets()));
    copied.sort();
    EXPECT_EQ(copied, expected);
    const QStringList all = backingUuids(preview->allPhotosCollection()->orderedPhotos());
    // All Photos holds the copied photos plus destination D1: 3 + 1 = 4 in skip mode and 5 in
    // partial mode.
    EXPECT_EQ(all.size(), expected.size() + 1);
    EXPECT_FALSE(all.contains("MISSING"));
    EXPECT_TRUE(all.contains("D1"));
    // photoCount must agree with the All Photos list for the same mode.
    EXPECT_EQ(preview->photoCount(), expected.size() + 1);
  }
}

// --- Preview assets ---

TEST_F(PreviewFixture, CopiedPhotosGetANewIdentityAndDestinationPhotosKeepTheirs)
{
  source1->addAsset(photo("S1"));
  destination->addAsset(photo("D1"));
  const auto preview = store();
  // The same store is asked for a source photo in the source role and a destination photo in the
  // destination role.
  const KLAssetPtr copied = preview->previewAsset(source1->fetchAsset("S1", false), KLLibraryStoreType::source);
  const KLAssetPtr kept = preview->previewAsset(destination->fetchAsset("D1", false), KLLibraryStoreType::destination);

  // A copied photo gets a made uuid with the "VL-" prefix, is marked transferred, and still
  // reports its source uuid S1 and library SRC1.
  EXPECT_TRUE(copied->uuid().startsWith("VL-"));
  EXPECT_TRUE(copied->isTransferredValue());
  EXPECT_EQ(copied->originalUuid(), QStringLiteral("S1"));
  EXPECT_EQ(copied->originalLibraryIdentifier(), QStringLiteral("SRC1"));
  EXPECT_EQ(kept->uuid(), QStringLiteral("D1"));
  EXPECT_FALSE(kept->isTransferredValue());
  // Both original fields are empty optionals for a photo that stays in the destination.
  EXPECT_FALSE(kept->originalUuid() || kept->originalLibraryIdentifier());
  // One object per backing photo; the first request's role stays.
  EXPECT_EQ(preview->previewAsset(source1->fetchAsset("S1", false), KLLibraryStoreType::destination), copied);
  // A second store makes a different VL- uuid for the same source photo, so a made uuid only means
  // something within the store that made it.
  EXPECT_NE(store()->previewAsset(source1->fetchAsset("S1", false), KLLibraryStoreType::source)->uuid(),
            copied->uuid());
}

TEST_F(PreviewFixture, TransferSettingsGateMetadataAndWritesAreDropped)
{
  AssetSpec spec = photo("S1");
  spec.name = "Title";
  spec.caption = "Caption";
  spec.keywordTitles = {"beach"};
  spec.favorite = true;
  spec.latitude = 1.5;
  spec.longitude = 2.5;
  source1->addAsset(spec);
  const auto preview = store();
  // The asset is made before any setting changes. The checks below therefore show that each
  // accessor consults the settings when it is called.
  const KLAssetPtr asset = preview->previewAsset(source1->fetchAsset("S1", false), KLLibraryStoreType::source);
  EXPECT_EQ(asset->displayName(), QStringLiteral("Title"));
  EXPECT_EQ(asset->location(), (KLLocation{1.5, 2.5}));

  settings->setCopyName(false);
  settings->setCopyDescription(false);
  settings->setCopyKeywords(false);
  settings->setCopyFavorite(false);
  settings->setCopyPlaces(false);
  EXPECT_EQ(asset->name(), std::nullopt);
  // With name copying off, displayName falls back to the filename "S1.jpg" that photo() gave the
  // spec.
  EXPECT_EQ(asset->displayName(), QStringLiteral("S1.jpg"));
  EXPECT_EQ(asset->caption(), std::nullopt);
  EXPECT_TRUE(asset->keywordTitles().isEmpty());
  EXPECT_EQ(asset->keywordsString(), QString());
  EXPECT_FALSE(asset->favorite());
  // Turning places off empties latitude, longitude and location together.
  EXPECT_FALSE(asset->latitude() || asset->longitude() || asset->location());

  settings->setCopyName(true);
  // The write is dropped. Once name copying is back on, the preview still answers "Title", and the
  // source library's photo is unchanged.
  asset->setName(QStringLiteral("Changed"));
  EXPECT_EQ(asset->name(), QStringLiteral("Title"));
  EXPECT_EQ(source1->fetchAsset("S1", false)->name(), QStringLiteral("Title"));
}

TEST_F(PreviewFixture, BurstModesAndADamagedModeAnswerWithoutEnding)
{
  // Two source photos, B0 and B1, share the burst uuid "BURST", so B0's burst count comes from a
  // real group.
  for (int index = 0; index < 2; ++index) {
    AssetSpec spec = photo(QStringLiteral("B%1").arg(index));
    spec.burstUuid = "BURST";
    source1->addAsset(spec);
  }
  const auto preview = store();
  // Under the default burst mode, the preview passes the source's burst uuid and count through
  // unchanged.
  const KLAssetPtr asset = preview->previewAsset(source1->fetchAsset("B0", true), KLLibraryStoreType::source);
  EXPECT_EQ(asset->burstUuid(), QStringLiteral("BURST"));
  EXPECT_EQ(asset->burstPhotoCount(), source1->fetchAsset("B0", true)->burstPhotoCount());

  // In selected mode the burst identity disappears completely: no uuid, no count, no members and a
  // default pick type.
  settings->setBurstCopyMode(KLBurstCopyModeSelected);
  EXPECT_EQ(asset->burstUuid(), std::nullopt);
  EXPECT_EQ(asset->burstPhotoCount(), std::nullopt);
  EXPECT_TRUE(asset->burstAssets().empty());
  EXPECT_EQ(asset->burstPickType(), KLBurstPickType());

  // A mode out of range (settings from damaged defaults) never reaches the preview as anything but a known mode.
  settings->setBurstCopyMode(KLBurstCopyMode(7));
  // The settings object reads an out-of-range value back as KLBurstCopyModeSelected, so the asset
  // answers as in selected mode.
  EXPECT_EQ(settings->burstCopyMode(), KLBurstCopyModeSelected);
  EXPECT_EQ(asset->burstUuid(), std::nullopt);
}

// --- Resources ---

// A resource whose data operation delivers bytes in memory, or succeeds without data.
class MemoryResource final : public KLAssetResource
{
public:
  // m_hasData chooses whether resourceDataOperation returns real bytes or an operation that
  // succeeds with no data.
  explicit MemoryResource(bool hasData) : m_hasData(hasData) {}
  // Fixed answers describe a 5-byte HEIC photo of asset S1 that has no local file and no library
  // store.
  QString assetUuid() const override { return "S1"; }
  PHAssetResourceType type() const override { return PHAssetResourceTypePhoto; }
  QString filename() const override { return "S1.heic"; }
  QString typeIdentifier() const override { return "public.heic"; }
  bool isLocallyAvailable() const override { return true; }
  qint64 dataSize() const override { return 5; }
  qint64 pixelWidth() const override { return 0; }
  qint64 pixelHeight() const override { return 0; }
  std::optional<QUrl> localFileURL() const override { return std::nullopt; }
  QString description() const override { return "memory"; }
  KLLibraryStorePtr libraryStore() const override { return nullptr; }
  KLAssetResourceDataProviderPtr resourceDataOperation(const std::optional<QUrl> &destinationURL,
                                                       const std::optional<QString> &typeIdentifier, bool,
                                                       bool overwriteExistingFile) override
  {
    // perform() returns null, which models a source that finishes without delivering any data.
    class NoData final : public KLAssetResourceDataOperation
    {
    public:
      NoData() : KLAssetResourceDataOperation("NoData") {}
      std::shared_ptr<KLAssetResourceData> perform() override { return nullptr; }
    };
    if (!m_hasData)
      return std::make_shared<NoData>();
    // Returns the five bytes "bytes" in memory, labelled with this resource's own filename and
    // photo type. The destination URL, type identifier and overwrite flag pass through unchanged,
    // and the unnamed bool is ignored.
    return std::make_shared<KLMemoryResourceDataOperaton>(QByteArray("bytes"), filename(), type(), destinationURL,
                                                          typeIdentifier, overwriteExistingFile);
  }
  // This resource offers no thumbnails.
  std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize, qint64, bool, bool, double) override
  {
    return nullptr;
  }

private:
  const bool m_hasData;
};

TEST_F(PreviewFixture, ResourceDataComesRelabelledOrFailsWithoutData)
{
  // Writes five bytes to render.heic, so the resources below that point at this path have a real
  // file of the declared size 5.
  const QString path = folder.filePath("render.heic");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("bytes");
  file.close();
  // S1's original is gone and its full-size render takes its place; S2's original is kept under another spelling.
  AssetSpec replaced = photo("S1");
  replaced.resources = {
      fake::ResourceSpec{fake::ResourceType::photo, false, 5, "S1.jpg", "public.jpeg"},
      fake::ResourceSpec{fake::ResourceType::fullSizePhoto, true, 5, "render.heic", "public.heic", path, 30, 20}};
  source1->addAsset(replaced);
  AssetSpec kept = photo("S2");
  // S2's asset reports 20 by 30, while its single stored resource is named "STORED.JPEG".
  kept.pixelWidth = 20;
  kept.pixelHeight = 30;
  kept.resources = {fake::ResourceSpec{fake::ResourceType::photo, true, 5, "STORED.JPEG", "public.jpeg", path, 30, 20}};
  source1->addAsset(kept);
  const auto preview = store();
  const auto previewOf = [&](const QString &uuid) {
    return std::dynamic_pointer_cast<KLPreviewAsset>(
        preview->previewAsset(source1->fetchAsset(uuid, false), KLLibraryStoreType::source));
  };
  // The cast to KLPreviewAsset must succeed for the preview-specific checks below to mean
  // anything.
  const auto replacedPreview = previewOf("S1");
  // For S1, whose original is gone, the test expects the name "S1.heic", not "S1.jpg" and not
  // "render.heic". The first resource must also present as the photo original under that same
  // name.
  EXPECT_EQ(replacedPreview->filename(), QStringLiteral("S1.heic"));
  const auto resources = replacedPreview->assetResources();
  ASSERT_FALSE(resources.empty());
  const auto original = std::dynamic_pointer_cast<KLPreviewAssetResource>(resources.front());
  ASSERT_TRUE(original);
  EXPECT_EQ(original->filename(), QStringLiteral("S1.heic"));
  EXPECT_EQ(original->type(), PHAssetResourceTypePhoto);
  // The width of 30 comes from the full-size render's values, not from the asset spec.
  EXPECT_EQ(replacedPreview->pixelWidth(), 30);

  const auto keptPreview = previewOf("S2");
  // S2 keeps the asset's own "S2.jpg" rather than the stored "STORED.JPEG", and the asset's 20 by
  // 30 dimensions.
  EXPECT_EQ(keptPreview->filename(), QStringLiteral("S2.jpg"));
  EXPECT_EQ(keptPreview->pixelWidth(), 20);
  EXPECT_EQ(keptPreview->pixelHeight(), 30);

  // Wraps a resource that has data, giving it a new type and filename. The delivered data must
  // carry the full-size type and "Renamed.heic", not the inner photo type and "S1.heic".
  auto relabelled = std::make_shared<KLPreviewAssetResource>(std::make_shared<MemoryResource>(true),
                                                             PHAssetResourceTypeFullSizePhoto, "Renamed.heic", nullptr);
  const KLAssetResourceDataProviderPtr provider =
      relabelled->resourceDataOperation(std::nullopt, "ignored", false, false);
  // Runs the operation directly, so its data is ready to read as soon as the call returns.
  provider->operation().runOperation();
  ASSERT_TRUE(provider->assetResourceData());
  EXPECT_EQ(provider->assetResourceData()->resourceType(), PHAssetResourceTypeFullSizePhoto);
  EXPECT_EQ(provider->assetResourceData()->originalFilename(), QStringLiteral("Renamed.heic"));

  // With no replacement name, filename() falls back to the inner resource's "S1.heic".
  auto empty = std::make_shared<KLPreviewAssetResource>(std::make_shared<MemoryResource>(false),
                                                        PHAssetResourceTypePhoto, std::nullopt, nullptr);
  EXPECT_EQ(empty->filename(), QStringLiteral("S1.heic"));
  const KLAssetResourceDataProviderPtr failing = empty->resourceDataOperation(std::nullopt, std::nullopt, false, false);
  QString failure;
  // The failure surfaces as an RLErrorException thrown from runOperation. If nothing is thrown,
  // failure stays empty and the startsWith check fails.
  try {
    failing->operation().runOperation();
  } catch (const RLErrorException &exception) {
    failure = exception.error().localizedDescription();
  }
  EXPECT_TRUE(failure.startsWith("No data returned for asset resource in preview ")) << failure.toStdString();
  // A failed operation leaves no resource data behind.
  EXPECT_FALSE(failing->assetResourceData());
}

// --- Albums and folders ---

struct AlbumTreeFixture : PreviewFixture
{
  // DEST has D1 in "Trips", D2 in "Kids" inside the "Family" folder, and D3 in a second top-level
  // album also named "Trips". SRC1 has A1 in "Trips", A2 in lower-case "trips", and A3 in
  // Family/Kids. SRC2 has B1 in both "Trips" and "New".
  void SetUp() override
  {
    // Runs the base setup first, so the tracker exists before the libraries are filled.
    PreviewFixture::SetUp();
    for (const char *uuid : {"D1", "D2", "D3"})
      destination->addAsset(photo(uuid));
    destination->addAlbum("DTRIPS", "Trips", {"D1"});
    destination->addFolder("DFAMILY", "Family");
    destination->addAlbum("DKIDS", "Kids", {"D2"}, "DFAMILY");
    destination->addAlbum("DTRIPS2", "Trips", {"D3"});
    for (const char *uuid : {"A1", "A2", "A3"})
      source1->addAsset(photo(uuid));
    source1->addAlbum("ATRIPS", "Trips", {"A1"});
    source1->addAlbum("ALOWER", "trips", {"A2"});
    source1->addFolder("AFAMILY", "Family");
    source1->addAlbum("AKIDS", "Kids", {"A3"}, "AFAMILY");
    source2->addAsset(photo("B1"));
    source2->addAlbum("BTRIPS", "Trips", {"B1"});
    source2->addAlbum("BNEW", "New", {"B1"});
  }

  // Replaces the whole AlbumHandling each call, so only location differs from the defaults.
  void place(std::optional<KLCreateAlbumLocation> location)
  {
    KLPhotoTransferSettings::AlbumHandling handling;
    handling.location = std::move(location);
    settings->setAlbumHandling(handling);
  }
};

TEST_F(AlbumTreeFixture, MergingJoinsAlbumsByNameAndKeepsEveryDestinationAlbum)
{
  // With combining on, a source album joins the destination album of the same name at the same
  // level.
  settings->setCombineAlbumContents(true);
  const auto preview = store();
  const auto top = childrenOf(preview->topLevelAlbumsCollectionList());
  // Destination order first; the second destination "Trips" keeps its own place instead of disappearing.
  EXPECT_EQ(namesOf(top), (QStringList{"Trips", "Family", "Trips", "trips", "New"}));

  // The first destination "Trips" keeps DTRIPS's uuid and lists both source "Trips" albums as its
  // sources. Its photos are A1, B1 and D1, sorted because their order is not checked.
  const auto trips = std::dynamic_pointer_cast<KLPreviewAssetCollection>(top[0]);
  ASSERT_TRUE(trips);
  EXPECT_EQ(trips->uuid(), QStringLiteral("DTRIPS"));
  EXPECT_EQ(namesOf(trips->sourceCollections()), (QStringList{"Trips", "Trips"}));
  QStringList tripPhotos = backingUuids(trips->orderedPhotos());
  tripPhotos.sort();
  EXPECT_EQ(tripPhotos, (QStringList{"A1", "B1", "D1"}));
  // Source photos join only the first same-named album, so the second "Trips" shows just its own
  // D3.
  EXPECT_EQ(top[2]->uuid(), QStringLiteral("DTRIPS2"));
  EXPECT_EQ(backingUuids(top[2]->orderedPhotos()), QStringList{"D3"});
  // "trips" differs in case, so it joins nothing and appears as a new transferred album with a VL-
  // uuid.
  EXPECT_TRUE(top[3]->uuid().startsWith("VL-"));
  EXPECT_TRUE(top[3]->isTransferredValue());

  // Source Family/Kids joins destination Family/Kids, giving A3 beside D2.
  const auto family = childrenOf(top[1]);
  ASSERT_EQ(namesOf(family), QStringList{"Kids"});
  QStringList kidsPhotos = backingUuids(family[0]->orderedPhotos());
  kidsPhotos.sort();
  EXPECT_EQ(kidsPhotos, (QStringList{"A3", "D2"}));
  // A merged destination album is one object for the life of the store.
  EXPECT_EQ(childrenOf(preview->topLevelAlbumsCollectionList())[0], trips);

  // Only the two source albums that joined nothing, "trips" and "New", are listed for the commit.
  EXPECT_EQ(namesOf(preview->lightweightTransferCollections()), (QStringList{"trips", "New"}));
  // Looking up source ATRIPS returns the same merged object as the first top-level entry.
  EXPECT_EQ(preview->backingCollectionForSourceCollection(*source1->collectionForUuid("ATRIPS")), trips);
}

TEST_F(AlbumTreeFixture, PlacementPutsSourceAlbumsWhereTheLocationSaysOrAtTheTopWhenItIsGone)
{
  // Without combining, the source entries follow SRC1's order and then SRC2's: Trips, trips,
  // Family from SRC1, then Trips, New from SRC2.
  const QStringList destinationTop = {"Trips", "Family", "Trips"};
  const QStringList sourceTop = {"Trips", "trips", "Family", "Trips", "New"};
  // Each case gives the expected top-level names and the names inside DFAMILY. Index 1 at the top
  // puts the five source entries after the first destination album. Inside DFAMILY, 0 and -3 put
  // them before Kids, and 99 puts them after it. An unknown parent "GONE" falls back to appending
  // at the top, and an empty parent with index 0 puts them first.
  const struct
  {
    const char *what;
    std::optional<KLCreateAlbumLocation> location;
    QStringList top;
    QStringList family;
  } cases[] = {
      {"no location", std::nullopt, destinationTop + sourceTop, {"Kids"}},
      {"top level at 1",
       KLCreateAlbumLocation{QStringLiteral("TopLevelAlbums"), 1, std::nullopt},
       QStringList{"Trips"} + sourceTop + QStringList{"Family", "Trips"},
       {"Kids"}},
      {"folder at 0", KLCreateAlbumLocation{QStringLiteral("DFAMILY"), 0, std::nullopt}, destinationTop,
       sourceTop + QStringList{"Kids"}},
      {"folder past its end", KLCreateAlbumLocation{QStringLiteral("DFAMILY"), 99, std::nullopt}, destinationTop,
       QStringList{"Kids"} + sourceTop},
      {"folder before its start", KLCreateAlbumLocation{QStringLiteral("DFAMILY"), -3, std::nullopt}, destinationTop,
       sourceTop + QStringList{"Kids"}},
      {"deleted folder",
       KLCreateAlbumLocation{QStringLiteral("GONE"), 0, std::nullopt},
       destinationTop + sourceTop,
       {"Kids"}},
      {"no parent", KLCreateAlbumLocation{std::nullopt, 0, std::nullopt}, sourceTop + destinationTop, {"Kids"}},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(test.what);
    // The location is set before store() builds the tree.
    place(test.location);
    const auto preview = store();
    const auto top = childrenOf(preview->topLevelAlbumsCollectionList());
    EXPECT_EQ(namesOf(top), test.top);
    // DFAMILY must stay at the top level in every case, whatever is placed inside it.
    const auto family = std::find_if(top.begin(), top.end(),
                                     [](const KLCollectionPtr &c) { return c->uuid() == QStringLiteral("DFAMILY"); });
    ASSERT_NE(family, top.end());
    EXPECT_EQ(namesOf(childrenOf(*family)), test.family);
    // Every source album shows somewhere, so the commit creates all of them.
    EXPECT_EQ(preview->lightweightTransferCollections().size(), 5u);
  }
}

TEST_F(AlbumTreeFixture, AlbumIdentityAndItsCachedOrder)
{
  const auto preview = store();
  const KLCollectionPtr trips1 = source1->collectionForUuid("ATRIPS");
  const KLCollectionPtr trips2 = source2->collectionForUuid("BTRIPS");
  // With no source collections and no destination collection, make returns null.
  EXPECT_EQ(KLPreviewAssetCollection::make({}, nullptr, nullptr, preview), nullptr);

  // A single source gives a new transferred album with a VL- uuid, the source's name and type, and
  // that source's identifier as its original.
  const auto single = KLPreviewAssetCollection::make({trips1}, nullptr, nullptr, preview);
  EXPECT_TRUE(single->uuid().startsWith("VL-"));
  EXPECT_EQ(single->name(), QStringLiteral("Trips"));
  EXPECT_EQ(single->albumType(), KLAlbumTypes::album);
  EXPECT_TRUE(single->isTransferredValue());
  EXPECT_EQ(single->originalCollectionIdentifier(), KLCollectionIdentifier(*trips1));
  // Joining two sources leaves no single original identifier, yet the album still reports being
  // backed by each source.
  const auto joined = KLPreviewAssetCollection::make({trips1, trips2}, nullptr, nullptr, preview);
  EXPECT_EQ(joined->originalCollectionIdentifier(), std::nullopt);
  EXPECT_TRUE(joined->isBackedByCollectionIdentifier(KLCollectionIdentifier(*trips2)));

  // A ready list answers an unfiltered fetch in the album's own order; a filtered fetch merges afresh.
  const auto own = KLPreviewAssetCollection::make({}, destination->collectionForUuid("DTRIPS"), nullptr, preview);
  EXPECT_EQ(own->uuid(), QStringLiteral("DTRIPS"));
  EXPECT_FALSE(own->isTransferredValue());
  // The cached list is All Photos, which is deliberately unlike the album's own contents. An
  // unfiltered fetch that returns it exactly proves the cache was used.
  const std::vector<KLAssetPtr> cached = preview->allPhotosCollection()->orderedPhotos();
  own->cacheOrderedPhotos(cached);
  EXPECT_EQ(KLFetchResultAllAssets(*own->fetchAssets(std::nullopt, std::nullopt)), cached);
  // The image filter bypasses the cache and reads the backing album again, which yields only D1.
  EXPECT_EQ(backingUuids(KLFetchResultAllAssets(*own->fetchAssets(std::nullopt, PHAssetMediaTypeImage))),
            QStringList{"D1"});
}

TEST_F(AlbumTreeFixture, FoldersShowWhereTheyComeFrom)
{
  const auto preview = store();
  KLPhotoTransferSettings::AlbumHandling merging;
  merging.kind = KLPhotoTransferSettings::AlbumHandling::mergeChildren;
  // A merged list with no collections and no destination still answers: an untitled name, the
  // folder type, a VL- uuid, transferred, and no children.
  const auto untitled = std::make_shared<KLPreviewMergedCollectionList>(std::vector<KLCollectionPtr>(), nullptr,
                                                                        merging, nullptr, preview);
  EXPECT_EQ(untitled->name(), QStringLiteral("Untitled Velmora Preview"));
  EXPECT_EQ(untitled->albumType(), KLAlbumTypes::folder);
  EXPECT_TRUE(untitled->uuid().startsWith("VL-"));
  EXPECT_TRUE(untitled->isTransferredValue());
  EXPECT_TRUE(untitled->childCollections().empty());

  // Without a location the source folder is appended as it is, beside the destination's folder of the same name.
  std::vector<KLCollectionPtr> families;
  // Combining is not set in this test, so both folders named "Family" appear at the top level.
  for (const KLCollectionPtr &child : childrenOf(preview->topLevelAlbumsCollectionList()))
    if (child->name() == QStringLiteral("Family"))
      families.push_back(child);
  ASSERT_EQ(families.size(), 2u);
  EXPECT_EQ(families[0]->uuid(), QStringLiteral("DFAMILY"));
  EXPECT_FALSE(families[0]->isTransferredValue());
  // The second "Family" is the source folder, made new with a VL- uuid. Its transferred "Kids"
  // holds only A3.
  EXPECT_TRUE(families[1]->uuid().startsWith("VL-"));
  EXPECT_TRUE(families[1]->isTransferredValue());
  const auto kids = childrenOf(families[1]);
  ASSERT_EQ(namesOf(kids), QStringList{"Kids"});
  EXPECT_TRUE(kids[0]->isTransferredValue());
  EXPECT_EQ(backingUuids(kids[0]->orderedPhotos()), QStringList{"A3"});
}

TEST_F(AlbumTreeFixture, TargetAlbumShowsEverySourcePhotoBesideItsOwn)
{
  // Targets DTRIPS, so every source photo is shown inside that destination album.
  settings->setDestinationAlbumUuid(QStringLiteral("DTRIPS"));
  const auto preview = store();
  const auto top = childrenOf(preview->topLevelAlbumsCollectionList());
  // DTRIPS stays first among the top-level albums, and the cast confirms it is a preview
  // collection.
  const auto target = std::dynamic_pointer_cast<KLPreviewAssetCollection>(top[0]);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->uuid(), QStringLiteral("DTRIPS"));
  const auto photos = target->orderedPhotos();
  const QStringList shown = backingUuids(photos);
  // Compared as a set because order is not checked: D1 of its own plus A1, A2, A3 and B1.
  EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()), (QSet<QString>{"D1", "A1", "A2", "A3", "B1"}));
  // A photo is transferred exactly when its library identifier differs from DEST.
  for (const KLAssetPtr &asset : photos)
    EXPECT_EQ(asset->isTransferredValue(), asset->libraryIdentifier() != QStringLiteral("DEST"));
  const auto commit = preview->lightweightTransferCollections();
  // The target album itself is among the collections the commit handles.
  EXPECT_NE(std::find(commit.begin(), commit.end(), target), commit.end());
}

// --- Duplicates ---

TEST_F(PreviewFixture, DuplicatesShowTheirKeeperOnceWhereverTheyAppear)
{
  // HIDDEN is tracked as missing, so it never shows.
  for (const char *uuid : {"A", "B", "C", "HIDDEN"})
    source1->addAsset(photo(uuid));
  source2->addAsset(photo("A2"));
  destination->addAsset(photo("DK"));
  source1->addAlbum("ALB", "Album", {"A", "B", "C"});
  track(source1, "HIDDEN", KLAssetStatus::missing);
  const KLObjectIdentifier a("A", "SRC1"), b("B", "SRC1"), c("C", "SRC1"), a2("A2", "SRC2"), dk("DK", "DEST"),
      hidden("HIDDEN", "SRC1");
  settings->setCombineAlbumContents(true);
  // A keeps for B and A2; the destination photo keeps for C; a hidden keeper replaces nothing.
  const auto preview = store(analysis({{a, b, a2}, {dk, c}}));

  // Counted before anything is listed: the keepers once each, and no copied photo's uuid made for that.
  EXPECT_EQ(preview->photoCount(), 2);
  // The keeper's madeUuid is still empty, which shows that counting and this lookup did not make a
  // VL- uuid.
  const KLAssetPtr keeperA = preview->duplicateReplacement(b);
  ASSERT_TRUE(keeperA);
  EXPECT_EQ(std::static_pointer_cast<KLPreviewAsset>(keeperA)->madeUuid(), std::nullopt);
  EXPECT_EQ(backingUuids({keeperA}), QStringList{"A"});
  // a2, from the other source library, resolves to the very same keeper object.
  EXPECT_EQ(preview->duplicateReplacement(a2), keeperA);
  // A keeper has no replacement of its own.
  EXPECT_EQ(preview->duplicateReplacement(a), nullptr);
  const KLAssetPtr keeperD = preview->duplicateReplacement(c);
  ASSERT_TRUE(keeperD);
  // c resolves to the destination photo, which keeps its own uuid DK.
  EXPECT_EQ(keeperD->uuid(), QStringLiteral("DK"));
  EXPECT_EQ(preview->duplicateReplacement(hidden), nullptr);

  // Flat: each copied photo once, no destination keeper among copied photos.
  EXPECT_EQ(backingUuids(KLFetchResultAllAssets(*preview->fetchAllSourceAssets())), QStringList{"A"});
  // All photos: the keepers once each.
  const QStringList all = backingUuids(preview->allPhotosCollection()->orderedPhotos());
  EXPECT_EQ(QSet<QString>(all.begin(), all.end()), (QSet<QString>{"A", "DK"}));
  EXPECT_EQ(all.size(), 2);
  // ALB is the only album because the destination has none. Its three backing photos A, B and C
  // show as two keepers, so its photo count is 2.
  const auto album = childrenOf(preview->topLevelAlbumsCollectionList());
  ASSERT_EQ(album.size(), 1u);
  const QStringList inAlbum = backingUuids(album[0]->orderedPhotos());
  EXPECT_EQ(QSet<QString>(inAlbum.begin(), inAlbum.end()), (QSet<QString>{"A", "DK"}));
  EXPECT_EQ(album[0]->assetCount().photoCount, 2);

  // The replacing result keeps the backing count and answers an index the same way twice.
  const KLFetchResultPtr replacing =
      preview->previewFetchResult(KLFetchAllAssets(*source1), KLLibraryStoreType::source);
  ASSERT_TRUE(std::dynamic_pointer_cast<KLDuplicateReplacingFetchResult>(replacing));
  // The count of 3 covers A, B and C: HIDDEN is missing and not counted, while B and C still count
  // even though they show keepers.
  EXPECT_EQ(replacing->count(), 3);
  EXPECT_EQ(replacing->assetAtIndex(1), replacing->assetAtIndex(1));
  // Index 3 lies past the last of the three entries and yields null.
  EXPECT_EQ(replacing->assetAtIndex(3), nullptr);
}

TEST_F(PreviewFixture, AnEmptyAnalysisLeavesFetchResultsPlain)
{
  source1->addAsset(photo("A"));
  // An analysis with no groups makes the store return a plain KLPreviewAssetFetchResult rather
  // than a replacing one.
  const auto preview = store(analysis({}));
  const KLFetchResultPtr result = preview->previewFetchResult(KLFetchAllAssets(*source1), KLLibraryStoreType::source);
  EXPECT_TRUE(std::dynamic_pointer_cast<KLPreviewAssetFetchResult>(result));
}

// --- Lookups a view makes ---

TEST_F(PreviewFixture, LookupsByUuidAnswerWithoutEnding)
{
  source1->addAsset(photo("S1"));
  destination->addAsset(photo("D1"));
  const auto preview = store();
  const std::vector<KLAssetPtr> all = preview->allPhotosCollection()->orderedPhotos();
  ASSERT_EQ(all.size(), 2u);
  // The copied photo is picked by its transferred flag, since the All Photos order is not checked.
  const KLAssetPtr copied = all[0]->isTransferredValue() ? all[0] : all[1];

  // Lookup by the made uuid returns the same object. The backing source uuid S1 is not a preview
  // uuid and finds nothing, and neither does an unknown VL- uuid.
  EXPECT_EQ(preview->fetchAsset(copied->uuid(), false), copied);
  EXPECT_EQ(preview->fetchAsset("D1", false)->uuid(), QStringLiteral("D1"));
  EXPECT_EQ(preview->fetchAsset("S1", false), nullptr);
  EXPECT_EQ(preview->fetchAsset("VL-UNKNOWN", true), nullptr);
  // The unknown "NOPE" is skipped, leaving the copied photo and D1.
  EXPECT_EQ(preview->fetchAssets({copied->uuid(), "D1", "NOPE"})->count(), 2);
  EXPECT_EQ(preview->allAssetUuids(), (QSet<QString>{copied->uuid(), "D1"}));
  // A destination photo's payload identifies it by its own uuid and DEST.
  EXPECT_EQ(preview->comparisonPayload("D1")->assetIdentifier(), KLObjectIdentifier("D1", "DEST"));
  const auto result = preview->previewFetchResult(KLFetchAllAssets(*source1), KLLibraryStoreType::source);
  // Out-of-range indices on the one-photo source result, -1 and 5, both return null.
  EXPECT_EQ(result->assetAtIndex(-1), nullptr);
  EXPECT_EQ(result->assetAtIndex(5), nullptr);
}

} // namespace
