#include "duplicates/pipeline/KLBKTree.h"

namespace velmora {

std::shared_ptr<KLCacheDirectory> KLBKTreeDebugCacheDirectory()
{
  static const std::shared_ptr<KLCacheDirectory> directory =
      KLCacheDirectory::inCachesDirectory(QStringLiteral("Search Tree"), std::nullopt);
  return directory;
}

namespace bktree_detail {
namespace {

struct SearchBuffers
{
  std::vector<std::pair<quint32, qint32>> stack; // node, its distance to the value
  std::vector<quint32> matches;
};

SearchBuffers &searchBuffers()
{
  thread_local SearchBuffers buffers;
  return buffers;
}

// Written once and compiled twice: with the population-count instruction and without (the build targets no
// particular processor). Inlined into each so the count becomes the one instruction where it can.
[[gnu::always_inline]] inline void flatSearchBody(const FlatIndex &index, quint64 value, qint64 threshold,
                                                  SearchBuffers &buffers)
{
  auto &stack = buffers.stack;
  auto &matches = buffers.matches;
  matches.clear();
  if (threshold < 0 || index.empty())
    return;
  // No two hashes lie further apart than 64 bits, so a larger threshold changes nothing.
  const qint32 limit = qint32(std::min<qint64>(threshold, 64));
  const FlatNode *const nodes = index.data();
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

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("popcnt")]] void flatSearchPopcount(const FlatIndex &index, quint64 value, qint64 threshold,
                                                  SearchBuffers &buffers)
{
  flatSearchBody(index, value, threshold, buffers);
}
#endif

void flatSearchPortable(const FlatIndex &index, quint64 value, qint64 threshold, SearchBuffers &buffers)
{
  flatSearchBody(index, value, threshold, buffers);
}

using FlatSearchFunction = void (*)(const FlatIndex &, quint64, qint64, SearchBuffers &);

FlatSearchFunction chooseFlatSearch()
{
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("popcnt"))
    return flatSearchPopcount;
#endif
  return flatSearchPortable;
}

} // namespace

std::span<const quint32> flatSearch(const FlatIndex &index, quint64 value, qint64 threshold)
{
  static const FlatSearchFunction search = chooseFlatSearch();
  SearchBuffers &buffers = searchBuffers();
  search(index, value, threshold, buffers);
  return buffers.matches;
}

} // namespace bktree_detail
} // namespace velmora
