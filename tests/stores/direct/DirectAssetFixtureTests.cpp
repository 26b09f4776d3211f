// Every fixture library's assets read through the direct store agree with the library format's own reader.
#include "librarystore/resources/KLAssetResource.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "stores/direct/KLDirectAsset.h"
#include "stores/direct/KLDirectDatabase.h"
#include "stores/direct/KLDirectStore.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace velmora {
namespace {

using objectgraph::NSFetchRequest;
using objectgraph::NSManagedObjectContext;
using objectgraph::NSPredicate;
using photolibrary::AssetRecord;
using photolibrary::PhotoLibrary;

// Normalizes every keyword to NFC and then sorts, so two keyword lists compare equal whatever
// their order and whether accents are stored composed or decomposed. For example, "é" written as
// one code point and as "e" plus a combining acute become the same string. The list is taken by
// value, so the caller's list is not changed.
QStringList sorted(QStringList list)
{
  for (QString &text : list)
    text = text.normalized(QString::NormalizationForm_C);
  std::sort(list.begin(), list.end());
  return list;
}

// Turns the reader's empty text into nullopt to match the asset's optional accessors, so an empty
// title and a missing title are expected to read the same.
std::optional<QString> presentText(const QString &text)
{
  return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Each parameter is the name of a fixture library, passed as it stands to copyFixtureLibrary.
class DirectAssetFixtures : public ::testing::TestWithParam<const char *>
{};

TEST_P(DirectAssetFixtures, AssetsReadAsTheFormatReaderReadsThem)
{
  VELMORA_REQUIRE_FIXTURES();
  // Holds both the copied library and the copied database, and is removed when the test ends.
  QTemporaryDir dir;
  const QString path = test::copyFixtureLibrary(QLatin1String(GetParam()), dir);
  ASSERT_FALSE(path.isEmpty());

  QList<AssetRecord> records;
  // The full-size render of each edited photo whose file is there, as the format's reader places it.
  QHash<QString, QString> renders;
  {
    // The reader lives only inside this block, so it is gone before the direct database is opened
    // and copied.
    auto library = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly);
    ASSERT_OK(library);
    records = EXPECT_VALUE((*library)->assets());
    for (const AssetRecord &r : records)
      if (r.kind == 0 && r.hasAdjustments)
        for (const photolibrary::ResourceRecord &resource : EXPECT_VALUE((*library)->resources(r)))
          if (resource.version == 2 && resource.exists)
            renders.insert(r.uuid, resource.path);
  }
  ASSERT_FALSE(records.isEmpty());

  // The database is copied once more into "copy", and the store works on that copy. The descriptor
  // still names the copied library's path.
  auto live = KLDirectDatabase::live(QUrl::fromLocalFile(path));
  ASSERT_OK(live);
  QDir().mkpath(dir.filePath(QStringLiteral("copy")));
  auto copy = (*live)->copy(QUrl::fromLocalFile(dir.filePath(QStringLiteral("copy"))), true, nullptr);
  ASSERT_OK(copy);
  auto opened = KLDirectStore::make(
      KLLibraryDescriptor(QStringLiteral("fixture"), QUrl::fromLocalFile(path), QStringLiteral("Fixture")), nullptr,
      *copy, false);
  ASSERT_OK(opened);
  const std::shared_ptr<KLDirectStore> store = *opened;

  // Every record is looked up, trashed and hidden ones too. A uuid that matches no asset or more
  // than one yields null and fails the next check.
  for (const AssetRecord &r : records) {
    SCOPED_TRACE(r.uuid.toStdString());
    std::shared_ptr<KLManagedAsset> managed = store->perform([&](NSManagedObjectContext &context) {
      NSFetchRequest request(KLManagedAsset::entityName());
      request.predicate = EXPECT_VALUE(NSPredicate::withFormat(QStringLiteral("uuid == %@"), {r.uuid}));
      const auto found = EXPECT_VALUE(context.fetch(request));
      return found.size() == 1 ? std::dynamic_pointer_cast<KLManagedAsset>(found.first()) : nullptr;
    });
    ASSERT_TRUE(managed);
    const std::shared_ptr<KLDirectAsset> asset = KLDirectAsset::make(store, managed);
    ASSERT_TRUE(asset);

    EXPECT_EQ(asset->uuid(), r.uuid);
    EXPECT_EQ(asset->filename(), r.originalFilename);
    // The type identifier is only compared when the reader has one.
    if (!r.typeIdentifier.isEmpty()) {
      EXPECT_EQ(asset->typeIdentifier(), r.typeIdentifier);
    }
    EXPECT_EQ(asset->mediaType() == PHAssetMediaTypeVideo, r.kind == 1);
    EXPECT_EQ(asset->imageDate(), r.dateCreated);
    // A time zone offset the reader lacks is expected to read as 0.
    EXPECT_EQ(asset->timeZoneOffset(), r.timeZoneOffset.value_or(0));
    EXPECT_EQ(asset->favorite(), r.favorite);
    EXPECT_EQ(asset->hiddenValue(), r.hidden);
    EXPECT_EQ(asset->name(), presentText(r.title));
    EXPECT_EQ(asset->caption(), presentText(r.caption));
    EXPECT_EQ(sorted(asset->keywordTitles()), sorted(r.keywords));
    EXPECT_EQ(asset->latitude(), r.latitude);
    EXPECT_EQ(asset->longitude(), r.longitude);
    EXPECT_EQ(asset->pixelWidth(), r.width);
    EXPECT_EQ(asset->pixelHeight(), r.height);
    EXPECT_EQ(asset->hasAdjustments(), r.hasAdjustments);
    EXPECT_EQ(asset->burstUuid(), presentText(r.burstUuid));
    EXPECT_EQ(asset->fileSize(), r.originalFileSize);
    // Only photos whose render was found in the first pass are checked. Both sides are compared as
    // canonical paths, so links or "." parts inside the temporary directory do not cause a
    // mismatch.
    if (renders.contains(r.uuid)) {
      const auto render = asset->fullSizePreviewAssetResource();
      ASSERT_TRUE(render);
      EXPECT_EQ(QFileInfo(render->localFileURL()->toLocalFile()).canonicalFilePath(),
                QFileInfo(renders.value(r.uuid)).canonicalFilePath());
    }
    // The original is only checked when the reader says its file exists.
    if (r.originalExists) {
      const auto original = asset->masterAssetResource();
      ASSERT_TRUE(original);
      EXPECT_EQ(QFileInfo(original->localFileURL()->toLocalFile()).canonicalFilePath(),
                QFileInfo(r.originalPath).canonicalFilePath());
    }
  }
}

// The test runs once for each library listed, copying it fresh each time.
INSTANTIATE_TEST_SUITE_P(Libraries, DirectAssetFixtures,
                         ::testing::Values("Test-15.4.1.photoslibrary", "Test-14.6.0.photoslibrary",
                                           "Test-13.0.0.photoslibrary", "Test-10.15.7.photoslibrary",
                                           "Test-RAW-10.15.1.photoslibrary", "Test-Movie-5_0.photoslibrary"));

} // namespace
} // namespace velmora
