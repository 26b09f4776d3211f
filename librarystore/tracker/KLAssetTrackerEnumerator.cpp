/*
 * Reads the rows of an asset tracker that match a filter, with the filter turning a column list
 * into one SQL query per call. walkIdentifiers is the shared path: it checks the first two
 * columns, builds an identifier and hands each row on. enumerateAssets uses it to look up and
 * annotate the live asset, and enumerateAssetIdentifiers uses it for bare identifiers. The async
 * variant buffers those identifiers before any handler runs. Counts come from count queries;
 * assetCount and count log a failure and return 0, and makeIterator turns a failure into an empty
 * iterator holding the error.
 */
#include "librarystore/tracker/KLAssetTrackerEnumerator.h"

#include "foundation/logging/RLLogger.h"
#include "librarystore/objects/KLAsset.h"
#include "sqlite/RLSqliteDatabase.h"

namespace velmora {

namespace {

constexpr int kTextColumn = 3; // SQLITE_TEXT

// Used by both count paths; when the tracker has no logger the failure is dropped silently and
// only the returned 0 remains.
void logCountFailure(const std::shared_ptr<KLAssetTracker> &tracker, const RLError &error)
{
  if (const auto logger = tracker->logger())
    logger->logError(QStringLiteral("Could not count the rows of the asset tracker: %@"), error.localizedDescription());
}

} // namespace

// Every query passed here must select libraryIdentifier first and uuid second, because columns 0
// and 1 are checked and read by position. A non-text value in either one, such as NULL, ends the
// walk with an error that names the query. A failure returned by `row` also ends the walk, and the
// same failure is returned.
RLResult<> KLAssetTrackerEnumerator::walkIdentifiers(
    const QString &columns, const std::function<RLResult<>(const KLObjectIdentifier &, const RLSqliteStatement &)> &row)
{
  const KLAssetQuery query = m_filter.query(columns);
  return m_tracker->enumerateAssetQuery(query, [&](const RLSqliteStatement &statement) -> RLResult<> {
    if (statement.columnType(0) != kTextColumn)
      return RLFailure(RLError::errorWithDescription(
          QStringLiteral("No libraryIdentifier column returned for status database query ") + query.description()));
    if (statement.columnType(1) != kTextColumn)
      return RLFailure(RLError::errorWithDescription(
          QStringLiteral("No uuid column returned for status database query ") + query.description()));
    // The identifier takes the uuid first and the library identifier second, so column 1 comes
    // before column 0 here, the same order as KLAssetTrackingInfo::assetIdentifier.
    return row(KLObjectIdentifier(statement.text(1), statement.text(0)), statement);
  });
}

RLResult<> KLAssetTrackerEnumerator::enumerateAssets(const AssetAction &action)
{
  // The group is fetched once, before the walk, and every row is resolved against that same group.
  const KLLibraryStoreGroup group = m_tracker->libraryStoreGroup();
  return walkIdentifiers(
      QStringLiteral("SELECT libraryIdentifier, uuid, resultDescription"),
      [&](const KLObjectIdentifier &identifier, const RLSqliteStatement &statement) -> RLResult<> {
        const KLAssetPtr asset = group.asset(identifier);
        if (!asset)
          return RLFailure(RLError::errorWithDescription(
              QStringLiteral("Could not find asset identifier from status database ") + identifier.description()));
        // A NULL resultDescription (column 2) leaves the asset's existing import error description
        // untouched rather than clearing it.
        if (statement.columnType(2) == kTextColumn)
          asset->setImportErrorDescription(statement.text(2));
        return action(asset);
      });
}

RLResult<> KLAssetTrackerEnumerator::enumerateAssetIdentifiers(const IdentifierAction &action)
{
  return walkIdentifiers(QStringLiteral("SELECT libraryIdentifier, uuid"),
                         [&](const KLObjectIdentifier &identifier, const RLSqliteStatement &) -> RLResult<> {
                           return action(identifier);
                         });
}

RLResult<> KLAssetTrackerEnumerator::enumerateAssetIdentifiersAsync(const IdentifierAction &action)
{
  // The handlers here hash, build and search (minutes over a large library): the rows are read first, so no
  // statement stays open past the connection's time limit while they run.
  std::vector<KLObjectIdentifier> identifiers;
  // The collecting handler never fails, so a failure here comes from the query or a column check.
  // It is returned before any action has run.
  if (auto read = enumerateAssetIdentifiers([&](const KLObjectIdentifier &identifier) -> RLResult<> {
        identifiers.push_back(identifier);
        return {};
      });
      !read)
    return read;
  // The first failing action stops the loop, so the identifiers after it are never handed out.
  for (const KLObjectIdentifier &identifier : identifiers) {
    if (auto handled = action(identifier); !handled)
      return handled;
  }
  return {};
}

qint64 KLAssetTrackerEnumerator::assetCount()
{
  auto counted = totalAssetCount();
  if (!counted) {
    logCountFailure(m_tracker, counted.error());
    return 0;
  }
  // For example, grouped rows of 120 images, 30 videos and 5 of another type give photoCount 120
  // and videoCount 30. The result is 150, and the 5 are not counted.
  return counted->photoCount + counted->videoCount;
}

RLResult<> KLAssetTrackerEnumerator::enumerateAssetTrackingInfo(
    const std::function<RLResult<>(const KLAssetTrackingInfo &)> &handler)
{
  return m_tracker->enumerateAssets(m_filter.query(KLAssetTracker::assetColumns()), handler);
}

RLResult<KLAssetCount> KLAssetTrackerEnumerator::totalAssetCount() const
{
  // Starting from zero means a media type that has no rows, and so gets no group, reports 0
  // instead of staying unset.
  KLAssetCount count = KLAssetCount::zero();
  auto walked =
      m_tracker->enumerateAssetQuery(m_filter.query(QStringLiteral("SELECT count(*) AS assetCount, assetMediaType"),
                                                    QStringLiteral("GROUP BY assetMediaType")),
                                     [&](const RLSqliteStatement &statement) -> RLResult<> {
                                       // The columns are read by position in the SELECT: count
                                       // first, media type second.
                                       const qint64 number = statement.int64(0);
                                       const qint64 mediaType = statement.int64(1);
                                       if (mediaType == PHAssetMediaTypeImage)
                                         count.photoCount = number;
                                       else if (mediaType == PHAssetMediaTypeVideo)
                                         count.videoCount = number;
                                       return {};
                                     });
  if (!walked)
    return RLFailure(walked.error());
  return count;
}

RLResult<qint64> KLAssetTrackerIdentifierCollection::checkedCount() const
{
  qint64 total = 0;
  // Every returned row is added to the total; if the query yields no rows, the total stays 0.
  auto walked = m_tracker->enumerateAssetQuery(m_filter.query(QStringLiteral("SELECT count(*) AS assetCount")),
                                               [&](const RLSqliteStatement &statement) -> RLResult<> {
                                                 total += statement.int64(0);
                                                 return {};
                                               });
  if (!walked)
    return RLFailure(walked.error());
  return total;
}

qint64 KLAssetTrackerIdentifierCollection::count() const
{
  auto counted = checkedCount();
  if (!counted) {
    logCountFailure(m_tracker, counted.error());
    return 0;
  }
  return *counted;
}

std::unique_ptr<KLAssetIdentifierCollection::Iterator> KLAssetTrackerIdentifierCollection::makeIterator() const
{
  // The iterator is built from the filter's fields directly rather than through
  // KLAssetTrackerFilter::query.
  auto iterator = m_tracker->assetIdentifierIterator(m_filter.libraryIdentifiers, m_filter.assetMediaType,
                                                     m_filter.assetStatuses, m_filter.assetResults);
  if (iterator)
    return std::move(*iterator);
  if (const auto logger = m_tracker->logger())
    logger->logError(QStringLiteral("Could not read the identifiers of the asset tracker: %@"),
                     iterator.error().localizedDescription());
  // The failed iterator carries the same error that was just logged, so a caller can still inspect
  // it.
  return KLAssetTracker::Iterator::failed(iterator.error());
}

} // namespace velmora
