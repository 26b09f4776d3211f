/*
 * Implements the task-based application operation: it extends its base class's key table and
 * start, and runs photo-library change blocks by blocking the calling task until the framework
 * answers. The change part stores the block's value, or the error it threw, in shared holders. The
 * completion fulfils a promise the caller waits on. The outcome is then chosen from these three
 * sources.
 */
#include "appfoundation/operations/KLAsyncOperation.h"

#include "appfoundation/operations/KLChangeBlock_p.h"
#include "appfoundation/operations/KLOperation.h"
#include "appfoundation/photokit/KLPhotoKitErrors.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <future>

namespace velmora {

KLAsyncOperation::KLAsyncOperation(RLTimingName timingName) : RLAsyncOperation(timingName)
{}

KLAsyncOperation::~KLAsyncOperation() = default;

const RLKeyTable &KLAsyncOperation::staticKeyTable()
{
  static const RLKeyTable table = [] {
    RLKeyTable keys(&RLAsyncOperation::staticKeyTable());
    return addProtocolKeys<KLAsyncOperation>(keys);
  }();
  return table;
}

void KLAsyncOperation::startInBackground()
{
  RLAsyncOperation::startInBackground();
}

RLResult<std::any> KLAsyncOperation::performChangesErased(PHPhotoLibrary &library,
                                                          const std::function<std::any()> &block)
{
  auto holder = std::make_shared<RLSynchronized<std::optional<std::any>>>();
  auto thrown = std::make_shared<RLSynchronized<RLError>>();
  auto answer = std::make_shared<std::promise<std::pair<bool, RLError>>>();
  std::future<std::pair<bool, RLError>> answered = answer->get_future();
  library.performChanges(
      [holder, thrown, &block] {
        kl_change_block::runChangePart(block, *holder, [&](const RLError &error) { thrown->set(error); });
      },
      [answer](bool success, const RLError &error) {
        answer->set_value({success, error});
      });
  // Blocks until the completion has run, which also keeps `block` alive for the change part that
  // captured it by reference.
  const auto [success, error] = answered.get();
  // Precedence: a framework error, then the block's own error, then the value when the framework
  // reported success; anything else stays the 1620 failure.
  RLResult<std::any> result = RLFailure(kl_change_block::noResultError());
  if (!error.isNull())
    result = RLFailure(KLCleanupPhotoKitError(error));
  else if (const RLError raised = thrown->get(); !raised.isNull())
    result = RLFailure(raised);
  else if (std::optional<std::any> value = holder->get(); value && success)
    result = std::move(*value);
  // A failure reported without an error stays the "no result" failure.
  if (!result)
    KLOperation::setPhotoKitErrorDescription(result.error().localizedDescription());
  return result;
}

QMap<QString, QString> KLAsyncOperation::photoAppUserDefaults() const
{
  return {};
}

} // namespace velmora
