// The search index of real libraries (copies of the fixtures), built through the photo framework stand-in by the
// index tool's reader, against direct fetches of the same library.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "librarystore/index/KLIndexToolReader.h"
#include "librarystore/index/KLLibraryIndex.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/search/KLSearchPredicate.h"
#include "librarystore/search/KLSearchQuery.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using namespace velmora;

namespace {

// One library to copy and index, named by file, and whether at least one plain album with a known
// count is expected.
struct FixtureLibrary
{
  const char *name;
  bool hasAlbums;
};

class IndexFixtureLibraryTests : public ::testing::TestWithParam<FixtureLibrary>
{};

// Comparing sets makes the checks independent of the order in which the index or the library lists
// identifiers.
QSet<QString> toSet(const QStringList &list)
{
  return QSet<QString>(list.cbegin(), list.cend());
}

TEST_P(IndexFixtureLibraryTests, FullPassAndSearchesMatchTheLibrary)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // The test works on a copy in a temporary folder, so indexing never changes the fixture. An
  // empty path means the library was not found, and the test is skipped.
  const QString path = test::copyFixtureLibrary(QString::fromLatin1(GetParam().name), folder);
  if (path.isEmpty())
    GTEST_SKIP() << "fixture library " << GetParam().name << " not found";
  const KLLibraryDescriptor descriptor(QStringLiteral("fixture-index"), QUrl::fromLocalFile(path),
                                       QFileInfo(path).completeBaseName());
  // The reader collects the library's changes once. They are applied in a single update to a new
  // index file beside the copy.
  auto changes = KLIndexToolReadLibrary(path, descriptor.identifier());
  ASSERT_OK(changes);
  auto index = KLLibraryIndex::createAtPath(descriptor, folder.filePath(QStringLiteral("Index.db")), false);
  ASSERT_OK(index);
  ASSERT_OK((*index)->update(*changes, nullptr, false, false, false, nullptr));

  // Direct fetches of the same library.
  PHPhotoLibrary::OpenOptions options;
  options.readOnly = true;
  const auto library = PHPhotoLibrary::initWithPhotoLibraryURL(path, options);
  ASSERT_FALSE(library->unavailabilityReason());
  const PHFetchOptions fetchOptions(library);
  const PHFetchResult<PHAsset> assets = PHAsset::fetchAssetsWithOptions(fetchOptions);
  // The expected sets come from the library itself: every asset's local identifier, and the
  // identifiers of favourites.
  QSet<QString> all, favourites;
  for (qsizetype i = 0; i < assets.count(); ++i) {
    all.insert(assets.objectAtIndex(i)->localIdentifier());
    if (assets.objectAtIndex(i)->isFavorite())
      favourites.insert(assets.objectAtIndex(i)->localIdentifier());
  }
  // An empty library would let every comparison below pass without checking anything.
  ASSERT_FALSE(all.isEmpty());

  auto rows = (*index)->allAssets();
  ASSERT_OK(rows);
  QSet<QString> indexed;
  for (const KLIndexedAsset &row : *rows)
    indexed.insert(row.uuid);
  EXPECT_EQ(indexed, all);

  // Each search passes an empty change iterator, so it only queries the index built above. A
  // failed query is reported and treated as an empty set.
  auto search = [&](const KLSearchQuery &query) -> QSet<QString> {
    auto uuids = (*index)->updateAndQuery(query, std::make_shared<KLFixedChangeIterator>(), nullptr, false, false,
                                          false, nullptr);
    EXPECT_OK(uuids);
    return uuids ? toSet(*uuids) : QSet<QString>();
  };
  EXPECT_EQ(search({QStringLiteral("SELECT uuid FROM KLIndexedAsset WHERE favorite = :arg1"),
                    {{QStringLiteral(":arg1"), qint64(1)}}}),
            favourites);

  // Every plain album, searched within through the query builder, holds what the library lists as its members.
  const PHFetchResult<PHAssetCollection> albums = PHAssetCollection::fetchAssetCollectionsWithType(
      PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAny, fetchOptions);
  // An "all" compound predicate with no members is used, so each album query is narrowed only by
  // album membership.
  auto everything = KLCompoundSearchPredicate::create(KLCompoundPredicateType::all, {});
  int checked = 0;
  for (qsizetype i = 0; i < albums.count(); ++i) {
    const PHAssetCollectionPtr album = albums.objectAtIndex(i);
    // Albums whose estimated count is PHNotFound are skipped and not added to checked.
    if (album->estimatedAssetCount() == PHNotFound)
      continue;
    QSet<QString> members;
    const PHFetchResult<PHAsset> content = PHAsset::fetchAssetsInAssetCollection(*album, fetchOptions);
    for (qsizetype m = 0; m < content.count(); ++m)
      members.insert(content.localIdentifierAtIndex(m));
    KLSearchQueryBuilder builder;
    auto query =
        builder.buildQuery(*everything, {KLObjectIdentifier(album->localIdentifier(), descriptor.identifier())}, {});
    ASSERT_OK(query);
    EXPECT_EQ(search(*query), members) << qPrintable(album->localizedTitle());
    ++checked;
  }
  // A library marked hasAlbums must yield at least one checked album, and one marked without
  // albums must yield none.
  EXPECT_EQ(checked > 0, GetParam().hasAlbums);
}

INSTANTIATE_TEST_SUITE_P(Libraries, IndexFixtureLibraryTests,
                         ::testing::Values(FixtureLibrary{"Test-15.4.1.photoslibrary", true},
                                           FixtureLibrary{"Test-RAW-10.15.1.photoslibrary", false},
                                           FixtureLibrary{"Test-Movie-5_0.photoslibrary", false}),
                         [](const ::testing::TestParamInfo<FixtureLibrary> &info) {
                           // gtest instance names may hold only letters, digits and underscores.
                           // The name is cut at the first dot found from index 5 on, then other
                           // characters become '_'. For example, "Test-15.4.1.photoslibrary" has
                           // that dot at index 7, giving "Test-15" and then "Test_15".
                           std::string name = info.param.name;
                           name = name.substr(0, name.find('.', 5));
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

} // namespace
