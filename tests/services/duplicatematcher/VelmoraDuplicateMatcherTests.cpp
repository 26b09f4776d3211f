/*
 * Exercises the duplicate matcher service in process: requests go straight into a matcher's
 * handleRequest with a ReplySlot standing in for the connection's reply, so a test can either
 * check at once whether an answer came, as for refusals, or block on it, as for comparisons run on
 * a queue. Payload records are built through KLComparisonPayload and thumbnails are fetched
 * through the matcher's own fetchers. The ComparisonQueue tests drive blocks made by Gates, which
 * let the test decide when each block may end and record which blocks started, which ended and how
 * many ran at once.
 */
#include "duplicates/comparison/VelmoraDuplicateMatcherProtocol.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/dispatch/RLThread.h"
#include "librarystore/objects/KLComparisonPayload.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "services/duplicatematcher/ComparisonQueue.h"
#include "services/duplicatematcher/ThumbnailFetcher.h"
#include "services/duplicatematcher/VelmoraDuplicateMatcher.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTransform>

#include <gtest/gtest.h>

#include <condition_variable>
#include <set>
#include <sys/stat.h>

using namespace velmora;

namespace P = VelmoraDuplicateMatcherProtocol;

namespace {

QVariantMap fileRecord(const QString &path)
{
  // Every file record gets the same identifier, so only the URL tells two file records apart.
  return KLComparisonPayload::withFileURL(QUrl::fromLocalFile(path), KLObjectIdentifier("u", "l")).encode();
}

QVariantMap libraryRecord(const QString &library, const QString &uuid)
{
  // The URL names the library folder, not the asset's file; the uuid picks the asset inside it.
  return KLComparisonPayload::withLibraryURL(QUrl::fromLocalFile(library), KLObjectIdentifier(uuid, "l")).encode();
}

// The reply of one request, which may come from another thread.
class ReplySlot
{
public:
  // The returned callback holds this, so the slot must outlive every call of it; each call stores
  // its result, replacing any earlier one, and wakes wait().
  XPCReply reply()
  {
    return [this](RLResult<QVariantList> values) {
      m_value.write([&](auto &slot) {
        slot = std::move(values);
        m_delivered.notify_all();
      });
    };
  }
  // True once any reply, success or failure, has been stored; it never blocks.
  bool hasArrived() const { return m_value.get().has_value(); }
  RLResult<QVariantList> wait() const
  {
    // Waits at most 60 seconds, so a reply that never comes becomes the failure "no reply" instead
    // of a hung test.
    m_value.waitUntil(m_delivered, std::chrono::steady_clock::now() + std::chrono::seconds(60),
                      [](const auto &slot) { return slot.has_value(); });
    return m_value.get().value_or(RLFailure(RLError::errorWithDescription("no reply")));
  }

private:
  // The outer optional is empty until the callback runs, which tells "no reply yet" apart from a
  // reply that is itself a failure.
  RLSynchronized<std::optional<RLResult<QVariantList>>> m_value;
  // Mutable so that the const wait() can block on it together with m_value.
  mutable std::condition_variable m_delivered;
};

// The process-wide queue, shared by the matchers under test as the service's connections share it;
// tests that need a set width build their own queue.
ComparisonQueue &queue = ComparisonQueue::shared();

// Sends one request and blocks for its answer, so it serves requests answered at once and those
// answered from the queue alike.
RLResult<QVariantList> request(VelmoraDuplicateMatcher &matcher, const QString &method, const QVariantList &arguments)
{
  ReplySlot slot;
  matcher.handleRequest(method, arguments, slot.reply());
  return slot.wait();
}

QString fetchError(VelmoraDuplicateMatcher &matcher, const QVariantMap &record)
{
  // Returns an empty string only when making the fetcher and fetching the thumbnail both succeed;
  // otherwise it returns the text of the first step that failed.
  auto fetcher = matcher.fetcherForPayload(record);
  if (!fetcher)
    return fetcher.error().localizedDescription();
  auto image = (*fetcher)->fetchThumbnail();
  return image ? QString() : image.error().localizedDescription();
}

QImage fetched(VelmoraDuplicateMatcher &matcher, const QVariantMap &record)
{
  auto fetcher = matcher.fetcherForPayload(record);
  // A failed fetcher is reported and yields a null image, so the size checks that follow fail
  // instead of dereferencing an error.
  EXPECT_OK(fetcher);
  if (!fetcher)
    return {};
  return EXPECT_VALUE((*fetcher)->fetchThumbnail());
}

// A JPEG whose stored pixels must be turned by EXIF orientation 6 (a quarter turn clockwise) to stand upright.
bool writeTurnedJpeg(const QString &path, QSize upright)
{
  // Rotating by -90 stores the picture turned a quarter anticlockwise, so an upright 4000 by 3000
  // picture is stored as 3000 by 4000 and only the orientation tag brings it back.
  const QImage stored =
      media_test::testPicture(upright.width(), upright.height()).transformed(QTransform().rotate(-90));
  QByteArray jpeg;
  {
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!stored.save(&buffer, "JPEG", 80))
      return false;
  }
  // An APP1 block with a one-entry IFD: orientation 6.
  const QByteArray tiff = QByteArray("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
  QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
  QByteArray segment("\xff\xe1", 2);
  // A JPEG segment length counts its own two length bytes but not the marker: 6 bytes of header
  // plus 26 bytes of TIFF data make 32, so the length is 34.
  const int length = int(app1.size()) + 2;
  segment.append(char(length >> 8)).append(char(length & 0xff)).append(app1);
  // Inserted right after the two-byte start-of-image marker, ahead of the encoder's own segments.
  jpeg.insert(2, segment);
  return test::writeFileBytes(path, jpeg);
}

} // namespace

// Each refused payload is answered with two values, a distance of 0.0 and an error record, while
// an accepted pair is answered with the distance alone.
TEST(VelmoraDuplicateMatcher, PayloadsAndPathsThatAreRefused)
{
  QTemporaryDir folder;
  const QString picture = folder.filePath("picture.png");
  ASSERT_TRUE(media_test::writePicture(picture, 20, 20, "PNG"));
  const QString fifo = folder.filePath("pipe.png");
  // A named pipe with an image extension exists on disk but is not a regular file.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

  QVariantMap noFile{{"payloadType", 0}};
  QVariantMap noLibrary{{"payloadType", 1}, {"assetUuid", "A"}};
  QVariantMap otherType{{"payloadType", 7}, {"fileURL", QUrl::fromLocalFile(picture).toString()}};
  QVariantMap relative{{"payloadType", 0}, {"fileURL", "picture.png"}};
  const struct
  {
    QVariantMap record;
    QString message;
  } cases[] = {
      {noFile, "Invalid payload (no fileURL)"},
      {noLibrary, "Invalid payload"},
      {otherType, "Invalid payload type 7"},
      {relative, "Not a file URL: picture.png"},
      {fileRecord(folder.path() + "/./picture.png"),
       "Not an absolute, clean path: " + folder.path() + "/./picture.png"},
      {fileRecord(folder.path() + "/sub/../picture.png"),
       "Not an absolute, clean path: " + folder.path() + "/sub/../picture.png"},
      {fileRecord(folder.path()), "Not a regular file: " + folder.path()},
      {fileRecord(fifo), "Not a regular file: " + fifo},
      {fileRecord(folder.filePath("missing.png")), "Not a regular file: " + folder.filePath("missing.png")},
      {libraryRecord(picture, "A"), "Not a library folder: " + picture},
  };
  VelmoraDuplicateMatcher matcher(queue);
  for (const auto &c : cases) {
    // Answered before the request is left, on the connection's thread: a refused payload never waits for the queue.
    ReplySlot slot;
    // The valid picture goes first, so each message comes from the second payload.
    matcher.handleRequest(P::PerformComparison, {fileRecord(picture), c.record}, slot.reply());
    // Checked before wait(): the refusal must already be stored when handleRequest returns.
    ASSERT_TRUE(slot.hasArrived()) << qPrintable(c.message);
    auto reply = slot.wait();
    ASSERT_OK(reply);
    ASSERT_EQ(reply->size(), 2) << qPrintable(c.message);
    EXPECT_EQ(reply->value(0).toDouble(), 0.0);
    const RLError error = XPCErrorFromRecord(reply->value(1));
    EXPECT_EQ(error.domain(), QStringLiteral("Velmora"));
    EXPECT_EQ(error.code(), -1);
    EXPECT_EQ(error.localizedDescription(), c.message);
  }
  // The first payload's refusal is the answer; the second is not looked at.
  auto firstRefused = request(matcher, P::PerformComparison, {noLibrary, fileRecord(fifo)});
  ASSERT_OK(firstRefused);
  EXPECT_EQ(XPCErrorFromRecord(firstRefused->value(1)).localizedDescription(), QStringLiteral("Invalid payload"));
  // A file compared with itself.
  auto same = request(matcher, P::PerformComparison, {fileRecord(picture), fileRecord(picture)});
  ASSERT_OK(same);
  // A single value with no error record: a file compared with itself is at distance 0.0.
  EXPECT_EQ(*same, QVariantList{0.0});
}

TEST(VelmoraDuplicateMatcher, FilesAreFetchedUprightAtTheRequestedSize)
{
  QTemporaryDir folder;
  const QString turned = folder.filePath("turned.jpg");
  ASSERT_TRUE(writeTurnedJpeg(turned, {4000, 3000}));
  VelmoraDuplicateMatcher matcher(queue);
  // A new matcher starts at 4096 before any SetBitmapComparisonSize arrives.
  EXPECT_EQ(matcher.bitmapComparisonSize(), 4096);
  ASSERT_OK(request(matcher, P::SetBitmapComparisonSize, {1024}));
  const QImage image = fetched(matcher, fileRecord(turned));
  // The longest side is scaled to the requested size with the aspect kept: 4000 by 3000 at 1024
  // gives 1024 by 768.
  EXPECT_EQ(image.size(), QSize(1024, 768));
  // Upright: the red block drawn in the top left corner is there again.
  const QColor corner = image.pixelColor(20, 20);
  EXPECT_GT(corner.red(), 200);
  EXPECT_LT(corner.blue(), 80);

  ASSERT_OK(request(matcher, P::SetBitmapComparisonSize, {240}));
  // The same rule at 240 gives 240 by 180.
  EXPECT_EQ(fetched(matcher, fileRecord(turned)).size(), QSize(240, 180));
  // Another connection's matcher still asks for 4096.
  VelmoraDuplicateMatcher other(queue);
  // The size belongs to each matcher; 4096 exceeds the picture's 4000, and the picture comes back
  // at its own size, not enlarged.
  EXPECT_EQ(fetched(other, fileRecord(turned)).size(), QSize(4000, 3000));
}

TEST(VelmoraDuplicateMatcher, VideosGiveTheirFirstFrameWhole)
{
  QTemporaryDir folder;
  const QString movie = folder.filePath("clip.mp4");
  media_test::TestVideo video;
  video.width = 320;
  video.height = 240;
  video.preferH264 = false;
  ASSERT_TRUE(media_test::writeVideo(movie, video));
  VelmoraDuplicateMatcher matcher(queue);
  ASSERT_OK(request(matcher, P::SetBitmapComparisonSize, {120}));
  // The requested 120 does not scale the frame: a 320 by 240 clip gives 320 by 240.
  EXPECT_EQ(fetched(matcher, fileRecord(movie)).size(), QSize(320, 240));
}

TEST(VelmoraDuplicateMatcher, HeifFilesAreDecodedToTheRequestedSize)
{
  VELMORA_REQUIRE_FIXTURES();
  const QString original = test::fixturesDir() +
                           "/libraries/Test-15.4.1.photoslibrary/originals/7/7783E8E6-9CAC-40F3-BE22-81FB7051C266.heic";
  // Without the fixture original the test is skipped, not failed.
  if (!QFileInfo::exists(original))
    GTEST_SKIP() << "the fixture library's HEIF original is absent";
  QTemporaryDir folder;
  const QString copy = folder.filePath("photo.heic");
  ASSERT_TRUE(QFile::copy(original, copy));
  VelmoraDuplicateMatcher matcher(queue);
  ASSERT_OK(request(matcher, P::SetBitmapComparisonSize, {500}));
  const QImage image = fetched(matcher, fileRecord(copy));
  // Only the longest side is checked, so the original's aspect is not assumed.
  EXPECT_EQ(std::max(image.width(), image.height()), 500);
}

TEST(VelmoraDuplicateMatcher, FilesOfNoKnownKindAreNotDecoded)
{
  QTemporaryDir folder;
  const QString unknown = folder.filePath("notes.qqzz");
  ASSERT_TRUE(test::writeFileBytes(unknown, QByteArray(64, '\x01')));
  const QString broken = folder.filePath("broken.jpg");
  ASSERT_TRUE(test::writeFileBytes(broken, QByteArray("\xff\xd8\xff\xe0 not really", 16)));
  VelmoraDuplicateMatcher matcher(queue);
  EXPECT_EQ(fetchError(matcher, fileRecord(unknown)), "Could not determine type identifier for " + unknown);
  EXPECT_EQ(fetchError(matcher, fileRecord(broken)), "Could not create thumbnail for " + broken);
}

TEST(VelmoraDuplicateMatcher, LibraryAssetsAreFetchedThroughTheLibraryOpenedOnce)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir folder;
  const QString library = test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), folder);
  ASSERT_FALSE(library.isEmpty());
  QString uuid;
  {
    const auto photos = PHPhotoLibrary::initWithPhotoLibraryURL(library);
    const auto assets = PHAsset::fetchAssetsWithOptions(PHFetchOptions(photos));
    for (qsizetype i = 0; i < assets.count() && uuid.isEmpty(); ++i)
      if (assets.objectAtIndex(i)->mediaType() == PHAssetMediaTypeImage)
        uuid = assets.objectAtIndex(i)->localIdentifier();
  }
  ASSERT_FALSE(uuid.isEmpty());

  VelmoraDuplicateMatcher matcher(queue);
  ASSERT_OK(request(matcher, P::SetBitmapComparisonSize, {300}));
  const QImage image = fetched(matcher, libraryRecord(library, uuid));
  EXPECT_EQ(std::max(image.width(), image.height()), 300);
  // An unknown uuid fails at the fetch, and the message names both the uuid and the library path.
  EXPECT_EQ(fetchError(matcher, libraryRecord(library, "NOT-THERE")),
            "Could not fetch asset uuid NOT-THERE in library " + library);
  auto same = request(matcher, P::PerformComparison, {libraryRecord(library, uuid), libraryRecord(library, uuid)});
  ASSERT_OK(same);
  EXPECT_EQ(*same, QVariantList{0.0});
  // Two fetches and a comparison, all through the same library, leave one opened library.
  EXPECT_EQ(matcher.openedLibraryCount(), 1);
}

namespace {

// Blocks that wait on the test: which started, which may end.
class Gates
{
public:
  // The block records its start, counts itself running and raises the peak, then waits until its
  // number is released and records its end. A number released before its block starts is already
  // in released, so that block ends without waiting.
  std::function<void()> block(int number)
  {
    return [this, number] {
      m_state.write([&](State &s) {
        s.started.insert(number);
        s.peak = std::max(s.peak, ++s.running);
        m_changed.notify_all();
      });
      m_state.wait(m_changed, [number](const State &s) { return s.released.count(number) > 0; });
      m_state.write([&](State &s) {
        --s.running;
        s.ended.insert(number);
        m_changed.notify_all();
      });
    };
  }
  // Releasing a number again has no further effect, since released is a set.
  void release(int number)
  {
    m_state.write([&](State &s) {
      s.released.insert(number);
      m_changed.notify_all();
    });
  }
  std::set<int> started() const
  {
    return m_state.read([](const State &s) { return s.started; });
  }
  std::set<int> ended() const
  {
    return m_state.read([](const State &s) { return s.ended; });
  }
  int peak() const
  {
    return m_state.read([](const State &s) { return s.peak; });
  }

private:
  struct State
  {
    // started and ended record how far each block got; released is what the test has allowed to
    // end.
    std::set<int> started, released, ended;
    // running counts the blocks between start and end, and peak is the highest value it has
    // reached.
    int running = 0;
    int peak = 0;
  };
  RLSynchronized<State> m_state;
  std::condition_variable m_changed;
};

} // namespace

// Nine blocks on a queue of SharedWidth: the test expects eight to run and one to wait, and the
// ninth to start only once a running block has ended.
TEST(ComparisonQueue, RunsAtMostItsWidthAtOnceInOrder)
{
  Gates gates;
  ComparisonQueue tested(ComparisonQueue::SharedWidth);
  for (int i = 0; i < 9; ++i)
    tested.addBlock(gates.block(i));
  // Waits until both the queue and the blocks report eight running, so neither count is read ahead
  // of the other.
  ASSERT_TRUE(test::waitUntil([&] { return tested.runningCount() == 8 && gates.started().size() == 8; }));
  EXPECT_EQ(tested.waitingCount(), 1);
  EXPECT_EQ(gates.started(), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  // The ninth starts when one of the eight has ended.
  gates.release(3);
  ASSERT_TRUE(test::waitUntil([&] { return gates.started().count(8) > 0; }));
  // The peak stays at 8 because the ninth block starts only after block 3 has ended.
  EXPECT_EQ(gates.peak(), 8);

  // Stopping drops what waits and waits for what runs.
  tested.addBlock(gates.block(9));
  // stop() blocks until the running blocks end, so it runs on another thread while the test
  // releases them.
  RLThread stopper = RLThread::start(QStringLiteral("stopper"), [&] { tested.stop(); });
  // Stopping drops block 9 at once, before any running block ends.
  ASSERT_TRUE(test::waitUntil([&] { return tested.waitingCount() == 0; }));
  // Releases every running block; 3 is released again to no further effect.
  for (int i = 0; i < 9; ++i)
    gates.release(i);
  stopper.join();
  // Block 8 ran to its end as well; block 9 was dropped and never started.
  EXPECT_EQ(gates.ended(), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  // After stop, a new block is neither queued nor run.
  tested.addBlock(gates.block(10));
  EXPECT_EQ(tested.waitingCount(), 0);
  EXPECT_EQ(gates.started().count(9) + gates.started().count(10), 0u);
}

// A service whose client has gone waits only so long for a comparison that hangs.
TEST(ComparisonQueue, StoppingWithPatienceGivesUpOnABlockThatHangs)
{
  Gates gates;
  // Width 2: two blocks run until released and the third waits.
  ComparisonQueue tested(2);
  tested.addBlock(gates.block(0));
  tested.addBlock(gates.block(1));
  tested.addBlock(gates.block(2));
  ASSERT_TRUE(test::waitUntil([&] { return tested.runningCount() == 2; }));
  // With 50 milliseconds of patience stop returns false, but it has already dropped the waiting
  // block.
  EXPECT_FALSE(tested.stop(std::chrono::milliseconds(50)));
  EXPECT_EQ(tested.waitingCount(), 0);
  gates.release(0);
  gates.release(1);
  // Once the running blocks are released, a later stop returns true.
  EXPECT_TRUE(tested.stop(std::chrono::seconds(30)));
  // The dropped block never runs, even though the queue now has room.
  EXPECT_EQ(gates.started().count(2), 0u);
}

// The comparisons of two connections share one queue: they wait for it while it is busy and each is answered with
// its own pair's distance, from the queue's threads.
TEST(VelmoraDuplicateMatcher, ComparisonsOfEveryConnectionRunOnTheSharedQueue)
{
  QTemporaryDir folder;
  // Writes a solid grey picture at the given level to its own file and returns that file's record.
  auto solid = [&](int level) {
    const QString path = folder.filePath(QStringLiteral("grey-%1.png").arg(level));
    QImage image(48, 32, QImage::Format_RGB32);
    image.fill(QColor(level, level, level));
    EXPECT_TRUE(image.save(path));
    return fileRecord(path);
  };
  const QVariantMap black = solid(0);
  Gates gates;
  // Two gate blocks keep this width 2 queue full, so every comparison has to wait in it.
  ComparisonQueue narrow(2);
  VelmoraDuplicateMatcher first(narrow);
  VelmoraDuplicateMatcher second(narrow);
  narrow.addBlock(gates.block(0));
  narrow.addBlock(gates.block(1));
  ASSERT_TRUE(test::waitUntil([&] { return narrow.runningCount() == 2; }));

  const int levels[] = {10, 200, 45, 255, 90, 130};
  // Each slot lives on the heap because its callback holds a pointer to it, which must stay valid
  // while the vector grows.
  std::vector<std::unique_ptr<ReplySlot>> replies;
  for (size_t i = 0; i < std::size(levels); ++i) {
    replies.push_back(std::make_unique<ReplySlot>());
    (i % 2 ? second : first).handleRequest(P::PerformComparison, {solid(levels[i]), black}, replies.back()->reply());
  }
  // handleRequest returned without running any comparison: all six wait in the queue.
  EXPECT_EQ(narrow.waitingCount(), int(std::size(levels)));
  EXPECT_FALSE(replies.front()->hasArrived());
  gates.release(0);
  gates.release(1);
  for (size_t i = 0; i < std::size(levels); ++i) {
    auto reply = replies[i]->wait();
    ASSERT_OK(reply);
    // A solid grey at level L against black is expected to give distance L, so each reply shows it
    // belongs to its own request.
    EXPECT_EQ(*reply, QVariantList{double(levels[i])}) << levels[i];
  }
}
