/*
 * Drives KLLoadableMedia through the states unloaded, loading, loaded, error and cancelled, using
 * operations the test controls. Each fixture asset hands out a new GatedLoad and logs the
 * requested kind and timeout in asked. A GatedLoad blocks on a condition variable until the test
 * calls finish or cancels it. A Recorder observer logs every transition as "previous->current".
 * Loads run on the fixture's operation queue, so checks after finish or cancel wait through
 * settle.
 */
#include "librarystore/media/KLLoadableMedia.h"

#include "librarystore/media/KLResourceDataOperations.h"

#include "foundation/dispatch/RLOperationQueue.h"
#include "platform/photos/PHImageManager.h"

#include "tests/librarystore/fake/KLFakeLibraryStore.h"
#include "tests/support/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

#include <condition_variable>

using namespace velmora;
using namespace velmora::fake;
using State = KLLoadableMediaState;

namespace {

// A load that waits until the test lets it end, and can deliver a degraded image meanwhile.
class GatedLoad final : public KLLoadMediaOperation
{
public:
  GatedLoad() : KLLoadMediaOperation("GatedLoad") {}
  // Waits under the mutex until an outcome is set or the operation is cancelled. Cancellation wins
  // even when an outcome has also arrived, and it ends the load with the user-cancelled error.
  KLLoadableMediaContent perform() override
  {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_outcome.has_value() || isCancelled(); });
    if (isCancelled())
      throw RLErrorException(RLError::userCancelledError());
    return std::move(*m_outcome).valueOrThrow();
  }
  void finish(RLResult<KLLoadableMediaContent> outcome)
  {
    std::lock_guard lock(m_mutex);
    m_outcome = std::move(outcome);
    m_changed.notify_all();
  }
  // Sets the base class's cancelled flag first, then notifies under the same mutex. A waiter is
  // then either not yet checking the predicate or already waiting, so the wake-up cannot be
  // missed.
  void cancel() override
  {
    KLLoadMediaOperation::cancel();
    std::lock_guard lock(m_mutex);
    m_changed.notify_all();
  }
  // Hands partial content to the media while perform is still blocked.
  void deliverDegraded(KLLoadableMediaContent content) { setDegradedContent(content); }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::optional<RLResult<KLLoadableMediaContent>> m_outcome;
};

class Recorder final : public KLLoadableMediaObserver
{
public:
  void loadableMediaDidChangeState(KLLoadableMedia &media, const KLLoadableMediaState &previous) override
  {
    // Each entry joins the two state descriptions with "->", for example "unloaded->loading".
    changes.append(previous.description() + QStringLiteral("->") + media.state().description());
  }
  QStringList changes;
};

KLLoadableMediaContent::Image picture()
{
  return std::make_shared<const QImage>(10, 10, QImage::Format_RGB32);
}

class LoadableMediaTest : public ::testing::Test
{
protected:
  // An asset whose media operations are new gated loads, recorded with what they were asked for.
  KLAssetPtr asset(PHAssetMediaType mediaType = MediaType::image, bool livePhoto = false,
                   PHAssetPlaybackStyle playbackStyle = PHAssetPlaybackStyleUnsupported, bool offersRequests = true)
  {
    // Uuids count up from A1, so every call adds a distinct asset to the shared store.
    const QString uuid = QStringLiteral("A%1").arg(++m_count);
    AssetSpec spec{.uuid = uuid, .filename = uuid + ".jpg", .mediaType = mediaType, .isLivePhoto = livePhoto};
    spec.playbackStyle = playbackStyle;
    // When offersRequests is false, non-thumbnail requests return null so the media must fall back
    // to a thumbnail. Otherwise the kind and timeout are logged, for example "video 0", and a new
    // GatedLoad is kept for the test to drive.
    spec.mediaOperation = [this, offersRequests](const QString &kind, KLThumbnailSize,
                                                 double timeout) -> std::shared_ptr<KLLoadMediaOperation> {
      if (kind != QStringLiteral("thumbnail") && !offersRequests)
        return nullptr;
      asked.append(kind + QStringLiteral(" ") + QString::number(timeout));
      operations.push_back(std::make_shared<GatedLoad>());
      return operations.back();
    };
    m_store->addAsset(spec);
    return m_store->fetchAsset(uuid, false);
  }
  std::shared_ptr<KLLoadableMedia> media(const KLAsset &asset, bool loadImageOnly = false)
  {
    // Every media object is made for the regular size and shares the fixture's queue.
    return KLLoadableMedia::create(asset, m_queue, KLThumbnailSize::regular, false, loadImageOnly);
  }
  // Fails the test if the condition does not become true within waitUntil's limit.
  void settle(const std::function<bool()> &done) { ASSERT_TRUE(test::waitUntil(done)); }

  std::shared_ptr<FakeLibraryStore> m_store = FakeLibraryStore::make(QStringLiteral("lib"));
  std::shared_ptr<RLOperationQueue> m_queue = std::make_shared<RLOperationQueue>(QStringLiteral("media"));
  QStringList asked;
  std::vector<std::shared_ptr<GatedLoad>> operations;
  int m_count = 0;
};

} // namespace

TEST_F(LoadableMediaTest, LoadsOnceAndShowsPlaceholdersAndDegradedImages)
{
  const KLAssetPtr photo = asset();
  auto loadable = media(*photo);
  auto recorder = std::make_shared<Recorder>();
  loadable->observe(recorder);

  // Without an asset no load starts and the loading placeholder comes back. With an asset, the
  // first request starts exactly one load.
  EXPECT_EQ(loadable->imageResult(nullptr), KLLoadableMedia::loadingPlaceholderImage());
  EXPECT_TRUE(operations.empty());
  EXPECT_EQ(loadable->imageResult(photo.get()), KLLoadableMedia::loadingPlaceholderImage());
  EXPECT_EQ(recorder->changes, QStringList{"unloaded->loading"});
  ASSERT_EQ(operations.size(), 1u);
  // Asking again, or starting again, while the load runs adds no operation.
  loadable->imageResult(photo.get());
  loadable->startLoading(*photo);
  EXPECT_EQ(operations.size(), 1u) << "a load that runs is not started again";

  const auto degraded = picture();
  operations[0]->deliverDegraded(KLLoadableMediaContent::image(degraded));
  // A degraded image keeps the state at loading but still counts as a change. Observers hear
  // "loading->loading", and the degraded image is what gets shown.
  settle([&] { return recorder->changes.size() == 2; });
  EXPECT_EQ(recorder->changes.last(), QStringLiteral("loading->loading"));
  EXPECT_EQ(loadable->imageResult(photo.get()), degraded);

  const auto final = picture();
  operations[0]->finish(KLLoadableMediaContent::image(final));
  settle([&] { return loadable->state().isLoaded(); });
  EXPECT_EQ(loadable->imageResult(photo.get()), final);
  EXPECT_EQ(recorder->changes.last(), QStringLiteral("loading->loaded"));
  // A loaded media does not load again.
  loadable->startLoading(*photo);
  EXPECT_EQ(operations.size(), 1u);

  loadable->reset();
  EXPECT_EQ(recorder->changes.last(), QStringLiteral("loaded->unloaded"));
  const qsizetype told = recorder->changes.size();
  // A second reset goes from unloaded to unloaded and is not reported.
  loadable->reset();
  EXPECT_EQ(recorder->changes.size(), told) << "unloaded to unloaded tells nobody";
}

TEST_F(LoadableMediaTest, ErrorsAndVideosShowTheErrorPlaceholder)
{
  const KLAssetPtr photo = asset();
  auto failing = media(*photo);
  failing->startLoading(*photo);
  operations.back()->finish(RLFailure(RLError::errorWithDescription("broken")));
  settle([&] { return failing->state().isError(); });
  // A failed load shows the error placeholder, and asking for the image again does not retry it.
  EXPECT_EQ(failing->imageResult(photo.get()), KLLoadableMedia::errorPlaceholderImage());
  EXPECT_EQ(operations.size(), 1u) << "an error is not reloaded";

  const KLAssetPtr movie = asset(MediaType::video);
  auto video = media(*movie);
  video->startLoading(*movie);
  operations.back()->finish(
      KLLoadableMediaContent::video(std::make_shared<const AVPlayerItem>(AVPlayerItem{QStringLiteral("/v.mov"), 1})));
  settle([&] { return video->state().isLoaded(); });
  // A loaded video holds no image, so asking for one gives the error placeholder.
  EXPECT_EQ(video->imageResult(movie.get()), KLLoadableMedia::errorPlaceholderImage());
}

TEST_F(LoadableMediaTest, ChoosesTheOperationForTheAsset)
{
  struct Case
  {
    const char *name;
    PHAssetMediaType mediaType;
    bool livePhoto;
    PHAssetPlaybackStyle playbackStyle;
    bool offersRequests;
    bool loadImageOnly;
    QString expected;
  };
  // Expected entries are the kind and timeout as logged. A video asks for "video", or for
  // "thumbnail" with timeout 3 when only images are wanted. A live photo asks for "livePhoto",
  // unless such requests return null, in which case it asks for "thumbnail".
  const Case cases[] = {
      {"video", MediaType::video, false, PHAssetPlaybackStyleUnsupported, true, false, "video 0"},
      {"video, images only", MediaType::video, false, PHAssetPlaybackStyleUnsupported, true, true, "thumbnail 3"},
      {"live photo", MediaType::image, true, PHAssetPlaybackStyleUnsupported, true, false, "livePhoto 0"},
      {"live photo without request", MediaType::image, true, PHAssetPlaybackStyleUnsupported, false, false,
       "thumbnail 0"},
      {"photo", MediaType::image, false, PHAssetPlaybackStyleUnsupported, true, false, "thumbnail 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    const KLAssetPtr item = asset(c.mediaType, c.livePhoto, c.playbackStyle, c.offersRequests);
    EXPECT_TRUE(media(*item, c.loadImageOnly)->loadOperation(*item));
    EXPECT_EQ(asked, QStringList{c.expected});
  }
  asked.clear();
  // An animated image gets a resource-based operation and never calls mediaOperation, so asked
  // stays empty.
  const KLAssetPtr animated = asset(MediaType::image, false, PHAssetPlaybackStyleImageAnimated);
  EXPECT_TRUE(std::dynamic_pointer_cast<KLAssetResourceLoadMediaOperation>(media(*animated)->loadOperation(*animated)));
  EXPECT_TRUE(asked.isEmpty());
}

TEST_F(LoadableMediaTest, ObserversAreWeakAndCountedPerRegistration)
{
  const KLAssetPtr photo = asset();
  auto loadable = media(*photo);
  auto twice = std::make_shared<Recorder>();
  auto gone = std::make_shared<Recorder>();
  loadable->observe(twice);
  loadable->observe(twice);
  loadable->observe(gone);
  // This was the only strong pointer to gone, so the media must neither keep it alive nor call it.
  gone.reset();
  // Starting makes one change, unloaded->loading, heard once per registration of twice, giving 2
  // entries.
  loadable->startLoading(*photo);
  EXPECT_EQ(twice->changes.size(), 2);
  // Removing one registration leaves one, so reset's change adds a single entry, bringing the
  // total to 3.
  loadable->unobserve(twice);
  loadable->reset();
  EXPECT_EQ(twice->changes.size(), 3);
}

TEST_F(LoadableMediaTest, CancelEndsInCancelledAndAStaleEndIsIgnored)
{
  const KLAssetPtr photo = asset();
  auto loadable = media(*photo);
  loadable->startLoading(*photo);
  // The state stays loading until the cancelled operation ends on the queue, and only then turns
  // cancelled.
  loadable->cancelLoading();
  EXPECT_TRUE(loadable->state().isLoading());
  settle([&] { return loadable->state().isCancelled(); });
  // Unlike an error, a cancelled state loads again on the next request, which makes a second
  // operation.
  loadable->imageResult(photo.get());
  EXPECT_EQ(operations.size(), 2u) << "a cancelled load starts afresh";

  // A reset during a load, then a new load: the old load's end does not touch the new state.
  loadable->reset();
  // The second operation is never finished; this start makes the third.
  loadable->startLoading(*photo);
  ASSERT_EQ(operations.size(), 3u);
  operations[2]->finish(KLLoadableMediaContent::image(picture()));
  settle([&] { return loadable->state().isLoaded(); });
  // Runs the main loop briefly so any late end of the earlier load gets handled; the state must
  // still be loaded afterwards.
  test::pumpMainLoop(std::chrono::milliseconds(50));
  EXPECT_TRUE(loadable->state().isLoaded());
}
