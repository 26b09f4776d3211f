/*
 * Checks how the PhotoKit request operations turn framework deliveries, deadlines and cancellation
 * into one result. ScriptedRequest replaces the framework call: it replays a fixed list of (media,
 * info) deliveries on a background task and counts cancellations of the request ID it hands out.
 * The run helper drives an operation on the calling thread and ignores the thrown error, so both
 * success and failure can be read from result(). CountingDelegate counts update callbacks, which
 * each case compares with its number of degraded deliveries. For the video player operation,
 * TimedLoad factories set the order in which the still image and the player item finish by giving
 * each a delay.
 */
#include "librarystore/media/KLPhotoKitMediaRequests.h"

#include "foundation/dispatch/RLTask.h"
#include "foundation/operations/RLDeadline.h"

#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velmora;
using Delivery = KLPhotoKitMediaRequestOperation::Delivery;

namespace {

// Each call allocates a separate 4x4 image; the cases make their low-quality, first and second
// contents from separate calls.
KLLoadableMediaContent picture()
{
  return KLLoadableMediaContent::image(std::make_shared<const QImage>(4, 4, QImage::Format_RGB32));
}

// A request whose framework answers with a script of deliveries, each on a thread of its own as the framework's
// callbacks arrive.
class ScriptedRequest final : public KLPhotoKitMediaRequestOperation
{
public:
  using Script = std::vector<std::pair<std::optional<KLLoadableMediaContent>, QVariantMap>>;
  // The script is copied into a const member, so every call of startMediaRequest replays the same
  // deliveries in the same order.
  explicit ScriptedRequest(Script script)
      : KLPhotoKitMediaRequestOperation(0.0, true, "ScriptedRequest"), m_script(std::move(script))
  {}
  // Counts cancelMediaRequest calls for request ID 7 only. It is atomic because cancellation and
  // the test's reads may happen on different threads.
  std::atomic<int> cancelledRequests{0};
  // Set once the framework request has begun; the cancel test polls it so that cancel() reaches a
  // request that already exists.
  std::atomic<bool> started{false};

protected:
  // The lambda captures its own copy of the script, so the deliveries stay valid while they run on
  // the task thread after this method has returned.
  PHImageRequestID startMediaRequest(Delivery delivery) override
  {
    started = true;
    RLTask::run([script = m_script, delivery] {
      for (const auto &[media, info] : script)
        delivery(media, info);
    });
    // The fixed ID 7 is the one cancelMediaRequest checks, so a cancellation counts only when the
    // operation passes back the ID it received here.
    return 7;
  }
  void cancelMediaRequest(PHImageRequestID requestID) override
  {
    if (requestID == 7)
      ++cancelledRequests;
  }

private:
  const Script m_script;
};

// Info marking a delivery as low quality: the operation reports it to the delegate and keeps
// waiting for a final delivery.
QVariantMap degraded()
{
  return {{PHImageResultIsDegradedKey, true}};
}

// runOperation throws RLErrorException when the operation fails; catching it lets failing and
// succeeding cases both return the stored result.
RLResult<KLLoadableMediaContent> run(const std::shared_ptr<KLLoadMediaOperation> &operation)
{
  try {
    operation->runOperation();
  } catch (const RLErrorException &) {
  }
  return operation->result();
}

// Counts the updates the operation sends; each scripted degraded delivery is expected to cause
// exactly one.
class CountingDelegate final : public KLLoadMediaOperationDelegate
{
public:
  void loadMediaOperationDidUpdate(KLLoadMediaOperation &) override { ++updates; }
  std::atomic<int> updates{0};
};

} // namespace

// An empty info map reads as no error, not cancelled, not degraded, not in the cloud and request
// ID 0. The live-photo degraded key also counts as degraded, and withError stores an error that
// error() reads back with the same description.
TEST(KLPhotoKitInfo, AccessorsOnAnEmptyMap)
{
  const QVariantMap none;
  EXPECT_FALSE(KLPhotoKitInfo::error(none));
  EXPECT_FALSE(KLPhotoKitInfo::isCancelled(none));
  EXPECT_FALSE(KLPhotoKitInfo::isDegraded(none));
  EXPECT_FALSE(KLPhotoKitInfo::isInCloud(none));
  EXPECT_EQ(KLPhotoKitInfo::requestID(none), 0);
  EXPECT_TRUE(KLPhotoKitInfo::isDegraded({{PHLivePhotoInfoIsDegradedKey, true}}));
  const RLError error = RLError::errorWithDescription("x");
  EXPECT_EQ(KLPhotoKitInfo::error(KLPhotoKitInfo::withError(error)).localizedDescription(), QStringLiteral("x"));
}

// Each case lists the deliveries, the content or error text expected, and how many delegate
// updates the degraded deliveries should cause.
TEST(KLPhotoKitMediaRequestOperation, DeliveriesEndTheRequestOnce)
{
  const auto first = picture();
  const auto second = picture();
  const auto low = picture();
  struct Case
  {
    const char *name;
    ScriptedRequest::Script script;
    std::optional<KLLoadableMediaContent> expected;
    QString error;
    int degradedUpdates;
  };
  const Case cases[] = {
      {"degraded then final", {{low, degraded()}, {first, {}}}, first, {}, 1},
      // A second final delivery must not resume the caller again (or replace the first result).
      {"two finals", {{first, {}}, {second, {}}}, first, {}, 0},
      {"framework error",
       {{std::nullopt, KLPhotoKitInfo::withError(RLError::errorWithDescription("disk"))}},
       std::nullopt,
       "disk",
       0},
      // Nothing follows a final empty delivery (a cloud-only photo): fail now instead of at the deadline.
      {"final without media",
       {{std::nullopt, {{PHImageResultIsInCloudKey, true}}}},
       std::nullopt,
       "No media returned from request",
       0},
  };
  // A fresh request and delegate per case keep counters and results from leaking between cases.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto request = std::make_shared<ScriptedRequest>(c.script);
    auto delegate = std::make_shared<CountingDelegate>();
    request->setLoadMediaOperationDelegate(delegate);
    const auto started = std::chrono::steady_clock::now();
    const RLResult<KLLoadableMediaContent> result = run(request);
    // Finishing well under 5 seconds shows the result came from the deliveries and not from a
    // deadline running out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    if (c.expected) {
      ASSERT_TRUE(result) << result.error().localizedDescription().toStdString();
      EXPECT_EQ(*result, *c.expected);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().localizedDescription(), c.error);
    }
    // Only degraded deliveries update the delegate: "degraded then final" expects 1, and every
    // other case expects 0.
    EXPECT_EQ(delegate->updates.load(), c.degradedUpdates);
  }
}

// The empty script never delivers anything, so only the 50 ms deadline can end the run. It must
// fail with a deadline error and cancel the framework request exactly once.
TEST(KLPhotoKitMediaRequestOperation, DeadlineAndCancelStopTheFrameworkRequest)
{
  auto silent = std::make_shared<ScriptedRequest>(ScriptedRequest::Script{});
  silent->setDeadline(std::chrono::milliseconds(50));
  const auto late = run(silent);
  ASSERT_FALSE(late);
  EXPECT_TRUE(RLIsDeadlineExceededError(late.error()));
  EXPECT_EQ(silent->cancelledRequests.load(), 1);

  // Starting in the background and polling started makes the cancel land while the framework
  // request is in flight. EXPECT_GE allows cancelMediaRequest to be reached more than once.
  auto cancelled = std::make_shared<ScriptedRequest>(ScriptedRequest::Script{});
  cancelled->startInBackground();
  while (!cancelled->started.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  cancelled->cancel();
  cancelled->waitUntilFinished();
  EXPECT_FALSE(cancelled->result());
  EXPECT_GE(cancelled->cancelledRequests.load(), 1);
}

namespace {

// A load that ends after a pause with a given outcome.
class TimedLoad final : public KLLoadMediaOperation
{
public:
  // A load that finishes after the given delay with the given outcome, used as the still-image or
  // player request.
  TimedLoad(std::chrono::milliseconds delay, RLResult<KLLoadableMediaContent> outcome)
      : KLLoadMediaOperation("TimedLoad"), m_delay(delay), m_outcome(std::move(outcome))
  {}
  // Polls for cancellation every 2 ms until the delay has passed, so a cancelled sibling load
  // stops within about one poll instead of waiting out its full delay.
  KLLoadableMediaContent perform() override
  {
    const auto until = std::chrono::steady_clock::now() + m_delay;
    while (std::chrono::steady_clock::now() < until) {
      checkForCancellationAsync();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Works on a copy of the const stored outcome: a success returns its content and a failure
    // throws its error.
    return RLResult<KLLoadableMediaContent>(m_outcome).valueOrThrow();
  }

private:
  const std::chrono::milliseconds m_delay;
  const RLResult<KLLoadableMediaContent> m_outcome;
};

// A video content whose player item is built from a path and a second field; its equality with the
// result checks which content won.
KLLoadableMediaContent playerItem()
{
  return KLLoadableMediaContent::video(std::make_shared<const AVPlayerItem>(AVPlayerItem{QStringLiteral("/v.mov"), 2}));
}

} // namespace

// On success the result is always the player item. One update is expected when the still image
// succeeds and arrives first. A failing player fails the whole operation even after a still image,
// and a live photo where a player item belongs also fails.
TEST(KLPhotoKitVideoPlayerRequestOperation, StillImageFirstThenThePlayerItem)
{
  using namespace std::chrono_literals;
  const auto still = picture();
  const auto item = playerItem();
  const RLError failed = RLError::errorWithDescription("still image failed");
  struct Case
  {
    const char *name;
    std::chrono::milliseconds stillDelay;
    RLResult<KLLoadableMediaContent> stillOutcome;
    std::chrono::milliseconds playerDelay;
    RLResult<KLLoadableMediaContent> playerOutcome;
    bool succeeds;
    int degradedUpdates;
  };
  const Case cases[] = {
      {"still image first", 0ms, still, 80ms, item, true, 1},
      {"player first", 500ms, still, 0ms, item, true, 0},
      // A still image that fails must not fail a playable video.
      {"still image fails", 0ms, RLFailure(failed), 80ms, item, true, 0},
      {"player fails", 0ms, still, 40ms, RLFailure(RLError::errorWithDescription("no player")), false, 1},
      {"live photo instead", 200ms, still, 0ms,
       KLLoadableMediaContent::livePhoto(std::make_shared<const PHLivePhoto>()), false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto operation = std::make_shared<KLPhotoKitVideoPlayerRequestOperation>(nullptr);
    // The factories capture the case by reference; they run inside run() during the same loop
    // iteration, while c is still alive.
    operation->setRequestFactories([&] { return std::make_shared<TimedLoad>(c.stillDelay, c.stillOutcome); },
                                   [&] { return std::make_shared<TimedLoad>(c.playerDelay, c.playerOutcome); });
    auto delegate = std::make_shared<CountingDelegate>();
    operation->setLoadMediaOperationDelegate(delegate);
    const auto result = run(operation);
    EXPECT_EQ(bool(result), c.succeeds) << (result ? "" : result.error().localizedDescription().toStdString());
    if (c.succeeds) {
      EXPECT_EQ(*result, item);
    }
    EXPECT_EQ(delegate->updates.load(), c.degradedUpdates);
  }
}
