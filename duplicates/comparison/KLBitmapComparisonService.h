#pragma once

// The client of the bitmap comparison service: the program that decodes two pictures outside the application's
// process and answers how different they look (KLBitmapDistance.h).
//
// Every request is answered exactly once, on the client's serial queue "KLBitmapComparisonService": with the
// service's distance and error, or with distance 0 and an error when the service ended while it waited ("Could not
// perform bitmap comparison, service crashed"), when no answer came within the time-out (RLErrorDomain 1007), or
// when the service could not be started. The time-out counts from when the request was taken on, whether it was
// sent or still held back for a restart, so no caller waits longer than the time-out and one check interval.
//
// The service is started at the first request and restarted after "bitmapXPCRelaunchInterval" answered comparisons
// (new requests are held back until the running ones have their answers), after it ended for any reason, and after
// it let a request time out (it is then taken as hung and ended).

#include "foundation/core/RLResult.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/objects/KLComparisonPayload.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace velmora {

class RLDispatchQueue;
class XPCConnection;

struct KLBitmapComparisonServiceOptions
{
  QString serviceName;                      // empty: the comparison service
  std::chrono::milliseconds timeout{30000}; // a request older than this fails
  std::chrono::milliseconds timeoutCheckInterval{5000};
};

class KLBitmapComparisonService : public std::enable_shared_from_this<KLBitmapComparisonService>
{
public:
  using CompletionHandler = std::function<void(float distance, const RLError &error)>;

  // Reads "bitmapXPCRelaunchInterval" now; the comparison size is read each time a service is started.
  static std::shared_ptr<KLBitmapComparisonService> create(KLBitmapComparisonServiceOptions options = {});
  // Ends the service; requests still open are answered with a cancellation.
  ~KLBitmapComparisonService();
  KLBitmapComparisonService(const KLBitmapComparisonService &) = delete;
  KLBitmapComparisonService &operator=(const KLBitmapComparisonService &) = delete;

  // Debug lines go here; none when absent.
  void setLogger(RLLoggerPtr logger);

  // Takes a request on and returns at once; `completion` runs once on the client's queue.
  void performComparison(const KLComparisonPayload &firstPayload, const KLComparisonPayload &secondPayload,
                         CompletionHandler completion);
  // The same, waiting for the answer. Refused on the client's queue, where it would wait for itself.
  RLResult<float> performComparisonSync(const KLComparisonPayload &firstPayload,
                                        const KLComparisonPayload &secondPayload);

  qint64 relaunchInterval() const { return m_relaunchInterval; }
  // How many service processes this client has started so far.
  quint64 serviceLaunchCount() const;
  // The edge length in pixels sent to the service for a "bitmapComparisonSize" value: the thumbnail size of that
  // raw value (full size is 0), `large` for a value that is none.
  static qint64 comparisonDimension(qint64 bitmapComparisonSize);

  struct Private;

private:
  struct ComparisonInfo;
  explicit KLBitmapComparisonService(KLBitmapComparisonServiceOptions options);

  // All of these run on the client's queue.
  void startRequest(ComparisonInfo info);
  std::shared_ptr<XPCConnection> connection();
  void sendRequest(ComparisonInfo info);
  void handleReply(qint64 id, quint64 instance, const RLResult<QVariantList> &result);
  void relaunch();
  void serviceInterrupted(quint64 serial);
  void checkTimeouts();
  void restartWith(std::vector<ComparisonInfo> first);
  static void releaseConnection(std::shared_ptr<XPCConnection> connection, bool kill);

  const KLBitmapComparisonServiceOptions m_options;
  const qint64 m_relaunchInterval;
  const std::shared_ptr<RLDispatchQueue> m_handlerQueue;
  std::unique_ptr<Private> d;
};

} // namespace velmora
