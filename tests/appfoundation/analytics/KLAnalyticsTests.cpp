/*
 * Checks that analytics events, properties and breadcrumbs reach the shared crash reporter in the
 * expected shape. Each fixture test starts from an emptied reporter, so last() returns what the
 * test itself added. The last test covers the helpers that turn index sets, change details and
 * maps into breadcrumb data.
 */
#include "appfoundation/analytics/KLAnalytics.h"
#include "tests/appfoundation/Printers.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

class Analytics : public ::testing::Test
{
protected:
  // Clearing keeps breadcrumbs and captured errors of earlier tests out of the counts and out of
  // last().
  void SetUp() override { KLCrashReporter::shared().clear(); }
  KLCrashReporterBreadcrumb last() const { return KLCrashReporter::shared().breadcrumbs().constLast(); }
};

} // namespace

TEST_F(Analytics, EventsAreBreadcrumbsOfTheAnalyticsCategory)
{
  KLAnalytics::trackEvent(KLAnalyticsEvents::setupExport);
  KLCrashReporterBreadcrumb crumb = last();
  EXPECT_EQ(crumb.category, "analytics");
  // The message is the event's raw value, which need not match its name: setupExport is sent as
  // exportSetup.
  EXPECT_EQ(crumb.message, "exportSetup");
  EXPECT_EQ(crumb.level, 2);
  EXPECT_EQ(crumb.type, "debug");
  EXPECT_EQ(crumb.data, QVariantMap()) << "without properties: empty data";

  KLAnalytics::trackEvent(KLAnalyticsEvents::oneUpNavigation,
                          std::optional<QMap<KLAnalyticsProperty, QString>>(
                              {{KLAnalyticsProperties::oneUpNavigateDirection, QStringLiteral("next")}}));
  EXPECT_EQ(last().message, "oneUpNavigation");
  // Property keys are likewise written under their raw values.
  EXPECT_EQ(last().data, (QVariantMap{{"oneUpNavigationDirection", "next"}}));

  KLAnalytics::trackEvent(KLAnalyticsEvents::showLogs, std::optional<QMap<KLAnalyticsProperty, QString>>());
  // An absent map differs from an empty one: the data is left unset rather than empty.
  EXPECT_FALSE(last().data.has_value()) << "an absent dictionary gives no data at all";

  KLAnalytics::trackEvent(
      KLAnalyticsEvents::changeSort,
      std::optional<QMap<KLAnalyticsProperty, std::optional<QString>>>(
          {{KLAnalyticsProperties::count, QStringLiteral("3")}, {KLAnalyticsProperties::enabled, std::nullopt}}));
  // Entries whose value is nullopt are dropped, so only count survives.
  EXPECT_EQ(last().data, (QVariantMap{{"count", "3"}}));

  EXPECT_EQ(KLAnalyticsEvents::all().size(), 83);
  EXPECT_EQ(KLAnalyticsEvents::beginExport.rawValue, "exportBegin");
  EXPECT_EQ(KLAnalyticsEvents::visitWebsite.rawValue, "visitWebsite");
  EXPECT_EQ(KLAnalyticsProperties::all().size(), 35);
  EXPECT_EQ(KLAnalyticsProperties::albumListFolderUuid.rawValue, "albumListFolderUUID");
  EXPECT_EQ(KLAnalyticsProperties::browseColumnType.rawValue, "columnType");
  // Finding 83 distinct raw values among the 83 events shows no two events share one.
  QSet<QString> distinct;
  for (const KLAnalyticsEvent &event : KLAnalyticsEvents::all())
    distinct.insert(event.rawValue);
  EXPECT_EQ(distinct.size(), 83);
}

TEST_F(Analytics, BreadcrumbsErrorsAndTheTrailsBound)
{
  KLBreadcrumb::add(KLBreadcrumbCategories::assetChanged, std::nullopt, {{"uuid", "A1"}});
  EXPECT_EQ(last().category, "assetChanged");
  EXPECT_FALSE(last().message.has_value());
  EXPECT_EQ(last().data, (QVariantMap{{"uuid", "A1"}}));

  KLAnalytics::trackError(RLError::errorWithDescription("failed"));
  ASSERT_EQ(KLCrashReporter::shared().capturedErrors().size(), 1);
  EXPECT_EQ(KLCrashReporter::shared().capturedErrors().first().localizedDescription(), "failed");

  // Five past the bound: the trail stays at capacity and ends with the last index added, capacity
  // + 4.
  for (int i = 0; i < KLCrashReporter::capacity + 5; ++i)
    KLBreadcrumb::add(KLBreadcrumbCategories::createCollection, QString::number(i), {});
  const auto trail = KLCrashReporter::shared().breadcrumbs();
  EXPECT_EQ(trail.size(), KLCrashReporter::capacity);
  EXPECT_EQ(trail.constLast().message, QString::number(KLCrashReporter::capacity + 4));
}

TEST(AnalyticsData, ChangeDetailsAndMergedDictionaries)
{
  // Runs of indexes become half-open ranges: 0, 1, 2 gives 0..<3 and the lone 5 gives 5..<6.
  EXPECT_EQ(KLIndexRangesDescription(RLIndexSet::fromIndexes(QList<int>{0, 1, 2, 5})), "[0..<3, 5..<6]");
  // Absent index sets leave their keys out; only removed indexes and the move from 0 to 4 appear.
  const QVariantMap data =
      KLBreadcrumbDataForChangeDetails(std::nullopt, RLIndexSet::fromIndexes(QList<int>{3}), std::nullopt, {{0, 4}});
  EXPECT_EQ(data, (QVariantMap{{"photoKitFetchResultChangeDetails",
                                QVariantMap{{"removedIndexes", "[3..<4]"}, {"moves", QStringList{"0 -> 4"}}}}}));
  EXPECT_EQ(KLBreadcrumbDataForChangeDetails(std::nullopt, std::nullopt, std::nullopt, {}),
            (QVariantMap{{"photoKitFetchResultChangeDetails", QVariantMap()}}));
  // On a shared key the first map wins: a stays 1, while b comes from the second.
  EXPECT_EQ(KLMergingDictionaries({{"a", 1}}, {{"a", 2}, {"b", 3}}), (QVariantMap{{"a", 1}, {"b", 3}}));
}
