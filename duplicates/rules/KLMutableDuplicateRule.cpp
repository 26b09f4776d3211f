/*
 * Holds the editable form of one duplicate rule: a name, an ordered list of shared editable
 * criteria, a built-in flag and a uuid. It can be built empty with a name, as a detached copy of
 * another rule, from a rule record, from JSON decoded into a record, or from the older info
 * dictionary. duplicateRule turns it back into a record, converting each criterion. After
 * construction only the name and the criteria list change, each through a setter that announces
 * the change under its key.
 */
#include "duplicates/rules/KLMutableDuplicateRule.h"

#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "foundation/core/RLError.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/observation/RLObject.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace velmora {

namespace {

// Keys announced by setName and setDuplicateCriteria; only kName is also in the key table.
const QString kName = QStringLiteral("name");
const QString kDuplicateCriteria = QStringLiteral("duplicateCriteria");

// Keeps every field of the record, including its active operator, but the mutable criterion gets a
// new id.
KLMutableDuplicateCriterionPtr editable(const KLDuplicateCriterion &criterion)
{
  return std::make_shared<KLMutableDuplicateCriterion>(
      criterion.prototypeIdentifier, criterion.name, criterion.duplicateOperators, criterion.activeOperator,
      criterion.allowableValues, criterion.userValue, criterion.enteredValue);
}

std::vector<KLMutableDuplicateCriterionPtr> editableCriteria(const std::vector<KLDuplicateCriterion> &criteria)
{
  std::vector<KLMutableDuplicateCriterionPtr> editables;
  editables.reserve(criteria.size());
  for (const KLDuplicateCriterion &criterion : criteria)
    editables.push_back(editable(criterion));
  return editables;
}

} // namespace

KLMutableDuplicateRule::KLMutableDuplicateRule(QString name,
                                               std::vector<KLMutableDuplicateCriterionPtr> duplicateCriteria,
                                               bool builtIn, QString uuid)
    : m_name(std::move(name)), m_duplicateCriteria(std::move(duplicateCriteria)), m_builtIn(builtIn),
      m_uuid(std::move(uuid))
{}

const RLKeyTable &KLMutableDuplicateRule::staticKeyTable()
{
  static const RLKeyTable table = [] {
    RLKeyTable t(&RLObservable::staticKeyTable());
    // name is readable and writable through the table; a non-string value is refused and setName
    // is not called.
    t.computed<KLMutableDuplicateRule>(
        kName, [](const KLMutableDuplicateRule &rule) { return QVariant(rule.name()); },
        [](KLMutableDuplicateRule &rule, const QVariant &value) {
          if (!value.canConvert<QString>())
            return false;
          rule.setName(value.toString());
          return true;
        });
    // builtIn and uuid can only be read through the table.
    t.property(QStringLiteral("builtIn"), &KLMutableDuplicateRule::builtIn);
    t.computed<KLMutableDuplicateRule>(QStringLiteral("uuid"),
                                       [](const KLMutableDuplicateRule &rule) { return QVariant(rule.uuid()); });
    return t;
  }();
  return table;
}

std::shared_ptr<KLMutableDuplicateRule> KLMutableDuplicateRule::withName(const QString &name)
{
  // A new user rule: no criteria, not built in, and a fresh uuid.
  return std::make_shared<KLMutableDuplicateRule>(name, std::vector<KLMutableDuplicateCriterionPtr>(), false,
                                                  UUIDString());
}

std::shared_ptr<KLMutableDuplicateRule> KLMutableDuplicateRule::copyOf(const KLMutableDuplicateRule &other)
{
  // Each criterion is rebuilt from its record, so the copy shares no criterion object with the
  // original and edits to one never reach the other. The copy is never built in and gets a new
  // uuid, so copying a built-in rule yields a user rule.
  std::vector<KLMutableDuplicateCriterionPtr> criteria;
  for (const KLMutableDuplicateCriterionPtr &criterion : other.m_duplicateCriteria)
    criteria.push_back(editable(criterion->duplicateCriterion()));
  return std::make_shared<KLMutableDuplicateRule>(other.m_name, std::move(criteria), false, UUIDString());
}

std::shared_ptr<KLMutableDuplicateRule> KLMutableDuplicateRule::fromDuplicateRule(const KLDuplicateRule &rule)
{
  // Unlike copyOf, keeps the record's built-in flag and uuid.
  return std::make_shared<KLMutableDuplicateRule>(rule.name, editableCriteria(rule.duplicateCriteria), rule.builtIn,
                                                  rule.uuid);
}

RLResult<std::shared_ptr<KLMutableDuplicateRule>> KLMutableDuplicateRule::duplicateRuleFromJSON(const QByteArray &data)
{
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
  // Malformed JSON fails with the parser's own message, before any decoding.
  if (parseError.error != QJsonParseError::NoError)
    return RLFailure(RLError::errorWithDescription(parseError.errorString()));
  KLDictionaryDecoder decoder;
  RLResult<KLDuplicateRule> rule = decoder.decode<KLDuplicateRule>(document.object().toVariantMap());
  if (!rule)
    return RLFailure(rule.error());
  return fromDuplicateRule(*rule);
}

RLResult<std::shared_ptr<KLMutableDuplicateRule>>
KLMutableDuplicateRule::fromOldInfoDictionary(const QVariantMap &dictionary)
{
  // Every failure below appends the whole dictionary's description to its text.
  const auto failure = [&](const QString &text) {
    return RLFailure(RLError::errorWithDescription(text + RLDescriptionOfValue(QVariant(dictionary))));
  };
  std::vector<KLMutableDuplicateCriterionPtr> criteria;
  const QVariant criteriaValue = dictionary.value(kDuplicateCriteria);
  // Criteria are read only from a list whose elements are all dictionaries. Anything else yields a
  // rule with no criteria rather than a failure.
  if (criteriaValue.typeId() == QMetaType::QVariantList) {
    const QVariantList list = criteriaValue.toList();
    bool allDictionaries = true;
    for (const QVariant &element : list)
      allDictionaries = allDictionaries && element.typeId() == QMetaType::QVariantMap;
    if (allDictionaries)
      for (const QVariant &element : list) {
        const QVariantMap spec = element.toMap();
        const QVariant identifier = spec.value(QStringLiteral("identifier"));
        // Specs for random and isHidden are dropped without error.
        if (identifier.typeId() == QMetaType::QString &&
            (identifier.toString() == QStringLiteral("random") || identifier.toString() == QStringLiteral("isHidden")))
          continue;
        // One spec that fails to parse fails the whole rule.
        RLResult<KLMutableDuplicateCriterionPtr> criterion = KLMutableDuplicateCriterion::fromSpecDictionary(spec);
        if (!criterion)
          return RLFailure(criterion.error());
        criteria.push_back(*criterion);
      }
  }
  const QVariant propertiesValue = dictionary.value(QStringLiteral("properties"));
  if (propertiesValue.typeId() != QMetaType::QVariantMap)
    return failure(QStringLiteral("No properties found for duplicate rule in "));
  const QVariantMap properties = propertiesValue.toMap();
  const QVariant name = properties.value(kName);
  if (name.typeId() != QMetaType::QString)
    return failure(QStringLiteral("No name found for duplicate rule in "));
  const QVariant builtInValue = properties.value(QStringLiteral("builtIn"));
  bool builtIn = false;
  // builtIn accepts a bool or an integer, and only 1 counts as true, so 0 or 2 give false. Any
  // other type, or a missing key, fails.
  switch (builtInValue.typeId()) {
  case QMetaType::Bool:
    builtIn = builtInValue.toBool();
    break;
  case QMetaType::Int:
  case QMetaType::LongLong:
  case QMetaType::UInt:
  case QMetaType::ULongLong:
    builtIn = builtInValue.toLongLong() == 1;
    break;
  default:
    return failure(QStringLiteral("No builtIn value found for duplicate rule in "));
  }
  const QVariant uuid = properties.value(QStringLiteral("uuid"));
  if (uuid.typeId() != QMetaType::QString)
    return failure(QStringLiteral("No uuid found for duplicate rule in "));
  return std::make_shared<KLMutableDuplicateRule>(name.toString(), std::move(criteria), builtIn, uuid.toString());
}

void KLMutableDuplicateRule::setName(const QString &name)
{
  setValueNotifying(kName, m_name, name);
}

void KLMutableDuplicateRule::setDuplicateCriteria(std::vector<KLMutableDuplicateCriterionPtr> criteria)
{
  setValueNotifying(kDuplicateCriteria, m_duplicateCriteria, std::move(criteria));
}

KLDuplicateRule KLMutableDuplicateRule::duplicateRule() const
{
  // Criteria are converted in list order, each through its own duplicateCriterion.
  KLDuplicateRule rule{m_name, {}, m_builtIn, m_uuid};
  for (const KLMutableDuplicateCriterionPtr &criterion : m_duplicateCriteria)
    rule.duplicateCriteria.push_back(criterion->duplicateCriterion());
  return rule;
}

QString KLMutableDuplicateRule::description() const
{
  // Gives the record's indented JSON; the overload below gives a readable summary instead.
  const QByteArray json = QJsonDocument(duplicateRule().toJSON()).toJson(QJsonDocument::Indented);
  return QString::fromUtf8(json);
}

QString KLMutableDuplicateRule::description(const QLocale * /*locale*/, int /*indent*/) const
{
  // Builds the summary from the rule's name and each criterion's description, in list order.
  QStringList texts;
  for (const KLMutableDuplicateCriterionPtr &criterion : m_duplicateCriteria)
    texts << criterion->description();
  return KLDuplicateRuleSummary(m_name, texts);
}

bool operator==(const KLMutableDuplicateRule &a, const KLMutableDuplicateRule &b)
{
  // Compares the plain fields and criterion counts first, then the criteria by content, pair by
  // pair in order. The same criteria in another order are unequal, and criteria built separately
  // differ by id.
  if (a.m_name != b.m_name || a.m_uuid != b.m_uuid || a.m_builtIn != b.m_builtIn ||
      a.m_duplicateCriteria.size() != b.m_duplicateCriteria.size())
    return false;
  for (size_t i = 0; i < a.m_duplicateCriteria.size(); ++i)
    if (!(*a.m_duplicateCriteria[i] == *b.m_duplicateCriteria[i]))
      return false;
  return true;
}

} // namespace velmora
