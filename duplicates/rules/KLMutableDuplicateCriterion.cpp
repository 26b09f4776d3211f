/*
 * Holds one editable criterion of a duplicate rule: a fixed identity (a fresh id, a prototype
 * identifier, a name and an operator list) plus four changeable fields. Each changeable field is
 * changed only through a setter that announces the change under its key. A criterion is built from
 * a prototype, from the library prototype, or from the older spec dictionary, which is checked
 * field by field and resolved against the prototype's allowable values and operators.
 * duplicateCriterion turns it back into a record, and keeperPhotos hands the photos and the
 * current user value to the active operator's chooser.
 */
#include "duplicates/rules/KLMutableDuplicateCriterion.h"

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "foundation/core/RLError.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/observation/RLObject.h"

#include <stdexcept>

namespace velmora {

namespace {

// Keys under which the setters announce changes. The first three can also be read through the key
// table; kAllowableValues is only announced.
const QString kActiveOperator = QStringLiteral("activeOperator");
const QString kUserValue = QStringLiteral("userValue");
const QString kEnteredValue = QStringLiteral("enteredValue");
const QString kAllowableValues = QStringLiteral("allowableValues");

// A given operator wins even if it is not in the list; otherwise the first is used, so operators
// [a, b] with none given yield a. An empty list with none given throws, so no criterion exists
// without an active operator.
KLDuplicateOperator firstOrGiven(const std::vector<KLDuplicateOperator> &operators,
                                 const std::optional<KLDuplicateOperator> &given)
{
  if (given)
    return *given;
  if (operators.empty())
    throw std::logic_error("duplicate criterion made without any operator");
  return operators.front();
}

// Text of a whole spec dictionary, appended to every fromSpecDictionary error.
QString dictionaryText(const QVariantMap &dictionary)
{
  return RLDescriptionOfValue(QVariant(dictionary));
}

} // namespace

// m_activeOperator is chosen from m_duplicateOperators, not from the moved-from parameter. This
// depends on m_duplicateOperators being declared before m_activeOperator in the class.
KLMutableDuplicateCriterion::KLMutableDuplicateCriterion(QString prototypeIdentifier, QString name,
                                                         std::vector<KLDuplicateOperator> duplicateOperators,
                                                         std::optional<KLDuplicateOperator> activeOperator,
                                                         QList<KLCriterionValue> allowableValues,
                                                         KLCriterionValue userValue, QString enteredValue)
    : m_id(UUIDString()), m_prototypeIdentifier(std::move(prototypeIdentifier)), m_name(std::move(name)),
      m_duplicateOperators(std::move(duplicateOperators)),
      m_activeOperator(firstOrGiven(m_duplicateOperators, activeOperator)), m_userValue(std::move(userValue)),
      m_enteredValue(std::move(enteredValue)), m_allowableValues(std::move(allowableValues))
{}

const RLKeyTable &KLMutableDuplicateCriterion::staticKeyTable()
{
  // Built once and chained to RLObservable's table. activeOperator reads as the operator's id and
  // userValue as its value string, both read-only here. enteredValue is writable and goes through
  // setEnteredValue, so the change is announced.
  static const RLKeyTable table = [] {
    RLKeyTable t(&RLObservable::staticKeyTable());
    t.computed<KLMutableDuplicateCriterion>(
        kActiveOperator, [](const KLMutableDuplicateCriterion &c) { return QVariant(c.activeOperator().id()); });
    t.computed<KLMutableDuplicateCriterion>(
        kUserValue, [](const KLMutableDuplicateCriterion &c) { return QVariant(c.userValue().value); });
    t.computed<KLMutableDuplicateCriterion>(
        kEnteredValue, [](const KLMutableDuplicateCriterion &c) { return QVariant(c.enteredValue()); },
        [](KLMutableDuplicateCriterion &c, const QVariant &value) {
          // A value that cannot become a string is refused and leaves the field unchanged.
          if (!value.canConvert<QString>())
            return false;
          c.setEnteredValue(value.toString());
          return true;
        });
    return t;
  }();
  return table;
}

std::shared_ptr<KLMutableDuplicateCriterion>
KLMutableDuplicateCriterion::fromPrototype(const KLDuplicateCriterion &prototype,
                                           std::optional<KLDuplicateOperator> activeOperator,
                                           KLCriterionValue userValue, QString enteredValue)
{
  // Copies the prototype's fixed fields and takes the caller's operator, user value and entered
  // value; the id always comes fresh from the constructor.
  return std::make_shared<KLMutableDuplicateCriterion>(
      prototype.prototypeIdentifier, prototype.name, prototype.duplicateOperators, activeOperator,
      prototype.allowableValues, std::move(userValue), std::move(enteredValue));
}

std::shared_ptr<KLMutableDuplicateCriterion>
KLMutableDuplicateCriterion::libraryCriterion(const KLLibraryDescriptor &libraryDescriptor)
{
  const KLDuplicateCriterion library = KLDuplicateCriterion::library();
  // Starts from the library prototype with its first operator, then replaces its user value with
  // one built from this library.
  auto criterion = fromPrototype(library, std::nullopt, library.userValue, library.enteredValue);
  criterion->setUserValue(KLCriterionValue(libraryDescriptor));
  return criterion;
}

RLResult<std::shared_ptr<KLMutableDuplicateCriterion>>
KLMutableDuplicateCriterion::fromSpecDictionary(const QVariantMap &specDictionary)
{
  // Type checks use the exact stored type, so a number or any other non-string identifier is
  // rejected rather than converted.
  const QVariant identifier = specDictionary.value(QStringLiteral("identifier"));
  if (identifier.typeId() != QMetaType::QString)
    return RLFailure(RLError::errorWithDescription(
        QStringLiteral("Could not find prototype identifier in specDictionary ") + dictionaryText(specDictionary)));
  const std::optional<KLDuplicateCriterion> prototype =
      KLDuplicateCriterion::prototypeForIdentifier(identifier.toString());
  if (!prototype)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Could not find prototype for identifier ") +
                                                   identifier.toString() + QStringLiteral(" in specDictionary ") +
                                                   dictionaryText(specDictionary)));
  std::optional<QString> storedUserValue;
  // userValue may be absent, but when it is present it must be a string.
  if (specDictionary.contains(QStringLiteral("userValue"))) {
    const QVariant userValue = specDictionary.value(QStringLiteral("userValue"));
    if (userValue.typeId() != QMetaType::QString)
      return RLFailure(RLError::errorWithDescription(QStringLiteral("Could not find userValue in specDictionary ") +
                                                     dictionaryText(specDictionary)));
    storedUserValue = userValue.toString();
  }
  const QVariant position = specDictionary.value(QStringLiteral("operator"));
  const int type = position.typeId();
  // The operator must be one of four integer types. A missing key or a floating value fails here,
  // even when the prototype has no operators.
  if (type != QMetaType::LongLong && type != QMetaType::Int && type != QMetaType::ULongLong && type != QMetaType::UInt)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Could not find operator in specDictionary ") +
                                                   dictionaryText(specDictionary)));

  // Built from the prototype's defaults first; the stored value and operator are then applied
  // through the setters.
  auto criterion = fromPrototype(*prototype, std::nullopt, prototype->userValue, prototype->enteredValue);
  // Only a value from the prototype's allowable list is kept: a stored value that is not in the
  // list, or no stored value, gives the first entry. With no allowable values, the prototype's
  // user value stays.
  if (!criterion->m_allowableValues.isEmpty()) {
    KLCriterionValue chosen = criterion->m_allowableValues.front();
    if (storedUserValue)
      for (const KLCriterionValue &value : criterion->m_allowableValues)
        if (value.value == *storedUserValue) {
          chosen = value;
          break;
        }
    criterion->setUserValue(chosen);
  }
  // With no operators, the index is not checked.
  if (criterion->m_duplicateOperators.empty())
    return criterion;
  const qint64 index = position.toLongLong();
  // The index must lie in [0, size). With three operators, 2 is the last index accepted, and 3 or
  // -1 fails.
  if (index < 0 || index >= qint64(criterion->m_duplicateOperators.size()))
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Operator index ") + QString::number(index) +
                                                   QStringLiteral(" out of bounds in specDictionary ") +
                                                   dictionaryText(specDictionary)));
  criterion->setActiveOperator(criterion->m_duplicateOperators[size_t(index)]);
  return criterion;
}

void KLMutableDuplicateCriterion::setActiveOperator(const KLDuplicateOperator &op)
{
  // All four setters go through setValueNotifying under the same key that the key table and
  // observers use.
  setValueNotifying(kActiveOperator, m_activeOperator, op);
}

void KLMutableDuplicateCriterion::setUserValue(const KLCriterionValue &value)
{
  setValueNotifying(kUserValue, m_userValue, value);
}

void KLMutableDuplicateCriterion::setEnteredValue(const QString &value)
{
  setValueNotifying(kEnteredValue, m_enteredValue, value);
}

void KLMutableDuplicateCriterion::setAllowableValues(const QList<KLCriterionValue> &values)
{
  setValueNotifying(kAllowableValues, m_allowableValues, values);
}

KLDuplicateCriterion KLMutableDuplicateCriterion::duplicateCriterion() const
{
  // The record takes every field except the id.
  return KLDuplicateCriterion(m_prototypeIdentifier, m_name, m_duplicateOperators, m_activeOperator, m_allowableValues,
                              m_userValue, m_enteredValue);
}

std::optional<QString> KLMutableDuplicateCriterion::currentUserValue() const
{
  // Derived by KLCriterionUserValue from the active operator, the chosen value and the typed text.
  // It may be none, and it is the value that both the chooser and description use.
  return KLCriterionUserValue(m_activeOperator, m_userValue, m_enteredValue);
}

KLDuplicatePhotoList KLMutableDuplicateCriterion::keeperPhotos(const KLDuplicatePhotoList &photos) const
{
  // Delegates to the active operator's chooser, so changing the operator changes which photos are
  // kept.
  return m_activeOperator.chooser()->keeperPhotos(photos, currentUserValue());
}

QString KLMutableDuplicateCriterion::description() const
{
  QString text = m_name + QLatin1Char(' ') + m_activeOperator.name();
  if (const std::optional<QString> value = currentUserValue())
    text += QLatin1Char(' ') + *value;
  return text;
}

bool operator==(const KLMutableDuplicateCriterion &a, const KLMutableDuplicateCriterion &b)
{
  // The id is compared too, so criteria built separately, even from the same prototype, compare
  // unequal.
  return a.m_id == b.m_id && a.m_prototypeIdentifier == b.m_prototypeIdentifier && a.m_name == b.m_name &&
         a.m_duplicateOperators == b.m_duplicateOperators && a.m_activeOperator == b.m_activeOperator &&
         a.m_userValue == b.m_userValue && a.m_enteredValue == b.m_enteredValue &&
         a.m_allowableValues == b.m_allowableValues;
}

} // namespace velmora
