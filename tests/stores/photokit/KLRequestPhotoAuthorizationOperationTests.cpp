/*
 * Checks that KLRequestPhotoAuthorizationOperation ends with no error, or with the right error,
 * for each status and answer the photo framework can give. Authorization sets the framework's
 * status before a request and its answer to a request through photos_testing, and its destructor
 * puts Authorized back for both. runOperation starts the operation on its own thread, gives it ten
 * seconds, and reads operationError only once start has returned. A second test calls the static
 * error factories directly to check their recovery texts.
 */
#include "appfoundation/library/KLPhotoAppType.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PHTesting.h"
#include "stores/photokit/KLRequestPhotoAuthorizationOperation.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>

#include <future>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// Sets the framework's answers for one test and puts the defaults back afterwards.
class Authorization
{
public:
  Authorization(PHAuthorizationStatus status, PHAuthorizationStatus answer)
  {
    photos_testing::setAuthorizationStatus(status);
    photos_testing::setAuthorizationRequestAnswer(answer);
  }
  // Restoring Authorized for both values keeps a case's status or answer from reaching the next
  // case or a later test.
  ~Authorization()
  {
    photos_testing::setAuthorizationStatus(PHAuthorizationStatus::Authorized);
    photos_testing::setAuthorizationRequestAnswer(PHAuthorizationStatus::Authorized);
  }
};

// Runs the operation on another thread, so a request that never comes back fails the test instead of hanging it.
RLError runOperation()
{
  auto operation = std::make_shared<KLRequestPhotoAuthorizationOperation>();
  // The lambda holds its own shared pointer, so the operation stays alive for as long as the task
  // runs.
  auto done = std::async(std::launch::async, [operation] { operation->start(); });
  if (done.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the operation did not end";
    // Cancelling before waiting lets a stuck start return, so the error is never read while start
    // is still running.
    operation->cancel();
    done.wait();
  }
  return operation->operationError();
}

} // namespace

TEST(KLRequestPhotoAuthorizationOperation, eachStatusGivesItsAnswer)
{
  struct Case
  {
    const char *name;
    PHAuthorizationStatus status;
    PHAuthorizationStatus answer;
    QString description; // empty: allowed
  };
  const QString denied = QStringLiteral("Photo access not authorized");
  const QString restricted = QStringLiteral("Photo access restricted");
  // Outside NotDetermined, each case sets an answer opposite to its status, so an operation that
  // asked when it had no need to would get the wrong result and fail.
  const std::vector<Case> cases = {
      {"allowed", PHAuthorizationStatus::Authorized, PHAuthorizationStatus::Denied, QString()},
      {"limited", PHAuthorizationStatus::Limited, PHAuthorizationStatus::Denied, QString()},
      {"denied", PHAuthorizationStatus::Denied, PHAuthorizationStatus::Authorized, denied},
      {"restricted", PHAuthorizationStatus::Restricted, PHAuthorizationStatus::Authorized, restricted},
      {"asked and allowed", PHAuthorizationStatus::NotDetermined, PHAuthorizationStatus::Authorized, QString()},
      {"asked and denied", PHAuthorizationStatus::NotDetermined, PHAuthorizationStatus::Denied, denied},
      {"asked and restricted", PHAuthorizationStatus::NotDetermined, PHAuthorizationStatus::Restricted, restricted},
      // Still undecided after the answer: denied, and never a second request from inside the answer.
      {"asked and still undecided", PHAuthorizationStatus::NotDetermined, PHAuthorizationStatus::NotDetermined, denied},
  };
  for (const Case &c : cases) {
    // Declared inside the loop, so each case's settings are restored before the next case sets its
    // own.
    Authorization authorization(c.status, c.answer);
    const RLError error = runOperation();
    // An empty description marks a case that must succeed; continue skips the error checks, which
    // only apply to failures.
    if (c.description.isEmpty()) {
      EXPECT_TRUE(error.isNull()) << c.name << ": " << qPrintable(error.localizedDescription());
      continue;
    }
    EXPECT_EQ(error.domain(), KLLibraryErrorDomain) << c.name;
    // Denied and restricted share the same domain and code, so only the description tells them
    // apart.
    EXPECT_EQ(error.code(), 1004) << c.name;
    EXPECT_EQ(error.localizedDescription(), c.description) << c.name;
  }
}

TEST(KLRequestPhotoAuthorizationOperation, onlyTheDeniedErrorLeadsToTheSettings)
{
  const RLError denied = KLRequestPhotoAuthorizationOperation::deniedError();
  EXPECT_EQ(denied.localizedRecoveryOptions(), QStringList{QStringLiteral("Open System Preferences")});
  EXPECT_TRUE(denied.localizedRecoverySuggestion().startsWith(
      QStringLiteral("Velmora is not authorized to access your photo libraries. Please go to System Preferences")));
  const RLError restricted = KLRequestPhotoAuthorizationOperation::restrictedError();
  // No recovery options means the restricted error offers no button that leads to the settings.
  EXPECT_TRUE(restricted.localizedRecoveryOptions().isEmpty());
  EXPECT_TRUE(restricted.localizedRecoverySuggestion().contains(QStringLiteral("parental controls")));
}
