#include "duplicates/pipeline/KLBKTree.h"

#include <sys/mman.h>

#include <cstdlib>

namespace velmora {

std::shared_ptr<KLCacheDirectory> KLBKTreeDebugCacheDirectory()
{
  // Cleaned before it is handed out: a clean running beside the first dump took the dump's temporary file away.
  static const std::shared_ptr<KLCacheDirectory> directory =
      KLCacheDirectory::inCachesDirectory(QStringLiteral("Search Tree"), std::nullopt, true);
  return directory;
}

namespace bktree_detail {
namespace {

struct SearchBuffers
{
  std::vector<std::pair<quint32, qint32>> stack; // node, its distance to the value
  std::vector<quint32> blockMatches;             // ranks
  std::vector<quint32> matches;
};

SearchBuffers &searchBuffers()
{
  thread_local SearchBuffers buffers;
  return buffers;
}

constexpr int kLastBlockBits = 64 - (kBlockCount - 1) * kBlockBits;
static_assert(kLastBlockBits > 0 && kLastBlockBits <= kBlockBits);

constexpr int blockWidth(int block)
{
  return block + 1 < kBlockCount ? kBlockBits : kLastBlockBits;
}

constexpr quint32 blockValue(quint64 key, int block)
{
  return quint32((key >> (block * kBlockBits)) & ((quint64(1) << blockWidth(block)) - 1));
}

// The blocks are used while their entries number at most this share of the nodes. A walk of radius 4 over uniform
// hashes visits about a twentieth of the nodes at several times the cost of checking one entry; skewed hashes (many
// photos alike in one block) fill some buckets so far that the walk is cheaper.
constexpr size_t kBlockEntryShare = 4;

// Written once and compiled twice: with the population-count instruction and without (the build targets no
// particular processor). Inlined into each so the count becomes the one instruction where it can.
[[gnu::always_inline]] inline void walkBody(const FlatIndex &index, quint64 value, qint32 limit, SearchBuffers &buffers)
{
  auto &stack = buffers.stack;
  auto &matches = buffers.matches;
  const FlatNode *const nodes = index.nodes.data();
  // The bits of the distances below n.
  const auto below = [](qint32 n) { return n >= 64 ? ~quint64(0) : (quint64(1) << n) - 1; };

  // The stack grows before each node's children are written, so a child is written unconditionally and kept by
  // advancing the top or not: no branch on the distance, which is as good as random.
  size_t top = 0;
  auto reserve = [&](size_t more) {
    if (stack.size() < top + more)
      stack.resize(std::max(stack.size() * 2, top + more));
  };
  reserve(66);
  stack[top++] = {0, qint32(__builtin_popcountll(nodes[0].key ^ value))};
  while (top > 0) {
    const auto [node, d] = stack[--top];
    if (d <= limit)
      matches.push_back(node);
    // The exact window [d - t, d + t]: the bit distance is an integer metric.
    const qint32 lo = std::max(0, d - limit);
    const qint32 hi = d + limit;
    const FlatNode &entry = nodes[node];
    const quint32 first =
        entry.firstChild + quint32(__builtin_popcountll(entry.childDistances & below(std::max(0, lo - 1))));
    const quint32 last =
        entry.firstChild + quint32(__builtin_popcountll(entry.childDistances & below(std::min(64, hi))));
    reserve(last - first);
    std::pair<quint32, qint32> *const entries = stack.data();
    // Reversed onto the stack so the nearest child is searched first. A leaf that does not match is not kept.
    for (quint32 child = last; child != first;) {
      --child;
      const FlatNode &candidate = nodes[child];
      const qint32 childDistance = qint32(__builtin_popcountll(candidate.key ^ value));
      // Its children are read when it comes off the stack: fetched now, while the nearer ones are searched.
      __builtin_prefetch(&nodes[candidate.firstChild]);
      entries[top] = {child, childDistance};
      top += size_t((childDistance <= limit) | (candidate.childDistances != 0));
    }
  }
}

// False, having found nothing, when the blocks hold too many entries for the value and the walk should search.
[[gnu::always_inline]] inline bool blockBody(const FlatIndex &index, quint64 value, qint32 radius,
                                             FlatSearchMethod method, SearchBuffers &buffers)
{
  struct Bucket
  {
    quint32 begin;
    quint32 end;
    int block;
  };
  std::array<Bucket, kBlockCount> buckets;
  for (int block = 0; block < kBlockCount; ++block) {
    const quint32 bits = blockValue(value, block);
    const auto &starts = index.blockStarts[size_t(block)];
    buckets[size_t(block)] = {starts[bits], starts[bits + 1], block};
  }
  // Any radius + 1 blocks will do: the least full.
  std::sort(buckets.begin(), buckets.end(),
            [](const Bucket &a, const Bucket &b) { return a.end - a.begin < b.end - b.begin; });
  const auto used = std::span(buckets).first(size_t(radius) + 1);
  size_t candidates = 0;
  for (const Bucket &bucket : used)
    candidates += bucket.end - bucket.begin;
  if (method == FlatSearchMethod::chosen && candidates > index.nodes.size() / kBlockEntryShare)
    return false;

  auto &found = buffers.blockMatches;
  if (found.size() < candidates)
    found.resize(candidates);
  size_t count = 0;
  for (const Bucket &bucket : used) {
    const BlockEntry *const entries = index.blockEntries.data() + size_t(bucket.block) * index.nodes.size();
    // Written unconditionally and kept by advancing the count: whether an entry is near is as good as random.
    for (quint32 i = bucket.begin; i != bucket.end; ++i) {
      found[count] = entries[i].rank;
      count += size_t(__builtin_popcountll(entries[i].key ^ value) <= radius);
    }
  }
  // A node near in several blocks is found in each. One block's entries are already in the walk's order.
  auto end = found.begin() + std::ptrdiff_t(count);
  if (used.size() > 1) {
    std::sort(found.begin(), end);
    end = std::unique(found.begin(), end);
  }
  for (auto it = found.begin(); it != end; ++it)
    buffers.matches.push_back(index.walkOrder[*it]);
  return true;
}

// Every key in the walk's order: matches come out in that order and need no sort.
[[gnu::always_inline]] inline void scanBody(const FlatIndex &index, quint64 value, qint32 limit, SearchBuffers &buffers)
{
  const quint64 *const keys = index.walkKeys.data();
  const quint32 *const walkOrder = index.walkOrder.data();
  auto &matches = buffers.matches;
  const size_t count = index.walkKeys.size();
  // Few keys match, so the branch is nearly always predicted.
  for (size_t rank = 0; rank < count; ++rank) {
    if (__builtin_popcountll(keys[rank] ^ value) <= limit)
      matches.push_back(walkOrder[rank]);
  }
}

[[gnu::always_inline]] inline void searchBody(const FlatIndex &index, quint64 value, qint64 threshold,
                                              FlatSearchMethod method, SearchBuffers &buffers)
{
  buffers.matches.clear();
  if (threshold < 0 || index.nodes.empty())
    return;
  // No two hashes lie further apart than 64 bits, so a larger threshold changes nothing.
  const qint32 limit = qint32(std::min<qint64>(threshold, 64));
  if (method == FlatSearchMethod::scan || (method == FlatSearchMethod::chosen && limit >= kScanRadius)) {
    scanBody(index, value, limit, buffers);
    return;
  }
  if (method != FlatSearchMethod::walk && limit < kBlockCount && blockBody(index, value, limit, method, buffers))
    return;
  walkBody(index, value, limit, buffers);
}

[[gnu::always_inline]] inline void sortByDistanceBody(quint64 nodeKey, std::span<const PendingKey> keys,
                                                      std::span<PendingKey> sorted, DistanceStarts &starts)
{
  starts.fill(0);
  for (const PendingKey &key : keys)
    ++starts[size_t(__builtin_popcountll(key.key ^ nodeKey)) + 1];
  for (size_t d = 1; d < starts.size(); ++d)
    starts[d] += starts[d - 1];
  DistanceStarts next = starts;
  for (const PendingKey &key : keys)
    sorted[next[size_t(__builtin_popcountll(key.key ^ nodeKey))]++] = key;
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("popcnt")]] void sortByDistancePopcount(quint64 nodeKey, std::span<const PendingKey> keys,
                                                      std::span<PendingKey> sorted, DistanceStarts &starts)
{
  sortByDistanceBody(nodeKey, keys, sorted, starts);
}
#endif

void sortByDistancePortable(quint64 nodeKey, std::span<const PendingKey> keys, std::span<PendingKey> sorted,
                            DistanceStarts &starts)
{
  sortByDistanceBody(nodeKey, keys, sorted, starts);
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("popcnt")]] void searchPopcount(const FlatIndex &index, quint64 value, qint64 threshold,
                                              FlatSearchMethod method, SearchBuffers &buffers)
{
  searchBody(index, value, threshold, method, buffers);
}
#endif

void searchPortable(const FlatIndex &index, quint64 value, qint64 threshold, FlatSearchMethod method,
                    SearchBuffers &buffers)
{
  searchBody(index, value, threshold, method, buffers);
}

using SearchFunction = void (*)(const FlatIndex &, quint64, qint64, FlatSearchMethod, SearchBuffers &);

bool hasPopcount()
{
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

SearchFunction chooseSearch()
{
#if defined(__x86_64__) || defined(__i386__)
  if (hasPopcount())
    return searchPopcount;
#endif
  return searchPortable;
}

using SortFunction = void (*)(quint64, std::span<const PendingKey>, std::span<PendingKey>, DistanceStarts &);

SortFunction chooseSort()
{
#if defined(__x86_64__) || defined(__i386__)
  if (hasPopcount())
    return sortByDistancePopcount;
#endif
  return sortByDistancePortable;
}

} // namespace

FlatIndex::FlatIndex()
    : nodes(largePageResource()), walkOrder(largePageResource()), walkKeys(largePageResource()),
      blockEntries(largePageResource())
{}

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kLargeBlock = kHugePage / 2;

size_t roundedUpToHugePages(size_t bytes)
{
  return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

class LargePageResource final : public std::pmr::memory_resource
{
  void *do_allocate(size_t bytes, size_t alignment) override
  {
    if (bytes < kLargeBlock || alignment > kHugePage)
      return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    void *block = std::aligned_alloc(kHugePage, roundedUpToHugePages(bytes));
    if (!block)
      throw std::bad_alloc();
    // Only advice: without transparent huge pages the block is ordinary memory.
    ::madvise(block, roundedUpToHugePages(bytes), MADV_HUGEPAGE);
    return block;
  }
  void do_deallocate(void *block, size_t bytes, size_t alignment) override
  {
    if (bytes < kLargeBlock || alignment > kHugePage)
      std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
    else
      std::free(block);
  }
  bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }
};

} // namespace

std::pmr::memory_resource *largePageResource()
{
  static LargePageResource resource;
  return &resource;
}

void buildBlockIndex(FlatIndex &index)
{
  const auto &walkOrder = index.walkOrder;
  auto &keys = index.walkKeys;
  keys.resize(walkOrder.size());
  for (size_t rank = 0; rank < walkOrder.size(); ++rank)
    keys[rank] = index.nodes[walkOrder[rank]].key;
  for (int block = 0; block < kBlockCount; ++block)
    index.blockStarts[size_t(block)].assign((size_t(1) << blockWidth(block)) + 1, 0);
  for (const quint64 key : keys) {
    for (int block = 0; block < kBlockCount; ++block)
      ++index.blockStarts[size_t(block)][blockValue(key, block) + 1];
  }
  index.blockEntries.resize(size_t(kBlockCount) * keys.size());
  for (int block = 0; block < kBlockCount; ++block) {
    auto &starts = index.blockStarts[size_t(block)];
    for (size_t i = 1; i < starts.size(); ++i)
      starts[i] += starts[i - 1];
    // Placed in rank order, so each value's entries stay in the walk's order.
    std::vector<quint32> next(starts.begin(), starts.end() - 1);
    BlockEntry *const entries = index.blockEntries.data() + size_t(block) * keys.size();
    for (size_t rank = 0; rank < keys.size(); ++rank)
      entries[next[blockValue(keys[rank], block)]++] = {keys[rank], quint32(rank)};
  }
}

void sortByDistance(quint64 nodeKey, std::span<const PendingKey> keys, std::span<PendingKey> sorted,
                    DistanceStarts &starts)
{
  static const SortFunction sort = chooseSort();
  sort(nodeKey, keys, sorted, starts);
}

std::span<const quint32> flatSearch(const FlatIndex &index, quint64 value, qint64 threshold, FlatSearchMethod method)
{
  static const SearchFunction search = chooseSearch();
  SearchBuffers &buffers = searchBuffers();
  search(index, value, threshold, method, buffers);
  return buffers.matches;
}

} // namespace bktree_detail
} // namespace velmora
