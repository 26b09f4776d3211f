#pragma once

#include "duplicates/rules/KLDuplicateCriterion.h"
#include "foundation/core/RLResult.h"
#include "foundation/observation/RLObservable.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class KLLibraryDescriptor;

// The key of a decoder's user info under which the rule list hands the current built-in rules to its decoding.
inline const QString KLBuiltinDuplicateRulesKey = QStringLiteral("builtinDuplicateRules");

// The editable, observable form of one criterion: the rule editor binds to the four changeable fields, each of which
// announces its change ("activeOperator", "userValue", "enteredValue", "allowableValues"). Used on one thread at a
// time; it has no lock.
class KLMutableDuplicateCriterion : public RLObservable
{
public:
  // A fresh id; without an active operator the first of the list (which must not be empty: std::logic_error).
  KLMutableDuplicateCriterion(QString prototypeIdentifier, QString name,
                              std::vector<KLDuplicateOperator> duplicateOperators,
                              std::optional<KLDuplicateOperator> activeOperator,
                              QList<KLCriterionValue> allowableValues, KLCriterionValue userValue,
                              QString enteredValue);
  RL_DECLARE_KEY_TABLE()

  // From a prototype (or any stored criterion), whose id is not kept.
  static std::shared_ptr<KLMutableDuplicateCriterion> fromPrototype(const KLDuplicateCriterion &prototype,
                                                                    std::optional<KLDuplicateOperator> activeOperator,
                                                                    KLCriterionValue userValue, QString enteredValue);
  // The criterion that keeps the photos of the library.
  static std::shared_ptr<KLMutableDuplicateCriterion> libraryCriterion(const KLLibraryDescriptor &libraryDescriptor);
  // From the older dictionary form {"identifier", "userValue", "operator"}.
  static RLResult<std::shared_ptr<KLMutableDuplicateCriterion>> fromSpecDictionary(const QVariantMap &specDictionary);

  const QString &id() const { return m_id; }
  const QString &prototypeIdentifier() const { return m_prototypeIdentifier; }
  const QString &name() const { return m_name; }
  const std::vector<KLDuplicateOperator> &duplicateOperators() const { return m_duplicateOperators; }

  const KLDuplicateOperator &activeOperator() const { return m_activeOperator; }
  void setActiveOperator(const KLDuplicateOperator &op);
  const KLCriterionValue &userValue() const { return m_userValue; }
  void setUserValue(const KLCriterionValue &value);
  const QString &enteredValue() const { return m_enteredValue; }
  void setEnteredValue(const QString &value);
  const QList<KLCriterionValue> &allowableValues() const { return m_allowableValues; }
  void setAllowableValues(const QList<KLCriterionValue> &values);

  // The record form, with a fresh id at every read.
  KLDuplicateCriterion duplicateCriterion() const;
  std::optional<QString> currentUserValue() const;
  KLDuplicatePhotoList keeperPhotos(const KLDuplicatePhotoList &photos) const;
  // Name, operator name and, when there is one, the current user value (the value itself, not its name).
  QString description() const;

  // Every field, the id included: two criteria built separately are never equal.
  friend bool operator==(const KLMutableDuplicateCriterion &a, const KLMutableDuplicateCriterion &b);

private:
  const QString m_id;
  const QString m_prototypeIdentifier;
  const QString m_name;
  const std::vector<KLDuplicateOperator> m_duplicateOperators;
  KLDuplicateOperator m_activeOperator;
  KLCriterionValue m_userValue;
  QString m_enteredValue;
  QList<KLCriterionValue> m_allowableValues;
};

using KLMutableDuplicateCriterionPtr = std::shared_ptr<KLMutableDuplicateCriterion>;

} // namespace velmora
