#include "duplicates/database/KLCreateDuplicateMatchesOperation.h"

#include "duplicates/database/KLDuplicateMatchDatabase.h"
#include "librarystore/index/KLLibraryIndex.h"
#include "librarystore/tracker/KLAssetTracker.h"

namespace velmora {

KLCreateDuplicateMatchesOperation::KLCreateDuplicateMatchesOperation(
    std::shared_ptr<KLAssetTracker> assetTracker, QHash<QString, std::shared_ptr<KLLibraryIndex>> libraryIndexes,
    KLDuplicateMetadataSettings metadataSettings, std::shared_ptr<KLDuplicateMatchDatabase> matchDatabase,
    QString matchTableName, PHAssetMediaType assetMediaType)
    : KLAsyncOperation(RLTimingName("KLCreateDuplicateMatchesOperation")), m_assetTracker(std::move(assetTracker)),
      m_libraryIndexes(std::move(libraryIndexes)), m_metadataSettings(metadataSettings),
      m_matchDatabase(std::move(matchDatabase)), m_matchTableName(std::move(matchTableName)),
      m_assetMediaType(assetMediaType)
{}

void KLCreateDuplicateMatchesOperation::perform()
{
  throw RLErrorException(RLError::errorWithDescription(QStringLiteral("Not built yet")));
}

} // namespace velmora
