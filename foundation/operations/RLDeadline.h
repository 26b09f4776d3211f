#pragma once

#include "foundation/dispatch/RLTask.h"
#include "foundation/operations/RLOperationResult.h"

#include <QVariant>

#include <chrono>
#include <optional>
#include <variant>

namespace velmora {

// The error of work that lost its race against a deadline; recognised by RLIsDeadlineExceededError.
RLError RLDeadlineExceededError();
bool RLIsDeadlineExceededError(const RLError &error);

// Runs `work` in a child task against `deadline`: its value (or its error) when it finishes first, the deadline
// error when the deadline passes first. In both cases the loser is cancelled and the call returns only after every
// child has ended. A cancellation of the calling task is passed to the work and never reported as the deadline
// error. The tolerance is left to the clock.
template <class F>
auto withDeadline(std::chrono::steady_clock::time_point deadline, std::optional<std::chrono::nanoseconds> tolerance,
                  F &&work) -> decltype(work())
{
  (void)tolerance;
  using T = decltype(work());
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  struct Outcome
  {
    enum class Kind { Result, SleepWasCancelled, DeadlineExceeded } kind;
    std::optional<Value> value;
    RLError error;
  };
  std::optional<Outcome> answer;
  {
    RLTaskGroup<Outcome> group;
    group.addTask([&work]() -> Outcome {
      try {
        if constexpr (std::is_void_v<T>) {
          work();
          return Outcome{Outcome::Kind::Result, Value(), {}};
        } else {
          return Outcome{Outcome::Kind::Result, work(), {}};
        }
      } catch (...) {
        return Outcome{Outcome::Kind::Result, std::nullopt, RLErrorFromCurrentException()};
      }
    });
    group.addTask([deadline]() -> Outcome {
      try {
        RLTask::sleepUntil(deadline);
        return Outcome{Outcome::Kind::DeadlineExceeded, std::nullopt, {}};
      } catch (const RLErrorException &) {
        return Outcome{Outcome::Kind::SleepWasCancelled, std::nullopt, {}};
      }
    });
    while (auto outcome = group.next()) {
      if (outcome->kind == Outcome::Kind::SleepWasCancelled)
        continue;
      answer = std::move(outcome);
      break;
    }
    group.cancelAll();
    // Leaving the scope waits for every child.
  }
  if (answer->kind == Outcome::Kind::DeadlineExceeded)
    throw RLErrorException(RLDeadlineExceededError());
  if (!answer->value)
    throw RLErrorException(answer->error);
  if constexpr (!std::is_void_v<T>)
    return std::move(*answer->value);
}

// A result made from throwing work.
template <class F>
auto RLResultCatching(F &&work) -> RLResult<decltype(work())>
{
  using T = decltype(work());
  try {
    if constexpr (std::is_void_v<T>) {
      work();
      return RLResult<T>();
    } else {
      return RLResult<T>(tl::in_place, work());
    }
  } catch (...) {
    return RLFailure(RLErrorFromCurrentException());
  }
}

// The success value's description, or the failure's localized description.
template <class T>
QString RLResultDescription(const RLResult<T> &result)
{
  if (!result)
    return result.error().localizedDescription();
  return QVariant::fromValue(*result).toString();
}

} // namespace velmora
