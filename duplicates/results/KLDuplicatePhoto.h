#pragma once

#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/observation/RLObject.h"
#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/objects/KLObjectIdentifier.h"

#include <QLocale>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

namespace velmora {

class KLDuplicateGroup;

// When a keeper-flag set writes the photo's result to the asset tracker: only when the flag changes, or on every set
// (a rule evaluation records the result of every photo it decides, also of one that stays a keeper).
enum class KLKeeperRecording { whenChanged, always };

// One photo or video of a duplicate group with its keeper flag; every photo starts as a keeper. Observable under
// "isKeeper" (announced by the setter itself, on every set). The photo refers to its group weakly.
class KLDuplicatePhoto : public RLObservable, public RLDebugDictionary
{
public:
  // "KLDuplicatePhotoDidChangeKeeperNotification", posted on the analysis's own notification centre.
  static const QString photoDidChangeKeeperNotification;

  KLDuplicatePhoto(KLAssetPtr photo, const std::shared_ptr<KLDuplicateGroup> &duplicateGroup);
  KLDuplicatePhoto() = delete;
  // "isKeeper", "photo" (the asset), "photoUuid", "assetIdentifier"
  RL_DECLARE_KEY_TABLE()

  std::shared_ptr<KLDuplicateGroup> duplicateGroup() const { return m_duplicateGroup.lock(); }
  void setDuplicateGroup(const std::shared_ptr<KLDuplicateGroup> &group) { m_duplicateGroup = group; }
  const KLAssetPtr &photo() const { return m_photo; }
  const QString &photoUuid() const { return m_photoUuid; }
  // The asset's identifier, read once and kept.
  KLObjectIdentifier assetIdentifier() const;
  void setAssetIdentifier(const KLObjectIdentifier &identifier);
  // The asset keeper rules examine for this photo; the photo's own asset unless set otherwise.
  KLAssetPtr evaluationPhoto() const;
  void setEvaluationPhoto(KLAssetPtr asset);

  bool isKeeper() const { return m_isKeeper.load(); }
  // Records a change in the analysis's statistics (unless suspended) and asset tracker, then stores the flag,
  // announces "isKeeper" and posts the keeper notification. A tracker failure is logged and leaves the flag and the
  // statistics unchanged.
  void setIsKeeper(bool isKeeper);
  // The same, answering the tracker's failure instead of logging it: for callers that must not carry on with a
  // flag the books do not show.
  RLResult<> updateIsKeeper(bool isKeeper, KLKeeperRecording recording = KLKeeperRecording::whenChanged);

  // The asset's logging description with its library, then " (Keeper)" for a keeper.
  QString descriptionWithLocale(const QLocale *locale = nullptr) const;
  QString loggingDescriptionWithDate() const;
  QString description() const { return jsonDescription(); }
  // The base entries plus "assetIdentifier" and "isKeeper".
  QVariantMap debugDictionary() const override;
  std::optional<qint64> totalSize() const;

private:
  std::weak_ptr<KLDuplicateGroup> m_duplicateGroup;
  const KLAssetPtr m_photo;
  const QString m_photoUuid;
  struct Kept
  {
    std::optional<KLObjectIdentifier> assetIdentifier;
    KLAssetPtr evaluationPhoto;
  };
  mutable RLSynchronized<Kept> m_kept;
  std::atomic<bool> m_isKeeper{true};
};

using KLDuplicatePhotoPtr = std::shared_ptr<KLDuplicatePhoto>;

} // namespace velmora
