/*
 * Holds the non-template helpers of the hash step: which assets it walks, the thumbnail size read
 * from user defaults, and the error logged for an asset that failed.
 */
#include "duplicates/pipeline/KLHashAssetsOperation.h"

#include "foundation/core/RLErrorBuilder.h"

namespace velmora {

std::shared_ptr<KLAssetEnumerator> KLHashAssetsEnumerator(KLAssetTracker &tracker,
                                                          KLDuplicateMatchDatabase &matchDatabase,
                                                          PHAssetMediaType assetMediaType,
                                                          const std::optional<QString> &restrictedMatchTableName)
{
  // With no table named, the tracker's enumerator, given the media type and both statuses, is used
  // instead of the match database.
  if (!restrictedMatchTableName) {
    return tracker.assetEnumerator(std::nullopt, assetMediaType,
                                   KLAssetStatusSet{KLAssetStatus::complete, KLAssetStatus::incomplete}, std::nullopt);
  }
  // A named table that does not exist gives an empty enumerator rather than an error, so the step
  // then hashes nothing.
  if (!matchDatabase.hasMatchTable(*restrictedMatchTableName, assetMediaType))
    return std::make_shared<KLEmptyAssetEnumerator>();
  return matchDatabase.assetEnumerator(*restrictedMatchTableName, tracker.libraryStoreGroup(), assetMediaType);
}

KLThumbnailSize KLHashThumbnailSize()
{
  return KLThumbnailSizeFromRawValue(
             RLUserDefaults::standardUserDefaults().integerForKey(QStringLiteral("hashThumbnailSize")))
      .value_or(KLThumbnailSize::mini);
}

RLError KLHashAssetError(const RLError &cause, const KLAsset &asset)
{
  return RLErrorBuilder::buildError([&](RLErrorBuilder &builder) {
    builder.setDomain(cause.domain());
    builder.setCode(cause.code());
    builder.setLocalizedDescription(
        KLDuplicatesText(QStringLiteral("Could not create thumbnail image for duplicate analysis for photo %@"),
                         QString(), asset.shortDescription()));
    // The cause stays attached beneath the new description, so its own message is kept.
    builder.setUnderlyingError(cause);
  });
}

} // namespace velmora
