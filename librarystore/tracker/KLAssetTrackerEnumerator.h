#pragma once

// Read-only views of a filtered subset of an asset tracker's rows. Each call runs one statement and streams its
// rows; nothing is kept between calls.

#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/tracker/KLAssetTracker.h"

namespace velmora {

// The rows of some libraries, optionally of one media type, some statuses and some results. An empty set of
// statuses or results filters nothing; an empty set of libraries matches nothing.
struct KLAssetTrackerFilter
{
  QSet<QString> libraryIdentifiers;
  std::optional<PHAssetMediaType> assetMediaType;
  std::optional<KLAssetStatusSet> assetStatuses;
  std::optional<KLAssetResultSet> assetResults;

  KLAssetQuery query(const QString &columns, const std::optional<QString> &trailingClause = std::nullopt) const
  {
    return KLAssetTracker::makeAssetQuery(columns, trailingClause, libraryIdentifiers, assetMediaType, assetStatuses,
                                          assetResults);
  }
};

class KLAssetTrackerEnumerator final : public KLAssetEnumerator
{
public:
  KLAssetTrackerEnumerator(std::shared_ptr<KLAssetTracker> assetTracker, KLAssetTrackerFilter filter)
      : m_tracker(std::move(assetTracker)), m_filter(std::move(filter))
  {}
  const KLAssetTrackerFilter &filter() const { return m_filter; }

  // The live assets of the rows, through the tracker's store group; a row whose asset no store has ends the walk
  // with "Could not find asset identifier from status database {…}". A row's result description becomes the
  // asset's import error description.
  RLResult<> enumerateAssets(const AssetAction &action) override;
  // The identifiers of the rows; the store group is not asked.
  RLResult<> enumerateAssetIdentifiers(const IdentifierAction &action) override;
  // The same identifiers, all read before the first handler runs: the handlers may take longer than a statement may.
  RLResult<> enumerateAssetIdentifiersAsync(const IdentifierAction &action) override;
  // Photos plus videos of totalAssetCount; 0 when the count fails (the failure is logged on the tracker's logger).
  qint64 assetCount() override;
  RLResult<> enumerateAssetTrackingInfo(const std::function<RLResult<>(const KLAssetTrackingInfo &)> &handler);
  // Photos and videos of the rows (other media types count in neither); a database error is reported.
  RLResult<KLAssetCount> totalAssetCount() const;

private:
  RLResult<>
  walkIdentifiers(const QString &columns,
                  const std::function<RLResult<>(const KLObjectIdentifier &, const RLSqliteStatement &)> &row);

  std::shared_ptr<KLAssetTracker> m_tracker;
  KLAssetTrackerFilter m_filter;
};

class KLAssetTrackerIdentifierCollection final : public KLAssetIdentifierCollection
{
public:
  KLAssetTrackerIdentifierCollection(std::shared_ptr<KLAssetTracker> assetTracker, KLAssetTrackerFilter filter)
      : m_tracker(std::move(assetTracker)), m_filter(std::move(filter))
  {}
  // The number of matching rows; 0 when the count fails (logged). checkedCount reports the failure.
  qint64 count() const override;
  RLResult<qint64> checkedCount() const;
  // A fresh iteration over the matching rows. When the statement cannot run, an iterator that yields nothing and
  // holds the error in lastError (logged).
  std::unique_ptr<Iterator> makeIterator() const override;

private:
  std::shared_ptr<KLAssetTracker> m_tracker;
  KLAssetTrackerFilter m_filter;
};

} // namespace velmora
