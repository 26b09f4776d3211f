#pragma once

#include "foundation/core/RLError.h"
#include "foundation/core/RLIndexSet.h"
#include "foundation/core/RLSynchronized.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace velmora {

// The application records what the user does, and what the photo framework reports as changed, as breadcrumbs of
// an in-process trail that error reports read later. Nothing is sent anywhere.

// One entry of the trail, as the crash reporter keeps it.
struct KLCrashReporterBreadcrumb
{
  qint64 level = 2; // info
  QString category;
  std::optional<QString> message;
  std::optional<QVariantMap> data; // absent, unlike an empty dictionary
  QString type;
  QDateTime timestamp;
};

// The trail: the newest breadcrumbs (at most `capacity`) and the errors captured, for the support subsystems.
class KLCrashReporter
{
public:
  static constexpr qsizetype capacity = 200;
  static KLCrashReporter &shared();

  void addBreadcrumb(KLCrashReporterBreadcrumb breadcrumb);
  QList<KLCrashReporterBreadcrumb> breadcrumbs() const;
  void captureError(const RLError &error);
  QList<RLError> capturedErrors() const;
  void clear();

private:
  KLCrashReporter() = default;
  struct Trail
  {
    QList<KLCrashReporterBreadcrumb> breadcrumbs;
    QList<RLError> errors;
  };
  RLSynchronized<Trail> m_trail;
};

// A named event; its raw value is what the trail records.
struct KLAnalyticsEvent
{
  QString rawValue;
  friend bool operator==(const KLAnalyticsEvent &, const KLAnalyticsEvent &) = default;
};
inline size_t qHash(const KLAnalyticsEvent &event, size_t seed = 0)
{
  return ::qHash(event.rawValue, seed);
}

// The key of an event property.
struct KLAnalyticsProperty
{
  QString rawValue;
  friend bool operator==(const KLAnalyticsProperty &, const KLAnalyticsProperty &) = default;
  friend bool operator<(const KLAnalyticsProperty &a, const KLAnalyticsProperty &b) { return a.rawValue < b.rawValue; }
};
inline size_t qHash(const KLAnalyticsProperty &property, size_t seed = 0)
{
  return ::qHash(property.rawValue, seed);
}

struct KLBreadcrumbCategory
{
  QString name;
  friend bool operator==(const KLBreadcrumbCategory &, const KLBreadcrumbCategory &) = default;
};
inline size_t qHash(const KLBreadcrumbCategory &category, size_t seed = 0)
{
  return ::qHash(category.name, seed);
}

// The named events (83), properties (35) and categories.
namespace KLAnalyticsEvents {
#define KL_ANALYTICS_EVENT(name, raw) extern const KLAnalyticsEvent name;
#include "appfoundation/analytics/KLAnalyticsEvents.def"
#undef KL_ANALYTICS_EVENT
// Every named event, in declaration order.
const QList<KLAnalyticsEvent> &all();
} // namespace KLAnalyticsEvents

namespace KLAnalyticsProperties {
#define KL_ANALYTICS_PROPERTY(name, raw) extern const KLAnalyticsProperty name;
#include "appfoundation/analytics/KLAnalyticsProperties.def"
#undef KL_ANALYTICS_PROPERTY
const QList<KLAnalyticsProperty> &all();
} // namespace KLAnalyticsProperties

namespace KLBreadcrumbCategories {
extern const KLBreadcrumbCategory createCollectionList;
extern const KLBreadcrumbCategory createCollection;
extern const KLBreadcrumbCategory assetCollectionChanged;
extern const KLBreadcrumbCategory assetCollectionFetchResultChanged;
extern const KLBreadcrumbCategory assetCollectionListFetchResultChanged;
extern const KLBreadcrumbCategory assetCollectionListChanged;
extern const KLBreadcrumbCategory assetChanged;
} // namespace KLBreadcrumbCategories

struct KLBreadcrumb
{
  KLBreadcrumbCategory category;
  std::optional<QString> message;
  QVariantMap data;

  // Adds it to the trail: level info, its category's name, its message and data, type "debug".
  static void add(const KLBreadcrumb &breadcrumb);
  static void add(const KLBreadcrumbCategory &category, const std::optional<QString> &message, const QVariantMap &data);
};

class KLAnalytics
{
public:
  // A breadcrumb of category "analytics": the event's name as message, empty data.
  static void trackEvent(const KLAnalyticsEvent &event);
  // The same with the properties as data (keys by raw value); no dictionary at all gives a breadcrumb without
  // data.
  static void trackEvent(const KLAnalyticsEvent &event,
                         const std::optional<QMap<KLAnalyticsProperty, QString>> &properties);
  // Entries without a value are dropped first.
  static void trackEvent(const KLAnalyticsEvent &event,
                         const std::optional<QMap<KLAnalyticsProperty, std::optional<QString>>> &properties);
  static void trackError(const RLError &error);
};

// The data of a breadcrumb about a change of a fetch result of collections:
// {"photoKitFetchResultChangeDetails": {"insertedIndexes": "[0..<3, 5..<6]", …, "moves": ["0 -> 4", …]}}; index
// sets that are absent are left out, as are the moves when there are none.
QVariantMap KLBreadcrumbDataForChangeDetails(const std::optional<RLIndexSet> &insertedIndexes,
                                             const std::optional<RLIndexSet> &removedIndexes,
                                             const std::optional<RLIndexSet> &changedIndexes,
                                             const QList<std::pair<qint64, qint64>> &moves);
// "[0..<3, 5..<6]": the maximal ranges, half-open.
QString KLIndexRangesDescription(const RLIndexSet &indexes);

// The union of two dictionaries; for a key in both, the left one's value wins.
QVariantMap KLMergingDictionaries(const QVariantMap &left, const QVariantMap &right);

} // namespace velmora
