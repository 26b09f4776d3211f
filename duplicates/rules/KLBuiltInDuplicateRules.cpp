/*
 * Builds the fixed set of built-in duplicate rules once, and loads the user's Find Duplicates rule
 * list from defaults. Each built-in criterion comes from a criterion prototype with one active
 * operator. It is checked against what that prototype offers and throws a logic error otherwise.
 * Loading tries the saved data, then the older dictionary form, then the default list of
 * built-ins, logging each reading that fails.
 */
#include "duplicates/rules/KLBuiltInDuplicateRules.h"

#include "duplicates/results/KLDuplicatesStrings.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/userdefaults/RLUserDefaults.h"

#include <algorithm>
#include <stdexcept>

namespace velmora {

namespace {

using Case = KLDuplicateOperator::Case;
using KP = KLDuplicateKeyPath;

// A criterion of a built-in rule: the prototype as it stands, with one of its own operators active (any other would
// not read back once a copy of the rule is saved).
KLMutableDuplicateCriterionPtr criterion(const KLDuplicateCriterion &prototype, const KLDuplicateOperator &active,
                                         std::optional<KLCriterionValue> userValue = std::nullopt)
{
  const auto &operators = prototype.duplicateOperators;
  // Operators are matched by equality against the prototype's own list.
  if (std::find(operators.begin(), operators.end(), active) == operators.end())
    throw std::logic_error("built-in duplicate rule with an operator its criterion does not offer");
  // Without an explicit value, the prototype's user value is used. Membership in the allowable
  // values is checked only for operators whose operand is that list.
  const KLCriterionValue value = userValue.value_or(prototype.userValue);
  if (active.operand() == KLDuplicateOperand::allowableValues && !prototype.allowableValues.contains(value))
    throw std::logic_error("built-in duplicate rule with a value its criterion does not offer");
  // The prototype's entered value is carried over unchanged.
  return KLMutableDuplicateCriterion::fromPrototype(prototype, active, value, prototype.enteredValue);
}

KLMutableDuplicateRulePtr rule(const char *name, const char *comment, const QString &uuid,
                               std::vector<KLMutableDuplicateCriterionPtr> criteria)
{
  // The name is looked up in the duplicates string table by its English text, falling back to that
  // text.
  return std::make_shared<KLMutableDuplicateRule>(
      KLDuplicatesLocalizedString(QString::fromUtf8(name), QString::fromUtf8(comment)), std::move(criteria), true,
      uuid);
}

std::vector<KLMutableDuplicateRulePtr> makeBuiltInRules()
{
  const char *comment = "Built-in duplicate rule name";
  const KLDuplicateCriterion format = KLDuplicateCriterion::format();
  // The first rule, the recommendation, becomes the active rule of the default list.
  return {
      rule("Keep Velmora recommendation", comment, KLRecommendationDuplicateRuleUuid,
           {criterion(KLDuplicateCriterion::favorite(), KLDuplicateOperator(Case::isTrue, KP::favorite)),
            criterion(KLDuplicateCriterion::edited(), KLDuplicateOperator(Case::isTrue, KP::hasAdjustments)),
            criterion(KLDuplicateCriterion::dimensions(), KLDuplicateOperator(Case::largest, KP::pixelCount)),
            criterion(format, KLDuplicateOperator(Case::conformsToUTI), KLCriterionValue::heicUTI()),
            criterion(KLDuplicateCriterion::keywords(), KLDuplicateOperator(Case::largest, KP::keywordCount)),
            criterion(KLDuplicateCriterion::title(), KLDuplicateOperator(Case::isCustom)),
            criterion(KLDuplicateCriterion::caption(), KLDuplicateOperator(Case::longest, KP::caption)),
            criterion(KLDuplicateCriterion::albumMembership(),
                      KLDuplicateOperator(Case::isAny, KP::isMemberOfRegularAlbum))}),
      rule("Keep favorite photos", comment, KLFavoriteDuplicateRuleUuid,
           {criterion(KLDuplicateCriterion::favorite(), KLDuplicateOperator(Case::isTrue, KP::favorite))}),
      rule("Keep the largest duplicate", comment, KLLargestDuplicateRuleUuid,
           {criterion(KLDuplicateCriterion::fileSize(), KLDuplicateOperator(Case::largest, KP::fileSize))}),
      // The album criterion's own test (the same choice as "is true"), so that a copy of the rule saves and reads
      // back.
      rule("Keep photos that belong to an album", comment, KLAlbumDuplicateRuleUuid,
           {criterion(KLDuplicateCriterion::albumMembership(),
                      KLDuplicateOperator(Case::isAny, KP::isMemberOfRegularAlbum))}),
      // Judged by conformance to the camera-RAW type: the format criterion offers no equality test, and a rule that
      // keeps RAW photos must not keep HEIF ones.
      rule("Keep RAW photos", "Built-in duplicater ule name", KLRAWDuplicateRuleUuid,
           {criterion(format, KLDuplicateOperator(Case::conformsToUTI), KLCriterionValue::RAWUTI())}),
  };
}

} // namespace

const std::vector<KLMutableDuplicateRulePtr> &builtInDuplicateRules()
{
  // Built on the first call. If a criterion check throws, the static stays uninitialized and the
  // next call tries again.
  static const std::vector<KLMutableDuplicateRulePtr> rules = makeBuiltInRules();
  return rules;
}

KLDuplicateRuleListPtr KLDefaultDuplicateRuleList()
{
  const std::vector<KLMutableDuplicateRulePtr> &rules = builtInDuplicateRules();
  // rules.front() is the recommendation rule.
  return std::make_shared<KLDuplicateRuleList>(rules, rules.front(), true);
}

KLDuplicateRuleListPtr KLLoadFindDuplicatesRuleList(RLUserDefaults &defaults, std::shared_ptr<RLLogger> logger)
{
  // A null logger falls back to the general logger. The result may still be null, hence the check
  // in the reading helper.
  if (!logger)
    logger = RLLogManager::defaultManager().generalLogger();
  // Runs one reading; a failure is logged with the message and gives none.
  const auto read = [&](const QString &message, const auto &reading) -> KLDuplicateRuleListPtr {
    RLResult<KLDuplicateRuleListPtr> list = reading();
    if (list)
      return *list;
    if (logger)
      (void)logger->logThrownError(message, [&] { return std::move(list).valueOrThrow(); });
    return nullptr;
  };

  const QVariant saved = defaults.objectForKey(KLFindDuplicatesRuleListKey);
  // An invalid value means nothing is saved under the key.
  if (saved.isValid()) {
    const KLDuplicateRuleListPtr list = read(
        QStringLiteral("Error reading saved Find Duplicates rule list"), [&]() -> RLResult<KLDuplicateRuleListPtr> {
          // A value that is not data becomes an error, so it is logged and the old key is tried
          // next.
          if (saved.typeId() != QMetaType::QByteArray)
            return RLFailure(RLError::errorWithDescription(
                QStringLiteral("The saved rule list is not data but %1").arg(QString::fromUtf8(saved.typeName()))));
          return KLDuplicateRuleList::duplicateRuleList(saved.toByteArray(), builtInDuplicateRules());
        });
    // A failed or empty reading falls through to the old form.
    if (list)
      return list;
  }
  const QVariant old = defaults.objectForKey(KLFindDuplicatesOldRuleListKey);
  // The old form is read only when it is a dictionary; any other type is passed over without
  // logging.
  if (old.typeId() == QMetaType::QVariantMap) {
    const KLDuplicateRuleListPtr list = read(QStringLiteral("Error reading old saved Find Duplicates rule list"), [&] {
      return KLDuplicateRuleList::fromOldInfoDictionary(old.toMap(), builtInDuplicateRules());
    });
    if (list)
      return list;
  }
  // Reached when neither saved form gives a list.
  return KLDefaultDuplicateRuleList();
}

} // namespace velmora
