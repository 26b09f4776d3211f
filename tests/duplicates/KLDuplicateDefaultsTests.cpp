/*
 * Checks the settings the duplicate search registers with a user-defaults store. The map built
 * from a core count sets both parallel-operation widths to that count, with a floor of one, and
 * fixes the hash settings. Registering the map into a store keeps a value registered earlier under
 * one of its keys, and a stored value still wins over a registered one.
 */
#include "duplicates/comparison/KLDuplicateDefaults.h"
#include "foundation/userdefaults/RLUserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace velmora;

TEST(KLDuplicateDefaults, WidthsFollowTheCoresAndNothingWaitsOrMatchesNothing)
{
  // Zero is included because a core count can come back as zero, and the width must still be at
  // least one.
  for (const int cores : {0, 1, 2, 8}) {
    const QVariantMap values = KLDuplicateRegisteredDefaults(cores);
    // So 0 → 1, 1 → 1, 2 → 2 and 8 → 8.
    const qint64 width = std::max(1, cores);
    EXPECT_EQ(values.value("maxHashOperations").toLongLong(), width) << cores;
    EXPECT_EQ(values.value("maxTreeSearchOperations").toLongLong(), width) << cores;
  }
  const QVariantMap values = KLDuplicateRegisteredDefaults(4);
  EXPECT_GT(values.value("bitmapXPCRelaunchInterval").toLongLong(), 1);
  EXPECT_GT(values.value("bitmapComparisonThreshold").toDouble(), 0.0);
  EXPECT_GT(values.value("videoDurationMatchThreshold").toDouble(), 0.0);
  EXPECT_GT(values.value("hashThumbnailTimeout").toDouble(), 0.0);
  EXPECT_EQ(values.value("Twinlark.pHashThreshold").toLongLong(), 10);
  EXPECT_EQ(values.value("Twinlark.featurePrintThreshold").toLongLong(), 5);
  EXPECT_EQ(values.value("findDuplicatesHashType").toLongLong(), 3);
}

TEST(KLDuplicateDefaults, RegistrationKeepsValuesRegisteredBefore)
{
  QTemporaryDir folder;
  RLUserDefaults defaults(QStringLiteral("com.brindlecote.DuplicateDefaultsTest"), folder.path());
  // Registered before the duplicate defaults, under one of their own keys.
  defaults.registerDefaults({{QStringLiteral("bitmapXPCRelaunchInterval"), qint64(7)}});
  defaults.setIntegerForKey(QStringLiteral("maxHashOperations"), 3);
  // Registration runs after both the earlier registration and the stored value, so the checks
  // below show which earlier values survive it.
  KLRegisterDuplicateDefaults(&defaults);

  EXPECT_EQ(defaults.integerForKey("bitmapXPCRelaunchInterval"), 7);
  // A stored value still wins over the registered one.
  EXPECT_EQ(defaults.integerForKey("maxHashOperations"), 3);
  // An unset key takes the registered value, here the machine's hardware concurrency with a floor
  // of one.
  EXPECT_EQ(defaults.integerForKey("maxTreeSearchOperations"),
            std::max<qint64>(1, std::thread::hardware_concurrency()));
  EXPECT_DOUBLE_EQ(defaults.doubleForKey("videoDurationMatchThreshold"), 1.0);
  // The earlier key is one of the duplicate keys, so the registry ends with exactly the map's key
  // count and nothing extra; the map's size does not depend on the core count.
  EXPECT_EQ(defaults.registeredDefaults().size(), KLDuplicateRegisteredDefaults(1).size());
}
