// The persistent change history: tokens keep their value in their stored form, the changes after a token name
// what changed, and a token the history no longer reaches is refused.
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photos/PHChangeRequest.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tests/platform/photolibrary/PhotoLibraryTestSupport.h"
#include "tests/platform/photos/PhotosTestSupport.h"
#include "tests/support/TestSupport.h"

#include "foundation/runtime/RLPropertyList.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::photos_test;

namespace {

TEST(PersistentChangeToken, KeepsItsValueInItsStoredFormAndRefusesAnythingElse)
{
  // The token is archived and read back, and must compare equal. A token that differs only in its
  // transaction, 43 against 42, must compare unequal, so equality covers both fields.
  const PHPersistentChangeToken token(QStringLiteral("STORE-1"), 42);
  const auto back = PHPersistentChangeToken::tokenWithArchivedData(token.archivedData());
  ASSERT_TRUE(back) << qPrintable(back.error().localizedDescription());
  EXPECT_EQ(*back, token);
  EXPECT_NE(*back, PHPersistentChangeToken(QStringLiteral("STORE-1"), 43));
  // The right keys with the wrong types: the store is an integer and the transaction is a string.
  const QVariantMap wrongTypes{{QStringLiteral("store"), 5}, {QStringLiteral("transaction"), QStringLiteral("x")}};
  // The right keys and types plus one unknown key, so the decoder has to reject keys it does not
  // expect.
  const QVariantMap extra{{QStringLiteral("store"), QStringLiteral("S")},
                          {QStringLiteral("transaction"), qint64(1)},
                          {QStringLiteral("more"), true}};
  // Each input must be refused: no bytes, bytes that are no property list, an array at the root
  // instead of a map, a map with swapped types, a map with an extra key, and a correct map written
  // as XML instead of binary. The hex of any input that is wrongly accepted is printed.
  for (const QByteArray &bad :
       {QByteArray(), QByteArray("garbage"),
        RLPropertyList::dataFromValue(QVariantList{1, 2}, RLPropertyListFormat::Binary).value(),
        RLPropertyList::dataFromValue(wrongTypes, RLPropertyListFormat::Binary).value(),
        RLPropertyList::dataFromValue(extra, RLPropertyListFormat::Binary).value(),
        RLPropertyList::dataFromValue(
            QVariantMap{{QStringLiteral("store"), QStringLiteral("S")}, {QStringLiteral("transaction"), qint64(1)}},
            RLPropertyListFormat::XML)
            .value()})
    EXPECT_FALSE(PHPersistentChangeToken::tokenWithArchivedData(bad)) << bad.toHex().constData();
}

TEST(PersistentChanges, TellWhatChangedAfterAToken)
{
  QTemporaryDir dir;
  const QString path = makeLibrary(dir.path(), QStringLiteral("History"));
  auto library = PHPhotoLibrary::initWithPhotoLibraryURL(path);
  const QString photo = dir.filePath(QStringLiteral("p.jpg"));
  ASSERT_TRUE(photolibrary::test::writeJpeg(photo, {}));
  // Taken before any change, so a reading since this token sees every transaction the test makes.
  const PHPersistentChangeToken start = library->currentChangeToken();
  QString assetId, albumId, folderId;
  // One transaction creates an asset, an album and a folder. Their identifiers are taken from the
  // placeholders inside the block.
  ASSERT_TRUE(library->performChangesAndWait([&] {
    auto asset = PHAssetCreationRequest::creationRequestForAsset();
    asset->addResourceWithType(PHAssetResourceTypePhoto, photo);
    assetId = asset->placeholderForCreatedAsset()->localIdentifier();
    auto album = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("A"));
    albumId = album->placeholderForCreatedAssetCollection()->localIdentifier();
    auto folder = PHCollectionListChangeRequest::creationRequestForCollectionListWithTitle(QStringLiteral("F"));
    folderId = folder->placeholderForCreatedCollectionList()->localIdentifier();
  }));
  PHFetchOptions options(library);
  // A second transaction only retitles the asset, so its change must list the asset as updated and
  // not as inserted.
  ASSERT_TRUE(library->performChangesAndWait([&] {
    PHAssetChangeRequest::changeRequestForAsset(
        *PHAsset::fetchAssetsWithLocalIdentifiers({assetId}, options).firstObject())
        ->setTitle(QStringLiteral("T"));
  }));
  {
    // The third change bypasses the framework and deletes the album through LibraryWriter on the
    // same files. The history must record it as well.
    auto direct = photolibrary::PhotoLibrary::open(path, photolibrary::PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_TRUE(direct) << qPrintable(direct.error().localizedDescription());
    photolibrary::LibraryWriter writer(**direct);
    // LibraryWriter takes the bare uuid, which is the part of the local identifier before the
    // first '/'.
    const auto deleted = writer.deleteCollection(albumId.section(QLatin1Char('/'), 0, 0));
    ASSERT_TRUE(deleted) << qPrintable(deleted.error().localizedDescription());
  }

  const auto changes = library->fetchPersistentChangesSinceToken(start);
  ASSERT_TRUE(changes) << qPrintable(changes.error().localizedDescription())
                       << qPrintable(changes.error().underlyingError().localizedDescription());
  // Three transactions give three changes, oldest first.
  ASSERT_EQ(changes->count(), 3);
  // Dereferences the details directly, so the change is assumed to carry details for that object
  // type.
  auto details = [&](qsizetype i, PHObjectType type) { return *changes->at(i).changeDetailsForObjectType(type); };
  EXPECT_EQ(details(0, PHObjectType::Asset).insertedLocalIdentifiers, QSet<QString>{assetId});
  EXPECT_TRUE(details(0, PHObjectType::AssetCollection).insertedLocalIdentifiers.contains(albumId));
  EXPECT_TRUE(details(0, PHObjectType::CollectionList).insertedLocalIdentifiers.contains(folderId));
  EXPECT_EQ(details(1, PHObjectType::Asset).updatedLocalIdentifiers, QSet<QString>{assetId});
  EXPECT_TRUE(details(1, PHObjectType::Asset).insertedLocalIdentifiers.isEmpty());
  EXPECT_EQ(details(2, PHObjectType::AssetCollection).deletedLocalIdentifiers, QSet<QString>{albumId});
  // Each change's token continues the reading after it; the last one is the library's current token.
  EXPECT_EQ(changes->at(2).changeToken(), library->currentChangeToken());
  // Reading from the first change's token leaves out that change and yields the two that follow
  // it.
  const auto rest = library->fetchPersistentChangesSinceToken(changes->at(0).changeToken());
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->count(), 2);
  // The current token has nothing after it, so the reading is empty rather than failing.
  EXPECT_EQ(library->fetchPersistentChangesSinceToken(library->currentChangeToken())->count(), 0);
  int seen = 0;
  // The block sets stop once seen reaches 2. Enumeration must stop there, so seen stays 2 instead
  // of reaching 3.
  changes->enumerateChangesWithBlock([&](const PHPersistentChange &, bool *stop) { *stop = ++seen == 2; });
  EXPECT_EQ(seen, 2);

  // A token of another library, and one older than the history the library still keeps, are refused.
  EXPECT_EQ(
      library->fetchPersistentChangesSinceToken(PHPersistentChangeToken(QStringLiteral("OTHER"), 1)).error().code(),
      PHPhotosErrorPersistentChangeTokenExpired);
  // Removes every change and transaction row older than the newest transaction, so the kept
  // history now starts at `last`.
  const qint64 last = library->currentChangeToken().transaction();
  ASSERT_TRUE(photolibrary::test::runSql(
      path + QStringLiteral("/database/Photos.sqlite"),
      QStringLiteral("DELETE FROM ACHANGE WHERE ZTRANSACTIONID < %1; DELETE FROM ATRANSACTION WHERE Z_PK < %1")
          .arg(last)));
  // `start` lies before the kept history, so it is refused as expired.
  const auto expired = library->fetchPersistentChangesSinceToken(start);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().code(), PHPhotosErrorPersistentChangeTokenExpired);
  // The changes after last - 1 begin with transaction `last`, whose rows the delete kept, so this
  // token must still be accepted.
  EXPECT_TRUE(library->fetchPersistentChangesSinceToken(PHPersistentChangeToken(start.storeIdentifier(), last - 1)));
}

TEST(PersistentChanges, ReadTheApplicationsOwnHistory)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir dir;
  // The fixture is copied into the temporary directory, and an empty path means the copy failed.
  const QString path = velmora::test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), dir);
  ASSERT_FALSE(path.isEmpty());
  auto library = PHPhotoLibrary::initWithPhotoLibraryURL(path);
  const PHPersistentChangeToken current = library->currentChangeToken();
  EXPECT_GT(current.transaction(), 0);
  // Steps 20 transactions back from the current token on the same store, to read a span of the
  // fixture's own history.
  const auto changes = library->fetchPersistentChangesSinceToken(
      PHPersistentChangeToken(current.storeIdentifier(), current.transaction() - 20));
  ASSERT_TRUE(changes) << qPrintable(changes.error().localizedDescription());
  EXPECT_GT(changes->count(), 0);
  // Counts every inserted, updated and deleted identifier over all three object types. The
  // fixture's recent changes must name at least one object.
  qsizetype named = 0;
  for (const PHPersistentChange &change : *changes)
    for (auto type : {PHObjectType::Asset, PHObjectType::AssetCollection, PHObjectType::CollectionList}) {
      const auto d = *change.changeDetailsForObjectType(type);
      named += d.insertedLocalIdentifiers.size() + d.updatedLocalIdentifiers.size() + d.deletedLocalIdentifiers.size();
    }
  EXPECT_GT(named, 0);
}

} // namespace
