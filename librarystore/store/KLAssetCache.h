#pragma once

#include "foundation/core/RLSynchronized.h"
#include "librarystore/KLLibraryStoreTypes.h"

#include <QHash>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// Raw value 0 strong, 1 weak; none for any other integer.
std::optional<KLAssetCachePolicy> KLAssetCachePolicyFromRawValue(qint64 rawValue);

// The per-store table that hands out one asset object per uuid while it is in use. Under `strong` it keeps every
// asset it created; under `weak` it remembers assets only while others hold them.
//
// Creation runs outside the lock and the result is inserted only if no other thread inserted one meanwhile (that
// one is answered and the new object dropped), so a creation may look up other assets of the same cache. The table
// is split in shards by uuid hash so lookups on many threads do not queue on one lock; a policy change holds every
// shard's lock while it stores the policy and moves the entries, so no lookup sees the new policy with the entries
// still in the other map.
template <class Asset>
class KLAssetCache
{
public:
  using AssetPtr = std::shared_ptr<Asset>;

  explicit KLAssetCache(KLAssetCachePolicy policy) : m_policy(policy)
  {
    for (Box &box : m_shards)
      box.shard.write([&](Shard &shard) { shard.policy = policy; });
  }
  KLAssetCache(const KLAssetCache &) = delete;
  KLAssetCache &operator=(const KLAssetCache &) = delete;

  KLAssetCachePolicy assetCachePolicy() const { return m_policy.load(std::memory_order_acquire); }

  void setAssetCachePolicy(KLAssetCachePolicy policy)
  {
    if (policy == assetCachePolicy())
      return;
    lockAllAndMove(0, policy);
  }

  // The asset of the uuid, made by `create` when the cache has none. A creation that gives null is not cached.
  AssetPtr assetForUuid(const QString &uuid, const std::function<AssetPtr()> &create)
  {
    Box &box = shardFor(uuid);
    if (AssetPtr cached = box.shard.write([&](Shard &shard) { return shard.find(uuid); }))
      return cached;
    AssetPtr created = create();
    if (!created)
      return created;
    return box.shard.write([&](Shard &shard) {
      if (AssetPtr raced = shard.find(uuid))
        return raced;
      if (shard.policy == KLAssetCachePolicy::strong)
        shard.strong.insert(uuid, created);
      else
        shard.weak.insert(uuid, created);
      return created;
    });
  }

  // Room for `count` assets in all, for a store about to make many at once: each shard then grows once instead of
  // rehashing its entries at every doubling. Never shrinks.
  void reserve(qsizetype count)
  {
    // Uuid hashes spread unevenly over the shards; an eighth more covers the fuller ones.
    const qsizetype perShard = count / qsizetype(kShardCount) + count / qsizetype(kShardCount * 8) + 1;
    for (Box &box : m_shards)
      box.shard.write([&](Shard &shard) {
        if (shard.policy == KLAssetCachePolicy::strong)
          shard.strong.reserve(perShard);
        else
          shard.weak.reserve(perShard);
      });
  }

  // The cached asset, never made.
  AssetPtr cachedAssetForUuid(const QString &uuid)
  {
    return shardFor(uuid).shard.write([&](Shard &shard) { return shard.find(uuid); });
  }

  // Every asset the cache holds; under `weak` only live ones, and released entries are dropped on the way.
  std::vector<AssetPtr> allAssets()
  {
    std::vector<AssetPtr> assets;
    for (Box &box : m_shards)
      box.shard.write([&](Shard &shard) {
        for (auto it = shard.strong.cbegin(); it != shard.strong.cend(); ++it)
          assets.push_back(it.value());
        for (auto it = shard.weak.begin(); it != shard.weak.end();) {
          if (AssetPtr asset = it.value().lock()) {
            assets.push_back(std::move(asset));
            ++it;
          } else {
            it = shard.weak.erase(it);
          }
        }
      });
    return assets;
  }

private:
  struct Shard
  {
    KLAssetCachePolicy policy = KLAssetCachePolicy::strong;
    QHash<QString, AssetPtr> strong;
    QHash<QString, std::weak_ptr<Asset>> weak;

    AssetPtr find(const QString &uuid) const
    {
      if (policy == KLAssetCachePolicy::strong)
        return strong.value(uuid);
      return weak.value(uuid).lock();
    }
  };
  // One cache line each, so shards do not slow each other down.
  struct alignas(64) Box
  {
    RLSynchronized<Shard> shard;
  };
  static constexpr size_t kShardCount = 32;

  Box &shardFor(const QString &uuid) { return m_shards[qHash(uuid) % kShardCount]; }

  // Takes the shard locks in index order (one order for every change) and moves the entries under all of them.
  void lockAllAndMove(size_t index, KLAssetCachePolicy policy)
  {
    if (index == kShardCount) {
      m_policy.store(policy, std::memory_order_release);
      return;
    }
    m_shards[index].shard.write([&](Shard &shard) {
      lockAllAndMove(index + 1, policy);
      shard.policy = policy;
      if (policy == KLAssetCachePolicy::strong) {
        for (auto it = shard.weak.cbegin(); it != shard.weak.cend(); ++it)
          if (AssetPtr asset = it.value().lock())
            shard.strong.insert(it.key(), std::move(asset));
        shard.weak.clear();
      } else {
        for (auto it = shard.strong.cbegin(); it != shard.strong.cend(); ++it)
          shard.weak.insert(it.key(), it.value());
        shard.strong.clear();
      }
    });
  }

  std::array<Box, kShardCount> m_shards;
  // A copy of the shards' policy for readers; written only while every shard lock is held.
  std::atomic<KLAssetCachePolicy> m_policy;
};

} // namespace velmora
