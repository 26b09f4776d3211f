#pragma once

// What the tests of the two support clients share: settings aimed at a fake server, and running an operation.

#include "FakeHttpServer.h"
#include "foundation/operations/RLOperation.h"
#include "support/RLSupportEndpoints.h"

#include <QElapsedTimer>

namespace velmora::test {

// Fake settings pointing every service at `server`: plain HTTP is allowed only here, the token is made up. `timeout`
// is the idle time-out; the total ones are three times as long.
inline RLSupportEndpoints fakeEndpoints(const FakeHttpServer &server,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
  RLSupportEndpoints endpoints;
  endpoints.helpDeskURL = server.url();
  endpoints.identityURL = server.url().resolved(QUrl("/identity"));
  endpoints.storageURL = server.url();
  endpoints.agentAddress = "agent@example.test";
  endpoints.supportAddress = "support@example.test";
  endpoints.apiToken = "FAKE";
  endpoints.identityPoolId = "us-east-1:00000000-0000-4000-8000-000000000000";
  endpoints.bucketName = "support_data";
  // The idle time-out is the shorter, so a silent server and a slow one fail for different reasons.
  endpoints.requestTimeout = timeout * 3;
  endpoints.idleTimeout = timeout;
  endpoints.transferTimeout = timeout * 3;
  endpoints.allowPlainHttp = true;
  return endpoints;
}

struct RunOutcome
{
  RLError error;
  qint64 elapsedMs = 0;
};

// Runs the operation on the background queue and waits for it here.
inline RunOutcome runToEnd(const std::shared_ptr<RLOperation> &operation)
{
  QElapsedTimer timer;
  timer.start();
  RunOutcome outcome;
  try {
    operation->runOperation();
  } catch (const RLErrorException &exception) {
    outcome.error = exception.error();
  }
  outcome.elapsedMs = timer.elapsed();
  return outcome;
}

} // namespace velmora::test
