#pragma once

// What the tests of resource requests, resource collections and video export sessions share: a copy of a fixture
// library opened through the photo framework, and a resource manager whose requests follow a script.

#include "stores/photokit/KLAssetResourceRequestOperation.h"

#include "foundation/dispatch/RLDispatchQueue.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>

namespace velmora::resource_test {

// An edited photo of the 15.4.1 fixture: its original, the full-size render and the adjustment data.
inline const QString kEditedPhoto = QStringLiteral("E9BC5C36-7CD1-40A1-A72B-8B8FAC227D51/L0/001");

struct FixtureLibrary
{
  QString path;
  std::shared_ptr<PHPhotoLibrary> photos;

  PHAssetPtr asset(const QString &localIdentifier) const
  {
    return PHAsset::fetchAssetsWithLocalIdentifiers({localIdentifier}, PHFetchOptions(photos)).firstObject();
  }
};

// A copy of the fixture in `into`, opened; an empty path when the fixtures are absent.
inline FixtureLibrary openFixture(const QString &name, const QTemporaryDir &into)
{
  FixtureLibrary library;
  library.path = test::copyFixtureLibrary(name, into);
  if (!library.path.isEmpty())
    library.photos = PHPhotoLibrary::initWithPhotoLibraryURL(library.path);
  return library;
}

// The edited photo of a copy of the 15.4.1 fixture and its resources; skipped without the fixtures. A subclass that
// adds to SetUp returns when this one skipped or failed.
class EditedPhotoTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    VELMORA_REQUIRE_FIXTURES();
    library = openFixture(QStringLiteral("Test-15.4.1.photoslibrary"), dir);
    ASSERT_FALSE(library.path.isEmpty());
    asset = library.asset(kEditedPhoto);
    ASSERT_TRUE(asset);
    resources = PHAssetResource::assetResourcesForAsset(*asset);
    ASSERT_GE(resources.size(), 3);
  }
  bool setUpEnded() const { return IsSkipped() || HasFatalFailure(); }

  QTemporaryDir dir;
  FixtureLibrary library;
  PHAssetPtr asset;
  QList<PHAssetResource> resources;
};

inline PHAssetResource firstOfType(const QList<PHAssetResource> &resources, PHAssetResourceType type)
{
  for (const PHAssetResource &resource : resources)
    if (resource.type() == type)
      return resource;
  ADD_FAILURE() << "no resource of type " << qint64(type);
  return {};
}

// One request as the script sees it. The handlers stay callable after the operation is gone.
struct ScriptedRequest
{
  PHAssetResourceDataRequestID requestID = 0;
  QString fileURL; // empty for a memory read
  PHAssetResourceRequestOptions options;
  std::function<void(const QByteArray &)> dataReceived;
  std::function<void(const RLError &)> completion;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

  // Blocks until the request is cancelled or the time passes; answers whether it was cancelled.
  bool waitForCancellation(std::chrono::milliseconds limit = std::chrono::seconds(10)) const
  {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!*cancelled && std::chrono::steady_clock::now() < end)
      QThread::msleep(5);
    return *cancelled;
  }
};

// Each request runs `script` on a framework thread.
class ScriptedResourceManager final : public KLAssetResourceManager,
                                      public std::enable_shared_from_this<ScriptedResourceManager>
{
public:
  explicit ScriptedResourceManager(std::function<void(ScriptedRequest)> script) : m_script(std::move(script)) {}

  PHAssetResourceDataRequestID
  requestDataForAssetResource(const PHAssetResource &, const PHAssetResourceRequestOptions &options,
                              std::function<void(const QByteArray &data)> dataReceivedHandler,
                              std::function<void(const RLError &error)> completionHandler) override
  {
    ScriptedRequest request;
    request.options = options;
    request.dataReceived = std::move(dataReceivedHandler);
    request.completion = std::move(completionHandler);
    return start(std::move(request));
  }
  PHAssetResourceDataRequestID
  writeDataForAssetResource(const PHAssetResource &, const QString &fileURL,
                            const PHAssetResourceRequestOptions &options,
                            std::function<void(const RLError &error)> completionHandler) override
  {
    ScriptedRequest request;
    request.fileURL = fileURL;
    request.options = options;
    request.completion = std::move(completionHandler);
    return start(std::move(request));
  }
  void cancelDataRequest(PHAssetResourceDataRequestID requestID) override
  {
    m_cancelledIDs.write([&](QList<PHAssetResourceDataRequestID> &ids) { ids.append(requestID); });
    m_requests.read([&](const Requests &requests) {
      if (const auto cancelled = requests.value(requestID))
        *cancelled = true;
    });
  }

  QList<PHAssetResourceDataRequestID> cancelledIDs() const { return m_cancelledIDs.get(); }
  QList<PHAssetResourceDataRequestID> requestIDs() const
  {
    return m_requests.read([](const Requests &requests) { return requests.keys(); });
  }
  // Whether the script of every request has returned.
  bool scriptsEnded() const { return m_running.load() == 0; }

private:
  PHAssetResourceDataRequestID start(ScriptedRequest request)
  {
    request.requestID = ++m_nextID;
    // Only the flag is kept: the request's handlers may hold this manager.
    m_requests.write([&](Requests &requests) { requests.insert(request.requestID, request.cancelled); });
    ++m_running;
    RLDispatchQueue::globalQueue()->async([self = shared_from_this(), request]() {
      self->m_script(request);
      --self->m_running;
    });
    return request.requestID;
  }

  std::function<void(ScriptedRequest)> m_script;
  std::atomic<PHAssetResourceDataRequestID> m_nextID{100};
  std::atomic<int> m_running{0};
  using Requests = QMap<PHAssetResourceDataRequestID, std::shared_ptr<std::atomic<bool>>>;
  RLSynchronized<Requests> m_requests;
  RLSynchronized<QList<PHAssetResourceDataRequestID>> m_cancelledIDs;
};

// Starts the operation in the background and waits for it to end; answers whether it ended in time.
inline bool runToEnd(RLOperation &operation, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
  operation.startInBackground();
  return test::waitUntil([&] { return operation.isFinished(); }, limit);
}

} // namespace velmora::resource_test
