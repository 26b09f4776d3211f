#pragma once

#include "duplicates/results/KLDuplicateGroup.h"
#include "duplicates/results/KLDuplicateStats.h"
#include "foundation/core/RLError.h"
#include "foundation/core/RLResult.h"
#include "foundation/observation/RLNotificationCenter.h"
#include "foundation/observation/RLObject.h"
#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/store/KLLibraryStoreGroup.h"

#include <QHash>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora {

class KLAssetTracker;
class KLDuplicateMatchDatabase;
class RLLogger;

// What stands in for an object in a transfer's result: the asset kept in its place, none when it stands for itself.
class KLDuplicateReplacer
{
public:
  virtual ~KLDuplicateReplacer() = default;
  virtual KLAssetPtr duplicateReplacement(const KLObjectIdentifier &identifier) = 0;
};

// The result of one duplicate search or of the duplicate elimination of one transfer: the groups of its match
// database's group table, their photos with keeper flags, the statistics, and a notification centre of its own on
// which its photos announce keeper changes. It holds its match database open while it lives.
class KLDuplicateAnalysis : public RLObject, public KLDuplicateReplacer
{
public:
  enum class AnalysisType { duplicateSearch, photoTransfer };

  static std::shared_ptr<KLDuplicateAnalysis> create(std::shared_ptr<KLAssetTracker> assetTracker, AnalysisType type,
                                                     std::shared_ptr<KLDuplicateMatchDatabase> duplicateMatchDatabase,
                                                     QString matchTableName);
  KLDuplicateAnalysis() = delete;
  QString className() const override { return QStringLiteral("KLDuplicateAnalysis"); }

  // The groups in group-table order, loaded on the first read (once, also when several threads read first). A
  // failed listing keeps the groups read up to then; loadDuplicateGroups() reports it.
  std::vector<KLDuplicateGroupPtr> duplicateGroups() const;
  // Replaces the list; the identifier map stays as it was.
  void setDuplicateGroups(std::vector<KLDuplicateGroupPtr> groups);
  // Loads the groups now (the first time) and answers the error of the listing, so a caller can tell "no
  // duplicates" from "the groups could not be read".
  RLResult<> loadDuplicateGroups() const;

  const std::shared_ptr<KLAssetTracker> &assetTracker() const { return m_assetTracker; }
  KLLibraryStoreGroup libraryStoreGroup() const;
  AnalysisType type() const { return m_type; }
  const std::shared_ptr<KLDuplicateMatchDatabase> &duplicateMatchDatabase() const { return m_duplicateMatchDatabase; }
  const QString &matchGroupTableName() const { return m_matchGroupTableName; }

  bool hasManualChanges() const { return m_hasManualChanges.load(); }
  void setHasManualChanges(bool value) { m_hasManualChanges = value; }
  std::shared_ptr<RLNotificationCenter> notificationCenter() const;
  void setNotificationCenter(std::shared_ptr<RLNotificationCenter> center);
  std::shared_ptr<KLDuplicateStats> duplicateStats() const;
  void setDuplicateStats(std::shared_ptr<KLDuplicateStats> stats);

  bool isEmpty() const { return duplicateGroups().empty(); }
  // None before the groups were first read, and for objects in no group; errors of the lookup give none.
  KLDuplicateGroupPtr duplicateGroupForPhoto(const KLAsset &photo) const;
  KLDuplicateGroupPtr duplicateGroupForAssetIdentifier(const KLObjectIdentifier &identifier) const;
  std::optional<std::pair<KLDuplicatePhotoPtr, KLDuplicateGroupPtr>> duplicatePhotoAndGroup(const KLAsset &photo) const;
  // The first keeper of the object's group, unless that is the object itself.
  KLAssetPtr duplicateReplacement(const KLObjectIdentifier &identifier) override;

  // Statistics follow keeper changes while nothing suspends them; resuming below zero is a programming error that
  // leaves them off until the calls balance.
  bool autoUpdateStats() const { return m_autoUpdateStatsSuspendCount.load() == 0; }
  qint64 autoUpdateStatsSuspendCount() const { return m_autoUpdateStatsSuspendCount.load(); }
  void suspendAutoUpdateStats() { ++m_autoUpdateStatsSuspendCount; }
  void resumeAutoUpdateStats() { --m_autoUpdateStatsSuspendCount; }
  // Counts the statistics again from the keeper flags of every group.
  void recalculateStats();

  // Calls the block for every photo of every group, in order, until it sets its stop flag.
  void enumerateDuplicatePhotos(const std::function<void(const KLDuplicatePhotoPtr &photo, bool *stop)> &block) const;
  // The resource size of the photos that are not kept: what trashing or skipping them saves, as the statistics
  // count it.
  qint64 calculateTotalSavedSize() const;
  qint64 numDuplicatePhotos() const;
  qint64 numKeepers() const;
  qint64 numNonKeepers() const;
  qint64 numNonKeepers(const std::optional<QString> &libraryIdentifier) const;

  // The statistics summary and the groups at info level, or "No duplicates found".
  void logAnalysisInfoToLogger(const std::shared_ptr<RLLogger> &logger) const;
  QVariantMap debugDictionary() const override;

  // The members of one group of the group table, none for a group of fewer than two (the groups' photo reads).
  RLResult<std::optional<std::vector<KLObjectIdentifier>>> matchGroupMembers(const QString &groupIdentifier) const;

private:
  KLDuplicateAnalysis(std::shared_ptr<KLAssetTracker> assetTracker, AnalysisType type,
                      std::shared_ptr<KLDuplicateMatchDatabase> duplicateMatchDatabase, QString matchTableName);
  struct Groups
  {
    bool loaded = false;
    std::vector<KLDuplicateGroupPtr> list;
    QHash<QString, KLDuplicateGroupPtr> byIdentifier;
    RLError loadError;
  };
  // Loads the groups under the load lock unless they are loaded.
  void ensureGroupsLoaded() const;
  std::optional<QString> groupIdentifierFor(const KLObjectIdentifier &identifier) const;

  const std::shared_ptr<KLAssetTracker> m_assetTracker;
  const AnalysisType m_type;
  const std::shared_ptr<KLDuplicateMatchDatabase> m_duplicateMatchDatabase;
  const QString m_matchGroupTableName;
  std::atomic<bool> m_hasManualChanges{false};
  std::atomic<qint64> m_autoUpdateStatsSuspendCount{0};
  mutable RLSynchronized<Groups> m_groups;
  mutable std::mutex m_loadLock; // held across the listing, so that two first readers load once
  RLSynchronized<std::shared_ptr<RLNotificationCenter>> m_notificationCenter;
  RLSynchronized<std::shared_ptr<KLDuplicateStats>> m_duplicateStats;
};

using KLDuplicateAnalysisPtr = std::shared_ptr<KLDuplicateAnalysis>;

} // namespace velmora
