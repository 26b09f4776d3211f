#include "duplicates/comparison/KLBitmapComparisonService.h"

#include "appfoundation/values/KLThumbnailSize.h"
#include "duplicates/comparison/VelmoraDuplicateMatcherProtocol.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/dispatch/RLDispatchQueue.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "platform/xpc/XPCConnection.h"

#include <csignal>
#include <deque>
#include <future>
#include <map>

namespace velmora {

namespace P = VelmoraDuplicateMatcherProtocol;

namespace {

const QString kRelaunchIntervalKey = QStringLiteral("bitmapXPCRelaunchInterval");
const QString kComparisonSizeKey = QStringLiteral("bitmapComparisonSize");
constexpr qint64 kTimedOutCode = 1007;

// The queue whose block runs on this thread, so that a waiting call from it can be refused.
thread_local const RLDispatchQueue *tCurrentQueue = nullptr;

void post(const std::shared_ptr<RLDispatchQueue> &queue, std::function<void()> block)
{
  const RLDispatchQueue *identity = queue.get();
  queue->async([identity, block = std::move(block)] {
    const RLDispatchQueue *outer = std::exchange(tCurrentQueue, identity);
    block();
    tCurrentQueue = outer;
  });
}

QString identifierText(const KLComparisonPayload &payload)
{
  if (const auto identifier = payload.assetIdentifier())
    return identifier->serializedString();
  if (payload.fileURL())
    return payload.fileURL()->toLocalFile();
  return payload.assetUuid().value_or(QStringLiteral("null"));
}

RLError crashedError()
{
  return RLError::errorWithDescription(QStringLiteral("Could not perform bitmap comparison, service crashed"));
}

RLError timedOutError(const KLComparisonPayload &first, const KLComparisonPayload &second)
{
  const QString description = RLLocalizedStringFromTableInBundle(
      QStringLiteral("Creating image for bitmap comparison timed out (%@ vs. %@)"), QString(),
      RLBundle::bundleForLibrary(QStringLiteral("VelmoraDuplicates")),
      QStringLiteral("Bitmap comparison timeout error"), identifierText(first), identifierText(second));
  return RLError::errorWithDomain(RLErrorDomain, kTimedOutCode, description);
}

QVariantMap payloadRecord(const KLComparisonPayload &payload)
{
  QVariantMap record = payload.encode();
  record.insert(XPCClassKey, P::PayloadClass);
  return record;
}

} // namespace

struct KLBitmapComparisonService::ComparisonInfo
{
  qint64 comparisonID = 0;
  KLComparisonPayload firstPayload;
  KLComparisonPayload secondPayload;
  std::chrono::steady_clock::time_point startTime;
  CompletionHandler completionHandler;
};

struct KLBitmapComparisonService::Private
{
  // Read and changed on the handler queue only, except the launch count.
  RLLoggerPtr logger;
  std::shared_ptr<XPCConnection> connection;
  quint64 connectionSerial = 0;
  // The running service: which connection and which start of it, and its number among all the client started.
  quint64 instanceSerial = 0;
  quint64 instanceGeneration = 0;
  quint64 instance = 0;
  std::atomic<quint64> launches{0};
  qint64 comparisonsFinished = 0;
  qint64 currentComparisonID = 0;
  std::map<qint64, ComparisonInfo> pendingComparisons;
  std::deque<ComparisonInfo> queuedComparisons;
  std::shared_ptr<RLDispatchTimer> timeoutTimer;

  template <class F>
  void debug(F &&text) const
  {
    if (logger)
      logger->logDebugBlock([&]() -> QString { return text(); });
  }
};

KLBitmapComparisonService::KLBitmapComparisonService(KLBitmapComparisonServiceOptions options)
    : m_options(std::move(options)),
      m_relaunchInterval(RLUserDefaults::standardUserDefaults().integerForKey(kRelaunchIntervalKey)),
      m_handlerQueue(RLDispatchQueue::create(QStringLiteral("KLBitmapComparisonService"))),
      d(std::make_unique<Private>())
{}

std::shared_ptr<KLBitmapComparisonService> KLBitmapComparisonService::create(KLBitmapComparisonServiceOptions options)
{
  auto service = std::shared_ptr<KLBitmapComparisonService>(new KLBitmapComparisonService(std::move(options)));
  const std::weak_ptr<KLBitmapComparisonService> weak = service;
  const auto interval = service->m_options.timeoutCheckInterval;
  service->d->timeoutTimer =
      RLDispatchTimer::repeating(service->m_handlerQueue, interval, interval, [weak, queue = service->m_handlerQueue] {
        const RLDispatchQueue *outer = std::exchange(tCurrentQueue, queue.get());
        if (auto self = weak.lock())
          self->checkTimeouts();
        tCurrentQueue = outer;
      });
  return service;
}

KLBitmapComparisonService::~KLBitmapComparisonService()
{
  if (d->timeoutTimer)
    d->timeoutTimer->cancel();
  if (d->connection)
    releaseConnection(std::move(d->connection), false);
  // Nobody waits for ever on a client that is gone.
  std::vector<CompletionHandler> open;
  for (auto &[id, info] : d->pendingComparisons)
    open.push_back(std::move(info.completionHandler));
  for (auto &info : d->queuedComparisons)
    open.push_back(std::move(info.completionHandler));
  for (auto &handler : open)
    post(m_handlerQueue, [handler = std::move(handler)] { handler(0, RLError::userCancelledError()); });
}

void KLBitmapComparisonService::setLogger(RLLoggerPtr logger)
{
  post(m_handlerQueue, [weak = weak_from_this(), logger = std::move(logger)] {
    if (auto self = weak.lock())
      self->d->logger = logger;
  });
}

quint64 KLBitmapComparisonService::serviceLaunchCount() const
{
  return d->launches.load();
}

qint64 KLBitmapComparisonService::comparisonDimension(qint64 bitmapComparisonSize)
{
  const KLThumbnailSize size = KLThumbnailSizeFromRawValue(bitmapComparisonSize).value_or(KLThumbnailSize::large);
  return qint64(KLThumbnailSizePixelSize(size));
}

void KLBitmapComparisonService::performComparison(const KLComparisonPayload &firstPayload,
                                                  const KLComparisonPayload &secondPayload,
                                                  CompletionHandler completion)
{
  ComparisonInfo info{0, firstPayload, secondPayload, std::chrono::steady_clock::now(), std::move(completion)};
  post(m_handlerQueue, [weak = weak_from_this(), info = std::move(info)]() mutable {
    if (auto self = weak.lock())
      self->startRequest(std::move(info));
    else
      info.completionHandler(0, RLError::userCancelledError());
  });
}

RLResult<float> KLBitmapComparisonService::performComparisonSync(const KLComparisonPayload &firstPayload,
                                                                 const KLComparisonPayload &secondPayload)
{
  if (tCurrentQueue == m_handlerQueue.get())
    return RLFailure(RLError::errorWithDescription(
        QStringLiteral("A bitmap comparison cannot wait on the queue that delivers its answer")));
  auto answer = std::make_shared<std::promise<std::pair<float, RLError>>>();
  auto future = answer->get_future();
  performComparison(firstPayload, secondPayload, [answer](float distance, const RLError &error) {
    answer->set_value({distance, error});
  });
  // Every request is answered within the time-out and one check; the wait needs no bound of its own.
  const auto [distance, error] = future.get();
  if (error)
    return RLFailure(error);
  return distance;
}

void KLBitmapComparisonService::startRequest(ComparisonInfo info)
{
  info.comparisonID = ++d->currentComparisonID;
  if (d->comparisonsFinished > m_relaunchInterval) {
    d->queuedComparisons.push_back(std::move(info));
    d->debug([&] {
      return QStringLiteral("Hit max requests, adding pending comparison %1").arg(d->queuedComparisons.size());
    });
    // A relaunch waits only for the running comparisons; with none running it is due now.
    if (d->pendingComparisons.empty())
      relaunch();
    return;
  }
  sendRequest(std::move(info));
}

std::shared_ptr<XPCConnection> KLBitmapComparisonService::connection()
{
  if (d->connection)
    return d->connection;
  d->debug([] { return QStringLiteral("Creating new connection"); });
  XPCConnectionOptions options;
  // The client's own check fails late requests; the connection's bound only backs it up.
  options.replyTimeout = 2 * m_options.timeout + m_options.timeoutCheckInterval;
  const QString name = m_options.serviceName.isEmpty() ? VelmoraDuplicateMatcherServiceName : m_options.serviceName;
  auto connection = XPCConnection::create(name, P::interface(), options);
  const quint64 serial = ++d->connectionSerial;
  connection->setInterruptionHandler([weak = weak_from_this(), queue = m_handlerQueue, serial] {
    post(queue, [weak, serial] {
      if (auto self = weak.lock())
        self->serviceInterrupted(serial);
    });
  });
  d->connection = connection;
  return connection;
}

void KLBitmapComparisonService::sendRequest(ComparisonInfo info)
{
  const qint64 id = info.comparisonID;
  auto connection = this->connection();
  // The connection starts a new service by itself when the last one ended; each new one is told the size first.
  const RLResult<quint64> generation = connection->start();
  if (!generation) {
    info.completionHandler(0, generation.error());
    return;
  }
  if (d->instanceSerial != d->connectionSerial || d->instanceGeneration != *generation) {
    d->instanceSerial = d->connectionSerial;
    d->instanceGeneration = *generation;
    ++d->instance;
    d->launches.fetch_add(1);
    d->comparisonsFinished = 0;
    d->debug([] { return QStringLiteral("Creating new proxy"); });
    // Read now, so a changed setting reaches the next service.
    const qint64 dimension =
        comparisonDimension(RLUserDefaults::standardUserDefaults().integerForKey(kComparisonSizeKey));
    connection->send(P::SetBitmapComparisonSize, {dimension}, [](const RLResult<QVariantList> &) {});
  }
  const quint64 instance = d->instance;
  const QVariantList arguments{payloadRecord(info.firstPayload), payloadRecord(info.secondPayload)};
  const QString first = identifierText(info.firstPayload);
  const QString second = identifierText(info.secondPayload);
  // Stored before sending: the reply is handled on this queue, after this block.
  d->pendingComparisons.emplace(id, std::move(info));
  connection->send(P::PerformComparison, arguments,
                   [weak = weak_from_this(), queue = m_handlerQueue, id, instance](RLResult<QVariantList> result) {
                     post(queue, [weak, id, instance, result = std::move(result)] {
                       if (auto self = weak.lock())
                         self->handleReply(id, instance, result);
                     });
                   });
  d->debug([&] {
    return QStringLiteral("Added request %1 for %2 and %3, pending count %4")
        .arg(id)
        .arg(first, second)
        .arg(d->pendingComparisons.size());
  });
}

void KLBitmapComparisonService::handleReply(qint64 id, quint64 instance, const RLResult<QVariantList> &result)
{
  const auto found = d->pendingComparisons.find(id);
  if (found == d->pendingComparisons.end())
    return; // answered already: timed out, or failed when its service ended
  ComparisonInfo info = std::move(found->second);
  d->pendingComparisons.erase(found);

  float distance = 0;
  RLError error;
  bool answeredByService = false;
  if (!result) {
    const RLError &failure = result.error();
    if (failure.domain() == XPCErrorDomain && failure.code() == XPCErrorTimedOut)
      error = timedOutError(info.firstPayload, info.secondPayload);
    else if (failure.domain() == XPCErrorDomain && failure.code() == XPCErrorConnectionInterrupted)
      error = crashedError();
    else
      error = failure;
  } else {
    answeredByService = true;
    const QVariant errorRecord = result->value(1);
    if (errorRecord.isValid())
      error = XPCErrorFromRecord(errorRecord);
    else
      distance = float(result->value(0).toDouble());
  }
  // Only answers of the running service count towards its relaunch; failures of a service that ended would be
  // counted against the next one.
  if (answeredByService && instance == d->instance)
    ++d->comparisonsFinished;
  info.completionHandler(distance, error);
  d->debug([&] {
    return QStringLiteral("Received reply for %1, pending count %2, comparisons finished %3")
        .arg(id)
        .arg(d->pendingComparisons.size())
        .arg(d->comparisonsFinished);
  });
  if (d->pendingComparisons.empty() && d->comparisonsFinished > m_relaunchInterval)
    relaunch();
}

void KLBitmapComparisonService::relaunch()
{
  d->debug([] { return QStringLiteral("Hit max requests, shutting down connection"); });
  d->debug([] { return QStringLiteral("Invalidating connection"); });
  if (d->connection) {
    // Only a running service is told; sending to one that ended would start a new one just to end it.
    if (d->connection->processIdentifier() != 0)
      d->connection->send(P::ShutDown, {}, [](const RLResult<QVariantList> &) {});
    releaseConnection(std::move(d->connection), false);
  }
  restartWith({});
}

void KLBitmapComparisonService::serviceInterrupted(quint64 serial)
{
  if (serial != d->connectionSerial)
    return; // a connection already given up
  // The connection has failed every request the ended service held (they come back as crashes); what is left is
  // to send the held-back requests, to a new service.
  d->debug([&] {
    return QStringLiteral("Interruption handler fired, queuing %1 pending requests").arg(d->queuedComparisons.size());
  });
  restartWith({});
}

void KLBitmapComparisonService::checkTimeouts()
{
  const auto now = std::chrono::steady_clock::now();
  auto late = [&](const ComparisonInfo &info) { return now - info.startTime > m_options.timeout; };

  std::vector<ComparisonInfo> timedOut;
  for (auto it = d->queuedComparisons.begin(); it != d->queuedComparisons.end();) {
    if (late(*it)) {
      timedOut.push_back(std::move(*it));
      it = d->queuedComparisons.erase(it);
    } else {
      ++it;
    }
  }
  bool serviceHung = false;
  for (auto it = d->pendingComparisons.begin(); it != d->pendingComparisons.end();) {
    if (late(it->second)) {
      timedOut.push_back(std::move(it->second));
      it = d->pendingComparisons.erase(it);
      serviceHung = true;
    } else {
      ++it;
    }
  }
  for (auto &info : timedOut)
    info.completionHandler(0, timedOutError(info.firstPayload, info.secondPayload));
  if (!serviceHung)
    return;

  // A service that lets a request time out is stuck on it and would let every later one time out too: it is ended,
  // and the requests it held that are not yet late go to a new one (keeping their start time, so their bound holds).
  d->debug([] { return QStringLiteral("A comparison timed out, ending the service"); });
  std::vector<ComparisonInfo> resend;
  for (auto &[id, info] : d->pendingComparisons)
    resend.push_back(std::move(info));
  d->pendingComparisons.clear();
  if (d->connection)
    releaseConnection(std::move(d->connection), true);
  restartWith(std::move(resend));
}

void KLBitmapComparisonService::restartWith(std::vector<ComparisonInfo> first)
{
  d->comparisonsFinished = 0;
  std::deque<ComparisonInfo> queued = std::exchange(d->queuedComparisons, {});
  for (auto &info : first)
    startRequest(std::move(info));
  for (auto &info : queued)
    startRequest(std::move(info));
}

void KLBitmapComparisonService::releaseConnection(std::shared_ptr<XPCConnection> connection, bool kill)
{
  if (kill) {
    if (const qint64 pid = connection->processIdentifier(); pid > 0)
      ::kill(pid_t(pid), SIGKILL);
  }
  connection->invalidate();
  // Its destruction waits for the service to end; that must not hold this queue.
  RLDispatchQueue::globalQueue()->async([connection = std::move(connection)] {});
}

} // namespace velmora
