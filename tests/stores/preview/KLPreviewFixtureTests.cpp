// A preview over two real libraries, read through the direct store: the destination and a merging source, with
// duplicates across them and a photo the tracker finds missing. What it shows is checked against the format
// layer's own reading of both libraries and the analysis's groups.

#include "appfoundation/library/KLLibraryInfo.h"
#include "duplicates/database/KLDuplicateMatchDatabase.h"
#include "duplicates/results/KLDuplicateAnalysis.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/tracker/KLAssetTracker.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "stores/direct/KLDirectDatabase.h"
#include "stores/direct/KLDirectStore.h"
#include "stores/preview/KLPreviewCollections.h"
#include "stores/preview/KLPreviewStore.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using photolibrary::AlbumRecord;
using photolibrary::AssetRecord;
using photolibrary::PhotoLibrary;

namespace {

// The format layer's reading of one library: its visible photos and its top-level albums by title.
struct Reading
{
  QString identifier;
  QSet<QString> visible;
  QStringList topLevelTitles;
  QHash<QString, QStringList> membersByAlbumUuid;
};

Reading read(const QString &path, const QString &identifier)
{
  Reading reading{identifier, {}, {}, {}};
  auto library = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly);
  EXPECT_OK(library);
  if (!library)
    return reading;
  for (const AssetRecord &record : EXPECT_VALUE((*library)->assets()))
    if (record.isVisible())
      reading.visible.insert(record.uuid);
  const std::optional<AlbumRecord> root = EXPECT_VALUE((*library)->rootFolder());
  if (!root)
    return reading;
  for (const AlbumRecord &child : EXPECT_VALUE((*library)->children(root->uuid))) {
    // Untitled children of the root are the application's own groups, not albums of the user.
    if (child.isTrashed() || child.title.isEmpty() || !(child.isUserAlbum || child.isFolder))
      continue;
    reading.topLevelTitles.append(child.title);
    if (child.isUserAlbum)
      reading.membersByAlbumUuid.insert(child.uuid, EXPECT_VALUE((*library)->albumAssetUuids(child.uuid)));
  }
  return reading;
}

std::shared_ptr<KLDirectStore> openDirect(const QString &path, const QString &identifier, const QString &snapshot)
{
  const QUrl url = QUrl::fromLocalFile(path);
  auto live = KLDirectDatabase::live(url);
  EXPECT_OK(live);
  QDir().mkpath(snapshot);
  auto copy = (*live)->copy(QUrl::fromLocalFile(snapshot), true, nullptr);
  EXPECT_OK(copy);
  auto store = KLDirectStore::make(KLLibraryDescriptor(identifier, url, QFileInfo(path).completeBaseName()),
                                   KLLibraryInfo(url).versionInfo(), *copy, false);
  EXPECT_OK(store);
  return store ? *store : nullptr;
}

// The identity a transfer gives the preview asset: the source photo for a copied one, its own otherwise.
KLObjectIdentifier identityOf(const KLAsset &asset)
{
  return KLOriginalAssetIdentifier(asset).value_or(KLAssetIdentifier(asset));
}

} // namespace

TEST(PreviewOverRealLibraries, ShowsExactlyWhatTheTransferWouldLeave)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir folder;
  const QString destinationPath = test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), folder);
  const QString sourcePath = test::copyFixtureLibrary(QStringLiteral("Test-14.6.0.photoslibrary"), folder);
  if (destinationPath.isEmpty() || sourcePath.isEmpty())
    GTEST_SKIP() << "fixture libraries Test-15.4.1 and Test-14.6.0 not found";

  const Reading destinationReading = read(destinationPath, "DEST");
  const Reading sourceReading = read(sourcePath, "SRC");
  ASSERT_GE(destinationReading.visible.size(), 1);
  ASSERT_GE(sourceReading.visible.size(), 4);

  const auto destination = openDirect(destinationPath, "DEST", folder.filePath("snapshot-dest"));
  const auto source = openDirect(sourcePath, "SRC", folder.filePath("snapshot-src"));
  ASSERT_TRUE(destination && source);
  auto tracker = KLAssetTracker::create(QUrl::fromLocalFile(folder.filePath("Assets.db")),
                                        KLLibraryStoreGroup({source}, destination));
  ASSERT_OK(tracker);

  // Duplicates: a destination photo keeps for a source photo, and one source photo keeps for another; a further
  // source photo is missing.
  QStringList sourceUuids = sourceReading.visible.values();
  sourceUuids.sort();
  QStringList destinationUuids = destinationReading.visible.values();
  destinationUuids.sort();
  const KLObjectIdentifier destinationKeeper(destinationUuids[0], "DEST"), replacedByDestination(sourceUuids[0], "SRC"),
      sourceKeeper(sourceUuids[1], "SRC"), replacedBySource(sourceUuids[2], "SRC"), missing(sourceUuids[3], "SRC");
  ASSERT_OK((*tracker)->addOrUpdate(missing, PHAssetMediaTypeImage, std::nullopt, "x.jpg", std::nullopt, std::nullopt,
                                    KLAssetStatus::missing, KLAssetResult::undecided, std::nullopt));
  auto database = KLDuplicateMatchDatabase::createInFolder(folder.filePath("Match"));
  ASSERT_OK(database);
  ASSERT_OK((*database)->createMatchTable("hash_groups"));
  const std::vector<std::vector<KLObjectIdentifier>> groups = {{destinationKeeper, replacedByDestination},
                                                               {sourceKeeper, replacedBySource}};
  for (size_t index = 0; index < groups.size(); ++index) {
    std::vector<KLDuplicateMatchEntry> entries;
    for (const KLObjectIdentifier &member : groups[index])
      entries.push_back({KLDuplicateMatch(member, QStringLiteral("G%1").arg(index)), PHAssetMediaTypeImage});
    ASSERT_OK((*database)->addGroup(entries, "hash_groups"));
  }
  ASSERT_OK((*database)->createMatchGroupTable("hash_groups", "groups", PHAssetMediaTypeImage));
  const auto analysis =
      KLDuplicateAnalysis::create(*tracker, KLDuplicateAnalysis::AnalysisType::photoTransfer, *database, "groups");
  ASSERT_EQ(analysis->duplicateGroups().size(), 2u);
  for (size_t index = 0; index < groups.size(); ++index)
    for (const KLDuplicatePhotoPtr &member : analysis->duplicateGroups()[index]->duplicatePhotos())
      member->setIsKeeper(KLAssetIdentifier(*member->photo()) == groups[index].front());

  auto settings = std::make_shared<KLPhotoTransferSettings>();
  settings->setCombineAlbumContents(true);
  auto made = KLPreviewStore::make(*tracker, analysis, settings);
  ASSERT_OK(made);
  const std::shared_ptr<KLPreviewStore> preview = *made;

  // What the transfer leaves of a photo: its keeper, or nothing when it is missing.
  const auto leaves = [&](const KLObjectIdentifier &identifier) -> std::optional<KLObjectIdentifier> {
    if (identifier == missing)
      return std::nullopt;
    if (identifier == replacedByDestination)
      return destinationKeeper;
    if (identifier == replacedBySource)
      return sourceKeeper;
    return identifier;
  };
  const auto expectedOf = [&](const Reading &reading, const QStringList &uuids) {
    QSet<KLObjectIdentifier> expected;
    for (const QString &uuid : uuids)
      if (reading.visible.contains(uuid))
        if (const auto left = leaves(KLObjectIdentifier(uuid, reading.identifier)))
          expected.insert(*left);
    return expected;
  };
  const auto shownOf = [](const std::vector<KLAssetPtr> &assets) {
    QSet<KLObjectIdentifier> shown;
    for (const KLAssetPtr &asset : assets)
      shown.insert(identityOf(*asset));
    return shown;
  };

  // Photos: every visible photo of both libraries but the missing one, each duplicate by its keeper, once.
  const std::vector<KLAssetPtr> all = preview->allPhotosCollection()->orderedPhotos();
  QSet<KLObjectIdentifier> expectedAll = expectedOf(destinationReading, destinationUuids);
  expectedAll.unite(expectedOf(sourceReading, sourceUuids));
  EXPECT_EQ(shownOf(all), expectedAll);
  EXPECT_EQ(qsizetype(all.size()), expectedAll.size());
  EXPECT_EQ(preview->photoCount() + preview->videoCount(), expectedAll.size());

  // Albums: the top level holds every title of both libraries; each merged album shows the photos of its
  // namesakes as the transfer leaves them.
  const std::vector<KLCollectionPtr> top =
      preview->topLevelAlbumsCollectionList()->asCollectionList()->childCollections();
  QSet<QString> titles;
  for (const KLCollectionPtr &child : top)
    titles.insert(child->name());
  for (const QString &title : destinationReading.topLevelTitles + sourceReading.topLevelTitles)
    EXPECT_TRUE(titles.contains(title)) << title.toStdString();
  qsizetype checkedAlbums = 0;
  for (const KLCollectionPtr &child : top) {
    const auto album = std::dynamic_pointer_cast<KLPreviewAssetCollection>(child);
    if (!album)
      continue;
    SCOPED_TRACE(album->name().toStdString());
    // A destination album keeps its identity; the namesakes in the source join the first album of the title.
    const KLCollectionPtr &own = album->destinationCollection();
    if (own && !destinationReading.membersByAlbumUuid.contains(own->uuid()))
      continue;
    QSet<KLObjectIdentifier> expected;
    if (own)
      expected = expectedOf(destinationReading, destinationReading.membersByAlbumUuid.value(own->uuid()));
    bool known = true;
    for (const KLCollectionPtr &sourceAlbum : album->sourceCollections()) {
      known = known && sourceReading.membersByAlbumUuid.contains(sourceAlbum->uuid());
      expected.unite(expectedOf(sourceReading, sourceReading.membersByAlbumUuid.value(sourceAlbum->uuid())));
    }
    if (!known)
      continue;
    EXPECT_EQ(shownOf(album->orderedPhotos()), expected);
    ++checkedAlbums;
  }
  EXPECT_GT(checkedAlbums, 0);

  // Every lookup a view makes answers: by each shown uuid, and for uuids the preview does not have.
  for (const KLAssetPtr &asset : all)
    EXPECT_EQ(preview->fetchAsset(asset->uuid(), false), asset) << asset->uuid().toStdString();
  EXPECT_EQ(preview->fetchAsset("VL-00000000-0000-0000-0000-000000000000", true), nullptr);
  EXPECT_EQ(preview->allAssetUuids().size(), expectedAll.size());
  for (const KLCollectionPtr &collection : preview->lightweightTransferCollections())
    EXPECT_TRUE(collection->isTransferredValue()) << collection->name().toStdString();
}
