#include "duplicates/database/KLHashDatabase.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(KLHashResourceType, RawValues)
{
  const struct
  {
    qint64 raw;
    std::optional<KLHashResourceType> type;
    const char *name;
  } cases[] = {
      {-1, KLHashResourceType::unknown, "unknown"},
      {0, KLHashResourceType::master, "master"},
      {1, KLHashResourceType::preview, "preview"},
      {2, KLHashResourceType::thumbnail, "thumbnail"},
      {3, std::nullopt, nullptr},
      {-2, std::nullopt, nullptr},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(KLHashResourceTypeFromRawValue(c.raw), c.type) << c.raw;
    if (c.type) {
      EXPECT_EQ(KLHashResourceTypeName(*c.type), QLatin1String(c.name));
    }
  }
}
