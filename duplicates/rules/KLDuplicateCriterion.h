#pragma once

#include "duplicates/rules/KLCriterionValue.h"
#include "duplicates/rules/KLDuplicateOperator.h"
#include "foundation/core/RLResult.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace velmora {

class KLDecoder;

// The value form of one criterion of a keeper rule, and the built-in prototypes the rule editor offers. Stored as
// {"id", "prototypeIdentifier", "activeOperator", "userValue", "enteredValue"}; the name, the operators and the
// allowable values come from the prototype when it is read back.
struct KLDuplicateCriterion
{
  QString id;
  QString prototypeIdentifier;
  QString name;
  std::vector<KLDuplicateOperator> duplicateOperators;
  KLDuplicateOperator activeOperator;
  QString enteredValue;
  KLCriterionValue userValue;
  QList<KLCriterionValue> allowableValues;

  // A fresh id; without an active operator the first of the list (which must not be empty: std::logic_error).
  KLDuplicateCriterion(QString prototypeIdentifier, QString name, std::vector<KLDuplicateOperator> duplicateOperators,
                       std::optional<KLDuplicateOperator> activeOperator, QList<KLCriterionValue> allowableValues,
                       KLCriterionValue userValue, QString enteredValue);

  // The 16 prototypes the editor offers, in order; each has the id of its static.
  static const std::vector<KLDuplicateCriterion> &prototypes();
  // A copy of the first offered prototype with the identifier.
  static std::optional<KLDuplicateCriterion> prototypeForIdentifier(const QString &identifier);
  static KLDuplicateCriterion albumMembership();
  static KLDuplicateCriterion date();
  static KLDuplicateCriterion caption();
  static KLDuplicateCriterion dimensions();
  static KLDuplicateCriterion edited();
  static KLDuplicateCriterion favorite();
  static KLDuplicateCriterion filename();
  static KLDuplicateCriterion fileSize();
  static KLDuplicateCriterion format();
  static KLDuplicateCriterion hidden();
  static KLDuplicateCriterion keywords();
  static KLDuplicateCriterion keywordMatch();
  static KLDuplicateCriterion library();
  static KLDuplicateCriterion livePhoto();
  static KLDuplicateCriterion modificationDate();
  static KLDuplicateCriterion place();
  // Offered nowhere and looked up by no identifier; its one operator keeps the photos with a title of their own.
  static KLDuplicateCriterion random();
  static KLDuplicateCriterion title();

  // What the active operator compares with: none, the user value's value, or the entered text.
  std::optional<QString> currentUserValue() const;
  // The active operator's chooser over the photos with the current user value; may keep none.
  KLDuplicatePhotoList keeperPhotos(const KLDuplicatePhotoList &photos) const;
  // Name, operator name, and the user value's name or the entered text.
  QString description() const;

  QJsonObject toJSON() const;
  static RLResult<KLDuplicateCriterion> decode(KLDecoder &decoder);

  friend bool operator==(const KLDuplicateCriterion &, const KLDuplicateCriterion &) = default;
};

// What an operator compares with, by its operand: none, the chosen value's value, or the entered text.
std::optional<QString> KLCriterionUserValue(const KLDuplicateOperator &activeOperator,
                                            const KLCriterionValue &userValue, const QString &enteredValue);

} // namespace velmora
