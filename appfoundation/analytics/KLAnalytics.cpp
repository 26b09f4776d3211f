/*
 * Keeps an in-process trail of breadcrumbs and captured errors in one shared reporter, and turns
 * events, properties and photo change details into breadcrumbs on it. Every recording path ends in
 * addToTrail, which fills in the info level, the "debug" type and the current UTC time and hands
 * the entry to KLCrashReporter::shared(). The reporter holds both lists in one synchronized Trail
 * and trims each list from the front to at most capacity entries. Named events and properties come
 * from .def files that are expanded twice: once as constants and once as ordered lists.
 */
#include "appfoundation/analytics/KLAnalytics.h"

#include <QStringList>

namespace velmora {

namespace {

// Same value as the default level of KLCrashReporterBreadcrumb.
constexpr qint64 kLevelInfo = 2;
const QString kTypeDebug = QStringLiteral("debug");
const QString kAnalyticsCategory = QStringLiteral("analytics");

// A nullopt data gives a breadcrumb with no data at all, which the trail keeps apart from an empty
// dictionary.
void addToTrail(const QString &category, const std::optional<QString> &message, const std::optional<QVariantMap> &data)
{
  KLCrashReporter::shared().addBreadcrumb(
      {kLevelInfo, category, message, data, kTypeDebug, QDateTime::currentDateTimeUtc()});
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// The trail

KLCrashReporter &KLCrashReporter::shared()
{
  // A function-local static is built once on first use, and that is safe to race under C++11. The
  // private constructor leaves this the only instance.
  static KLCrashReporter reporter;
  return reporter;
}

void KLCrashReporter::addBreadcrumb(KLCrashReporterBreadcrumb breadcrumb)
{
  // The append and the trim run inside one write call, so a reader going through m_trail never
  // sees the list longer than capacity.
  m_trail.write([&](Trail &trail) {
    trail.breadcrumbs.append(std::move(breadcrumb));
    // One append can push the list at most one entry over, so a single removeFirst is enough. For
    // example, the 201st breadcrumb drops the oldest and 200 stay.
    if (trail.breadcrumbs.size() > capacity)
      trail.breadcrumbs.removeFirst();
  });
}

QList<KLCrashReporterBreadcrumb> KLCrashReporter::breadcrumbs() const
{
  // The list is returned by value, so the caller holds a snapshot that later appends do not
  // change.
  return m_trail.read([](const Trail &trail) { return trail.breadcrumbs; });
}

void KLCrashReporter::captureError(const RLError &error)
{
  m_trail.write([&](Trail &trail) {
    // Errors have their own cap, separate from the breadcrumbs.
    trail.errors.append(error);
    if (trail.errors.size() > capacity)
      trail.errors.removeFirst();
  });
}

QList<RLError> KLCrashReporter::capturedErrors() const
{
  return m_trail.read([](const Trail &trail) { return trail.errors; });
}

void KLCrashReporter::clear()
{
  // Empties both lists in one step.
  m_trail.set({});
}

// ---------------------------------------------------------------------------------------------------------------
// Named values

namespace KLAnalyticsEvents {
// Each entry of the .def file becomes one namespace-scope constant whose raw value is the given
// text.
#define KL_ANALYTICS_EVENT(name, raw) const KLAnalyticsEvent name{QStringLiteral(raw)};
#include "appfoundation/analytics/KLAnalyticsEvents.def"
#undef KL_ANALYTICS_EVENT

const QList<KLAnalyticsEvent> &all()
{
  // The same .def file is expanded again, so the list order follows the file. The list is built on
  // the first call.
  static const QList<KLAnalyticsEvent> events = {
#define KL_ANALYTICS_EVENT(name, raw) name,
#include "appfoundation/analytics/KLAnalyticsEvents.def"
#undef KL_ANALYTICS_EVENT
  };
  return events;
}
} // namespace KLAnalyticsEvents

namespace KLAnalyticsProperties {
#define KL_ANALYTICS_PROPERTY(name, raw) const KLAnalyticsProperty name{QStringLiteral(raw)};
#include "appfoundation/analytics/KLAnalyticsProperties.def"
#undef KL_ANALYTICS_PROPERTY

const QList<KLAnalyticsProperty> &all()
{
  static const QList<KLAnalyticsProperty> properties = {
#define KL_ANALYTICS_PROPERTY(name, raw) name,
#include "appfoundation/analytics/KLAnalyticsProperties.def"
#undef KL_ANALYTICS_PROPERTY
  };
  return properties;
}
} // namespace KLAnalyticsProperties

namespace KLBreadcrumbCategories {
const KLBreadcrumbCategory createCollectionList{QStringLiteral("createCollectionList")};
const KLBreadcrumbCategory createCollection{QStringLiteral("createCollection")};
const KLBreadcrumbCategory assetCollectionChanged{QStringLiteral("assetCollectionChanged")};
const KLBreadcrumbCategory assetCollectionFetchResultChanged{QStringLiteral("assetCollectionFetchResultChanged")};
const KLBreadcrumbCategory assetCollectionListFetchResultChanged{
    QStringLiteral("assetCollectionListFetchResultChanged")};
const KLBreadcrumbCategory assetCollectionListChanged{QStringLiteral("assetCollectionListChanged")};
const KLBreadcrumbCategory assetChanged{QStringLiteral("assetChanged")};
} // namespace KLBreadcrumbCategories

// ---------------------------------------------------------------------------------------------------------------
// Recording

void KLBreadcrumb::add(const KLBreadcrumb &breadcrumb)
{
  // breadcrumb.data is a plain map that is wrapped into a present optional, so these breadcrumbs
  // always carry data, even when it is empty.
  addToTrail(breadcrumb.category.name, breadcrumb.message, breadcrumb.data);
}

void KLBreadcrumb::add(const KLBreadcrumbCategory &category, const std::optional<QString> &message,
                       const QVariantMap &data)
{
  add(KLBreadcrumb{category, message, data});
}

void KLAnalytics::trackEvent(const KLAnalyticsEvent &event)
{
  // Passes an empty but present map, unlike the overload below when it gets no dictionary.
  addToTrail(kAnalyticsCategory, event.rawValue, QVariantMap());
}

void KLAnalytics::trackEvent(const KLAnalyticsEvent &event,
                             const std::optional<QMap<KLAnalyticsProperty, QString>> &properties)
{
  // This stays nullopt when there is no dictionary. An empty dictionary becomes present, empty
  // data.
  std::optional<QVariantMap> data;
  if (properties) {
    data.emplace();
    // QMap iterates in rawValue order (operator<). Each key is stored under its raw text and each
    // value as a QVariant string.
    for (auto it = properties->cbegin(); it != properties->cend(); ++it)
      data->insert(it.key().rawValue, it.value());
  }
  addToTrail(kAnalyticsCategory, event.rawValue, data);
}

void KLAnalytics::trackEvent(const KLAnalyticsEvent &event,
                             const std::optional<QMap<KLAnalyticsProperty, std::optional<QString>>> &properties)
{
  // Drops the entries that have no value. For example, {a: "1", b: nullopt} becomes {a: "1"}. A
  // map whose values are all empty becomes a present but empty map, not an absent one.
  std::optional<QMap<KLAnalyticsProperty, QString>> present;
  if (properties) {
    present.emplace();
    for (auto it = properties->cbegin(); it != properties->cend(); ++it) {
      if (it.value())
        present->insert(it.key(), *it.value());
    }
  }
  trackEvent(event, present);
}

void KLAnalytics::trackError(const RLError &error)
{
  // Errors go to the reporter's error list, not to the breadcrumbs.
  KLCrashReporter::shared().captureError(error);
}

// ---------------------------------------------------------------------------------------------------------------
// Change details

QString KLIndexRangesDescription(const RLIndexSet &indexes)
{
  QStringList ranges;
  // Each range prints as half-open "start..<end". For example, the indexes {0, 1, 2, 5} give
  // "[0..<3, 5..<6]", and an empty set gives "[]".
  for (const auto &range : indexes.ranges())
    ranges << QStringLiteral("%1..<%2").arg(range.start).arg(range.end);
  return QLatin1Char('[') + ranges.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QVariantMap KLBreadcrumbDataForChangeDetails(const std::optional<RLIndexSet> &insertedIndexes,
                                             const std::optional<RLIndexSet> &removedIndexes,
                                             const std::optional<RLIndexSet> &changedIndexes,
                                             const QList<std::pair<qint64, qint64>> &moves)
{
  // Absent index sets are left out, but a present empty set still gets "[]".
  QVariantMap details;
  if (insertedIndexes)
    details.insert(QStringLiteral("insertedIndexes"), KLIndexRangesDescription(*insertedIndexes));
  if (removedIndexes)
    details.insert(QStringLiteral("removedIndexes"), KLIndexRangesDescription(*removedIndexes));
  if (changedIndexes)
    details.insert(QStringLiteral("changedIndexes"), KLIndexRangesDescription(*changedIndexes));
  if (!moves.isEmpty()) {
    QStringList texts;
    // Each move prints as "from -> to", for example (0, 4) gives "0 -> 4".
    for (const auto &[from, to] : moves)
      texts << QStringLiteral("%1 -> %2").arg(from).arg(to);
    details.insert(QStringLiteral("moves"), texts);
  }
  // Always a single-key map, even when details is empty.
  return {{QStringLiteral("photoKitFetchResultChangeDetails"), details}};
}

QVariantMap KLMergingDictionaries(const QVariantMap &left, const QVariantMap &right)
{
  // Starts from right and then overwrites with left, so left wins. For example, left {a: 1} and
  // right {a: 2, b: 3} give {a: 1, b: 3}.
  QVariantMap merged = right;
  for (auto it = left.cbegin(); it != left.cend(); ++it)
    merged.insert(it.key(), it.value());
  return merged;
}

} // namespace velmora
