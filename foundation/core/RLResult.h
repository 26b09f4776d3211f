#pragma once

#include "foundation/core/RLError.h"

#include <tl/expected.hpp>

#include <type_traits>
#include <utility>

namespace velmora {

// The result of every fallible function: its value, or the error that stopped it. Success of a function without
// a value is `RLResult<>`. A failure is returned as `return RLFailure(error);` and passed on as
// `if (!result) return RLFailure(result.error());`. Discarding a result is a compile-time warning.
template <typename T = void>
class [[nodiscard]] RLResult : public tl::expected<T, RLError>
{
public:
  using Base = tl::expected<T, RLError>;
  using Base::Base;
  RLResult(Base base) : Base(std::move(base)) {}

  // The error of a failed result, or none: for callers that keep an `RLError` (a stored last error, a
  // completion handler's argument).
  RLError errorOrNone() const { return this->has_value() ? RLError() : this->error(); }

  // Two results are equal when both hold equal values or equal errors. (The base's templates alone make the
  // comparison of two results ambiguous.)
  friend bool operator==(const RLResult &a, const RLResult &b)
  {
    return static_cast<const Base &>(a) == static_cast<const Base &>(b);
  }

  // For members that throw: the value, or RLErrorException carrying the error.
  T valueOrThrow() &&
  {
    if (!this->has_value())
      throw RLErrorException(std::move(this->error()));
    if constexpr (!std::is_void_v<T>)
      return std::move(**this);
  }
};

inline tl::unexpected<RLError> RLFailure(RLError error)
{
  return tl::unexpected<RLError>(std::move(error));
}

// The one form of a system-call failure: NSPOSIXErrorDomain with `code` (an errno value), the path the call was
// about under NSFilePathErrorKey and the system's text for the code as the description.
RLError RLPOSIXErrorWithPath(int code, const QString &path);

} // namespace velmora
