// Resource collections: every file of a fixture photo into a folder or into memory, names that never take another
// resource's place, and resources that cannot be read.
#include "stores/photokit/KLAssetResourceCollectionRequestOperation.h"

#include "tests/stores/photokit/ResourceRequestTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::resource_test;

namespace {

class AssetResourceCollection : public ::testing::Test
{
protected:
  // Each test works on its own copy of the 15.4.1 fixture in dir, with the edited photo's asset
  // and the framework's own list of that asset's resources; a failed ASSERT here ends the test
  // before its body runs.
  void SetUp() override
  {
    VELMORA_REQUIRE_FIXTURES();
    library = openFixture(QStringLiteral("Test-15.4.1.photoslibrary"), dir);
    ASSERT_FALSE(library.path.isEmpty());
    asset = library.asset(kEditedPhoto);
    ASSERT_TRUE(asset);
    resources = PHAssetResource::assetResourcesForAsset(*asset);
    // At least three resources, because the tests pick a Photo and a Full Size Photo by type and
    // SkipErrors still expects something left after removing the render.
    ASSERT_GE(resources.size(), 3);
  }
  // A folder makes the operation write each resource there, std::nullopt keeps every resource in
  // memory; only skipErrors differs between tests, and the other two flags are passed the same way
  // every time.
  std::shared_ptr<KLAssetResourceCollectionRequestOperation> collect(const std::optional<QString> &folder,
                                                                     bool skipErrors = false) const
  {
    return std::make_shared<KLAssetResourceCollectionRequestOperation>(
        asset, folder ? std::optional<QUrl>(QUrl::fromLocalFile(*folder)) : std::nullopt, true, false, skipErrors);
  }
  static QStringList filesIn(const QString &folder)
  {
    // Hidden files count too, so nothing the operation writes escapes the tally, and QDir::Name
    // sorting makes whole-list comparisons such as the strict case's stable.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }

  // Members are destroyed in reverse order of declaration, so dir, which holds the library copy,
  // outlives library, asset and resources.
  QTemporaryDir dir;
  FixtureLibrary library;
  PHAssetPtr asset;
  QList<PHAssetResource> resources;
};

// The name is the resource type's name plus the extension of its type identifier, e.g. a Photo
// whose identifier maps to jpeg becomes "Photo.jpeg".
TEST_F(AssetResourceCollection, NamesAResourceByItsTypeAndItsTypesExtension)
{
  EXPECT_EQ(
      KLAssetResourceCollectionRequestOperation::resourceFilename(firstOfType(resources, PHAssetResourceTypePhoto)),
      QStringLiteral("Photo.jpeg"));
  EXPECT_EQ(KLAssetResourceCollectionRequestOperation::resourceFilename(
                firstOfType(resources, PHAssetResourceTypeFullSizePhoto)),
            QStringLiteral("Full Size Photo.jpeg"));
  // A type identifier without an extension (here none at all) gives the bare name.
  EXPECT_EQ(KLAssetResourceCollectionRequestOperation::resourceFilename(PHAssetResource()), QStringLiteral("Photo"));
}

TEST_F(AssetResourceCollection, GathersEveryResourceIntoAFolderOrIntoMemory)
{
  // Neither support nor request exists yet, so the run has to create intermediate folders as well.
  const QString folder = dir.filePath(QStringLiteral("support/request"));
  const auto toFolder = collect(folder);
  ASSERT_NO_THROW(toFolder->runOperation());
  const auto inFolder = toFolder->assetResourceCollection();
  ASSERT_TRUE(inFolder);
  ASSERT_EQ(inFolder->resources().size(), resources.size());

  const auto inMemoryOperation = collect(std::nullopt);
  ASSERT_NO_THROW(inMemoryOperation->runOperation());
  const auto inMemory = inMemoryOperation->assetResourceCollection();
  ASSERT_EQ(inMemory->resources().size(), resources.size());

  // Resources are compared by index, so both collections must keep the order in which the
  // framework listed them.
  for (qsizetype i = 0; i < resources.size(); ++i) {
    SCOPED_TRACE(qPrintable(resources[i].description()));
    const QByteArray expected = test::readFileBytes(resources[i].privateFileURL());
    const QString name = KLAssetResourceCollectionRequestOperation::resourceFilename(resources[i]);
    // The folder copy and the memory copy must agree on name, type identifier, type and bytes.
    for (const KLAssetResourceDataPtr &data : {inFolder->resources()[i], inMemory->resources()[i]}) {
      EXPECT_EQ(data->filename(), name);
      EXPECT_EQ(data->uniformTypeIdentifier(), resources[i].uniformTypeIdentifier());
      EXPECT_EQ(data->resourceType(), resources[i].type());
      EXPECT_EQ(data->readData().value_or(QByteArray()), expected);
    }
    // The folder copy's URL is the folder joined with the same name resourceFilename gives.
    EXPECT_EQ(inFolder->resources()[i]->url(), QUrl::fromLocalFile(folder + QLatin1Char('/') + name));
    EXPECT_TRUE(inMemory->resources()[i]->useData());
  }
  // One file per resource and no stray extras.
  EXPECT_EQ(filesIn(folder).size(), resources.size());
}

// Two resources of one type, and a file already in the folder: each resource gets a name of its own and nothing
// already there is replaced.
TEST_F(AssetResourceCollection, EveryResourceGetsANameOfItsOwn)
{
  const PHAssetResource original = firstOfType(resources, PHAssetResourceTypePhoto);
  const PHAssetResource render = firstOfType(resources, PHAssetResourceTypeFullSizePhoto);
  const QString folder = dir.filePath(QStringLiteral("twice"));
  // A file already named as the render would be forces the render to a new name rather than
  // replacing it.
  ASSERT_TRUE(test::writeFileBytes(folder + QStringLiteral("/Full Size Photo.jpeg"), "not ours"));
  const auto operation = collect(folder);
  // The lister replaces the framework's list: the original twice, then the render, so two
  // resources share a base name and a third meets the existing file.
  operation->setResourceLister([&](const PHAsset &) { return QList<PHAssetResource>{original, original, render}; });
  ASSERT_NO_THROW(operation->runOperation());
  QStringList names;
  for (const KLAssetResourceDataPtr &data : operation->assetResourceCollection()->resources())
    names << data->filename();
  // Numbering starts at 2: the second original becomes "Photo 2.jpeg", and the render, blocked by
  // the existing file, becomes "Full Size Photo 2.jpeg".
  EXPECT_EQ(names, (QStringList{QStringLiteral("Photo.jpeg"), QStringLiteral("Photo 2.jpeg"),
                                QStringLiteral("Full Size Photo 2.jpeg")}));
  const QByteArray originalBytes = test::readFileBytes(original.privateFileURL());
  EXPECT_EQ(test::readFileBytes(folder + QStringLiteral("/Photo.jpeg")), originalBytes);
  EXPECT_EQ(test::readFileBytes(folder + QStringLiteral("/Photo 2.jpeg")), originalBytes);
  EXPECT_EQ(test::readFileBytes(folder + QStringLiteral("/Full Size Photo.jpeg")), QByteArray("not ours"));
  EXPECT_EQ(test::readFileBytes(folder + QStringLiteral("/Full Size Photo 2.jpeg")),
            test::readFileBytes(render.privateFileURL()));

  // In memory the names are just as distinct.
  const auto inMemory = collect(std::nullopt);
  // Nothing on disk can collide here, yet the duplicate still gets "Photo 2.jpeg", so numbering
  // does not depend on the folder.
  inMemory->setResourceLister([&](const PHAsset &) { return QList<PHAssetResource>{original, original}; });
  ASSERT_NO_THROW(inMemory->runOperation());
  EXPECT_EQ(inMemory->assetResourceCollection()->resources()[1]->filename(), QStringLiteral("Photo 2.jpeg"));
}

TEST_F(AssetResourceCollection, AnAssetWithoutResourcesGivesAnEmptyCollectionAndFolder)
{
  const QString folder = dir.filePath(QStringLiteral("nothing/here"));
  const auto operation = collect(folder);
  // An empty list: the operation still succeeds and still creates the folder.
  operation->setResourceLister([](const PHAsset &) { return QList<PHAssetResource>(); });
  ASSERT_NO_THROW(operation->runOperation());
  EXPECT_TRUE(operation->assetResourceCollection()->resources().isEmpty());
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_TRUE(filesIn(folder).isEmpty());

  // A folder that cannot be made fails the operation before anything is requested.
  ASSERT_TRUE(test::writeFileBytes(dir.filePath(QStringLiteral("a file")), "x"));
  // "a file" is a regular file, so no folder can be created below it.
  const auto blocked = collect(dir.filePath(QStringLiteral("a file/below")));
  EXPECT_THROW(blocked->runOperation(), RLErrorException);
  // After that failure there is no collection at all, not even an empty one.
  EXPECT_FALSE(blocked->assetResourceCollection());
}

// The render's file is gone: with skipErrors it is left out and the rest is gathered; without, the operation stops
// there, and what was written before it stays.
TEST_F(AssetResourceCollection, SkipErrorsLeavesOutWhatCannotBeRead)
{
  const PHAssetResource render = firstOfType(resources, PHAssetResourceTypeFullSizePhoto);
  // Deleting the render's backing file makes its read fail while the other resources stay
  // readable.
  ASSERT_TRUE(QFile::remove(render.privateFileURL()));
  // The render being second means the strict run writes only Photo.jpeg before it stops, which the
  // last check relies on.
  ASSERT_EQ(resources[1].type(), PHAssetResourceTypeFullSizePhoto) << "the fixture lists the render second";

  const QString skipping = dir.filePath(QStringLiteral("skipping"));
  const auto lenient = collect(skipping, true);
  ASSERT_NO_THROW(lenient->runOperation());
  QList<PHAssetResourceType> types;
  for (const KLAssetResourceDataPtr &data : lenient->assetResourceCollection()->resources())
    types << data->resourceType();
  // What the lenient run should keep: every type of the fixture's list in order, minus the render.
  QList<PHAssetResourceType> expected;
  for (const PHAssetResource &resource : resources)
    if (resource.type() != PHAssetResourceTypeFullSizePhoto)
      expected << resource.type();
  EXPECT_EQ(types, expected);
  EXPECT_EQ(filesIn(skipping).size(), expected.size());

  const QString strict = dir.filePath(QStringLiteral("strict"));
  const auto operation = collect(strict);
  // Without skipErrors the missing render ends the run with the framework's missing-resource code
  // and no collection.
  EXPECT_THROW(operation->runOperation(), RLErrorException);
  EXPECT_EQ(operation->operationError().code(), PHPhotosErrorMissingResource);
  EXPECT_FALSE(operation->assetResourceCollection());
  // Photo.jpeg, written before the failing render, is left in place.
  EXPECT_EQ(filesIn(strict), QStringList{QStringLiteral("Photo.jpeg")});
}

} // namespace
