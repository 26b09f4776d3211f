#include "stores/simple/KLSimpleStoreLoading.h"

#include "stores/simple/KLSimpleLibraryStore.h"

#include "appfoundation/errors/RLRecoverableError.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLCollection.h"

#include "tests/support/MediaTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace velmora;

// A dropped folder of mixed files: what the import path checker admits is listed, each other file comes back with
// the checker's reason, and nothing hidden is looked at.
TEST(KLSimpleStoreLoadingTests, ListsWhatTheCheckerAdmits)
{
  QTemporaryDir dir;
  const auto path = [&](const QString &name) { return dir.filePath(name); };
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Trip/Day 2")));
  ASSERT_TRUE(media_test::writePicture(path("Trip/photo.jpg"), 80, 60, "JPEG"));
  ASSERT_TRUE(media_test::writePicture(path("Trip/Day 2/screen.png"), 30, 20, "PNG"));
  media_test::TestVideo video;
  ASSERT_TRUE(media_test::writeVideo(path("Trip/Day 2/clip.mov"), video));
  ASSERT_TRUE(test::writeFileBytes(path("Trip/raw.dng"), "not really raw"));
  ASSERT_TRUE(test::writeFileBytes(path("Trip/broken.jpg"), "not a picture"));
  ASSERT_TRUE(test::writeFileBytes(path("Trip/notes.unknownext"), "text"));
  ASSERT_TRUE(test::writeFileBytes(path("Trip/README"), "text"));
  ASSERT_TRUE(test::writeFileBytes(path("Trip/empty.jpg"), QByteArray()));
  ASSERT_TRUE(test::writeFileBytes(path("Trip/.hidden.jpg"), "hidden"));

  const KLSimpleStoreLoad load = KLLoadSimpleLibraryStore({QUrl::fromLocalFile(path("Trip"))});
  ASSERT_NE(load.store, nullptr);
  EXPECT_EQ(load.store->libraryName(), QStringLiteral("Import"));
  EXPECT_EQ(load.store->libraryURL(), QUrl::fromLocalFile(path("Trip")));

  std::map<QString, KLAssetPtr> listed;
  for (const KLAssetPtr &asset : KLFetchResultAllAssets(*load.store->fetchAssets(load.store->allAssetUuids())))
    listed[asset->filename()] = asset;
  QStringList names;
  for (const auto &[name, asset] : listed)
    names.append(name);
  EXPECT_EQ(names, (QStringList{"broken.jpg", "clip.mov", "photo.jpg", "raw.dng", "screen.png"}));
  EXPECT_EQ(load.store->photoCount(), 4);
  EXPECT_EQ(load.store->videoCount(), 1);
  EXPECT_EQ(load.store->allPhotosCollection()->orderedPhotos().size(), 5u);
  EXPECT_EQ(listed["photo.jpg"]->dimensionsString(), QStringLiteral("80 × 60"));
  EXPECT_EQ(listed["clip.mov"]->dimensionsString(), QStringLiteral("64 × 48"));
  EXPECT_EQ(listed["broken.jpg"]->dimensionsString(), QStringLiteral("0 × 0"));

  std::map<QString, qint64> rejected;
  for (const auto &[url, error] : load.rejectedFiles) {
    EXPECT_EQ(error.domain(), KLErrorDomain) << qPrintable(url.fileName());
    rejected[url.fileName()] = error.code();
  }
  EXPECT_EQ(rejected, (std::map<QString, qint64>{{"README", 1605}, {"empty.jpg", 1603}, {"notes.unknownext", 1606}}));

  // A single dropped file is loaded as itself.
  const KLSimpleStoreLoad single = KLLoadSimpleLibraryStore({QUrl::fromLocalFile(path("Trip/photo.jpg"))});
  EXPECT_EQ(single.store->assetCount(), 1);
  EXPECT_TRUE(single.rejectedFiles.empty());
}

// Loaded again, a folder keeps its identifier and its files keep theirs, so what is cached by them is found; a file
// written anew becomes a new asset.
TEST(KLSimpleStoreLoadingTests, StableIdentifiersLastUntilAFileChanges)
{
  QTemporaryDir dir;
  const auto path = [&](const QString &name) { return dir.filePath(name); };
  ASSERT_TRUE(media_test::writePicture(path("a.jpg"), 40, 30, "JPEG"));
  ASSERT_TRUE(media_test::writePicture(path("b.jpg"), 40, 30, "JPEG"));
  const QList<QUrl> urls{QUrl::fromLocalFile(dir.path())};
  const auto uuids = [&](const KLSimpleStoreLoad &load) {
    std::map<QString, QString> byName;
    for (const KLAssetPtr &asset : load.store->allPhotosCollection()->orderedPhotos())
      byName[asset->filename()] = asset->uuid();
    return byName;
  };

  const KLSimpleStoreLoad first = KLLoadSimpleLibraryStoreWithStableIdentifiers(urls);
  const KLSimpleStoreLoad again = KLLoadSimpleLibraryStoreWithStableIdentifiers(urls);
  ASSERT_EQ(uuids(first).size(), 2u);
  EXPECT_EQ(again.store->libraryIdentifier(), first.store->libraryIdentifier());
  EXPECT_EQ(uuids(again), uuids(first));
  EXPECT_NE(uuids(first)["a.jpg"], uuids(first)["b.jpg"]);
  EXPECT_NE(KLLoadSimpleLibraryStore(urls).store->libraryIdentifier(), first.store->libraryIdentifier());

  ASSERT_TRUE(media_test::writePicture(path("b.jpg"), 80, 60, "JPEG"));
  const KLSimpleStoreLoad changed = KLLoadSimpleLibraryStoreWithStableIdentifiers(urls);
  EXPECT_EQ(uuids(changed)["a.jpg"], uuids(first)["a.jpg"]);
  EXPECT_NE(uuids(changed)["b.jpg"], uuids(first)["b.jpg"]);
}
