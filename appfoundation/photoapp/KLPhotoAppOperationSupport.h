#pragma once

// What the photo-application operations share: running a child as a sub-operation of any application operation
// (synchronous or asynchronous), catching an operation's failure as an error value, and the user defaults they read.

#include "appfoundation/operations/KLOperationProtocol.h"
#include "foundation/operations/RLAsyncOperation.h"
#include "foundation/operations/RLOperation.h"

#include <QString>

namespace velmora {

// Runs `child` inside `caller` with `unitCount` progress units; its value, or RLErrorException with its error.
template <class Op>
typename Op::ResultType KLPerformSubOperation(KLOperationProtocol &caller, const std::shared_ptr<Op> &child,
                                              qint64 unitCount)
{
  if (auto *async = dynamic_cast<RLAsyncOperation *>(&caller.operation()))
    return async->performSubOperation(child, unitCount);
  return caller.operation().performSubOperation(child, unitCount);
}

// Runs `body`; success when it completes, else the error it threw.
template <class F>
[[nodiscard]] RLResult<> KLCatchError(F &&body)
{
  try {
    body();
    return {};
  } catch (const RLErrorException &exception) {
    return RLFailure(exception.error());
  }
}

// Whether an error presented through `caller` reaches someone: its delegate, or one of a parent application
// operation.
bool KLCanPresentErrors(KLOperationProtocol &caller);

// Seconds of the standard user default `key` when it holds a positive number, else `fallback`.
double KLPositiveSecondsDefault(const QString &key, double fallback);
// The standard user default `key` as a number, 0 when absent or not a number.
double KLNumberDefault(const QString &key);

} // namespace velmora
