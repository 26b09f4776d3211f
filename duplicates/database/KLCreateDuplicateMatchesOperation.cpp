/*
 * Builds a match table in two passes. First, for each library taking part, it enumerates the
 * tracked items of the asked media type, looks each one up in that library's index and files its
 * metadata in a KLDuplicateMetadataIndex, where items with equal metadata share one key. Then it
 * creates the match table and writes each key's set as one group under a fresh uppercase UUID,
 * through addGroup, which stores every group in a single transaction. Any failing step throws
 * through valueOrThrow and ends perform.
 */
#include "duplicates/database/KLCreateDuplicateMatchesOperation.h"

#include "duplicates/database/KLDuplicateMatchDatabase.h"
#include "duplicates/database/KLDuplicateMetadata.h"
#include "hashing/values/TWKHashValue.h"
#include "librarystore/index/KLLibraryIndex.h"
#include "librarystore/store/KLLibraryStore.h"
#include "librarystore/tracker/KLAssetTracker.h"

#include <QUuid>

#include <algorithm>

namespace velmora {

namespace {

// "[{library: L, uuid U}, …]", sorted so the line is the same from run to run.
QString setDescription(const QSet<KLObjectIdentifier> &identifiers)
{
  QList<KLObjectIdentifier> sorted(identifiers.cbegin(), identifiers.cend());
  std::sort(sorted.begin(), sorted.end());
  QStringList texts;
  for (const KLObjectIdentifier &identifier : std::as_const(sorted))
    texts.append(identifier.description());
  return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

KLCreateDuplicateMatchesOperation::KLCreateDuplicateMatchesOperation(
    std::shared_ptr<KLAssetTracker> assetTracker, QHash<QString, std::shared_ptr<KLLibraryIndex>> libraryIndexes,
    KLDuplicateMetadataSettings metadataSettings, std::shared_ptr<KLDuplicateMatchDatabase> matchDatabase,
    QString matchTableName, PHAssetMediaType assetMediaType)
    : KLAsyncOperation(RLTimingName("KLCreateDuplicateMatchesOperation")), m_assetTracker(std::move(assetTracker)),
      m_libraryIndexes(std::move(libraryIndexes)), m_metadataSettings(metadataSettings),
      m_matchDatabase(std::move(matchDatabase)), m_matchTableName(std::move(matchTableName)),
      m_assetMediaType(assetMediaType)
{
  setLogDebugMarker(true);
}

void KLCreateDuplicateMatchesOperation::perform()
{
  KLDuplicateMetadataIndex metadataIndex(m_metadataSettings);
  // Each enumerator covers exactly one library, so the libraryIdentifier handed to
  // fromIndexedAsset is always the item's own library.
  for (auto library = m_libraryIndexes.cbegin(); library != m_libraryIndexes.cend(); ++library) {
    const QString &libraryIdentifier = library.key();
    const std::shared_ptr<KLLibraryIndex> &index = library.value();
    const auto enumerator =
        m_assetTracker->assetEnumerator(QSet<QString>{libraryIdentifier}, m_assetMediaType, std::nullopt, std::nullopt);
    enumerator
        ->enumerateAssetIdentifiersAsync([&](const KLObjectIdentifier &identifier) -> RLResult<> {
          // The lookup can fail or find nothing: a failure stops this library's enumeration and
          // throws below, while an empty optional only skips the item.
          auto row = index->assetWithUuid(identifier.uuid());
          if (!row)
            return RLFailure(row.error());
          // An item its library's index does not know takes no part.
          if (*row)
            metadataIndex.add(KLDuplicateMetadata::fromIndexedAsset(**row, libraryIdentifier));
          return {};
        })
        .valueOrThrow();
  }

  // The table is created only after every library has been read, so a failed read leaves no table
  // behind.
  m_matchDatabase->createMatchTable(m_matchTableName).valueOrThrow();

  // With no destination library this stays empty, the count below is always 0 and no group is
  // skipped for lying in it.
  std::optional<QString> destinationLibraryIdentifier;
  const KLLibraryStoreGroup storeGroup = m_assetTracker->libraryStoreGroup();
  if (const KLLibraryStorePtr &destination = storeGroup.destinationLibraryStore())
    destinationLibraryIdentifier = destination->libraryIdentifier();

  const auto &keys = metadataIndex.metadataIndex();
  for (auto entry = keys.cbegin(); entry != keys.cend(); ++entry) {
    const QSet<KLObjectIdentifier> &identifiers = entry.value();
    logDebugBlock([&] {
      return QStringLiteral("Processing match key with hashValue ") + hexString(quint64(qHash(entry.key()))) +
             QStringLiteral(": ") + setDescription(identifiers);
    });
    // A key that holds a single item has nothing to match, so it writes no rows.
    if (identifiers.size() < 2)
      continue;
    const auto inDestination =
        std::count_if(identifiers.cbegin(), identifiers.cend(), [&](const KLObjectIdentifier &identifier) {
          return destinationLibraryIdentifier && identifier.libraryIdentifier() == *destinationLibraryIdentifier;
        });
    // For example, a key with three items, two of them in the destination, gives a count of 2, not
    // 3, so the group is still recorded.
    if (inDestination == identifiers.size())
      continue; // already wholly in the destination: nothing to transfer twice
    const QString groupIdentifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The rows go to the image or video table according to the key's metadata, not
    // m_assetMediaType.
    const PHAssetMediaType mediaType = entry.key().metadata().isVideo() ? PHAssetMediaTypeVideo : PHAssetMediaTypeImage;
    std::vector<KLDuplicateMatchEntry> group;
    group.reserve(size_t(identifiers.size()));
    for (const KLObjectIdentifier &identifier : identifiers)
      group.push_back({KLDuplicateMatch(identifier, groupIdentifier), mediaType});
    m_matchDatabase->addGroup(group, m_matchTableName).valueOrThrow();
  }
}

} // namespace velmora
