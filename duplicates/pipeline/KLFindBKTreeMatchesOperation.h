#pragma once

// Turns a built search tree into duplicate groups: every searched asset's cached hash is looked up in the tree,
// candidates are confirmed by a second test when that is on (bitmaps for photos, duration and size for videos), and
// each confirmed set of two or more is recorded once through the match tracker. Searches run as concurrent tasks.

#include "appfoundation/operations/KLAsyncOperation.h"
#include "appfoundation/photokit/KLPhotoKitTypes.h"
#include "duplicates/database/KLDuplicateMatchTracker.h"
#include "duplicates/pipeline/KLBKTreeOperations.h"
#include "duplicates/pipeline/KLPipelineSupport.h"
#include "foundation/dispatch/RLTask.h"
#include "foundation/operations/RLAsyncSemaphore.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLComparisonPayload.h"
#include "librarystore/store/KLLibraryStore.h"
#include "librarystore/store/KLLibraryStoreGroup.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace velmora {

// The distance of two photos' bitmaps, or the comparison's failure. Made once per search, on first use.
using KLBitmapComparator = std::function<RLResult<float>(const KLComparisonPayload &, const KLComparisonPayload &)>;
using KLBitmapComparatorFactory = std::function<KLBitmapComparator(const std::shared_ptr<RLLogger> &)>;

// The comparison service of its own process, started on first use and ended with the comparator.
KLBitmapComparator KLBitmapComparisonServiceComparator(const std::shared_ptr<RLLogger> &logger);

struct KLVideoInfo
{
  double duration = 0;
  quint64 fileSize = 0;
  friend bool operator==(const KLVideoInfo &, const KLVideoInfo &) = default;
  // "duration D, fileSize S"
  QString description() const;
  // Both durations known, equal sizes, and durations closer than "videoDurationMatchThreshold" seconds.
  static bool durationsMatch(const KLVideoInfo &a, const KLVideoInfo &b);
};

template <TWKHashType HashType>
class KLFindBKTreeMatchesOperation : public KLAsyncOperation, public RLAsyncOperationProtocol<void>
{
public:
  using HashValue = typename HashType::HashValue;
  using Record = KLLibraryHashRecord<HashValue>;
  using Tree = KLHashTree<HashType>;

  KLFindBKTreeMatchesOperation(HashType hashType, std::shared_ptr<Tree> tree, PHAssetMediaType assetMediaType,
                               KLLibraryStoreGroup libraryStoreGroup,
                               std::shared_ptr<KLHashDatabaseGroup> hashDatabaseGroup,
                               std::shared_ptr<KLDuplicateMatchDatabase> matchDatabase, QString matchTableName,
                               std::shared_ptr<KLAssetIdentifierCollection> assetIdentifierCollection)
      : KLAsyncOperation("KLFindBKTreeMatchesOperation"), m_hashType(std::move(hashType)), m_tree(std::move(tree)),
        m_assetMediaType(assetMediaType), m_libraryStoreGroup(std::move(libraryStoreGroup)),
        m_hashDatabaseGroup(std::move(hashDatabaseGroup)),
        m_matchTracker(std::make_shared<KLDuplicateMatchTracker>(matchDatabase, matchTableName, assetMediaType,
                                                                 matchDatabase->logger())),
        m_matchTableName(std::move(matchTableName)), m_assetIdentifierCollection(std::move(assetIdentifierCollection))
  {
    RLUserDefaults &defaults = RLUserDefaults::standardUserDefaults();
    m_bitmapComparisonThreshold = float(defaults.doubleForKey(QStringLiteral("bitmapComparisonThreshold")));
    m_bitmapThumbnailSize = defaults.integerForKey(QStringLiteral("bitmapComparisonSize"));
    m_hashMatchThreshold = m_hashType.defaultMatchThreshold();
  }

  const std::shared_ptr<KLDuplicateMatchTracker> &matchTracker() const { return m_matchTracker; }
  // Searches that could not be completed: a bitmap grouping or video test that failed, a group that could not be
  // written. Counted so the caller can tell "no duplicates" from "could not tell".
  qint64 numFailures() const { return m_failures.load(); }

  // How photo candidates are compared; the bitmap comparison service unless a test sets another.
  void setBitmapComparatorFactory(KLBitmapComparatorFactory factory) { m_comparatorFactory = std::move(factory); }

  void perform() override
  {
    const qint64 width = KLPipelineWidth(QStringLiteral("maxTreeSearchOperations"));
    m_tree->setLogger(logger());
    if (const auto log = logger()) {
      log->logMarker(KLDuplicatesText(QStringLiteral("Matching duplicates (%@)"),
                                      QStringLiteral("Duplicate match marker"),
                                      KLAssetMediaTypeLocalizedName(m_assetMediaType)));
    }
    updateLocalizedDescription(KLDuplicatesText(QStringLiteral("Looking for duplicate matches\u2026"),
                                                QStringLiteral("Hash indexer progress message")));
    logDebugBlock([&] {
      return QStringLiteral("Finding matches with hash match threshold %1, bitmapComparisonThreshold %2, "
                            "bitmapThumbnailSize %3")
          .arg(m_hashMatchThreshold)
          .arg(double(m_bitmapComparisonThreshold))
          .arg(m_bitmapThumbnailSize);
    });
    if (RLResult<> created = m_matchTracker->createMatchTable(); !created)
      throw RLErrorException(created.error());
    const qint64 total = m_assetIdentifierCollection->count();
    progress()->setTotalUnitCount(total);

    // A task searches a run of assets whose records it reads in one transaction: a task and a lookup of its own for
    // each asset cost as much as the search. Runs stay short enough to keep every slot busy.
    KLPipelineTasks tasks(width);
    const size_t runLength = size_t(std::clamp<qint64>(total / (width * 4), 1, 64));
    std::vector<KLObjectIdentifier> run;
    const auto startRun = [&] {
      tasks.add([this, run = std::move(run)] { searchAssets(run); });
      run = {};
    };
    const auto iterator = m_assetIdentifierCollection->makeIterator();
    while (std::optional<KLObjectIdentifier> identifier = iterator->next()) {
      run.push_back(std::move(*identifier));
      if (run.size() == runLength)
        startRun();
      if (RLResult<> check = checkForCancellation(); !check)
        throw RLErrorException(check.error());
    }
    if (!run.empty())
      startRun();
    tasks.drain();
    if (m_matchTracker->numAssetsSearched() > 0)
      updateLocalizedAdditionalDescription(m_matchTracker->progressMessage());
  }

  // One result set of the tree search: the groups it yields after the confirmation test, each recorded.
  void processSearchResults(const std::vector<Record> &records)
  {
    QList<KLObjectIdentifier> identifiers;
    for (const Record &record : records)
      identifiers << record.assetIdentifier();
    if (records.empty() || m_matchTracker->isAnyAlreadyMatched(identifiers))
      return;
    if (!RLUserDefaults::standardUserDefaults().boolForKey(QStringLiteral("bitmapComparisonEnabled"))) {
      recordGroup(records);
      return;
    }
    if (m_assetMediaType == PHAssetMediaTypeVideo) {
      recordGroup(videoComparison(records));
    } else if (m_assetMediaType == PHAssetMediaTypeImage) {
      for (const auto &found : bitmapGrouping(records))
        recordGroup(found);
    }
  }

private:
  void searchAssets(const std::vector<KLObjectIdentifier> &identifiers)
  {
    std::vector<std::optional<std::optional<KLHashRecord>>> cached =
        m_hashDatabaseGroup->fetchHashRecords(identifiers, KLHashResourceType::master, m_hashType.rawValue);
    for (size_t i = 0; i < identifiers.size() && !isCancelled(); ++i)
      searchOneAsset(identifiers[i], std::move(cached[i]));
  }

  // `cached` is the asset's cached record as read with its run, or not looked up when that read failed.
  void searchOneAsset(const KLObjectIdentifier &identifier, std::optional<std::optional<KLHashRecord>> cached)
  {
    logDebugBlock([&] { return QStringLiteral("Determining search for ") + identifier.description(); });
    if (m_matchTracker->isAlreadyMatched(identifier)) {
      logDebugBlock([&] { return QStringLiteral("Already matched, not searching ") + identifier.description(); });
    } else if (std::optional<Record> record =
                   cached ? usableRecord(identifier, std::move(*cached)) : hashRecord(identifier)) {
      processSearchResults(searchTree(record->key(), identifier));
    } else {
      logDebugBlock(
          [&] { return QStringLiteral("No hash record found for %1, not searching").arg(identifier.description()); });
    }
    const qint64 count = m_matchTracker->countAssetSearched();
    if (count % 500 == 0 || m_progressText.isDue()) {
      const QString text = m_matchTracker->progressMessage();
      updateLocalizedAdditionalDescription(text);
      if (count % 500 == 0)
        logInfoString(text);
    }
    progress()->setCompletedUnitCount(count);
  }

  // The records within the threshold read when the operation was made, the searched asset among them; empty when
  // that is all there is.
  std::vector<Record> searchTree(const HashValue &value, const KLObjectIdentifier &identifier) const
  {
    return KLSearchBKTreeOperation<HashType>::matches(*m_tree, value, m_hashMatchThreshold, identifier, *this);
  }

  // The asset's cached hash, or none for a missing, unreadable or undecodable one. The database's own lookup takes
  // its lock; holding it here as well would wait for ever.
  std::optional<Record> hashRecord(const KLObjectIdentifier &identifier) const
  {
    auto database = m_hashDatabaseGroup->databaseForLibraryIdentifier(identifier.libraryIdentifier());
    if (!database)
      return std::nullopt;
    auto found = (*database)->fetchHashRecord(identifier.uuid(), KLHashResourceType::master, m_hashType.rawValue);
    if (!found)
      return std::nullopt;
    return usableRecord(identifier, std::move(*found));
  }

  static std::optional<Record> usableRecord(const KLObjectIdentifier &identifier, std::optional<KLHashRecord> found)
  {
    if (!found)
      return std::nullopt;
    auto record = Record::make(identifier.libraryIdentifier(), std::move(*found));
    if (!record)
      return std::nullopt;
    return std::move(*record);
  }

  void recordGroup(const std::vector<Record> &records)
  {
    if (isCancelled() || records.size() < 2)
      return;
    if (RLResult<> recorded = m_matchTracker->recordMatches(records); !recorded) {
      ++m_failures;
      logError(recorded.error());
    }
  }

  static QString identifierList(const std::vector<Record> &records)
  {
    QStringList identifiers;
    for (const Record &record : records)
      identifiers << record.assetIdentifier().description();
    return QLatin1Char('[') + identifiers.join(QStringLiteral(", ")) + QLatin1Char(']');
  }

  std::vector<std::vector<Record>> bitmapGrouping(std::vector<Record> records)
  {
    std::stable_sort(records.begin(), records.end(), [](const Record &a, const Record &b) {
      if (const int c = QString::compare(a.libraryIdentifier(), b.libraryIdentifier()); c != 0)
        return c < 0;
      return QString::compare(a.hashRecord().uuid, b.hashRecord().uuid) < 0;
    });
    std::vector<std::vector<Record>> groups;
    std::vector<Record> remainder = records;
    try {
      while (remainder.size() > 1) {
        auto [matched, unmatched] = bitmapSplit(remainder);
        if (matched.size() > 1)
          groups.push_back(std::move(matched));
        remainder = std::move(unmatched);
      }
    } catch (const RLErrorException &exception) {
      ++m_failures;
      logErrorString(QStringLiteral("Error performing bitmap comparison for %1: %2")
                         .arg(identifierList(records), exception.error().localizedDescription()));
      return {};
    }
    return groups;
  }

  KLComparisonPayload payload(const Record &record) const
  {
    const KLObjectIdentifier identifier = record.assetIdentifier();
    if (const KLLibraryStorePtr store = m_libraryStoreGroup.libraryStore(identifier.libraryIdentifier())) {
      if (std::optional<KLComparisonPayload> payload = store->comparisonPayload(identifier.uuid()))
        return *payload;
    }
    throw RLErrorException(RLError::errorWithDescription(QStringLiteral("No duplicate comparison payload for ") +
                                                         identifier.description()));
  }

  // Made at the first photo comparison, from whichever task gets there first; one per search.
  KLBitmapComparator &comparator()
  {
    std::call_once(m_comparatorOnce, [&] {
      m_comparator =
          m_comparatorFactory ? m_comparatorFactory(logger()) : KLBitmapComparisonServiceComparator(logger());
    });
    return m_comparator;
  }

  std::pair<std::vector<Record>, std::vector<Record>> bitmapSplit(const std::vector<Record> &records)
  {
    std::vector<Record> matched{records.front()};
    std::vector<Record> unmatched;
    for (size_t i = 1; i < records.size(); ++i) {
      const KLComparisonPayload first = payload(records.front());
      const KLComparisonPayload second = payload(records[i]);
      KLBitmapComparator &compare = comparator();
      if (!compare)
        throw RLErrorException(RLError::errorWithDescription(QStringLiteral("No bitmap comparison available")));
      RLResult<float> distance = compare(first, second);
      if (!distance)
        throw RLErrorException(distance.error());
      logDebugBlock([&] {
        return QStringLiteral("Bitmap comparison distance %1 for %2 vs. %3")
            .arg(double(*distance))
            .arg(records.front().assetIdentifier().description(), records[i].assetIdentifier().description());
      });
      // Not a number never matches.
      if (*distance <= m_bitmapComparisonThreshold)
        matched.push_back(records[i]);
      else
        unmatched.push_back(records[i]);
    }
    return {std::move(matched), std::move(unmatched)};
  }

  std::vector<Record> videoComparison(const std::vector<Record> &records)
  {
    std::vector<Record> result;
    std::optional<KLVideoInfo> reference;
    std::optional<KLObjectIdentifier> referenceIdentifier;
    for (const Record &record : records) {
      const KLObjectIdentifier identifier = record.assetIdentifier();
      const KLAssetPtr asset = m_libraryStoreGroup.asset(identifier);
      if (!asset) {
        ++m_failures;
        logDebugBlock([&] {
          return QStringLiteral("Error performing video comparison for %1: No asset for %2")
              .arg(identifierList(records), identifier.description());
        });
        return {};
      }
      const KLVideoInfo info{asset->movieDuration(), quint64(std::max<qint64>(0, asset->fileSize().value_or(0)))};
      if (!reference) {
        reference = info;
        referenceIdentifier = identifier;
        result.push_back(record);
        continue;
      }
      logDebugBlock([&] {
        return QStringLiteral("Performing video comparison (%1: %2) vs. (%3: %4)")
            .arg(identifier.description(), info.description(), referenceIdentifier->description(),
                 reference->description());
      });
      if (KLVideoInfo::durationsMatch(*reference, info))
        result.push_back(record);
    }
    return result;
  }

  const HashType m_hashType;
  const std::shared_ptr<Tree> m_tree;
  const PHAssetMediaType m_assetMediaType;
  const KLLibraryStoreGroup m_libraryStoreGroup;
  const std::shared_ptr<KLHashDatabaseGroup> m_hashDatabaseGroup;
  const std::shared_ptr<KLDuplicateMatchTracker> m_matchTracker;
  const QString m_matchTableName;
  const std::shared_ptr<KLAssetIdentifierCollection> m_assetIdentifierCollection;
  float m_bitmapComparisonThreshold = 0;
  qint64 m_bitmapThumbnailSize = 0;
  qint64 m_hashMatchThreshold = 0;
  KLBitmapComparatorFactory m_comparatorFactory;
  std::once_flag m_comparatorOnce;
  KLBitmapComparator m_comparator;
  std::atomic<qint64> m_failures{0};
  KLProgressTextThrottle m_progressText;
};

} // namespace velmora
