/*
 * Answers every question about an asset from the migration record it was built with. The values
 * that take work (time-zone offset, keyword titles, movie duration and the resource set) are
 * worked out on first use and handed to RLKeepFirst in their own synchronized slot, and later
 * calls read the kept slot back. Resources are built as one set: the original or a missing
 * resource, the edited file only if it exists on disk, and adjustment data only when it can be
 * read from that edited file. Changes are held in memory only: favorite, import error text and
 * keyword titles.
 */
#include "stores/migration/KLMigratedAsset.h"

#include "appfoundation/photokit/KLPhotoKitTypes.h"
#include "foundation/core/RLKeptValue.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/media/KLAdjustmentData.h"
#include "librarystore/media/KLFileCacheThumbnailOperation.h"
#include "librarystore/media/KLLoadableMedia.h"
#include "librarystore/media/KLResourceDataOperations.h"
#include "platform/uniformtypes/UniformTypeTable.h"
#include "stores/migration/KLMigratedStore.h"
#include "stores/simple/KLSimpleAssetResource.h"
#include "stores/simple/KLVideoMeasurements.h"

#include <QFileInfo>
#include <QTimeZone>

namespace velmora {

namespace {

std::shared_ptr<RLBundle> migrationBundle()
{
  return RLBundle::bundleForLibrary(QStringLiteral("VelmoraMigration"));
}

} // namespace

// The migrated store is dereferenced here for its library store, so it must not be null; only a
// weak reference to it is kept.
KLMigratedAsset::KLMigratedAsset(KLAssetInfo assetInfo, const std::shared_ptr<KLMigratedStore> &migratedStore)
    : m_assetInfo(std::move(assetInfo)), m_migratedStore(migratedStore), m_libraryStore(migratedStore->weakStore())
{}

KLMigratedAsset::~KLMigratedAsset() = default;

// Answers an empty identifier when the asset has no library store.
QString KLMigratedAsset::libraryIdentifier() const
{
  return m_libraryStore ? m_libraryStore->libraryIdentifier() : QString();
}

std::optional<QString> KLMigratedAsset::libraryName() const
{
  return m_libraryStore ? m_libraryStore->libraryName() : std::nullopt;
}

QVariantMap KLMigratedAsset::debugDictionary() const
{
  return {{QStringLiteral("self"), shortDescription()}};
}

QString KLMigratedAsset::shortDescription() const
{
  // The object's address in base 16, so two assets with the same record still print differently.
  return QStringLiteral("<KLMigratedAsset: 0x%1>").arg(quintptr(this), 0, 16);
}

std::shared_ptr<KLAssetChangeRequestHandler> KLMigratedAsset::changeRequestHandler() const
{
  // A new no-op handler on each call: change requests are accepted and nothing is written.
  return std::make_shared<KLAssetNoopChangeRequestHandler>();
}

QString KLMigratedAsset::displayName() const
{
  // A record name that is present but empty is still answered; the file name is used only when the
  // record has no name at all.
  return m_assetInfo.name ? *m_assetInfo.name : filename();
}

QString KLMigratedAsset::localizedKindString() const
{
  return KLLocalizedKindStringForAsset(*this);
}

qint64 KLMigratedAsset::timeZoneOffset() const
{
  // A kept 0 is returned like any other value, so a missing or unknown zone is not looked up
  // again.
  if (std::optional<qint64> kept = m_timeZoneOffset.get())
    return *kept;
  qint64 offset = 0;
  if (m_assetInfo.imageTimeZoneName && m_assetInfo.date && m_assetInfo.date->isValid()) {
    // The zone is looked up by its name, for example "Europe/Berlin", and its offset is taken at
    // the record's own date, so daylight saving time counts: a July date gives 7200.
    const QTimeZone zone(m_assetInfo.imageTimeZoneName->toUtf8());
    if (zone.isValid())
      offset = zone.offsetFromUtc(*m_assetInfo.date);
  }
  return RLKeepFirst(m_timeZoneOffset, offset);
}

std::optional<QDateTime> KLMigratedAsset::date() const
{
  if (!m_assetInfo.date)
    return std::nullopt;
  // Moves the record's instant by the offset, for example 10:00 with an offset of 7200 gives
  // 12:00.
  return m_assetInfo.date->addSecs(timeZoneOffset());
}

QStringList KLMigratedAsset::keywordTitles() const
{
  if (std::optional<QStringList> kept = m_keywordTitles.get())
    return *kept;
  // Order matters for display: the record's keywords, then for example "3 Stars" for a rating of
  // 3, then "Flagged".
  QStringList titles = m_assetInfo.keywordTitles.value_or(QStringList());
  if (m_assetInfo.rating != 0)
    titles.append(RLLocalizedStringFromTableInBundle(QStringLiteral("%lld Stars"), QString(), migrationBundle(),
                                                     QStringLiteral("Star rating keyword"), m_assetInfo.rating));
  if (m_assetInfo.flagged)
    titles.append(RLLocalizedStringFromTableInBundle(QStringLiteral("Flagged"), QString(), migrationBundle(),
                                                     QStringLiteral("Flagged keyword")));
  return RLKeepFirst(m_keywordTitles, std::move(titles));
}

void KLMigratedAsset::assignKeywordTitles(const QStringList &keywordTitles)
{
  // Replaces the kept list, so later calls answer these titles instead of the ones derived from
  // the record.
  m_keywordTitles.set(keywordTitles);
}

void KLMigratedAsset::assignFavorite(bool favorite)
{
  m_values.write([&](Stored &stored) { stored.favorite = favorite; });
}

void KLMigratedAsset::assignImportErrorDescription(const std::optional<QString> &text)
{
  m_values.write([&](Stored &stored) { stored.importErrorDescription = text; });
}

bool KLMigratedAsset::conformsToUTI(const QString &typeIdentifier) const
{
  const UniformTypeTable &types = UniformTypeTable::shared();
  const QString own = this->typeIdentifier();
  // A type the table does not declare never conforms, and the table is not asked about it.
  if (!types.isDeclared(own) || !types.isDeclared(typeIdentifier))
    return false;
  return types.conforms(own, typeIdentifier);
}

QString KLMigratedAsset::dimensionsString() const
{
  // Width first, for example 4032 and 3024 give "4032 × 3024".
  return QStringLiteral("%1 × %2").arg(m_assetInfo.pixelWidth).arg(m_assetInfo.pixelHeight);
}

PHAssetMediaType KLMigratedAsset::mediaType() const
{
  return KLAssetMediaTypeForTypeIdentifier(typeIdentifier());
}

double KLMigratedAsset::movieDuration() const
{
  if (std::optional<double> kept = m_movieDuration.get())
    return *kept;
  double duration = 0;
  // Only a video with an original path is measured; a file that cannot be read counts as 0 and is
  // kept, so it is not read again.
  if (mediaType() == PHAssetMediaTypeVideo && m_assetInfo.originalImagePath)
    duration = KLVideoDurationForURL(QUrl::fromLocalFile(*m_assetInfo.originalImagePath)).value_or(0);
  return RLKeepFirst(m_movieDuration, duration);
}

const KLMigratedAsset::Resources &KLMigratedAsset::resources() const
{
  if (std::optional<std::shared_ptr<const Resources>> kept = m_resources.get())
    return **kept;
  auto made = std::make_shared<Resources>();
  const QString uuid = this->uuid();
  // The edited file counts only when it is there.
  // A file the service did not send (missing, or refused as lying outside the library) is a missing resource.
  if (m_assetInfo.originalImagePath)
    made->master = std::make_shared<KLSimpleAssetResource>(QUrl::fromLocalFile(*m_assetInfo.originalImagePath), uuid,
                                                           filename(), std::nullopt, m_libraryStore);
  else
    made->master = std::make_shared<KLMissingAssetResource>(*this);
  // The edited file is checked on disk when the set is first built; if it is added later, the kept
  // set does not change.
  if (m_assetInfo.editedImagePath && QFileInfo(*m_assetInfo.editedImagePath).isFile()) {
    const QUrl edited = QUrl::fromLocalFile(*m_assetInfo.editedImagePath);
    made->fullSizePreview = std::make_shared<KLSimpleAssetResource>(edited, uuid, edited.fileName(),
                                                                    PHAssetResourceTypeFullSizePhoto, m_libraryStore);
  }
  // Adjustment data can only come from the edited file, so a photo without an edited file never
  // has it.
  if (made->fullSizePreview)
    if (const std::optional<QUrl> local = made->fullSizePreview->localFileURL())
      if (const std::optional<KLAdjustmentData> data = KLAdjustmentData::externalEditDataForPhotoURL(*local))
        if (auto resource = KLAdjustmentDataAssetResource::make(*data, uuid, m_libraryStore))
          made->adjustmentData = std::move(*resource);
  // Answers the set that was kept; the references stay valid because the slot keeps that set
  // alive.
  return *RLKeepFirst(m_resources, std::shared_ptr<const Resources>(std::move(made)));
}

std::shared_ptr<KLAssetResource> KLMigratedAsset::masterAssetResource() const
{
  return resources().master;
}

std::shared_ptr<KLAssetResource> KLMigratedAsset::fullSizePreviewAssetResource() const
{
  return resources().fullSizePreview;
}

std::shared_ptr<KLAssetResource> KLMigratedAsset::adjustmentDataAssetResource() const
{
  return resources().adjustmentData;
}

std::vector<std::shared_ptr<KLAssetResource>> KLMigratedAsset::assetResources() const
{
  // Either all three resources or the original alone, never two.
  const Resources &kept = resources();
  // An edited version without usable adjustment data is not offered.
  if (kept.fullSizePreview && kept.adjustmentData)
    return {kept.master, kept.fullSizePreview, kept.adjustmentData};
  return {kept.master};
}

std::shared_ptr<KLLoadMediaOperation> KLMigratedAsset::thumbnailOperation(KLThumbnailSize preferredThumbnailSize,
                                                                          const KLThumbnailRequestOptions &)
{
  // Tries the thumbnail, then the edited file, then the original, and uses the first path that
  // names an existing file.
  for (const std::optional<QString> *candidate :
       {&m_assetInfo.thumbnailImagePath, &m_assetInfo.editedImagePath, &m_assetInfo.originalImagePath})
    if (*candidate && QFileInfo(**candidate).isFile())
      return KLFileCacheThumbnailOperation::forFile(QUrl::fromLocalFile(**candidate), preferredThumbnailSize,
                                                    KLThumbnailGenerationMethod(0), false);
  // Used when none of the three files exists.
  return std::make_shared<KLImageThumbnailOperation>(KLLoadableMedia::errorPlaceholderImage());
}

void KLMigratedAsset::fetchFingerprint(std::function<void(RLResult<QString>)> completion)
{
  // The completion is called at once on the caller's thread, before this method returns.
  completion(RLFailure(RLError::errorWithDescription(QStringLiteral("Migrated assets don't support fingerprints."))));
}

} // namespace velmora
