#pragma once

#include <QtGlobal>

#include <cstdlib>
#include <iterator>
#include <optional>
#include <vector>

namespace velmora {

// Cutting sequences into consecutive batches of bounded size, keeping the order of the input. The three forms differ
// in their edge rules, which callers rely on: see each.

template <class Collection>
using RLBatchElement = std::decay_t<decltype(*std::begin(std::declval<const Collection &>()))>;

// Steps through a collection one batch at a time; only moves forward and compares positions, so it works on
// collections that cannot be offset in one step. Copies share their position.
template <class Collection>
class RLCollectionBatchIterator
{
public:
  using Batch = std::vector<RLBatchElement<Collection>>;

  RLCollectionBatchIterator(const Collection &collection, qint64 batchSize)
      : m_state(std::make_shared<State>(collection, batchSize))
  {}

  // The next batch, or nothing at the end (and from then on).
  std::optional<Batch> next()
  {
    State &state = *m_state;
    if (state.batchSize < 1) {
      // One batch of everything, even when that is empty.
      if (state.finished)
        return std::nullopt;
      state.finished = true;
      return Batch(std::begin(state.collection), std::end(state.collection));
    }
    if (state.currentIndex == std::end(state.collection))
      return std::nullopt;
    Batch batch;
    auto end = state.currentIndex;
    for (qint64 step = 0; step < state.batchSize && end != std::end(state.collection); ++step)
      batch.push_back(*end++);
    state.currentIndex = end;
    return batch;
  }

private:
  struct State
  {
    State(const Collection &c, qint64 size) : collection(c), batchSize(size), currentIndex(std::begin(collection)) {}
    State(const State &) = delete;
    const Collection collection;
    qint64 batchSize;
    bool finished = false;
    decltype(std::begin(std::declval<const Collection &>())) currentIndex;
  };
  std::shared_ptr<State> m_state;
};

// A lazy sequence of batches; each iteration starts anew.
template <class Collection>
class RLCollectionBatchSequence
{
public:
  using Batch = std::vector<RLBatchElement<Collection>>;

  RLCollectionBatchSequence(Collection collection, qint64 batchSize)
      : m_collection(std::move(collection)), m_batchSize(batchSize)
  {}

  // A size below 1 yields one batch of everything (an empty collection then yields one empty batch).
  RLCollectionBatchIterator<Collection> makeIterator() const
  {
    return RLCollectionBatchIterator<Collection>(m_collection, m_batchSize);
  }

  // Every batch in order (iterates once).
  std::vector<Batch> toVector() const
  {
    std::vector<Batch> batches;
    auto iterator = makeIterator();
    while (auto batch = iterator.next())
      batches.push_back(std::move(*batch));
    return batches;
  }

  const Collection &collection() const { return m_collection; }
  qint64 batchSize() const { return m_batchSize; }

private:
  Collection m_collection;
  qint64 m_batchSize;
};

// Lazy batches of `size` elements; the last holds the rest. A size below 1 gives one batch of all elements (also for
// an empty collection, which then gives one empty batch); with a size of 1 or more an empty collection gives none.
template <class Collection>
RLCollectionBatchSequence<Collection> RLBatches(const Collection &collection, qint64 size)
{
  return RLCollectionBatchSequence<Collection>(collection, size);
}

// All batches at once. The first batch is always made, so an empty list gives one empty batch; a size below 1 gives
// one batch of everything.
template <class List>
std::vector<List> RLSplit(const List &list, qint64 batchSize)
{
  std::vector<List> result;
  const qint64 count = qint64(list.size());
  if (batchSize < 1) {
    result.push_back(list);
    return result;
  }
  for (qint64 start = 0;; start += batchSize) {
    const qint64 end = std::min(start + batchSize, count);
    result.emplace_back(list.begin() + start, list.begin() + end);
    if (start + batchSize >= count)
      break;
  }
  return result;
}

// Pulls up to maxSize elements from a source that answers std::optional (nothing at and after its end); asks exactly
// maxSize times. A negative maxSize is a programming error and stops the process.
template <class Next>
auto RLBatch(Next &&next, qint64 maxSize) -> std::vector<typename std::decay_t<decltype(next())>::value_type>
{
  if (maxSize < 0) {
    qFatal("RLBatch: negative maximum size %lld", static_cast<long long>(maxSize));
  }
  std::vector<typename std::decay_t<decltype(next())>::value_type> result;
  for (qint64 i = 0; i < maxSize; ++i) {
    if (auto element = next())
      result.push_back(std::move(*element));
  }
  return result;
}

} // namespace velmora
