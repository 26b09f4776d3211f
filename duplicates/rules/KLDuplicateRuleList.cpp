/*
 * Holds the observable list of keeper rules, with its active rule and single-keeper option, and
 * converts it to and from two stored forms. The JSON form keeps only the user rules and the active
 * rule's uuid. Decoding puts the caller's built-in rules ahead of the stored ones and looks the
 * uuid up among all of them, falling back to the first rule. The older dictionary form is checked
 * field by field before its rules are converted. Each setter replaces a field and announces the
 * change under its key.
 */
#include "duplicates/rules/KLDuplicateRuleList.h"

#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "foundation/core/RLError.h"
#include "foundation/observation/RLObject.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace velmora {

namespace {

// Used both as the JSON key and as the key announced when the rule vector is replaced.
const QString kDuplicateRules = QStringLiteral("duplicateRules");
// Key for observing the active rule. The JSON form does not use it and stores
// kActiveDuplicateRuleUuid instead.
const QString kActiveDuplicateRule = QStringLiteral("activeDuplicateRule");
const QString kActiveDuplicateRuleUuid = QStringLiteral("activeDuplicateRuleUuid");
// Used as the JSON key, as the key-table property and as the key inside the older dictionary's
// properties map.
const QString kSingleKeeperOnly = QStringLiteral("singleKeeperOnly");

// Returns the first rule whose uuid matches. An absent uuid or no match gives nullptr, which both
// callers replace with the first rule.
KLMutableDuplicateRulePtr ruleWithUuid(const std::vector<KLMutableDuplicateRulePtr> &rules,
                                       const std::optional<QString> &uuid)
{
  if (uuid)
    for (const KLMutableDuplicateRulePtr &rule : rules)
      if (rule->uuid() == *uuid)
        return rule;
  return nullptr;
}

} // namespace

// Takes the active rule as given; it is not checked against the rules.
KLDuplicateRuleList::KLDuplicateRuleList(std::vector<KLMutableDuplicateRulePtr> duplicateRules,
                                         KLMutableDuplicateRulePtr activeDuplicateRule, bool singleKeeperOnly)
    : m_duplicateRules(std::move(duplicateRules)), m_activeDuplicateRule(std::move(activeDuplicateRule)),
      m_singleKeeperOnly(singleKeeperOnly)
{}

// Built once, and extends the observable base table: singleKeeperOnly is a settable property,
// while activeDuplicateRule is computed from its getter and converted to a variant.
const RLKeyTable &KLDuplicateRuleList::staticKeyTable()
{
  static const RLKeyTable table = [] {
    RLKeyTable t(&RLObservable::staticKeyTable());
    t.property(kSingleKeeperOnly, &KLDuplicateRuleList::singleKeeperOnly, &KLDuplicateRuleList::setSingleKeeperOnly);
    t.computed<KLDuplicateRuleList>(
        kActiveDuplicateRule, [](const KLDuplicateRuleList &list) { return RLToVariant(list.activeDuplicateRule()); });
    return t;
  }();
  return table;
}

// The copy gets its own vector of the same shared rule pointers. A setter on one list therefore
// leaves the other's vector unchanged, but edits to a rule object show in both lists.
std::shared_ptr<KLDuplicateRuleList> KLDuplicateRuleList::copyOf(const KLDuplicateRuleList &other)
{
  return std::make_shared<KLDuplicateRuleList>(other.m_duplicateRules, other.m_activeDuplicateRule,
                                               other.m_singleKeeperOnly);
}

// A JSON syntax error becomes a failure carrying Qt's message. The built-in rules go into the
// decoder's user info, where decode picks them up.
RLResult<std::shared_ptr<KLDuplicateRuleList>>
KLDuplicateRuleList::duplicateRuleList(const QByteArray &data,
                                       const std::vector<KLMutableDuplicateRulePtr> &builtinRules)
{
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
  if (parseError.error != QJsonParseError::NoError)
    return RLFailure(RLError::errorWithDescription(parseError.errorString()));
  KLDecoder decoder(document.object().toVariantMap(),
                    {{KLBuiltinDuplicateRulesKey, QVariant::fromValue(builtinRules)}});
  return decode(decoder);
}

RLResult<std::shared_ptr<KLDuplicateRuleList>> KLDuplicateRuleList::decode(KLDecoder &decoder)
{
  RLResult<KLKeyedDecodingContainer> container = decoder.container();
  if (!container)
    return RLFailure(container.error());
  RLResult<QList<KLDuplicateRule>> stored = container->decode<QList<KLDuplicateRule>>(kDuplicateRules);
  if (!stored)
    return RLFailure(stored.error());
  std::vector<KLMutableDuplicateRulePtr> rules;
  // The built-ins are used only when the user info holds exactly a vector of rule pointers;
  // otherwise only the stored rules are loaded.
  const QVariant builtins = decoder.userInfo().value(KLBuiltinDuplicateRulesKey);
  if (builtins.metaType() == QMetaType::fromType<std::vector<KLMutableDuplicateRulePtr>>())
    rules = builtins.value<std::vector<KLMutableDuplicateRulePtr>>();
  // Stored rules follow the built-ins, so with two built-ins and one stored rule the stored rule
  // ends up at index 2.
  for (const KLDuplicateRule &rule : *stored)
    rules.push_back(KLMutableDuplicateRule::fromDuplicateRule(rule));
  // A list with no rules is refused, since the fallback below needs a first rule to make active.
  if (rules.empty())
    return RLFailure(
        RLError::errorWithDescription(QStringLiteral("Tried to decode duplicate rule list with no rules")));

  std::optional<QString> activeUuid;
  // The uuid key is optional and may be null. The value is first read raw to tell null from text,
  // so a missing or null uuid, like a uuid that matches no rule, makes the first rule active.
  if (container->contains(kActiveDuplicateRuleUuid)) {
    RLResult<QVariant> raw = container->decode<QVariant>(kActiveDuplicateRuleUuid);
    if (!raw)
      return RLFailure(raw.error());
    if (!RLIsNullValue(*raw)) {
      RLResult<QString> uuid = container->decode<QString>(kActiveDuplicateRuleUuid);
      if (!uuid)
        return RLFailure(uuid.error());
      activeUuid = *uuid;
    }
  }
  KLMutableDuplicateRulePtr active = ruleWithUuid(rules, activeUuid);
  if (!active)
    active = rules.front();
  // The option is required, so a list without it fails even when its rules decoded.
  RLResult<bool> singleKeeperOnly = container->decode<bool>(kSingleKeeperOnly);
  if (!singleKeeperOnly)
    return RLFailure(singleKeeperOnly.error());
  return std::make_shared<KLDuplicateRuleList>(std::move(rules), std::move(active), *singleKeeperOnly);
}

QJsonObject KLDuplicateRuleList::toJSON() const
{
  QJsonArray rules;
  // Built-in rules are skipped because the application supplies them at every load. The active
  // uuid is still written when the active rule is built-in, and reloading with the same built-ins
  // finds that rule again.
  for (const KLMutableDuplicateRulePtr &rule : m_duplicateRules) {
    const KLDuplicateRule stored = rule->duplicateRule();
    if (!stored.builtIn)
      rules.append(stored.toJSON());
  }
  // With no active rule the uuid is written as null, which decode reads as no uuid at all.
  return {{kDuplicateRules, rules},
          {kActiveDuplicateRuleUuid, m_activeDuplicateRule ? QJsonValue(m_activeDuplicateRule->uuid()) : QJsonValue()},
          {kSingleKeeperOnly, m_singleKeeperOnly}};
}

// Checks activeRuleUUID, the rule dictionaries, properties and its singleKeeperOnly, in that
// order. Each failure message ends with a description of the whole dictionary.
RLResult<std::shared_ptr<KLDuplicateRuleList>>
KLDuplicateRuleList::fromOldInfoDictionary(const QVariantMap &dictionary,
                                           const std::vector<KLMutableDuplicateRulePtr> & /*builtinRules*/)
{
  const auto failure = [&](const QString &text) {
    return RLFailure(RLError::errorWithDescription(text + RLDescriptionOfValue(QVariant(dictionary))));
  };
  const QVariant activeRuleUUID = dictionary.value(QStringLiteral("activeRuleUUID"));
  if (activeRuleUUID.typeId() != QMetaType::QString)
    return failure(QStringLiteral("No activeRuleUUID found in duplicate rule list dictionary "));
  const QVariant ruleDictionaries = dictionary.value(kDuplicateRules);
  // An empty rule list passes this check; a single element that is not a dictionary fails it.
  bool rulesAreDictionaries = ruleDictionaries.typeId() == QMetaType::QVariantList;
  if (rulesAreDictionaries)
    for (const QVariant &element : ruleDictionaries.toList())
      rulesAreDictionaries = rulesAreDictionaries && element.typeId() == QMetaType::QVariantMap;
  if (!rulesAreDictionaries)
    return failure(QStringLiteral("No duplicate rule dicts found in duplicate rule list dictionary "));
  const QVariant properties = dictionary.value(QStringLiteral("properties"));
  if (properties.typeId() != QMetaType::QVariantMap)
    return failure(QStringLiteral("Could not find properties in duplicate rule list dictionary "));
  const QVariant singleKeeperOnly = properties.toMap().value(kSingleKeeperOnly);
  if (singleKeeperOnly.typeId() != QMetaType::Bool)
    return failure(QStringLiteral("Could not find singleKeeperOnly in duplicate rule list dictionary "));

  std::vector<KLMutableDuplicateRulePtr> rules;
  // The first rule that fails to convert aborts the whole load.
  for (const QVariant &element : ruleDictionaries.toList()) {
    RLResult<KLMutableDuplicateRulePtr> rule = KLMutableDuplicateRule::fromOldInfoDictionary(element.toMap());
    if (!rule)
      return RLFailure(rule.error());
    rules.push_back(*rule);
  }
  KLMutableDuplicateRulePtr active = ruleWithUuid(rules, activeRuleUUID.toString());
  // An unmatched uuid falls back to the first rule, so the error below is reached only when the
  // dictionary held no rules.
  if (!active && !rules.empty())
    active = rules.front();
  if (!active)
    return failure(QStringLiteral("Active rule with UUID ") + activeRuleUUID.toString() +
                   QStringLiteral(" not found in duplicate rule list dictionary "));
  return std::make_shared<KLDuplicateRuleList>(std::move(rules), std::move(active), singleKeeperOnly.toBool());
}

void KLDuplicateRuleList::setDuplicateRules(std::vector<KLMutableDuplicateRulePtr> rules)
{
  // Announced under "duplicateRules". The active rule is left as it is, whether or not it is in
  // the new vector.
  setValueNotifying(kDuplicateRules, m_duplicateRules, std::move(rules));
}

void KLDuplicateRuleList::setActiveDuplicateRule(KLMutableDuplicateRulePtr rule)
{
  setValueNotifying(kActiveDuplicateRule, m_activeDuplicateRule, std::move(rule));
}

void KLDuplicateRuleList::setSingleKeeperOnly(bool value)
{
  setValueNotifying(kSingleKeeperOnly, m_singleKeeperOnly, value);
}

QString KLDuplicateRuleList::description() const
{
  return QString::fromUtf8(QJsonDocument(toJSON()).toJson(QJsonDocument::Indented));
}

// Rules are compared by value, pairwise in order. The active rules are compared by uuid alone, not
// by content.
bool operator==(const KLDuplicateRuleList &a, const KLDuplicateRuleList &b)
{
  if (a.m_duplicateRules.size() != b.m_duplicateRules.size())
    return false;
  for (size_t i = 0; i < a.m_duplicateRules.size(); ++i)
    if (!(*a.m_duplicateRules[i] == *b.m_duplicateRules[i]))
      return false;
  const std::optional<QString> activeA =
      a.m_activeDuplicateRule ? std::optional<QString>(a.m_activeDuplicateRule->uuid()) : std::nullopt;
  const std::optional<QString> activeB =
      b.m_activeDuplicateRule ? std::optional<QString>(b.m_activeDuplicateRule->uuid()) : std::nullopt;
  return activeA == activeB && a.m_singleKeeperOnly == b.m_singleKeeperOnly;
}

} // namespace velmora
