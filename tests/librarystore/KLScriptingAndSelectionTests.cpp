#include "librarystore/collections/KLSelectionTarget.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/scripting/KLScriptingWrappers.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::fake;

TEST(KLScriptingWrappersTests, KeysParentsChildrenAndTheLazyArray)
{
  auto store = FakeLibraryStore::makeSample(QStringLiteral("LIB"));
  const auto trip = store->collectionForUuid(QStringLiteral("ALB-TRIP"));   // top-level album
  const auto party = store->collectionForUuid(QStringLiteral("ALB-PARTY")); // inside the folder Events
  ASSERT_TRUE(trip && party);

  EXPECT_FALSE(KLCollectionWrapper(trip).parent()); // its parent is the library's root list
  ASSERT_TRUE(KLCollectionWrapper(party).parent());
  EXPECT_EQ(KLCollectionWrapper(party).parent()->valueForKey(QStringLiteral("uuid")), QStringLiteral("FLD-EVENTS"));
  EXPECT_TRUE(KLCollectionWrapper(trip).valueForKey(QStringLiteral("scriptingChildCollections")).toList().isEmpty());
  EXPECT_EQ(KLCollectionWrapper(party->parent()).scriptingChildCollections().size(), 1u);
  EXPECT_EQ(KLCollectionWrapper(trip).valueForKey(QStringLiteral("albumType")).toLongLong(),
            qint64(KLFourCharCode("albm")));
  const QVariantList assets = KLCollectionWrapper(trip).valueForKey(QStringLiteral("scriptingAssets")).toList();
  ASSERT_EQ(assets.size(), 2);
  EXPECT_EQ(assets[0].value<std::shared_ptr<KLSpecifiedObjectWrapper>>()->valueForKey(QStringLiteral("uuid")),
            QStringLiteral("P1"));

  const KLAssetWrapper untitled(store->fetchAsset(QStringLiteral("P1"), false));
  EXPECT_FALSE(untitled.valueForKey(QStringLiteral("name")).isValid()); // no title: nothing, not the file name
  EXPECT_EQ(untitled.valueForKey(QStringLiteral("filename")),
            store->fetchAsset(QStringLiteral("P1"), false)->filename());
  EXPECT_FALSE(untitled.valueForKey(QStringLiteral("unknown")).isValid());
  EXPECT_EQ(untitled.wrappedObject(), store->fetchAsset(QStringLiteral("P1"), false));

  KLAssetWrapperArray array;
  EXPECT_EQ(array.count(), 0);
  std::vector<KLAssetPtr> five;
  for (const char *uuid : {"P1", "P2", "V1", "A1", "U1"})
    five.push_back(store->fetchAsset(QString::fromLatin1(uuid), false));
  array.setFetchResult(std::make_shared<KLAssetArrayFetchResult>(five));
  EXPECT_EQ(array.count(), 5);
  EXPECT_NE(array.objectAtIndex(2), array.objectAtIndex(2)); // a new wrapper each time
  EXPECT_EQ(array.objectAtIndex(2)->asset(), five[2]);
}

TEST(KLSelectionTargetTests, IdentifiersAndAssetsStillInTheStore)
{
  auto store = FakeLibraryStore::makeSample(QStringLiteral("LIB"));
  const auto p1 = store->fetchAsset(QStringLiteral("P1"), false);
  const auto p2 = store->fetchAsset(QStringLiteral("P2"), false);
  const auto v1 = store->fetchAsset(QStringLiteral("V1"), false);
  const auto target =
      KLSelectionTarget::withAssets({v1, p1, p2}, store->collectionForUuid(QStringLiteral("ALB-TRIP")), true);
  EXPECT_EQ(target.libraryIdentifier(), QStringLiteral("LIB"));
  EXPECT_EQ(target.collectionIdentifier(), KLObjectIdentifier(QStringLiteral("ALB-TRIP"), QStringLiteral("LIB")));
  EXPECT_TRUE(target.beginEditing());
  store->removeAsset(QStringLiteral("P1"));
  std::vector<KLAssetPtr> expected{v1, p2};
  EXPECT_EQ(target.assets(*store), expected);

  EXPECT_EQ(KLSelectionTarget({}, std::nullopt, false).libraryIdentifier(), std::nullopt);
  EXPECT_EQ(
      KLSelectionTarget({}, KLObjectIdentifier(QStringLiteral("A"), QStringLiteral("X")), false).libraryIdentifier(),
      QStringLiteral("X"));
}
