#pragma once

#include "foundation/operations/RLAsyncOperation.h"
#include "foundation/operations/RLOperation.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace velmora;

namespace optest {

// Waits for work on other threads; the bound only ends a hung test and is no speed assertion.
inline bool eventually(const std::function<bool()> &done, std::chrono::milliseconds bound = std::chrono::seconds(10))
{
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A blocking operation whose body is given by the test.
template <class R>
class BlockOperation : public RLOperation, public RLSyncOperationProtocol<R>
{
public:
  explicit BlockOperation(std::function<R(BlockOperation &)> body, RLTimingName timing = "BlockOperation")
      : RLOperation(timing), m_body(std::move(body))
  {}
  std::function<void(BlockOperation &)> costs;
  void calculateSegmentCosts() override
  {
    if (costs)
      costs(*this);
  }
  R perform() override { return m_body(*this); }

private:
  std::function<R(BlockOperation &)> m_body;
};

// An awaitable operation whose body is given by the test.
template <class R>
class AsyncBody : public RLAsyncOperation, public RLAsyncOperationProtocol<R>
{
public:
  explicit AsyncBody(std::function<R(AsyncBody &)> body) : RLAsyncOperation("AsyncBody"), m_body(std::move(body)) {}
  R perform() override { return m_body(*this); }

private:
  std::function<R(AsyncBody &)> m_body;
};

// An operation that adopts no protocol.
class PlainOperation : public RLOperation
{
public:
  PlainOperation() : RLOperation("PlainOperation") {}
};

} // namespace optest
