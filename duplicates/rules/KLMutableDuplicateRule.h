#pragma once

#include "duplicates/rules/KLDuplicateRule.h"
#include "duplicates/rules/KLMutableDuplicateCriterion.h"
#include "foundation/core/RLResult.h"
#include "foundation/observation/RLObservable.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace velmora {

// The editable, observable form of a keeper rule: a named, ordered list of editable criteria. "name" and
// "duplicateCriteria" announce their changes; builtIn and uuid never change.
class KLMutableDuplicateRule : public RLObservable
{
public:
  KLMutableDuplicateRule(QString name, std::vector<KLMutableDuplicateCriterionPtr> duplicateCriteria, bool builtIn,
                         QString uuid);
  RL_DECLARE_KEY_TABLE()

  // A new user rule without criteria.
  static std::shared_ptr<KLMutableDuplicateRule> withName(const QString &name);
  // A new user rule with copies of the other rule's criteria (no criterion object is shared).
  static std::shared_ptr<KLMutableDuplicateRule> copyOf(const KLMutableDuplicateRule &other);
  // The editable form of a stored rule; its criteria get fresh ids.
  static std::shared_ptr<KLMutableDuplicateRule> fromDuplicateRule(const KLDuplicateRule &rule);
  // One stored rule decoded from JSON.
  static RLResult<std::shared_ptr<KLMutableDuplicateRule>> duplicateRuleFromJSON(const QByteArray &data);
  // From the older dictionary form {"duplicateCriteria", "properties": {"name", "builtIn", "uuid"}}.
  static RLResult<std::shared_ptr<KLMutableDuplicateRule>> fromOldInfoDictionary(const QVariantMap &dictionary);

  const QString &name() const { return m_name; }
  void setName(const QString &name);
  const std::vector<KLMutableDuplicateCriterionPtr> &duplicateCriteria() const { return m_duplicateCriteria; }
  void setDuplicateCriteria(std::vector<KLMutableDuplicateCriterionPtr> criteria);
  bool builtIn() const { return m_builtIn; }
  const QString &uuid() const { return m_uuid; }
  const QString &id() const { return m_uuid; }

  // The stored form.
  KLDuplicateRule duplicateRule() const;
  // The stored form as pretty-printed JSON.
  QString description() const;
  // "%@: criteria (%@)"; the arguments do not change the text.
  QString description(const QLocale *locale, int indent) const;

  friend bool operator==(const KLMutableDuplicateRule &a, const KLMutableDuplicateRule &b);

private:
  QString m_name;
  std::vector<KLMutableDuplicateCriterionPtr> m_duplicateCriteria;
  const bool m_builtIn;
  const QString m_uuid;
};

using KLMutableDuplicateRulePtr = std::shared_ptr<KLMutableDuplicateRule>;

} // namespace velmora

Q_DECLARE_METATYPE(std::vector<velmora::KLMutableDuplicateRulePtr>)
