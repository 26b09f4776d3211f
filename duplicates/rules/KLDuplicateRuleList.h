#pragma once

#include "duplicates/rules/KLMutableDuplicateRule.h"
#include "foundation/core/RLResult.h"
#include "foundation/observation/RLObservable.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace velmora {

class KLDecoder;

// The user's keeper rules, the active one and the single-keeper option; each field announces its change
// ("duplicateRules", "activeDuplicateRule", "singleKeeperOnly"). Stored as JSON {"duplicateRules" (the user rules
// only), "activeDuplicateRuleUuid", "singleKeeperOnly"}; built-in rules come from the application at every load and
// are put in front of the stored ones. Rule objects may be shared between lists.
class KLDuplicateRuleList : public RLObservable
{
public:
  KLDuplicateRuleList(std::vector<KLMutableDuplicateRulePtr> duplicateRules,
                      KLMutableDuplicateRulePtr activeDuplicateRule, bool singleKeeperOnly);
  RL_DECLARE_KEY_TABLE()

  // A new list with the same rule objects, active rule and option.
  static std::shared_ptr<KLDuplicateRuleList> copyOf(const KLDuplicateRuleList &other);
  // Decodes the JSON form, with the current built-in rules put in front of the stored ones.
  static RLResult<std::shared_ptr<KLDuplicateRuleList>>
  duplicateRuleList(const QByteArray &data, const std::vector<KLMutableDuplicateRulePtr> &builtinRules);
  // The decoding itself; built-in rules come from the decoder's user info under KLBuiltinDuplicateRulesKey.
  static RLResult<std::shared_ptr<KLDuplicateRuleList>> decode(KLDecoder &decoder);
  QJsonObject toJSON() const;
  // From the older dictionary form; it holds exactly the rules it was saved with (the built-in rules are unused).
  static RLResult<std::shared_ptr<KLDuplicateRuleList>>
  fromOldInfoDictionary(const QVariantMap &dictionary, const std::vector<KLMutableDuplicateRulePtr> &builtinRules);

  const std::vector<KLMutableDuplicateRulePtr> &duplicateRules() const { return m_duplicateRules; }
  void setDuplicateRules(std::vector<KLMutableDuplicateRulePtr> rules);
  const KLMutableDuplicateRulePtr &activeDuplicateRule() const { return m_activeDuplicateRule; }
  void setActiveDuplicateRule(KLMutableDuplicateRulePtr rule);
  bool singleKeeperOnly() const { return m_singleKeeperOnly; }
  void setSingleKeeperOnly(bool value);

  // The JSON form, pretty-printed: the user rules only.
  QString description() const;

  // Equal rules in order, active rules with the same uuid (or both absent), the same option.
  friend bool operator==(const KLDuplicateRuleList &a, const KLDuplicateRuleList &b);

private:
  std::vector<KLMutableDuplicateRulePtr> m_duplicateRules;
  KLMutableDuplicateRulePtr m_activeDuplicateRule;
  bool m_singleKeeperOnly;
};

using KLDuplicateRuleListPtr = std::shared_ptr<KLDuplicateRuleList>;

} // namespace velmora
