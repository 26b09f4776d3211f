/*
 * Finds duplicate videos in two passes. First every tracked video is bucketed by file size. Then,
 * within each size held by more than one video, videos are grouped by SHA-256 checksum, and each
 * checksum shared by two or more videos becomes a new group in the match table. Checksums are
 * cached per library in a hash database group and reused unless the asset's modification date is
 * newer than the cached one; freshly computed checksums are written back. A video whose checksum
 * cannot be had is logged, counted in m_failures and left out, while cancellation still ends the
 * run.
 */
#include "duplicates/pipeline/KLVideoMatchOperation.h"

#include "duplicates/pipeline/KLPipelineSupport.h"
#include "foundation/core/RLErrorBuilder.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/dispatch/RLProgressNode.h"
#include "hashing/operations/TWKHashType.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/resources/KLAssetResource.h"

#include <QFileInfo>
#include <QUuid>

namespace velmora {

KLVideoMatchOperation::KLVideoMatchOperation(std::shared_ptr<KLAssetTracker> assetTracker,
                                             std::shared_ptr<KLDuplicateMatchDatabase> duplicateMatchDatabase,
                                             QString matchTableName,
                                             std::shared_ptr<KLHashDatabaseGroup> hashDatabaseGroup)
    : KLAsyncOperation("KLVideoMatchOperation"), m_assetTracker(std::move(assetTracker)),
      m_duplicateMatchDatabase(std::move(duplicateMatchDatabase)), m_matchTableName(std::move(matchTableName)),
      m_hashDatabaseGroup(std::move(hashDatabaseGroup))
{}

void KLVideoMatchOperation::calculateSegmentCosts()
{
  setCost("sortByFileSize", 10);
  setCost("performMatching", 90);
}

void KLVideoMatchOperation::perform()
{
  updateLocalizedDescription(RLLocalizedString(QStringLiteral("Analyzing videos\u2026"),
                                               QStringLiteral("Video match operaton progress message")));
  // The table must exist before any group is added to it.
  if (RLResult<> created = m_duplicateMatchDatabase->createMatchTable(m_matchTableName); !created)
    throw RLErrorException(created.error());
  // std::map keeps the sizes in ascending order, so groups are written smallest size first.
  const std::map<qint64, std::vector<KLAssetPtr>> sizes = sortByFileSize();
  // One group of hash caches for the whole run: each library's cache is opened once, not once per size.
  if (!m_hashDatabaseGroup) {
    m_hashDatabaseGroup = std::make_shared<KLHashDatabaseGroup>();
    m_hashDatabaseGroup->updateLogger(logger());
  }
  // There is one unit per distinct size, including sizes that are skipped, so the segment reaches
  // its full count.
  performSegment(RLProgressSegmentName("performMatching"), qint64(sizes.size()),
                 [&](const std::shared_ptr<RLProgressNode> &segment) {
                   for (const auto &[size, videos] : sizes) {
                     // A size held by one video cannot have a duplicate, so no checksum is
                     // computed for it.
                     if (videos.size() > 1)
                       performMatching(videos);
                     segment->setCompletedUnitCount(segment->completedUnitCount() + 1);
                   }
                   return 0;
                 });
}

std::map<qint64, std::vector<KLAssetPtr>> KLVideoMatchOperation::sortByFileSize()
{
  // Destination videos are included, so they can be grouped with source videos.
  const std::shared_ptr<KLAssetEnumerator> enumerator = m_assetTracker->assetEnumerator(
      std::nullopt, PHAssetMediaTypeVideo, KLAssetStatusSet{KLAssetStatus::complete, KLAssetStatus::incomplete},
      KLAssetResultSet{KLAssetResult::undecided, KLAssetResult::destinationLibrary, KLAssetResult::duplicateNonkeeper,
                       KLAssetResult::duplicateKeeper});
  std::map<qint64, std::vector<KLAssetPtr>> sizes;
  performSegment(RLProgressSegmentName("sortByFileSize"), enumerator->assetCount(),
                 [&](const std::shared_ptr<RLProgressNode> &segment) {
                   const RLResult<> walked = enumerator->enumerateAssets([&](const KLAssetPtr &video) {
                     // A missing file size counts as 0, so all videos without a size share one
                     // bucket and are told apart only by checksum.
                     sizes[video->fileSize().value_or(0)].push_back(video);
                     // Returning the cancellation error stops the walk, and the error is then
                     // thrown below.
                     if (RLResult<> check = checkForCancellation(); !check)
                       return check;
                     segment->setCompletedUnitCount(segment->completedUnitCount() + 1);
                     return RLResult<>();
                   });
                   if (!walked)
                     throw RLErrorException(walked.error());
                   return 0;
                 });
  return sizes;
}

void KLVideoMatchOperation::performMatching(const std::vector<KLAssetPtr> &videos)
{
  logDebugBlock([] { return QStringLiteral("Matching videos by checksum"); });
  // Ordered by first appearance, so groups are written in the videos' order.
  QList<QByteArray> order;
  QHash<QByteArray, std::vector<KLAssetPtr>> byChecksum;
  for (const KLAssetPtr &video : videos) {
    try {
      const QByteArray digest = checksum(*video);
      if (!byChecksum.contains(digest))
        order << digest;
      byChecksum[digest].push_back(video);
    } catch (const RLErrorException &exception) {
      // Cancellation propagates. Any other error only drops this one video from matching.
      if (exception.error().isUserCancelledError())
        throw;
      ++m_failures;
      logError(RLErrorBuilder::buildError([&](RLErrorBuilder &builder) {
        builder.setDomain(QStringLiteral("KLErrorDomain"));
        builder.setCode(1504);
        builder.setLocalizedDescription(RLLocalizedString(QStringLiteral("Could not calculate checksum for video %@"),
                                                          QStringLiteral("Video checksum error description"),
                                                          video->shortDescription()));
        builder.setUnderlyingError(exception.error());
      }));
    }
  }
  for (const QByteArray &digest : order) {
    const std::vector<KLAssetPtr> &same = byChecksum[digest];
    // A checksum held by one video is not a duplicate.
    if (same.size() < 2)
      continue;
    // A fresh uppercase UUID without braces names the group, and every entry in it shares that
    // name.
    const QString group = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::vector<KLDuplicateMatchEntry> entries;
    for (const KLAssetPtr &video : same)
      entries.push_back(
          KLDuplicateMatchEntry{KLDuplicateMatch(KLAssetIdentifier(*video), group), PHAssetMediaTypeVideo});
    // One transaction per group: a failed write leaves no part of it.
    if (RLResult<> written = m_duplicateMatchDatabase->addGroup(entries, m_matchTableName); !written)
      throw RLErrorException(written.error());
  }
}

QByteArray KLVideoMatchOperation::checksum(KLAsset &video)
{
  const KLObjectIdentifier identifier = KLAssetIdentifier(video);
  const std::shared_ptr<KLAssetResource> resource = KLOriginalAssetResource(video);
  const std::optional<QUrl> file = resource ? resource->localFileURL() : std::nullopt;
  // A video with no original resource, no URL, or a path that is not an existing regular file
  // fails here, before the cache is consulted, even if a cached checksum exists.
  if (!file || !QFileInfo(file->toLocalFile()).isFile()) {
    throw RLErrorException(RLError::errorWithDescription(
        QStringLiteral("Cannot calculate checksum because no local file is present for ") + identifier.description()));
  }
  // Each library has its own cache, looked up through the shared group by the asset's library
  // identifier.
  auto database = m_hashDatabaseGroup->databaseForLibraryIdentifier(identifier.libraryIdentifier());
  if (!database)
    throw RLErrorException(database.error());
  // The database's own lookup takes its lock; holding it here as well would wait for ever.
  auto cached =
      (*database)->fetchHashRecord(identifier.uuid(), KLHashResourceType::master, TWKHashTypes::sha256Hash.rawValue);
  if (!cached)
    throw RLErrorException(cached.error());
  // A successful fetch may still hold no record; only an existing record for this uuid, master
  // resource and sha256 type is considered.
  if (*cached) {
    logDebugBlock([&] { return QStringLiteral("Found existing checksum for ") + identifier.description(); });
    // The cached checksum is reused when the video has no modification date or the date is not
    // later than the cached one. For example, cached at 10:00 and modified at 10:00 means reuse;
    // modified at 10:05 means recompute.
    if (!KLIsDateNewer(video.modificationDate(), (*cached)->photoModDate))
      return (*cached)->hashData;
    logDebugBlock([&] {
      return QStringLiteral("Discarding checksum for %1 because asset has changed (%2 is newer than %3")
          .arg(identifier.description(), KLDateText(video.modificationDate()), KLDateText((*cached)->photoModDate));
    });
  }
  logDebugBlock([&] { return QStringLiteral("Calculating new checksum for ") + identifier.description(); });
  const auto digest = std::make_shared<TWKSHA256HashOperation>(TWKImageStorage::url(*file));
  // The hash runs as a child with zero progress weight, since perform counts progress by size.
  performSubOperation(digest, qint64(0));
  const std::optional<QByteArray> result = digest->hashResult();
  if (!result)
    throw RLErrorException(
        RLError::errorWithDescription(QStringLiteral("No checksum calculated for asset ") + identifier.description()));
  // Counts only freshly computed checksums, not cache hits.
  ++m_checksummed;

  KLHashRecord record;
  record.uuid = identifier.uuid();
  record.hashResourceType = KLHashResourceType::master;
  record.assetMediaType = PHAssetMediaTypeVideo;
  record.hashData = *result;
  record.hashType = TWKHashTypes::sha256Hash.rawValue;
  record.hashDate = QDateTime::currentDateTimeUtc();
  record.photoDate = video.date();
  record.filename = video.filename();
  // The modification date is stored so a later run can compare it with KLIsDateNewer.
  record.photoModDate = video.modificationDate();
  record.hashDuration = digest->completionDuration();
  // The checksum is right even when the cache cannot keep it: the video still takes part.
  if (RLResult<> saved = (*database)->addHashRecord(record); !saved)
    logError(saved.error());
  return *result;
}

} // namespace velmora
