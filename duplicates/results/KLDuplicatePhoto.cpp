/*
 * Wraps one asset of a duplicate group with an atomic keeper flag, a lazily kept asset identifier
 * and a replaceable evaluation asset, all readable by key. Flag changes go through updateIsKeeper.
 * While the group and its analysis are alive, it adjusts the analysis's statistics and writes the
 * result to the asset tracker, restoring the statistics if the tracker fails. It then stores the
 * flag, announces "isKeeper" and posts the keeper notification. setIsKeeper is the key-table
 * setter and logs failures instead of returning them.
 */
#include "duplicates/results/KLDuplicatePhoto.h"

#include "duplicates/results/KLDuplicateAnalysis.h"
#include "duplicates/results/KLDuplicateGroup.h"
#include "duplicates/results/KLDuplicatesStrings.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/tracker/KLAssetTracker.h"

namespace velmora {

namespace {
const QString kIsKeeper = QStringLiteral("isKeeper");
}

const QString KLDuplicatePhoto::photoDidChangeKeeperNotification =
    QStringLiteral("KLDuplicatePhotoDidChangeKeeperNotification");

// m_photoUuid is read from m_photo after the move, which works because m_photo is declared first.
// The asset must not be null.
KLDuplicatePhoto::KLDuplicatePhoto(KLAssetPtr photo, const std::shared_ptr<KLDuplicateGroup> &duplicateGroup)
    : m_duplicateGroup(duplicateGroup), m_photo(std::move(photo)), m_photoUuid(m_photo->uuid())
{
  // The evaluation asset starts as the photo's own asset.
  m_kept.write([&](Kept &kept) { kept.evaluationPhoto = m_photo; });
}

const RLKeyTable &KLDuplicatePhoto::staticKeyTable()
{
  static const RLKeyTable table = [] {
    RLKeyTable t(&RLObservable::staticKeyTable());
    t.property(kIsKeeper, &KLDuplicatePhoto::isKeeper, &KLDuplicatePhoto::setIsKeeper);
    t.computed<KLDuplicatePhoto>(QStringLiteral("photo"),
                                 [](const KLDuplicatePhoto &photo) { return RLToVariant(photo.photo()); });
    t.computed<KLDuplicatePhoto>(QStringLiteral("photoUuid"),
                                 [](const KLDuplicatePhoto &photo) { return QVariant(photo.photoUuid()); });
    t.computed<KLDuplicatePhoto>(QStringLiteral("assetIdentifier"), [](const KLDuplicatePhoto &photo) {
      return QVariant(photo.assetIdentifier().description());
    });
    return t;
  }();
  return table;
}

KLObjectIdentifier KLDuplicatePhoto::assetIdentifier() const
{
  // Two first callers may both compute the identifier. The write stores it only if nothing is
  // stored yet, so neither the first result nor a value from setAssetIdentifier is overwritten.
  if (auto kept = m_kept.read([](const Kept &k) { return k.assetIdentifier; }))
    return *kept;
  const KLObjectIdentifier identifier = KLAssetIdentifier(*m_photo);
  m_kept.write([&](Kept &kept) {
    if (!kept.assetIdentifier)
      kept.assetIdentifier = identifier;
  });
  return identifier;
}

void KLDuplicatePhoto::setAssetIdentifier(const KLObjectIdentifier &identifier)
{
  m_kept.write([&](Kept &kept) { kept.assetIdentifier = identifier; });
}

KLAssetPtr KLDuplicatePhoto::evaluationPhoto() const
{
  return m_kept.read([](const Kept &kept) { return kept.evaluationPhoto; });
}

void KLDuplicatePhoto::setEvaluationPhoto(KLAssetPtr asset)
{
  m_kept.write([&](Kept &kept) { kept.evaluationPhoto = std::move(asset); });
}

RLResult<> KLDuplicatePhoto::updateIsKeeper(bool isKeeper, KLKeeperRecording recording)
{
  const std::shared_ptr<KLDuplicateGroup> group = duplicateGroup();
  const std::shared_ptr<KLDuplicateAnalysis> analysis = group ? group->duplicateAnalysis() : nullptr;
  const bool changes = isKeeper != m_isKeeper.load();
  // With recording always, the tracker is written even for an unchanged flag. Without an analysis,
  // nothing is recorded, but the flag is still stored below.
  if ((changes || recording == KLKeeperRecording::always) && analysis) {
    const std::shared_ptr<KLDuplicateStats> stats =
        changes && analysis->autoUpdateStats() ? analysis->duplicateStats() : nullptr;
    std::optional<KLDuplicateStats::Counts> before;
    if (stats) {
      // Snapshot of all four counts, for restoring if the tracker write fails.
      before = stats->counts();
      stats->noteKeeperChange(*this, isKeeper);
    }
    if (const std::shared_ptr<KLAssetTracker> &tracker = analysis->assetTracker()) {
      RLResult<> updated =
          tracker->update(assetIdentifier(),
                          isKeeper ? KLAssetResult::duplicateKeeper : KLAssetResult::duplicateNonkeeper, std::nullopt);
      if (!updated) {
        // On failure, the counts go back to the snapshot and the flag is left as it was.
        if (stats && before)
          stats->setCounts(*before);
        return updated;
      }
    }
  }
  // Announced on every successful call, including unchanged flags and detached photos.
  willChangeValueForKey(kIsKeeper);
  m_isKeeper = isKeeper;
  didChangeValueForKey(kIsKeeper);
  // Posted only while the group, its analysis and the analysis's centre all exist; the sender is
  // this photo.
  if (group && analysis)
    if (const std::shared_ptr<RLNotificationCenter> center = analysis->notificationCenter())
      center->postNotificationName(photoDidChangeKeeperNotification, this);
  return {};
}

void KLDuplicatePhoto::setIsKeeper(bool isKeeper)
{
  // Uses the default recording, whenChanged.
  const RLResult<> updated = updateIsKeeper(isKeeper);
  if (!updated)
    RLLogManager::defaultManager().generalLogger()->logInfoString(
        QStringLiteral("Error updating keeper status for duplicate photo ") + description() + QStringLiteral(": ") +
        updated.error().localizedDescription());
}

QString KLDuplicatePhoto::descriptionWithLocale(const QLocale * /*locale*/) const
{
  QString text = KLAssetLoggingDescription(*m_photo, true);
  if (isKeeper())
    text += QStringLiteral(" (") + KLDuplicatesLocalizedString(QStringLiteral("Keeper"), QString()) + QLatin1Char(')');
  return text;
}

QString KLDuplicatePhoto::loggingDescriptionWithDate() const
{
  return KLAssetLoggingDescription(*m_photo, false);
}

QVariantMap KLDuplicatePhoto::debugDictionary() const
{
  return {{QStringLiteral("__self__"), QStringLiteral("<KLDuplicatePhoto: 0x%1>").arg(quintptr(this), 0, 16)},
          {QStringLiteral("assetIdentifier"), KLAssetIdentifier(*m_photo).description()},
          {QStringLiteral("isKeeper"), isKeeper()}};
}

std::optional<qint64> KLDuplicatePhoto::totalSize() const
{
  return m_photo->totalSize();
}

} // namespace velmora
