#pragma once

// The books of one photo transfer or duplicate search: "Assets.db" inside the operation's report package, with one
// row per asset of the libraries taking part (status and outcome), the operation's metadata record and one record
// per library. The same file later serves as the report. Schema and deviations: docs/architecture/asset-tracker.md.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "appfoundation/values/KLAssetCount.h"
#include "foundation/core/RLResult.h"
#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/store/KLLibraryStoreGroup.h"
#include "librarystore/tracker/KLAssetTrackingInfo.h"

#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

class KLReportMetadata;
class RLSqliteDatabase;
class RLSqliteStatement;

// A statement over the table "assets" and the values bound to it, in order.
struct KLAssetQuery
{
  QString statement;
  QVariantList arguments;
  // "<statement> [arguments]", for error texts and logs.
  QString description() const;
};

class KLAssetTracker : public std::enable_shared_from_this<KLAssetTracker>
{
  struct Connection;

public:
  static const QString assetTableName;          // "assets"
  static const QString reportMetadataTableName; // "reportMedatata" (so spelled: readers rely on it)
  static const QString libraryInfoTableName;    // "libraryInfo"

  // Opens the database at `url`, creating its folder, file and tables when needed. Without a group the tracker
  // reads its libraries from the file (a report opened later); with one, the file's library rows are left alone.
  static RLResult<std::shared_ptr<KLAssetTracker>> create(const QUrl &url,
                                                          const std::optional<KLLibraryStoreGroup> &libraryStoreGroup,
                                                          std::shared_ptr<RLLogger> logger = nullptr);
  ~KLAssetTracker();
  KLAssetTracker(const KLAssetTracker &) = delete;
  KLAssetTracker &operator=(const KLAssetTracker &) = delete;

  const QUrl &url() const { return m_url; }
  KLLibraryStoreGroup libraryStoreGroup() const;
  std::shared_ptr<RLLogger> logger() const;
  void setLogger(std::shared_ptr<RLLogger> logger);
  bool isLightweight() const;
  void setIsLightweight(bool isLightweight);
  // The libraries read from the file when it was opened without a group, else the group's.
  KLLibraryDescriptorGroup libraryDescriptorGroup() const;
  std::vector<KLReportLibraryInfo> reportLibraryInfos() const;

  // Closes the connection, deletes the file with its journal, log and log index, and opens a new, empty database.
  RLResult<> resetDatabase();
  // The base dictionary plus "path" and "libraryStoreGroup".
  QVariantMap debugDictionary() const;
  QString description() const;

  // --- Report records. Each replacement is one transaction: a failure leaves the previous rows in place. ---
  RLResult<> updateReportMetadata(const KLReportMetadata &metadata);
  // None for a file without metadata.
  RLResult<std::optional<KLReportMetadata>> retrieveReportMetadata();
  // Replaces the library rows with the group's and then takes the group; on failure neither changes.
  RLResult<> replaceLibraryStoreGroup(const KLLibraryStoreGroup &group);

  // --- Asset rows, by primary key (libraryIdentifier, uuid). ---
  RLResult<> addOrUpdate(const KLObjectIdentifier &assetIdentifier, PHAssetMediaType mediaType,
                         const std::optional<QString> &name, const QString &filename,
                         const std::optional<QDateTime> &date, const std::optional<QUrl> &localFileURL,
                         KLAssetStatus status, KLAssetResult result, const std::optional<QString> &resultDescription);
  RLResult<> addOrUpdate(const KLAsset &asset, KLAssetStatus status, KLAssetResult result,
                         const std::optional<QString> &resultDescription);
  // Changes nothing for an asset without a row.
  RLResult<> update(const KLObjectIdentifier &assetIdentifier, KLAssetResult newResult,
                    const std::optional<QString> &newResultDescription);
  RLResult<std::optional<KLAssetStatus>> status(const KLObjectIdentifier &assetIdentifier);
  RLResult<std::optional<KLAssetTrackingInfo>> assetInfo(const KLObjectIdentifier &assetIdentifier);
  // "SELECT libraryIdentifier, uuid, …, resultDescription": every column of "assets" in table order. Row queries
  // start with it (in place of "SELECT *", whose order would be the file's, not ours).
  static QString assetColumns();
  // Every row of the query (every row of "assets" without one), in row order; the query selects assetColumns().
  // The first failure of the query, of decoding or of the handler ends the walk.
  RLResult<> enumerateAssets(const std::optional<KLAssetQuery> &query,
                             const std::function<RLResult<>(const KLAssetTrackingInfo &)> &handler);
  // The handler sees the statement positioned on each row. The handler may use the tracker.
  RLResult<> enumerateAssetQuery(const KLAssetQuery &query,
                                 const std::function<RLResult<>(const RLSqliteStatement &)> &handler);
  // The awaitable form for task threads: each handler call is awaited before the next row is read.
  RLResult<> enumerateAssetQueryAsync(const KLAssetQuery &query,
                                      const std::function<RLResult<>(const RLSqliteStatement &)> &handler)
  {
    return enumerateAssetQuery(query, handler);
  }

  // Runs `block` inside one transaction on the tracker's connection: all of its writes, or none when it fails.
  RLResult<> performInTransaction(const std::function<RLResult<>()> &block);

  // Groups many row writes made one after the other on one thread into transactions of `rowsPerTransaction` rows.
  // Each write is committed by the time its transaction closes: when the batch is full, at finish() and when the
  // batch is destroyed, also after a failure or cancellation, so rows written before it stay. While a transaction is
  // open, other threads' statements on this tracker wait for it.
  class WriteBatch
  {
  public:
    WriteBatch(std::shared_ptr<KLAssetTracker> tracker, int rowsPerTransaction);
    ~WriteBatch();
    WriteBatch(const WriteBatch &) = delete;
    WriteBatch &operator=(const WriteBatch &) = delete;
    // Runs one write inside the open transaction (opening one when needed).
    RLResult<> write(const std::function<RLResult<>()> &block);
    RLResult<> finish();

  private:
    std::shared_ptr<KLAssetTracker> m_tracker;
    std::shared_ptr<Connection> m_connection;
    std::unique_lock<std::recursive_mutex> m_lock;
    const int m_rowsPerTransaction;
    int m_rows = 0;
  };

  // --- Selections (the enumerators are in KLAssetTrackerEnumerator.h). ---
  std::shared_ptr<KLAssetEnumerator> allAssetsEnumerator();
  // Over the source stores of the group (the stores themselves, not the stored libraries).
  std::shared_ptr<KLAssetEnumerator> sourceAssetEnumerator(std::optional<PHAssetMediaType> assetMediaType,
                                                           const std::optional<KLAssetStatusSet> &assetStatuses);
  // No identifiers: every library of libraryDescriptorGroup().
  std::shared_ptr<KLAssetEnumerator> assetEnumerator(const std::optional<QSet<QString>> &libraryIdentifiers,
                                                     std::optional<PHAssetMediaType> assetMediaType,
                                                     const std::optional<KLAssetStatusSet> &assetStatuses,
                                                     const std::optional<KLAssetResultSet> &assetResults);

  // The identifiers of the matching rows over an open statement; fails when the statement cannot run.
  class Iterator final : public KLAssetIdentifierCollection::Iterator
  {
  public:
    // An iterator that yields nothing and holds `error`: what a collection hands out when its statement failed.
    static std::unique_ptr<Iterator> failed(RLError error);
    ~Iterator() override;
    // None at the end, for a row without text identifiers, and after an error (kept in lastError and logged).
    std::optional<KLObjectIdentifier> next() override;
    // The error that ended the iteration early, null when it ran to its end.
    const RLError &lastError() const { return m_lastError; }

  private:
    friend class KLAssetTracker;
    Iterator(std::shared_ptr<KLAssetTracker> tracker, std::shared_ptr<Connection> connection,
             std::unique_ptr<RLSqliteStatement> statement, KLAssetQuery query);
    std::shared_ptr<KLAssetTracker> m_tracker;
    std::shared_ptr<Connection> m_connection; // holds this iterator's statement
    KLAssetQuery m_query;
    RLError m_lastError;
    bool m_done = false;
  };
  RLResult<std::unique_ptr<Iterator>> assetIdentifierIterator(const QSet<QString> &libraryIdentifiers,
                                                              std::optional<PHAssetMediaType> assetMediaType,
                                                              const std::optional<KLAssetStatusSet> &assetStatuses,
                                                              const std::optional<KLAssetResultSet> &assetResults);
  std::shared_ptr<KLAssetIdentifierCollection>
  assetIdentifierCollection(const QSet<QString> &libraryIdentifiers, std::optional<PHAssetMediaType> assetMediaType,
                            const std::optional<KLAssetStatusSet> &assetStatuses,
                            const std::optional<KLAssetResultSet> &assetResults);

  // The statement "<columns> FROM assets WHERE  libraryIdentifier IN (?, …) AND assetMediaType=? AND (status=? OR …)
  // AND (result=? OR …) <trailing>". Every value is bound: the library identifiers (sorted), the media type, the
  // statuses, then the results. No identifiers match no row; an empty set of statuses or results filters nothing.
  static KLAssetQuery makeAssetQuery(const QString &columns, const std::optional<QString> &trailingClause,
                                     const QSet<QString> &libraryIdentifiers,
                                     std::optional<PHAssetMediaType> assetMediaType,
                                     const std::optional<KLAssetStatusSet> &assetStatuses,
                                     const std::optional<KLAssetResultSet> &assetResults);

  // --- Counts: photos and videos of the matching rows. A database error is reported, never counted as 0. ---
  RLResult<KLAssetCount> countInSourceLibraries(std::optional<KLAssetStatus> status,
                                                std::optional<KLAssetResult> result);
  RLResult<KLAssetCount> countInSourceLibraries(const std::optional<KLAssetStatusSet> &assetStatuses,
                                                const std::optional<KLAssetResultSet> &assetResults);
  RLResult<KLAssetCount> count(const QSet<QString> &libraryIdentifiers,
                               const std::optional<KLAssetStatusSet> &assetStatuses,
                               const std::optional<KLAssetResultSet> &assetResults);
  // One line per statistic that applies, joined by "\n", from the strings table "KLAssetTracker".
  RLResult<QString> localizedCompletionMessage(const QList<KLAssetStatsType> &statsTypes);

private:
  KLAssetTracker(QUrl url, KLLibraryStoreGroup group, std::shared_ptr<RLLogger> logger);
  RLResult<> openDatabase();
  std::shared_ptr<Connection> connection() const;
  // The open connection, or the error that the database is closed (after a failed reset).
  RLResult<std::shared_ptr<Connection>> openConnection() const;
  RLResult<> loadStoredLibraryInfos();
  RLResult<> writeRow(const QString &verb, const QString &table, const std::vector<std::pair<QString, QVariant>> &row);

  const QUrl m_url;
  mutable std::mutex m_mutex; // guards the members below, never held across a statement
  KLLibraryStoreGroup m_libraryStoreGroup;
  std::shared_ptr<RLLogger> m_logger;
  bool m_isLightweight = false;
  std::shared_ptr<Connection> m_connection;
  std::optional<KLLibraryDescriptorGroup> m_storedLibraryDescriptorGroup;
  std::optional<std::vector<KLReportLibraryInfo>> m_storedLibraryInfos;
};

} // namespace velmora
