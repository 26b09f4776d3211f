// Video export sessions: the session of a fixture video and its export, the image manager's answers, the watchdog
// and cancellation.
#include "stores/photokit/KLPhotoKitVideoExportSessionOperation.h"

#include "tests/stores/photokit/ResourceRequestTestSupport.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TestSupport.h"

#include "foundation/dispatch/RLProgressNode.h"
#include "librarystore/media/KLPhotoKitMediaRequests.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::resource_test;

namespace {

// The video of the movie fixture; the library lost its file, which a test puts back.
const QString kMovieUuid = QStringLiteral("423C0683-672D-4DDD-979C-23A6A53D7256");

// Holds what the operation passed in, together with the result handler, so a script can report
// progress and answer at a time of its choosing.
struct ScriptedExportRequest
{
  PHImageRequestID requestID = 0;
  PHVideoRequestOptions options;
  KLVideoExportImageManager::ResultHandler resultHandler;
};

// Runs `script` with each request, on the requesting thread (an answer from cache) or on a framework thread.
class ScriptedImageManager final : public KLVideoExportImageManager
{
public:
  // With answerAtOnce the script runs inside the request call on the caller's thread; otherwise it
  // runs later on the global queue.
  ScriptedImageManager(bool answerAtOnce, std::function<void(ScriptedExportRequest)> script)
      : m_answerAtOnce(answerAtOnce), m_script(std::move(script))
  {}
  PHImageRequestID requestExportSessionForVideo(const std::shared_ptr<const PHAsset> &,
                                                const PHVideoRequestOptions &options, const QString &,
                                                ResultHandler resultHandler) override
  {
    // Because the counter starts at 40 and is pre-incremented, the first request ID is 41. The
    // last ID handed out is kept for the timeout test.
    ScriptedExportRequest request{++m_nextID, options, std::move(resultHandler)};
    m_requested = request.requestID;
    if (m_answerAtOnce)
      m_script(request);
    else
      RLDispatchQueue::globalQueue()->async([script = m_script, request] { script(request); });
    return request.requestID;
  }
  void cancelImageRequest(PHImageRequestID requestID) override
  {
    // IDs are appended under the lock, because cancellation can arrive from the operation's thread
    // while the test reads the list.
    m_cancelled.write([&](QList<PHImageRequestID> &ids) { ids.append(requestID); });
  }
  PHImageRequestID requested() const { return m_requested.load(); }
  QList<PHImageRequestID> cancelled() const { return m_cancelled.get(); }

private:
  const bool m_answerAtOnce;
  const std::function<void(ScriptedExportRequest)> m_script;
  std::atomic<PHImageRequestID> m_nextID{40};
  std::atomic<PHImageRequestID> m_requested{0};
  RLSynchronized<QList<PHImageRequestID>> m_cancelled;
};

class VideoExportSession : public ::testing::Test
{
protected:
  void SetUp() override
  {
    VELMORA_REQUIRE_FIXTURES();
    library = openFixture(QStringLiteral("Test-Movie-5_0.photoslibrary"), dir);
    ASSERT_FALSE(library.path.isEmpty());
    // The movie is looked up by its full local identifier: the bare UUID plus "/L0/001".
    movie = library.asset(kMovieUuid + QStringLiteral("/L0/001"));
    ASSERT_TRUE(movie);
    ASSERT_EQ(movie->mediaType(), PHAssetMediaTypeVideo);
  }
  std::shared_ptr<KLPhotoKitVideoExportSessionOperation>
  operationWith(const std::shared_ptr<KLVideoExportImageManager> &manager) const
  {
    // Swaps the operation's image manager for a scripted one, so each test decides the framework's
    // answer.
    auto operation = std::make_shared<KLPhotoKitVideoExportSessionOperation>(movie, AVAssetExportPreset640x480);
    operation->setImageManager(manager);
    return operation;
  }
  // This is the message for an answer that has no session; a cancelled operation reports the same
  // message.
  QString noSessionText() const
  {
    return QStringLiteral("No export session returned for asset ") + movie->description();
  }

  QTemporaryDir dir;
  FixtureLibrary library;
  PHAssetPtr movie;
};

TEST_F(VideoExportSession, TheSessionOfAFixtureVideoExportsIt)
{
  const QString file = movie->mainFileURL();
  ASSERT_FALSE(file.isEmpty());
  ASSERT_FALSE(QFileInfo::exists(file));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
  // The fixture's file is missing, so a six-frame 320×240 video is written at the asset's main
  // file URL before the real export path runs.
  ASSERT_TRUE(media_test::writeVideo(file, {.width = 320, .height = 240, .frames = 6}));

  const auto operation = std::make_shared<KLPhotoKitVideoExportSessionOperation>(movie, AVAssetExportPreset640x480);
  ASSERT_NO_THROW(operation->runOperation());
  EXPECT_EQ(operation->progress()->totalUnitCount(), KLPhotoKitVideoExportSessionOperation::kTotalUnitCount);
  const RLResult<AVAssetExportSession> result = operation->result();
  ASSERT_TRUE(result);
  AVAssetExportSession session = *result;
  // The session must point at the file just written and keep the preset that was asked for.
  EXPECT_EQ(session.sourceURL, file);
  EXPECT_EQ(session.presetName, AVAssetExportPreset640x480);

  const QString output = dir.filePath(QStringLiteral("exported.mp4"));
  session.setOutputURL(output);
  session.setOutputFileType(AVFileTypeMPEG4);
  std::atomic<bool> done{false};
  session.exportAsynchronouslyWithCompletionHandler([&] { done = true; });
  // The export may take up to 60 seconds before the test gives up.
  ASSERT_TRUE(test::waitUntil([&] { return done.load(); }, std::chrono::seconds(60)));
  EXPECT_EQ(session.status(), AVAssetExportSessionStatus::Completed)
      << qPrintable(session.error().localizedDescription());
  EXPECT_GT(QFileInfo(output).size(), 0);
}

TEST_F(VideoExportSession, AVideoWithoutItsFileFailsWithTheImageManagersError)
{
  const auto operation = std::make_shared<KLPhotoKitVideoExportSessionOperation>(movie, AVAssetExportPreset640x480);
  // With no scripted manager and no file, runOperation throws. The error is in the photos domain
  // and is not the no-session text, so the image manager's own error is passed through.
  EXPECT_THROW(operation->runOperation(), RLErrorException);
  const RLError error = operation->operationError();
  EXPECT_EQ(error.domain(), PHPhotosErrorDomain);
  EXPECT_NE(error.localizedDescription(), noSessionText());
}

// The image manager's answer, whenever it comes: an error wins over a session that comes with it, and an answer
// without either is no session.
TEST_F(VideoExportSession, TheImageManagersAnswerDecidesTheOutcome)
{
  const AVAssetExportSession session(QStringLiteral("/videos/clip.mov"), AVAssetExportPreset640x480);
  const RLError refused(PHPhotosErrorDomain, PHPhotosErrorMissingResource);
  struct Case
  {
    const char *name;
    bool answerAtOnce;
    std::optional<AVAssetExportSession> session;
    RLError error;
  };
  for (const Case &c :
       {Case{"a session from cache", true, session, {}}, Case{"a session later", false, session, {}},
        Case{"an error and a session", false, session, refused}, Case{"neither", false, std::nullopt, {}}}) {
    SCOPED_TRACE(c.name);
    // The units the operation shows after the framework's report.
    const auto target = std::make_shared<std::weak_ptr<KLPhotoKitVideoExportSessionOperation>>();
    const auto units = std::make_shared<std::atomic<qint64>>(-1);
    const auto manager =
        std::make_shared<ScriptedImageManager>(c.answerAtOnce, [c, target, units](ScriptedExportRequest r) {
          // A report of 0.25 must show as 25000 completed units once the handler returns.
          r.options.progressHandler(0.25, RLError(), nullptr, {});
          if (const auto operation = target->lock())
            *units = operation->progress()->completedUnitCount();
          // An error travels in the info map; with no error the map is empty.
          r.resultHandler(c.session, c.error.isNull() ? QVariantMap() : KLPhotoKitInfo::withError(c.error));
        });
    const auto operation = operationWith(manager);
    *target = operation;
    EXPECT_TRUE(runToEnd(*operation));
    const RLResult<AVAssetExportSession> result = operation->result();
    // The three branches follow the rules above: an error wins, a session succeeds, and neither
    // gives the no-session error.
    if (!c.error.isNull()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    } else if (c.session) {
      ASSERT_TRUE(result) << qPrintable(result.error().localizedDescription());
      EXPECT_EQ(result->sourceURL, session.sourceURL);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().localizedDescription(), noSessionText());
    }
    EXPECT_EQ(units->load(), 25000);
    EXPECT_EQ(operation->progress()->totalUnitCount(), KLPhotoKitVideoExportSessionOperation::kTotalUnitCount);
    // An answer, whatever it holds, never leads the operation to cancel the request.
    EXPECT_TRUE(manager->cancelled().isEmpty());
  }
}

TEST_F(VideoExportSession, ASilentImageManagerTimesOut)
{
  // A script that never answers leaves the 0.2-second watchdog to end the operation. It must fail
  // with code -1, cancel exactly the one request, and clear requestID.
  const auto manager = std::make_shared<ScriptedImageManager>(false, [](ScriptedExportRequest) {});
  const auto operation = operationWith(manager);
  operation->setTimeout(0.2);
  ASSERT_TRUE(runToEnd(*operation));
  const RLError error = operation->operationError();
  EXPECT_EQ(error.code(), -1);
  EXPECT_EQ(error.localizedDescription(),
            QStringLiteral("Request for video export session timed out: ") + movie->description());
  EXPECT_TRUE(operation->didHitTimeout());
  EXPECT_EQ(manager->cancelled(), QList<PHImageRequestID>{manager->requested()});
  EXPECT_FALSE(operation->requestID());
}

// Cancelling stops the pending request and fails the operation; an answer that comes afterwards changes nothing.
TEST_F(VideoExportSession, CancellingStopsThePendingRequest)
{
  // The request is kept so the test can answer it after the cancel.
  RLSynchronized<std::optional<ScriptedExportRequest>> pending;
  const auto manager =
      std::make_shared<ScriptedImageManager>(false, [&pending](ScriptedExportRequest r) { pending.set(std::move(r)); });
  const auto operation = operationWith(manager);
  operation->startInBackground();
  // Waiting for both the operation's request ID and the script's capture ensures the cancel hits a
  // request that is still pending.
  ASSERT_TRUE(test::waitUntil([&] { return operation->requestID().has_value() && pending.get().has_value(); }));
  const PHImageRequestID requestID = *operation->requestID();
  operation->cancel();
  ASSERT_TRUE(test::waitUntil([&] { return operation->isFinished(); }));
  EXPECT_EQ(manager->cancelled(), QList<PHImageRequestID>{requestID});
  EXPECT_FALSE(operation->requestID());
  // Cancelling gives the no-session error and does not count as a timeout.
  EXPECT_EQ(operation->operationError().localizedDescription(), noSessionText());
  EXPECT_FALSE(operation->didHitTimeout());
  // The framework's late answer reaches a finished operation and is dropped.
  pending.get()->resultHandler(AVAssetExportSession(QStringLiteral("/late.mov"), AVAssetExportPreset640x480), {});
  EXPECT_EQ(operation->operationError().localizedDescription(), noSessionText());
}

} // namespace
