/*
 * Tests for the video match operation, which groups videos of equal size and checksum across the
 * source and destination libraries. The Videos fixture writes raw bytes as .mov files, checks that
 * each is taken as a video, and registers it in its store and in the tracker. run() makes a new
 * match database in its own temporary folder for each call but reuses the fixture's hash caches.
 * This lets a second run show that checksums come from the cache while groups are rebuilt.
 */
#include "duplicates/pipeline/KLVideoMatchOperation.h"

#include "stores/simple/KLSimpleAsset.h"
#include "stores/simple/KLSimpleLibraryStore.h"
#include "tests/duplicates/DuplicatesPipelineTestSupport.h"
#include "tests/support/TestLogging.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct Videos
{
  Videos()
  {
    source = KLSimpleLibraryStore::make(
        KLLibraryDescriptor(QStringLiteral("SRC"), QUrl::fromLocalFile(folder.path()), QStringLiteral("Source")));
    destination = KLSimpleLibraryStore::make(
        KLLibraryDescriptor(QStringLiteral("DST"), QUrl::fromLocalFile(folder.path()), QStringLiteral("Destination")));
    tracker = KLAssetTracker::create(QUrl::fromLocalFile(folder.filePath(QStringLiteral("tracker.db"))),
                                     KLLibraryStoreGroup({source}, destination))
                  .value();
  }

  // Uses EXPECT rather than ASSERT. If the asset cannot be made, dereferencing the result still
  // follows.
  std::shared_ptr<KLSimpleAsset> add(const std::shared_ptr<KLSimpleLibraryStore> &store, const QString &name,
                                     const QByteArray &bytes, KLAssetResult result = KLAssetResult::undecided)
  {
    const QString path = folder.filePath(name);
    EXPECT_TRUE(test::writeFileBytes(path, bytes));
    auto made = KLSimpleAsset::make(store, QUrl::fromLocalFile(path));
    EXPECT_TRUE(made) << qPrintable(made ? QString() : made.error().localizedDescription());
    auto asset = *made;
    EXPECT_EQ(asset->mediaType(), PHAssetMediaTypeVideo);
    store->addAsset(asset);
    EXPECT_TRUE(tracker->addOrUpdate(*asset, KLAssetStatus::complete, result, std::nullopt));
    names.insert(asset->uuid(), name);
    return asset;
  }

  // Checks the counts of checksummed and failed assets, printing the log on a failure count
  // mismatch. Returns the video groups by file name.
  QList<QStringList> run(qint64 expectedChecksummed, qint64 expectedFailures)
  {
    // Group rows from one run do not carry into the next, because this folder is dropped when the
    // call returns.
    QTemporaryDir matches;
    auto database = KLDuplicateMatchDatabase::createInFolder(matches.path()).value();
    auto op = std::make_shared<KLVideoMatchOperation>(tracker, database, QStringLiteral("hash_groups"), caches.group);
    const auto writer = std::make_shared<test::CollectingWriter>();
    op->setLogger(test::collectingLogger(writer));
    op->runOperation();
    EXPECT_EQ(op->numChecksummed(), expectedChecksummed);
    EXPECT_EQ(op->numFailures(), expectedFailures) << qPrintable(writer->snapshot().join('\n'));
    return test::hashGroups(*database, PHAssetMediaTypeVideo, [&](const QString &uuid) { return names.value(uuid); });
  }

  QTemporaryDir folder;
  test::HashCaches caches;
  std::shared_ptr<KLSimpleLibraryStore> source;
  std::shared_ptr<KLSimpleLibraryStore> destination;
  std::shared_ptr<KLAssetTracker> tracker;
  QHash<QString, QString> names;
};

TEST(VideoMatch, EqualSizeAndChecksumGroupAcrossLibrariesAndChecksumsAreCached)
{
  Videos videos;
  const QByteArray same(4096, 'v');
  QByteArray other = same;
  // Changing one byte keeps the size at 4096 but gives different bytes.
  other[100] = 'w';
  videos.add(videos.source, QStringLiteral("one.mov"), same);
  videos.add(videos.source, QStringLiteral("two.mov"), same);
  videos.add(videos.destination, QStringLiteral("dest.mov"), same, KLAssetResult::destinationLibrary);
  videos.add(videos.source, QStringLiteral("other.mov"), other);                // same size, other bytes
  videos.add(videos.source, QStringLiteral("unique.mov"), QByteArray(10, 'v')); // never read
  videos.add(videos.source, QStringLiteral("skipped.mov"), same, KLAssetResult::skipped);
  // Held elsewhere (a cloud copy): the store knows its size, the disk has no file.
  videos.add(videos.source, QStringLiteral("gone.mov"), same)->setFileSize(same.size());
  ASSERT_TRUE(QFile::remove(videos.folder.filePath(QStringLiteral("gone.mov"))));

  const QList<QStringList> expected{{"dest.mov", "one.mov", "two.mov"}};
  // Four checksums are computed: one, two, dest and other, the 4096-byte files on disk that are
  // not skipped. gone.mov is the one failure. other.mov matches no checksum, so only one group
  // forms.
  EXPECT_EQ(videos.run(4, 1), expected);
  // The second run reads every checksum from the cache.
  EXPECT_EQ(videos.run(0, 1), expected);
}

} // namespace
} // namespace velmora
