#pragma once

// Where the parallel tree searches meet: the first group to be recorded wins, an asset belongs to at most one
// group, and a set that touches a grouped asset is dropped whole.

#include "duplicates/database/KLDuplicateMatchDatabase.h"
#include "duplicates/database/KLHashDatabaseGroup.h"
#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"

#include <QSet>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace velmora {

class RLLogger;

class KLDuplicateMatchTracker
{
public:
  KLDuplicateMatchTracker(std::shared_ptr<KLDuplicateMatchDatabase> matchDatabase, QString matchTableName,
                          PHAssetMediaType assetMediaType, std::shared_ptr<RLLogger> logger);

  RLResult<> createMatchTable();
  bool isAlreadyMatched(const KLObjectIdentifier &identifier) const;
  bool isAnyAlreadyMatched(const QList<KLObjectIdentifier> &identifiers) const;

  // Writes the records as one group under a new identifier, in one transaction, unless one of them is already in a
  // group (then nothing is written and no error results). A failed write leaves no row of the group and marks
  // nothing.
  template <class HashValue>
  RLResult<> recordMatches(const std::vector<KLLibraryHashRecord<HashValue>> &records)
  {
    std::vector<std::pair<KLObjectIdentifier, PHAssetMediaType>> members;
    members.reserve(records.size());
    for (const auto &record : records)
      members.emplace_back(record.assetIdentifier(), record.hashRecord().assetMediaType);
    return recordMembers(members);
  }
  // The same for identifiers with the media type of each.
  RLResult<> recordMembers(const std::vector<std::pair<KLObjectIdentifier, PHAssetMediaType>> &members);
  void markMatched(const QList<KLObjectIdentifier> &identifiers);

  // One more asset searched: the new count and the progress text.
  std::pair<qint64, QString> assetSearched();
  // The same without the text, which costs more than a cached asset's search.
  qint64 countAssetSearched();
  // "120 photos searched, 7 duplicate groups found" (videos for the video media type).
  QString progressMessage() const;

  qint64 numDuplicateGroupsFound() const;
  qint64 numAssetsSearched() const;

private:
  struct State
  {
    QSet<KLObjectIdentifier> alreadyMatched;
    qint64 numDuplicateGroupsFound = 0;
    qint64 numAssetsSearched = 0;
  };
  static QString progressMessage(const State &state, PHAssetMediaType assetMediaType);

  const std::shared_ptr<KLDuplicateMatchDatabase> m_matchDatabase;
  const QString m_matchTableName;
  const PHAssetMediaType m_assetMediaType;
  const std::shared_ptr<RLLogger> m_logger;
  // Held across a group's check and write, so two searches never record overlapping groups.
  RLSynchronized<State> m_state;
};

} // namespace velmora
