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
#include <atomic>
#include <concepts>
#include <limits>
#include <memory>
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
using FlatIndex = std::vector<FlatNode>;

// The indices of the nodes within `threshold` of `value` (bit distance), in the order of the node walk: a node
// before its subtrees, children in increasing distance, depth first. The span lives in a buffer of the calling
// thread until its next search, so a search allocates nothing once the buffers have grown. Uses the population-count
// instruction where the processor has it.
std::span<const quint32> flatSearch(const FlatIndex &index, quint64 value, qint64 threshold);
} // namespace bktree_detail

template <KLBKDistanceCalculation R>
class KLBKTree;

template <KLBKDistanceCalculation R>
class KLBKTreeNode
{
public:
  using HashValue = KLBKHashValue<R>;

  KLBKTreeNode(R record, qint64 depth) : m_key(record.key()), m_depth(depth) { m_records.push_back(std::move(record)); }

  const HashValue &key() const { return m_key; }
  const std::vector<R> &records() const { return m_records; }
  qint64 depth() const { return m_depth; }
  // Children in increasing distance.
  const std::vector<std::pair<qint64, std::unique_ptr<KLBKTreeNode>>> &children() const { return m_children; }
  const KLBKTreeNode *child(qint64 distance) const
  {
    const auto it = lowerBound(distance);
    return it != m_children.end() && it->first == distance ? it->second.get() : nullptr;
  }

  // Inserts `record`, found at `distance` from this node's key. Every distance on the way down is computed before
  // anything changes, so a throwing distance leaves the tree as it was.
  void add(R record, qint64 distance, const RLLoggerPtr &logger)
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
        const bool present = std::any_of(node->m_records.begin(), node->m_records.end(),
                                         [&](const R &held) { return held.assetIdentifier() == identifier; });
        if (logger) {
          logger->logDebugBlock([&] {
            return (present ? QStringLiteral("Attempted to add same asset identifier to BK tree twice ")
                            : QStringLiteral("Appending record for ")) +
                   identifier.description();
          });
        }
        if (!present)
          node->m_records.push_back(std::move(record));
        return;
      }
      const auto it = node->lowerBound(distance);
      if (it != node->m_children.end() && it->first == distance) {
        KLBKTreeNode *child = it->second.get();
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
      node->m_children.emplace(it, distance, std::make_unique<KLBKTreeNode>(std::move(record), node->m_depth + 1));
      return;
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
        stack.push_back((--it)->second.get());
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
  using Children = std::vector<std::pair<qint64, std::unique_ptr<KLBKTreeNode>>>;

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
  std::vector<R> m_records;
  Children m_children;
  qint64 m_depth;
};

template <KLBKDistanceCalculation R>
class KLBKTree
{
public:
  using HashValue = KLBKHashValue<R>;
  using Node = KLBKTreeNode<R>;

  explicit KLBKTree(RLLoggerPtr logger = nullptr) : m_logger(std::move(logger)) {}

  const Node *rootNode() const { return m_rootNode.get(); }
  const RLLoggerPtr &logger() const { return m_logger; }
  // Set before concurrent searches start.
  void setLogger(RLLoggerPtr logger) { m_logger = std::move(logger); }

  // Throws RLErrorException with KLErrorDomain 1509 when a distance cannot be computed; the tree is then unchanged.
  void add(R record)
  {
    dropSearchIndex();
    if (m_logger)
      m_logger->logDebugBlock([&] { return QStringLiteral("Adding record ") + record.recordDescription(); });
    if (!m_rootNode) {
      m_rootNode = std::make_unique<Node>(std::move(record), 0);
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
      // The records' descriptions are taken first: `record` is moved into the tree.
      m_rootNode->add(record, d, m_logger);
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
    if (!m_rootNode)
      return;
    // The node walk logs every node it visits; the flat walk skips exactly the nodes it would skip.
    if constexpr (kHasFlatIndex) {
      if (!m_logger || !m_logger->debugLoggingEnabled()) {
        prepareSearch();
        for (const quint32 node : bktree_detail::flatSearch(m_searchIndex, value, threshold)) {
          for (const R &record : m_searchNodes[node]->records())
            visit(record);
        }
        return;
      }
    }
    m_rootNode->search(value, threshold, assetIdentifier, m_logger, visit);
  }

  // Lays the tree out for searching; the first search does it otherwise. Safe to call from concurrent searches,
  // not alongside `add`.
  void prepareSearch() const
  {
    if constexpr (kHasFlatIndex) {
      if (m_searchIndexReady.load(std::memory_order_acquire))
        return;
      const std::lock_guard lock(m_searchIndexMutex);
      if (m_searchIndexReady.load(std::memory_order_relaxed))
        return;
      buildSearchIndex();
      m_searchIndexReady.store(true, std::memory_order_release);
    }
  }

  // The coded form: {"rootNode": node} or {} for an empty tree.
  QJsonObject toJson(const auto &encodeKey, const auto &encodeRecord) const
  {
    QJsonObject object;
    if (m_rootNode)
      object.insert(QStringLiteral("rootNode"), m_rootNode->toJson(encodeKey, encodeRecord));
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
    m_searchIndex.clear();
    m_searchNodes.clear();
  }

  // Each node's children lie side by side, and the blocks of children follow the order of the walk (a node's block
  // is placed just before those of its subtrees), so a search mostly reads forward through memory.
  void buildSearchIndex() const
  {
    m_searchIndex.clear();
    m_searchNodes.clear();
    if (!m_rootNode)
      return;
    auto &index = m_searchIndex;
    auto place = [&](const Node *node) {
      m_searchNodes.push_back(node);
      quint64 distances = 0;
      for (const auto &child : node->children())
        distances |= quint64(1) << (child.first - 1);
      index.push_back({node->key(), distances, 0});
    };
    place(m_rootNode.get());
    std::vector<quint32> pending{0}; // placed nodes whose children are still to be placed
    while (!pending.empty()) {
      const quint32 node = pending.back();
      pending.pop_back();
      index[node].firstChild = quint32(m_searchNodes.size());
      const auto &children = m_searchNodes[node]->children();
      for (const auto &child : children)
        place(child.second.get());
      // The nearest child's block comes first.
      for (quint32 i = quint32(children.size()); i > 0; --i)
        pending.push_back(index[node].firstChild + i - 1);
    }
  }

  std::unique_ptr<Node> m_rootNode;
  RLLoggerPtr m_logger;
  mutable std::mutex m_searchIndexMutex;
  mutable std::atomic<bool> m_searchIndexReady{false};
  mutable bktree_detail::FlatIndex m_searchIndex;
  mutable std::vector<const Node *> m_searchNodes;
};

// "Search Tree" in the application's caches folder, made once; the debug dumps of the tree building go there.
std::shared_ptr<KLCacheDirectory> KLBKTreeDebugCacheDirectory();

} // namespace velmora
