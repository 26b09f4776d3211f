#pragma once

// A Burkhard-Keller tree over hash values: every child hangs under its parent at the integer distance between the
// two keys, so a radius search skips every subtree the triangle inequality rules out. Built by one task, then only
// read by many concurrent searches; it has no lock.

#include "appfoundation/library/KLCacheDirectory.h"
#include "foundation/core/RLError.h"
#include "foundation/core/RLErrorBuilder.h"
#include "foundation/core/RLResult.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/logging/RLLogger.h"
#include "hashing/values/TWKHashValue.h"
#include "librarystore/objects/KLObjectIdentifier.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <array>
#include <atomic>
#include <concepts>
#include <limits>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora {

// The value type a record is keyed by.
template <class R>
using KLBKHashValue = std::remove_cvref_t<decltype(std::declval<const R &>().key())>;

// What a record offers to be held by a tree.
template <class R>
concept KLBKDistanceCalculation = requires(const R &record, const KLBKHashValue<R> &value)
{
  requires TWKHashValue<KLBKHashValue<R>>;
  // Either throws RLErrorException or answers a failure.
  requires std::same_as<decltype(R::distance(value, value)), qint64> ||
      std::same_as<decltype(R::distance(value, value)), RLResult<qint64>>;
  {
    record.assetIdentifier()
    } -> std::convertible_to<KLObjectIdentifier>;
  {
    record.recordDescription()
    } -> std::convertible_to<QString>;
};

// True for value types whose distance is an exact metric on integers. The others (float vectors, prints) truncate a
// real distance, so the triangle inequality only holds to within one and a search must widen its window by one.
template <class HashValue>
inline constexpr bool KLBKDistanceIsExact = false;
template <>
inline constexpr bool KLBKDistanceIsExact<quint64> = true;

namespace bktree_detail {
// The record's distance; a failure is thrown.
template <class R>
qint64 distance(const KLBKHashValue<R> &from, const KLBKHashValue<R> &to)
{
  if constexpr (std::same_as<decltype(R::distance(from, to)), qint64>) {
    return R::distance(from, to);
  } else {
    RLResult<qint64> d = R::distance(from, to);
    if (!d)
      throw RLErrorException(d.error());
    return *d;
  }
}

inline qint64 saturatingAdd(qint64 a, qint64 b)
{
  qint64 sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
  return sum;
}
inline qint64 saturatingSub(qint64 a, qint64 b)
{
  qint64 difference = 0;
  if (__builtin_sub_overflow(a, b, &difference))
    return b > 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
  return difference;
}

// A tree of 64-bit hashes laid out for searching: the children of a node are neighbours, each with its key, the
// distances of its own children and where they begin in one entry, so a visit reads one short run of entries
// instead of chasing a pointer per child. Entry 0 is the root.
struct FlatNode
{
  quint64 key;
  // Bit d - 1 set when the node has a child at distance d (1 to 64): the window's children are found by counting
  // bits, without a branch per child.
  quint64 childDistances;
  quint32 firstChild; // nearest first
};

// A key within distance r of a value equals it exactly on at least one of any r + 1 of these disjoint bit blocks
// (pigeonhole), so a search of a small radius need only check the keys that share a block's bits with the value.
// Each block's entries are sorted by the block's bits, and within one value by the node's place in the walk.
struct [[gnu::packed]] BlockEntry
{
  quint64 key;
  quint32 rank; // the node's position in the walk's (depth-first, nearest child first) order
};
inline constexpr int kBlockCount = 5;
inline constexpr int kBlockBits = 13; // the last block has the remaining 12

// Memory for a tree's nodes and search tables. Building a tree of 100,000 hashes writes some 25 MB of fresh memory;
// in 4 KiB pages its page faults (dear in a virtual machine) and TLB misses took nine tenths of the time, so blocks
// of a megabyte and more are asked for in transparent huge pages.
std::pmr::memory_resource *largePageResource();

struct FlatIndex
{
  FlatIndex();

  std::pmr::vector<FlatNode> nodes;
  std::pmr::vector<quint32> walkOrder; // the nodes by rank
  std::pmr::vector<quint64> walkKeys;  // their keys by rank: a scan of these lists matches in the walk's order
  // Per block: where each block value's entries begin (one more than there are values).
  std::array<std::vector<quint32>, kBlockCount> blockStarts;
  // kBlockCount runs of one entry per node: block b's from b * nodes.size().
  std::pmr::vector<BlockEntry> blockEntries;
};

// Builds the keys by rank and the block tables of an index whose nodes and walk order are laid out.
void buildBlockIndex(FlatIndex &index);

// A record waiting to be placed in a tree of 64-bit hashes: its key and where it is held.
struct PendingKey
{
  quint64 key;
  quint32 index;
};
using DistanceStarts = std::array<quint32, 66>;

// `keys` sorted into `sorted` by their bit distance to `nodeKey`, in their order within one distance; distance d
// begins at `starts[d]`, and `starts[65]` is the end.
void sortByDistance(quint64 nodeKey, std::span<const PendingKey> keys, std::span<PendingKey> sorted,
                    DistanceStarts &starts);

// Beyond the block tables' reach the walk visits so much of the tree, each node at several times the cost of one key
// of a scan, that scanning every key is faster (2 to 12 times at radii 5 to 12 on uniform, clustered and photo
// hashes).
inline constexpr int kScanRadius = kBlockCount;

enum class FlatSearchMethod {
  // The block tables for radii below kBlockCount unless the blocks' entries are too many, the scan from
  // kScanRadius on, the walk otherwise.
  chosen,
  walk,
  // Only for radii 0 to kBlockCount - 1.
  blocks,
  scan,
};

// The indices of the nodes within `threshold` of `value` (bit distance), in the order of the node walk: a node
// before its subtrees, children in increasing distance, depth first. The span lives in a buffer of the calling
// thread until its next search, so a search allocates nothing once the buffers have grown. Uses the population-count
// instruction where the processor has it.
std::span<const quint32> flatSearch(const FlatIndex &index, quint64 value, qint64 threshold,
                                    FlatSearchMethod method = FlatSearchMethod::chosen);
} // namespace bktree_detail

template <KLBKDistanceCalculation R>
class KLBKTree;

template <KLBKDistanceCalculation R>
class KLBKTreeNode
{
public:
  using HashValue = KLBKHashValue<R>;

  // Children in increasing distance. The nodes, their records and their children's lists live in the tree's arena,
  // so building a tree makes no allocation per node; a node ends the nodes below it.
  using Children = std::pmr::vector<std::pair<qint64, KLBKTreeNode *>>;

  KLBKTreeNode(R record, qint64 depth, std::pmr::memory_resource *arena)
      : m_key(record.key()), m_records(arena), m_children(arena), m_depth(depth)
  {
    m_records.push_back(std::move(record));
  }
  KLBKTreeNode(const KLBKTreeNode &) = delete;
  KLBKTreeNode &operator=(const KLBKTreeNode &) = delete;
  ~KLBKTreeNode()
  {
    for (const auto &child : m_children)
      std::destroy_at(child.second);
  }

  const HashValue &key() const { return m_key; }
  const std::pmr::vector<R> &records() const { return m_records; }
  qint64 depth() const { return m_depth; }
  const Children &children() const { return m_children; }
  const KLBKTreeNode *child(qint64 distance) const
  {
    const auto it = lowerBound(distance);
    return it != m_children.end() && it->first == distance ? it->second : nullptr;
  }

  // Inserts `record`, found at `distance` from this node's key; true when that made a node. Every distance on the
  // way down is computed before anything changes (and `record` is taken only then), so a throwing distance leaves
  // the tree and `record` as they were.
  bool add(R &&record, qint64 distance, const RLLoggerPtr &logger)
  {
    KLBKTreeNode *node = this;
    for (;;) {
      if (logger) {
        logger->logDebugBlock([&] {
          const QString first = node->m_records.empty() ? QStringLiteral("null")
                                                        : node->m_records.front().assetIdentifier().description();
          return QStringLiteral("Node %1 adding child %2 with distance %3")
              .arg(first, record.assetIdentifier().description())
              .arg(distance);
        });
      }
      if (distance == 0) {
        const KLObjectIdentifier identifier = record.assetIdentifier();
        const bool present = node->holds(identifier);
        if (logger) {
          logger->logDebugBlock([&] {
            return (present ? QStringLiteral("Attempted to add same asset identifier to BK tree twice ")
                            : QStringLiteral("Appending record for ")) +
                   identifier.description();
          });
        }
        if (!present)
          node->m_records.push_back(std::move(record));
        return false;
      }
      const auto it = node->lowerBound(distance);
      if (it != node->m_children.end() && it->first == distance) {
        KLBKTreeNode *child = it->second;
        distance = bktree_detail::distance<R>(child->m_key, record.key());
        node = child;
        continue;
      }
      if (logger)
        logger->logDebugBlock([&] {
          // The stored bytes, also for the 64-bit hash (not its "0x" form).
          return QStringLiteral("New node for ") +
                 TWKDataDescription(TWKHashValueTraits<HashValue>::dataValue(record.key()));
        });
      std::pmr::polymorphic_allocator<KLBKTreeNode> allocator(node->m_children.get_allocator());
      KLBKTreeNode *child =
          allocator.template new_object<KLBKTreeNode>(std::move(record), node->m_depth + 1, allocator.resource());
      try {
        node->m_children.emplace(it, distance, child);
      } catch (...) {
        allocator.delete_object(child);
        throw;
      }
      return true;
    }
  }

  // Appends to `result` every record within `threshold` of `value`: a node's records before those of its
  // subtrees, children in increasing distance, depth first. Never throws: a distance that cannot be computed
  // drops that node's subtree and goes to the logger.
  void search(const HashValue &value, qint64 threshold, const std::optional<KLObjectIdentifier> &assetIdentifier,
              const RLLoggerPtr &logger, std::vector<R> &result) const
  {
    search(value, threshold, assetIdentifier, logger, [&](const R &record) { result.push_back(record); });
  }

  // The same walk, handing each record found to `visit`.
  template <class Visit>
  void search(const HashValue &value, qint64 threshold, const std::optional<KLObjectIdentifier> &assetIdentifier,
              const RLLoggerPtr &logger, Visit &&visit) const
  {
    if (threshold < 0)
      return;
    // Widened by one where distances are truncated reals (see KLBKDistanceIsExact).
    const qint64 window = KLBKDistanceIsExact<HashValue> ? threshold : bktree_detail::saturatingAdd(threshold, 1);
    std::vector<const KLBKTreeNode *> stack{this};
    while (!stack.empty()) {
      const KLBKTreeNode *node = stack.back();
      stack.pop_back();
      qint64 d = 0;
      try {
        d = bktree_detail::distance<R>(node->m_key, value);
      } catch (...) {
        if (logger)
          logger->logErrorObject(RLErrorFromCurrentException());
        continue;
      }
      if (logger && logger->debugLoggingEnabled())
        node->logSearchDetails(value, d, assetIdentifier, *logger);
      if (d <= threshold) {
        for (const R &record : node->m_records)
          visit(record);
      }
      const qint64 lo = std::max<qint64>(0, bktree_detail::saturatingSub(d, window));
      const qint64 hi = bktree_detail::saturatingAdd(d, window);
      // Every child in the window, however far: reversed onto the stack so the nearest is searched first.
      const auto first = node->lowerBound(lo);
      auto last = first;
      while (last != node->m_children.end() && last->first <= hi)
        ++last;
      for (auto it = last; it != first;)
        stack.push_back((--it)->second);
    }
  }

  QJsonObject toJson(const auto &encodeKey, const auto &encodeRecord) const
  {
    QJsonArray records;
    for (const R &record : m_records)
      records.append(encodeRecord(record));
    QJsonObject children;
    for (const auto &[distance, child] : m_children)
      children.insert(QString::number(distance), child->toJson(encodeKey, encodeRecord));
    return QJsonObject{{QStringLiteral("key"), encodeKey(m_key)},
                       {QStringLiteral("records"), records},
                       {QStringLiteral("children"), children},
                       {QStringLiteral("depth"), m_depth}};
  }

private:
  friend class KLBKTree<R>;

  bool holds(const KLObjectIdentifier &identifier) const
  {
    return std::any_of(m_records.begin(), m_records.end(),
                       [&](const R &held) { return held.assetIdentifier() == identifier; });
  }

  typename Children::const_iterator lowerBound(qint64 distance) const
  {
    return std::lower_bound(m_children.begin(), m_children.end(), distance,
                            [](const auto &child, qint64 d) { return child.first < d; });
  }
  typename Children::iterator lowerBound(qint64 distance)
  {
    return std::lower_bound(m_children.begin(), m_children.end(), distance,
                            [](const auto &child, qint64 d) { return child.first < d; });
  }

  void logSearchDetails(const HashValue &value, qint64 d, const std::optional<KLObjectIdentifier> &assetIdentifier,
                        RLLogger &logger) const
  {
    try {
      const qint64 reverse = bktree_detail::distance<R>(value, m_key);
      if (reverse != d)
        logger.logDebugString(QStringLiteral("Distance order mismatch %1 vs. %2").arg(d).arg(reverse));
    } catch (...) {
      logger.logErrorObject(RLErrorFromCurrentException());
    }
    logger.logDebugBlock([&]() -> std::optional<QString> {
      if (!assetIdentifier || d > 10)
        return std::nullopt;
      for (const R &record : m_records) {
        if (record.assetIdentifier() == *assetIdentifier)
          return std::nullopt;
      }
      return QStringLiteral("distance: \"%1\", \"%2\", %3")
          .arg(m_records.front().assetIdentifier().serializedString(), assetIdentifier->serializedString())
          .arg(d);
    });
  }

  HashValue m_key;
  std::pmr::vector<R> m_records;
  Children m_children;
  qint64 m_depth;
};

namespace bktree_detail {
// Lays out the tree below `root` for flatSearch; `nodes` receives the node of each entry, `nodeCount` (when known)
// saves the growing. Each node's children lie side by side, and the blocks of children follow the order of the walk
// (a node's block is placed just before those of its subtrees), so a search mostly reads forward through memory.
template <class Node>
FlatIndex makeFlatIndex(const Node &root, std::vector<const Node *> &nodes, size_t nodeCount = 0)
{
  FlatIndex index;
  nodes.clear();
  nodes.reserve(nodeCount);
  index.nodes.reserve(nodeCount);
  index.walkOrder.reserve(nodeCount);
  nodes.push_back(&root);
  index.nodes.push_back({root.key(), 0, 0});
  std::vector<quint32> pending{0}; // placed nodes whose children are still to be placed
  while (!pending.empty()) {
    const quint32 node = pending.back();
    pending.pop_back();
    // Taken off nearest child first, so this is the order in which the walk meets the nodes.
    index.walkOrder.push_back(node);
    const quint32 firstChild = quint32(index.nodes.size());
    quint64 distances = 0;
    for (const auto &[distance, child] : nodes[node]->children()) {
      distances |= quint64(1) << (distance - 1);
      nodes.push_back(child);
      index.nodes.push_back({child->key(), 0, 0});
    }
    index.nodes[node].childDistances = distances;
    index.nodes[node].firstChild = firstChild;
    // The nearest child's block comes first.
    for (quint32 child = quint32(index.nodes.size()); child > firstChild; --child)
      pending.push_back(child - 1);
  }
  buildBlockIndex(index);
  return index;
}
} // namespace bktree_detail

template <KLBKDistanceCalculation R>
class KLBKTree
{
public:
  using HashValue = KLBKHashValue<R>;
  using Node = KLBKTreeNode<R>;

  explicit KLBKTree(RLLoggerPtr logger = nullptr) : m_logger(std::move(logger)) {}
  KLBKTree(const KLBKTree &) = delete;
  KLBKTree &operator=(const KLBKTree &) = delete;
  ~KLBKTree()
  {
    if (m_rootNode)
      std::destroy_at(m_rootNode);
  }

  const Node *rootNode() const
  {
    if constexpr (kHasFlatIndex)
      prepareSearch();
    return m_rootNode;
  }
  const RLLoggerPtr &logger() const { return m_logger; }
  // Set before concurrent searches start.
  void setLogger(RLLoggerPtr logger) { m_logger = std::move(logger); }

  // Throws RLErrorException with KLErrorDomain 1509 when a distance cannot be computed; the tree is then unchanged.
  void add(R record)
  {
    dropSearchIndex();
    if constexpr (kHasFlatIndex) {
      // Without debug lines to write, the records wait and are placed together before the tree is next read.
      if (!m_logger || !m_logger->debugLoggingEnabled()) {
        m_pending.push_back(std::move(record));
        return;
      }
      placePending();
    }
    if (m_logger)
      m_logger->logDebugBlock([&] { return QStringLiteral("Adding record ") + record.recordDescription(); });
    if (!m_rootNode) {
      m_rootNode = makeNode(std::move(record), 0);
      m_nodeCount = 1;
      return;
    }
    const R &root = m_rootNode->records().front();
    try {
      const qint64 d = bktree_detail::distance<R>(m_rootNode->key(), record.key());
      if (m_logger) {
        m_logger->logDebugBlock([&] {
          return QStringLiteral("distance: \"%1\", \"%2\", %3")
              .arg(root.assetIdentifier().uuid(), record.assetIdentifier().uuid())
              .arg(d);
        });
      }
      // `record` is taken only once nothing can fail, so the error below can still describe it.
      m_nodeCount += size_t(m_rootNode->add(std::move(record), d, m_logger));
    } catch (...) {
      const RLError cause = RLErrorFromCurrentException();
      throw RLErrorException(RLErrorBuilder::buildError([&](RLErrorBuilder &builder) {
        builder.setDomain(QStringLiteral("KLErrorDomain"));
        builder.setCode(1509);
        builder.setLocalizedDescription(RLLocalizedString(QStringLiteral("Error comparing hash distance "),
                                                          QStringLiteral("Distance compute error")) +
                                        cause.localizedDescription());
        builder.setLocalizedRecoverySuggestion(RLLocalizedString(QStringLiteral("Could not compare distance between "),
                                                                 QStringLiteral("Distance compute error")) +
                                               root.recordDescription() + QStringLiteral(" and ") +
                                               record.recordDescription());
      }));
    }
  }

  // Every record whose key lies within `threshold` of `value` (inclusive). `assetIdentifier` is used only in logs.
  std::vector<R> search(const HashValue &value, qint64 threshold,
                        const std::optional<KLObjectIdentifier> &assetIdentifier = std::nullopt) const
  {
    std::vector<R> result;
    forEachMatch(
        value, threshold, [&](const R &record) { result.push_back(record); }, assetIdentifier);
    return result;
  }

  // The records `search` answers, in the same order, handed to `visit` without being copied.
  template <class Visit>
  void forEachMatch(const HashValue &value, qint64 threshold, Visit &&visit,
                    const std::optional<KLObjectIdentifier> &assetIdentifier = std::nullopt) const
  {
    if (m_logger) {
      m_logger->logDebugBlock([&] {
        return QStringLiteral("Finding matches with threshold %1 for %2")
            .arg(threshold)
            .arg(assetIdentifier ? assetIdentifier->description() : QStringLiteral("null"));
      });
    }
    // The node walk logs every node it visits; the flat walk skips exactly the nodes it would skip.
    if constexpr (kHasFlatIndex) {
      prepareSearch();
      if (!m_rootNode)
        return;
      if (!m_logger || !m_logger->debugLoggingEnabled()) {
        for (const quint32 node : bktree_detail::flatSearch(m_searchIndex, value, threshold)) {
          for (const R &record : m_searchNodes[node]->records())
            visit(record);
        }
        return;
      }
    }
    if (m_rootNode)
      m_rootNode->search(value, threshold, assetIdentifier, m_logger, visit);
  }

  // Places the waiting records and lays the tree out for searching; the first search (or any other read) does it
  // otherwise. Safe to call from concurrent searches, not alongside `add`.
  void prepareSearch() const
  {
    if constexpr (kHasFlatIndex) {
      if (m_searchIndexReady.load(std::memory_order_acquire))
        return;
      const std::lock_guard lock(m_searchIndexMutex);
      if (m_searchIndexReady.load(std::memory_order_relaxed))
        return;
      placePending();
      buildSearchIndex();
      m_searchIndexReady.store(true, std::memory_order_release);
    }
  }

  // The coded form: {"rootNode": node} or {} for an empty tree.
  QJsonObject toJson(const auto &encodeKey, const auto &encodeRecord) const
  {
    QJsonObject object;
    if (const Node *root = rootNode())
      object.insert(QStringLiteral("rootNode"), root->toJson(encodeKey, encodeRecord));
    return object;
  }

private:
  // The 64-bit hash's distance is the number of differing bits (TWKHashValueTraits<quint64>), so the flat walk
  // computes it itself.
  static constexpr bool kHasFlatIndex = std::same_as<HashValue, quint64>;

  void dropSearchIndex()
  {
    if (!m_searchIndexReady.load(std::memory_order_relaxed))
      return;
    m_searchIndexReady.store(false, std::memory_order_relaxed);
    m_searchIndex = {};
    m_searchNodes.clear();
  }

  Node *makeNode(R &&record, qint64 depth) const
  {
    return std::pmr::polymorphic_allocator<Node>(&m_arena).template new_object<Node>(std::move(record), depth,
                                                                                     &m_arena);
  }

  // Places the waiting records exactly as adding them one after another would, but a level at a time: a node's
  // share of them is sorted by distance to its key in one pass, each distance's first record (unless the node has a
  // child there) makes the child, and the rest go down to it. Sequential passes instead of a descent through the
  // tree per record; and the nodes are made in the order the search layout reads them.
  void placePending() const
  {
    if (m_pending.empty())
      return;
    std::vector<R> records = std::exchange(m_pending, {});
    size_t first = 0;
    if (!m_rootNode) {
      m_rootNode = makeNode(std::move(records.front()), 0);
      m_nodeCount = 1;
      first = 1;
    }
    std::pmr::vector<bktree_detail::PendingKey> keys(records.size() - first, bktree_detail::largePageResource());
    for (size_t i = first; i < records.size(); ++i)
      keys[i - first] = {records[i].key(), quint32(i)};
    std::pmr::vector<bktree_detail::PendingKey> scratch(keys.size(), bktree_detail::largePageResource());
    placeBelow(*m_rootNode, keys, scratch, records);
  }

  // `batch` holds the records to place below `node`, in the order they were added; `scratch` is as long.
  void placeBelow(Node &node, std::span<bktree_detail::PendingKey> batch, std::span<bktree_detail::PendingKey> scratch,
                  std::vector<R> &records) const
  {
    bktree_detail::DistanceStarts starts;
    bktree_detail::sortByDistance(node.m_key, batch, scratch, starts);
    for (quint32 i = starts[0]; i < starts[1]; ++i) {
      R &record = records[scratch[i].index];
      if (!node.holds(record.assetIdentifier()))
        node.m_records.push_back(std::move(record));
    }
    // Bit d - 1 for each distance d > 0 that some record lies at.
    quint64 present = 0;
    for (size_t d = 1; d <= 64; ++d)
      present |= quint64(starts[d] < starts[d + 1]) << (d - 1);
    if (!present)
      return;
    quint64 held = 0;
    for (const auto &child : node.m_children)
      held |= quint64(1) << (child.first - 1);
    node.m_children.reserve(node.m_children.size() + size_t(__builtin_popcountll(present & ~held)));
    // A new child takes its distance's first record; the rest go down to it, read from `scratch` while `batch`'s
    // same stretch is free to sort them again.
    std::array<Node *, 65> children;
    std::array<quint32, 65> begins;
    for (quint64 bits = present; bits; bits &= bits - 1) {
      const int d = __builtin_ctzll(bits) + 1;
      begins[size_t(d)] = starts[size_t(d)];
      auto it = node.lowerBound(d);
      if (it == node.m_children.end() || it->first != d) {
        Node *child = makeNode(std::move(records[scratch[begins[size_t(d)]++].index]), node.m_depth + 1);
        it = node.m_children.emplace(it, d, child);
        ++m_nodeCount;
      }
      children[size_t(d)] = it->second;
    }
    for (quint64 bits = present; bits; bits &= bits - 1) {
      const int d = __builtin_ctzll(bits) + 1;
      const size_t begin = begins[size_t(d)];
      const size_t count = starts[size_t(d) + 1] - begin;
      if (count > 0)
        placeBelow(*children[size_t(d)], scratch.subspan(begin, count), batch.subspan(begin, count), records);
    }
  }

  void buildSearchIndex() const
  {
    m_searchNodes.clear();
    m_searchIndex =
        m_rootNode ? bktree_detail::makeFlatIndex(*m_rootNode, m_searchNodes, m_nodeCount) : bktree_detail::FlatIndex{};
  }

  // Placing waiting records happens in const reads (under the search layout's lock).
  mutable std::pmr::monotonic_buffer_resource m_arena{bktree_detail::largePageResource()};
  mutable Node *m_rootNode = nullptr;
  mutable size_t m_nodeCount = 0;
  mutable std::vector<R> m_pending;
  RLLoggerPtr m_logger;
  mutable std::mutex m_searchIndexMutex;
  mutable std::atomic<bool> m_searchIndexReady{false};
  mutable bktree_detail::FlatIndex m_searchIndex;
  mutable std::vector<const Node *> m_searchNodes;
};

// "Search Tree" in the application's caches folder, made once; the debug dumps of the tree building go there.
std::shared_ptr<KLCacheDirectory> KLBKTreeDebugCacheDirectory();

} // namespace velmora
