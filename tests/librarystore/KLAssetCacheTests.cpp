/*
 * Tests the uuid-keyed asset cache. Under the strong policy the cache holds created assets itself.
 * Under the weak policy an entry lives only while a caller holds the asset. Changing the policy
 * carries only live assets across. A maker may look up other uuids of the same cache. Eight
 * threads must get one object per uuid while another thread flips the policy. Reserving capacity
 * must keep every entry. A counted maker stamps each created Item with a serial, so a remade asset
 * can be told from the first.
 */
#include "librarystore/store/KLAssetCache.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <thread>

using namespace velmora;

namespace {

struct Item
{
  QString uuid;
  int serial;
};

struct Counter
{
  // Atomic because eight threads call makers at once.
  std::atomic<int> made{0};
  std::function<std::shared_ptr<Item>()> maker(const QString &uuid)
  {
    // The maker captures this, so the Counter must outlive it. Each call stamps the next serial:
    // 1, 2, 3 and so on.
    return [this, uuid] { return std::make_shared<Item>(Item{uuid, ++made}); };
  }
};

} // namespace

TEST(KLAssetCacheTests, StrongPolicyKeepsOneObjectPerUuid)
{
  KLAssetCache<Item> cache(KLAssetCachePolicy::strong);
  Counter counter;
  const auto first = cache.assetForUuid(QStringLiteral("A"), counter.maker(QStringLiteral("A")));
  // The second lookup finds the entry and never calls its maker, so the count stays 1.
  EXPECT_EQ(cache.assetForUuid(QStringLiteral("A"), counter.maker(QStringLiteral("A"))), first);
  EXPECT_EQ(counter.made, 1);
  EXPECT_FALSE(cache.cachedAssetForUuid(QStringLiteral("never")));
  EXPECT_EQ(cache.allAssets().size(), 1u);
  // A maker returning null gets null back, and nothing is stored for that uuid.
  EXPECT_FALSE(cache.assetForUuid(QStringLiteral("null"), [] { return std::shared_ptr<Item>(); }));
  EXPECT_FALSE(cache.cachedAssetForUuid(QStringLiteral("null")));
}

TEST(KLAssetCacheTests, WeakPolicyRemakesReleasedAssetsAndPrunesOnListing)
{
  KLAssetCache<Item> cache(KLAssetCachePolicy::weak);
  Counter counter;
  auto held = cache.assetForUuid(QStringLiteral("A"), counter.maker(QStringLiteral("A")));
  // The result is dropped at once, so B's weak entry has already expired. Listing prunes it and
  // counts only A.
  cache.assetForUuid(QStringLiteral("B"), counter.maker(QStringLiteral("B")));
  EXPECT_EQ(cache.allAssets().size(), 1u); // B had no other holder
  const int heldSerial = held->serial;
  held.reset();
  EXPECT_FALSE(cache.cachedAssetForUuid(QStringLiteral("A")));
  // A is made again: the serials run A = 1, B = 2, new A = 3, so the count is 3.
  const auto again = cache.assetForUuid(QStringLiteral("A"), counter.maker(QStringLiteral("A")));
  EXPECT_NE(again->serial, heldSerial);
  EXPECT_EQ(counter.made, 3);
}

TEST(KLAssetCacheTests, PolicyChangesMoveOnlyLiveAssets)
{
  KLAssetCache<Item> cache(KLAssetCachePolicy::strong);
  Counter counter;
  auto kept = cache.assetForUuid(QStringLiteral("K"), counter.maker(QStringLiteral("K")));
  std::weak_ptr<Item> dropped = cache.assetForUuid(QStringLiteral("D"), counter.maker(QStringLiteral("D")));
  // Going weak drops the cache's own reference, so D, held by no one else, is destroyed.
  cache.setAssetCachePolicy(KLAssetCachePolicy::weak);
  EXPECT_EQ(cache.assetCachePolicy(), KLAssetCachePolicy::weak);
  EXPECT_TRUE(dropped.expired()); // nobody else held it
  // Going back to strong carries only the still-alive K.
  cache.setAssetCachePolicy(KLAssetCachePolicy::strong);
  EXPECT_EQ(cache.cachedAssetForUuid(QStringLiteral("K")), kept);
  EXPECT_FALSE(cache.cachedAssetForUuid(QStringLiteral("D")));
  cache.setAssetCachePolicy(KLAssetCachePolicy::strong); // the same policy: nothing moves
  EXPECT_EQ(cache.allAssets().size(), 1u);
  kept.reset();
  // Under strong, the cache's own reference keeps K alive after the caller lets go.
  EXPECT_EQ(cache.allAssets().size(), 1u); // strong: the cache still holds it

  // Raw value 1 maps to weak. 2 is no policy and gives an empty result.
  EXPECT_EQ(KLAssetCachePolicyFromRawValue(1), KLAssetCachePolicy::weak);
  EXPECT_FALSE(KLAssetCachePolicyFromRawValue(2));
}

TEST(KLAssetCacheTests, CreationMayLookUpOtherAssetsOfTheSameCache)
{
  // A burst member made while making its representative: with the creation under the cache's lock this deadlocked.
  KLAssetCache<Item> cache(KLAssetCachePolicy::strong);
  Counter counter;
  std::shared_ptr<Item> member;
  // The maker of REP itself asks the cache for MEMBER. This completes only if makers run outside
  // the cache's lock.
  const auto representative = cache.assetForUuid(QStringLiteral("REP"), [&] {
    member = cache.assetForUuid(QStringLiteral("MEMBER"), counter.maker(QStringLiteral("MEMBER")));
    return counter.maker(QStringLiteral("REP"))();
  });
  EXPECT_EQ(cache.cachedAssetForUuid(QStringLiteral("MEMBER")), member);
  EXPECT_EQ(cache.cachedAssetForUuid(QStringLiteral("REP")), representative);
}

TEST(KLAssetCacheTests, EightThreadsGetOneObjectPerUuidWhilePolicyFlips)
{
  // Every thread keeps what it got, so under either policy one object per uuid must be handed out; a policy value
  // seen before the entries moved made a second object.
  KLAssetCache<Item> cache(KLAssetCachePolicy::strong);
  Counter counter;
  constexpr int kThreads = 8;
  constexpr int kUuids = 200;
  std::vector<std::vector<std::shared_ptr<Item>>> got(kThreads);
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    bool weak = false;
    while (!done) {
      weak = !weak;
      cache.setAssetCachePolicy(weak ? KLAssetCachePolicy::weak : KLAssetCachePolicy::strong);
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (int i = 0; i < kUuids; ++i) {
          // 7 is coprime to 200, so each thread visits all 200 uuids in its own order, and threads
          // keep colliding on the same uuids.
          const QString uuid = QString::number((i * 7 + t) % kUuids);
          // Every result is kept alive, so even under weak nothing expires during the test. A
          // second maker call would show up as a different pointer.
          got[t].push_back(cache.assetForUuid(uuid, counter.maker(uuid)));
        }
    });
  for (auto &thread : threads)
    thread.join();
  done = true;
  flipper.join();
  QHash<QString, const Item *> first;
  for (const auto &items : got)
    for (const auto &item : items) {
      // The first pointer seen for a uuid becomes the reference, and every later one must equal
      // it.
      const Item *&seen = first[item->uuid];
      if (!seen)
        seen = item.get();
      ASSERT_EQ(seen, item.get()) << item->uuid.toStdString();
    }
  EXPECT_EQ(first.size(), kUuids);
}

TEST(KLAssetCacheTests, ReservingKeepsWhatTheCacheHolds)
{
  for (const KLAssetCachePolicy policy : {KLAssetCachePolicy::strong, KLAssetCachePolicy::weak}) {
    KLAssetCache<Item> cache(policy);
    Counter counter;
    std::vector<std::shared_ptr<Item>> held;
    for (int i = 0; i < 100; ++i)
      held.push_back(cache.assetForUuid(QString::number(i), counter.maker(QString::number(i))));
    // A large reserve may rehash. The smaller one afterwards must not drop anything.
    cache.reserve(100000);
    cache.reserve(10); // never shrinks
    for (int i = 0; i < 100; ++i)
      EXPECT_EQ(cache.cachedAssetForUuid(QString::number(i)), held[size_t(i)]) << int(policy) << " " << i;
    const auto made = cache.assetForUuid(QStringLiteral("new"), counter.maker(QStringLiteral("new")));
    EXPECT_EQ(cache.cachedAssetForUuid(QStringLiteral("new")), made);
    // 100 earlier assets plus the new one, so reserving caused no remakes.
    EXPECT_EQ(counter.made, 101);
  }
}
