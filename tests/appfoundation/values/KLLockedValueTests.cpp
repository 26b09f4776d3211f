/*
 * Tests the lock-based holders KLLockedValue, KLLocked, KLCachedValue and KLLockedResult, along
 * with the KLEntity, KLAlbumType, managed-object model and fetch-result types. The lock tests run
 * four threads of 1000 increments each and compare the final count, so any lost update shows as a
 * smaller number. They also check that an exception thrown from a body leaves the lock usable. The
 * value tests cover raw value lookups, refusal of near-miss inputs, decoding through
 * KLDictionaryDecoder, and a fetch wrapper that fetches once and passes failures through.
 */
#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "appfoundation/values/KLAlbumType.h"
#include "appfoundation/values/KLEntity.h"
#include "appfoundation/values/KLEntityModel.h"
#include "appfoundation/values/KLLockedValue.h"
#include "tests/appfoundation/Printers.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace velmora;

TEST(KLLockedValues, WithValueReleasesTheLockWhenTheBodyFails)
{
  KLLockedValue<QStringList> value(QStringList{"a"});
  // The body changes the list before throwing, so the test sees both the partial change and the
  // exception reaching the caller.
  EXPECT_THROW(value.withValue([](QStringList &list) -> int {
    list << "b";
    throw RLErrorException(RLError::errorWithDescription(QStringLiteral("stop")));
  }),
               RLErrorException);
  // The change made before the failure stays, and the lock is free again.
  EXPECT_EQ(value.get(), (QStringList{"a", "b"}));
  // withValue returns whatever the body returns, here the size 2.
  EXPECT_EQ(value.withValue([](QStringList &list) { return list.size(); }), 2);
  value.set({});
  EXPECT_TRUE(value.get().isEmpty());

  // Concurrent changes through withValue are never lost.
  KLLockedValue<int> counter(0);
  std::vector<std::thread> threads;
  // Four threads of 1000 increments give 4000 only if each read-modify-write ran under the lock.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        counter.withValue([](int &n) { ++n; });
    });
  for (auto &thread : threads)
    thread.join();
  EXPECT_EQ(counter.get(), 4000);
}

TEST(KLLockedValues, CopiesOfALockedPropertyShareTheLockNotTheValue)
{
  KLLocked<int> original(1);
  // The copy gets its own value but shares the original's lock.
  KLLocked<int> copy = original;
  copy.setWrappedValue(2);
  EXPECT_EQ(original.wrappedValue(), 1);
  EXPECT_EQ(copy.wrappedValue(), 2);
  EXPECT_EQ(original.lock(), copy.lock());

  // A change in place holds the lock throughout, so none is lost.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        original.modify([](int &n) { ++n; });
    });
  for (auto &thread : threads)
    thread.join();
  // The copy's write left the original at 1, so the original ends at 1 + 4000.
  EXPECT_EQ(original.wrappedValue(), 4001);
}

TEST(KLLockedValues, CachedValueAsksItsProviderOnceUntilWritten)
{
  std::atomic<int> calls{0};
  // calls is atomic because the four readers may run the provider concurrently.
  KLCachedValue<int> cached([&] {
    ++calls;
    return 42;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] { EXPECT_EQ(cached.value(), 42); });
  for (auto &reader : readers)
    reader.join();
  // Four concurrent readers cause a single provider call.
  EXPECT_EQ(calls.load(), 1);
  cached.setValue(7);
  EXPECT_EQ(cached.value(), 7);
  cached.modifyValue([](int &n) { n += 1; });
  EXPECT_EQ(cached.value(), 8);
  // setValue and modifyValue replace the cached value without consulting the provider again.
  EXPECT_EQ(calls.load(), 1);

  KLLockedResult<int> result;
  // An unset result is empty. Once a failure is stored, the result is present and holds an error,
  // which tests false.
  EXPECT_FALSE(result.getResult().has_value());
  result.setResult(RLFailure(RLError::errorWithDescription(QStringLiteral("no"))));
  ASSERT_TRUE(result.getResult().has_value());
  EXPECT_FALSE(*result.getResult());
}

TEST(KLEntities, NamesAndRawValues)
{
  // There are 17 cases, and every name maps back to its own case.
  EXPECT_EQ(KLEntityAllCases().size(), 17);
  EXPECT_EQ(KLEntityFromRawValue(QStringLiteral("IPSmartAlbum")), KLEntity::smartAlbum);
  EXPECT_EQ(KLEntityName(KLEntity::photoAttributeFilter), QStringLiteral("IPPhotoAttributeFilter"));
  EXPECT_EQ(KLEntityName(KLEntity::album), QStringLiteral("IPAlbum"));
  EXPECT_EQ(KLEntityName(KLEntity::volume), QStringLiteral("IPVolume"));
  for (KLEntity entity : KLEntityAllCases())
    EXPECT_EQ(KLEntityFromRawValue(KLEntityName(entity)), entity);
  // Lookup needs the exact text, so a missing prefix, a plural, wrong case, empty text and a
  // trailing space are all refused.
  for (const char *other : {"smartAlbum", "IPSmartAlbums", "ipsmartalbum", "", "IPPhoto "})
    EXPECT_FALSE(KLEntityFromRawValue(QString::fromLatin1(other)).has_value()) << other;
}

TEST(KLAlbumTypes, FourCharacterCodes)
{
  EXPECT_EQ(KLAlbumTypes::smartAlbum.rawValue(), 0x736D7274u);
  EXPECT_EQ(KLAlbumTypes::unknown.description(), QStringLiteral("aluk"));
  EXPECT_EQ(KLAlbumTypes::unknown.rawValue(), 1634497899u);
  EXPECT_EQ(KLAlbumTypes::folder.description(), QStringLiteral("fldr"));
  EXPECT_EQ(KLAlbumType::fromCode(QStringLiteral("smrt")), KLAlbumTypes::smartAlbum);
  // fromCode needs exactly four characters. fromRawValue refuses -1 and 2^32, which lie just
  // outside the 32-bit unsigned range.
  EXPECT_FALSE(KLAlbumType::fromCode(QStringLiteral("smart")).has_value());
  EXPECT_FALSE(KLAlbumType::fromRawValue(-1).has_value());
  EXPECT_FALSE(KLAlbumType::fromRawValue(qint64(1) << 32).has_value());
  EXPECT_EQ(KLAlbumType::fromRawValue(0x616C626DLL), KLAlbumTypes::album);

  // Coded as its raw integer.
  struct Holder
  {
    KLAlbumType type;
    // Decodes albumType through a keyed container and passes on an error from either step.
    static RLResult<Holder> decode(KLDecoder &decoder)
    {
      auto container = decoder.container();
      if (!container)
        return RLFailure(container.error());
      auto type = container->decode<KLAlbumType>(QStringLiteral("albumType"));
      if (!type)
        return RLFailure(type.error());
      return Holder{*type};
    }
  };
  // Stored as a plain integer, the album type decodes to folder. A negative integer makes the
  // whole decode fail.
  EXPECT_EQ(KLDictionaryDecoder().decode<Holder>({{"albumType", qint64(0x666C6472)}})->type, KLAlbumTypes::folder);
  EXPECT_FALSE(KLDictionaryDecoder().decode<Holder>({{"albumType", qint64(-3)}}));
}

TEST(KLEntities, ModelsSubentitiesAndFetchedResults)
{
  // Each pair names an entity and its parent, with an empty parent for roots.
  const KLManagedObjectModel model = KLManagedObjectModel::fromEntityParents({{"IPAlbum", ""},
                                                                              {"IPSmartAlbum", "IPAlbum"},
                                                                              {"IPFolderAlbum", "IPAlbum"},
                                                                              {"IPCustomAlbum", "IPAlbum"},
                                                                              {"IPPhoto", ""}});
  // The model lists IPCustomAlbum under IPAlbum, but the expected subentities hold only smart and
  // folder albums.
  EXPECT_EQ(KLEntitySubentities(KLEntity::album, model), (QSet<KLEntity>{KLEntity::smartAlbum, KLEntity::folderAlbum}));
  EXPECT_TRUE(KLEntitySubentities(KLEntity::photo, model).isEmpty());
  // volume is not in the model at all, so its set is empty.
  EXPECT_TRUE(KLEntitySubentities(KLEntity::volume, model).isEmpty());
  // A description taken from the model maps back to its entity. An empty or absent description
  // maps to none.
  EXPECT_EQ(KLEntityFromDescription(KLEntityDescriptionInModel(KLEntity::smartAlbum, model)), KLEntity::smartAlbum);
  EXPECT_FALSE(KLEntityFromDescription(KLEntityDescription{QString(), {}}).has_value());
  EXPECT_FALSE(KLEntityFromDescription(std::nullopt).has_value());
  EXPECT_EQ((KLManagedObjectID{"IPPhoto", 4}.klEntity()), KLEntity::photo);

  const auto context = RLDispatchQueue::create(QStringLiteral("context"));
  int fetches = 0;
  // count and object share one fetch, so fetches stays at 1 after both are called.
  KLFetchResultWrapper<QString> fetched(
      [&]() -> RLResult<QList<QString>> {
        ++fetches;
        return QList<QString>{"a", "b"};
      },
      context);
  EXPECT_EQ(*fetched.count(), 2);
  EXPECT_EQ(*fetched.object(1), "b");
  // Index 2 is past the two results, so object fails.
  EXPECT_FALSE(fetched.object(2));
  EXPECT_EQ(fetches, 1);
  KLFetchResultWrapper<QString> empty([]() -> RLResult<QList<QString>> { return QList<QString>{}; }, context);
  EXPECT_EQ(*empty.count(), 0);
  KLFetchResultWrapper<QString> failing(
      []() -> RLResult<QList<QString>> { return RLFailure(RLError::errorWithDescription("database locked")); },
      context);
  // A failing fetch makes count fail with the fetch's own error.
  ASSERT_FALSE(failing.count());
  EXPECT_EQ(failing.count().error().localizedDescription(), "database locked") << "a failed fetch is no empty result";
}
