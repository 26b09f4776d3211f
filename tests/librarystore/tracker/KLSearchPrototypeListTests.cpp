/*
 * Checks that KLSearchPrototype::allPrototypes lists one prototype per leaf search type, in the
 * same order. Each entry must use that type's operators with the first as default, and must match
 * a freshly made prototype except for date defaults. Later reads must return the same cached list
 * object.
 */
#include "librarystore/search/KLSearchType.h"
#include "librarystore/search/KLSearchValue.h"

#include <gtest/gtest.h>

#include <QThread>

using namespace velmora;

TEST(KLSearchPrototypeListTests, OneEntryPerLeafTypeMadeOnceWithItsFirstOperator)
{
  const QList<KLSearchPrototype> &first = KLSearchPrototype::allPrototypes();
  const QList<KLSearchType> &types = KLSearchTypes::allLeafSearchTypes();
  ASSERT_EQ(first.size(), types.size());
  for (qsizetype i = 0; i < first.size(); ++i) {
    const KLSearchPrototype &prototype = first.at(i);
    EXPECT_EQ(prototype.searchType, types.at(i));
    EXPECT_EQ(prototype.operators, KLSearchTypes::operators(prototype.searchType));
    ASSERT_FALSE(prototype.operators.isEmpty());
    EXPECT_EQ(prototype.defaultOperator, prototype.operators.first());
    // Apart from the dates, the same as the type's prototype made now.
    const KLSearchPrototype fresh = KLSearchTypes::prototype(prototype.searchType);
    EXPECT_EQ(prototype.defaultOperator, fresh.defaultOperator);
    if (prototype.searchType != KLSearchType::date && prototype.searchType != KLSearchType::dateAdded) {
      EXPECT_EQ(prototype.defaultFirstSearchValue, fresh.defaultFirstSearchValue);
      EXPECT_EQ(prototype.defaultSecondSearchValue, fresh.defaultSecondSearchValue);
    } else {
      EXPECT_FALSE(prototype.defaultSecondSearchValue.has_value()); // dateIsOn has no second value
    }
  }
  // The pause means a rebuilt list would carry later dates. Comparing addresses then shows the
  // first list itself is returned.
  QThread::msleep(5);
  // The same list, dates and all, on every later read.
  EXPECT_EQ(&KLSearchPrototype::allPrototypes(), &first);
}
