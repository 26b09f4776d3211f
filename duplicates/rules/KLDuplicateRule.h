#pragma once

#include "duplicates/rules/KLDuplicateCriterion.h"
#include "foundation/core/RLResult.h"

#include <QJsonObject>
#include <QLocale>
#include <QSet>
#include <QString>

#include <memory>
#include <vector>

namespace velmora {

class KLDecoder;
class RLLogger;

// The stored, immutable form of a keeper rule: what the rule list persists and the evaluation applies. Stored as
// {"name", "duplicateCriteria", "builtIn", "uuid"}, all four required, other members ignored.
struct KLDuplicateRule
{
  QString name;
  std::vector<KLDuplicateCriterion> duplicateCriteria;
  bool builtIn = false;
  QString uuid;

  // "%@: criteria (%@)" with the name and the criteria's descriptions (or the localised "none"); the arguments do
  // not change the text.
  QString description(const QLocale *locale = nullptr, int indent = 0) const;

  // The keepers among the photos of one group: each criterion narrows what the earlier ones left, a criterion that
  // keeps none is skipped, and one that leaves a single photo ends the choice. Never empty for a non-empty group.
  QSet<KLDuplicatePhoto *> keeperPhotosFromPhotos(const KLDuplicatePhotoList &photos,
                                                  const std::shared_ptr<RLLogger> &logger) const;

  QJsonObject toJSON() const;
  static RLResult<KLDuplicateRule> decode(KLDecoder &decoder);

  friend bool operator==(const KLDuplicateRule &, const KLDuplicateRule &) = default;
};

// "%@: criteria (%@)" with the rule's name and the criteria texts joined by ", " (the localised "none" without any).
QString KLDuplicateRuleSummary(const QString &name, const QStringList &criterionDescriptions);

} // namespace velmora
