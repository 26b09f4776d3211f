/*
 * Gives a stored keeper rule its text summary, its keeper selection over one group of duplicate
 * photos, and its JSON encoding and decoding. keeperPhotosFromPhotos runs the criteria in order,
 * each seeing only the photos the earlier ones kept, and reports each narrowing step to an
 * optional logger.
 */
#include "duplicates/rules/KLDuplicateRule.h"

#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "duplicates/results/KLDuplicatesStrings.h"
#include "foundation/logging/RLLogger.h"

#include <QJsonArray>

namespace velmora {

// An empty criterion list shows the localised "none" instead of empty parentheses. The name and
// the criteria fill the format's two placeholders in that order.
QString KLDuplicateRuleSummary(const QString &name, const QStringList &criterionDescriptions)
{
  const QString comment = QStringLiteral("Duplicate rule description");
  const QString criteria = criterionDescriptions.isEmpty()
                               ? KLDuplicatesLocalizedString(QStringLiteral("none"), comment)
                               : criterionDescriptions.join(QStringLiteral(", "));
  return KLDuplicatesLocalizedString(QStringLiteral("%@: criteria (%@)"), comment, name, criteria);
}

QString KLDuplicateRule::description(const QLocale * /*locale*/, int /*indent*/) const
{
  QStringList texts;
  for (const KLDuplicateCriterion &criterion : duplicateCriteria)
    texts << criterion.description();
  return KLDuplicateRuleSummary(name, texts);
}

// Example: given four photos, a criterion that keeps none is skipped and all four stay. The next
// one keeps two and narrows to those, and one that then keeps one returns it at once. If the
// criteria run out, every photo still left is a keeper. An empty group yields an empty set. The
// set holds raw pointers taken from the list's photo pointers and owns nothing.
QSet<KLDuplicatePhoto *> KLDuplicateRule::keeperPhotosFromPhotos(const KLDuplicatePhotoList &photos,
                                                                 const std::shared_ptr<RLLogger> &logger) const
{
  const auto setOf = [](const KLDuplicatePhotoList &list) {
    QSet<KLDuplicatePhoto *> set;
    for (const KLDuplicatePhotoPtr &photo : list)
      set.insert(photo.get());
    return set;
  };
  KLDuplicatePhotoList current = photos;
  for (const KLDuplicateCriterion &criterion : duplicateCriteria) {
    if (current.empty())
      break;
    const KLDuplicatePhotoList kept = criterion.keeperPhotos(current);
    // Logs only when a criterion actually narrowed the group and a logger was given; keeping all
    // photos or none is silent.
    if (!kept.empty() && kept.size() < current.size() && logger) {
      QStringList identifiers;
      for (const KLDuplicatePhotoPtr &photo : kept)
        identifiers << photo->assetIdentifier().description();
      logger->logInfoString(KLDuplicatesLocalizedString(
          QStringLiteral("Criterion “%@” chose %lld  photo(%@"), QStringLiteral("Duplicate rule log message"),
          criterion.description(), qint64(kept.size()), identifiers.join(QStringLiteral(", "))));
    }
    if (kept.empty())
      continue;
    if (kept.size() == 1)
      return setOf(kept);
    current = kept;
  }
  return setOf(current);
}

QJsonObject KLDuplicateRule::toJSON() const
{
  QJsonArray criteria;
  for (const KLDuplicateCriterion &criterion : duplicateCriteria)
    criteria.append(criterion.toJSON());
  return {{QStringLiteral("name"), name},
          {QStringLiteral("duplicateCriteria"), criteria},
          {QStringLiteral("builtIn"), builtIn},
          {QStringLiteral("uuid"), uuid}};
}

// Reads the four keys in order and returns the first failure. The criteria arrive as a QList and
// are copied into the rule's vector.
RLResult<KLDuplicateRule> KLDuplicateRule::decode(KLDecoder &decoder)
{
  RLResult<KLKeyedDecodingContainer> container = decoder.container();
  if (!container)
    return RLFailure(container.error());
  RLResult<QString> name = container->decode<QString>(QStringLiteral("name"));
  if (!name)
    return RLFailure(name.error());
  RLResult<QList<KLDuplicateCriterion>> criteria =
      container->decode<QList<KLDuplicateCriterion>>(QStringLiteral("duplicateCriteria"));
  if (!criteria)
    return RLFailure(criteria.error());
  RLResult<bool> builtIn = container->decode<bool>(QStringLiteral("builtIn"));
  if (!builtIn)
    return RLFailure(builtIn.error());
  RLResult<QString> uuid = container->decode<QString>(QStringLiteral("uuid"));
  if (!uuid)
    return RLFailure(uuid.error());
  return KLDuplicateRule{*name, std::vector<KLDuplicateCriterion>(criteria->cbegin(), criteria->cend()), *builtIn,
                         *uuid};
}

} // namespace velmora
