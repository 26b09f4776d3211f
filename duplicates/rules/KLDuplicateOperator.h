#pragma once

#include "duplicates/rules/KLDuplicateChooser.h"
#include "foundation/core/RLResult.h"

#include <QHashFunctions>
#include <QString>

#include <optional>
#include <vector>

namespace velmora {

// What the user supplies with an operator; stored as its raw value alone.
enum class KLDuplicateOperand { none, allowableValues, enteredValue, libraries };
QString KLDuplicateOperandRawValue(KLDuplicateOperand operand);
// None for any other text.
std::optional<KLDuplicateOperand> KLDuplicateOperandFromRawValue(const QString &rawValue);

// The asset properties the criteria judge, the accessors operators carry (the criterion prototypes pick them). A
// missing caption or title reads as the empty text.
enum class KLDuplicateKeyPath {
  isMemberOfRegularAlbum, // yes/no
  date,                   // optional date
  caption,                // text
  pixelCount,             // integer
  hasAdjustments,         // yes/no
  favorite,               // yes/no
  filename,               // text
  fileSize,               // integer
  keywordCount,           // integer: the number of keyword titles
  keywordTitles,          // list of texts
  isLivePhoto,            // yes/no
  modificationDate,       // optional date
  name,                   // text
  hiddenValue,            // yes/no
};
enum class KLDuplicateValueType { text, textList, integer, boolean, optionalDate };
KLDuplicateValueType KLDuplicateKeyPathValueType(KLDuplicateKeyPath keyPath);

struct KLDuplicateOperatorImplementation
{
  QString name;
  KLDuplicateOperand operand;
  QString id;
  KLDuplicateChooserPtr chooser;
};

// The verb of a criterion. The first 20 cases carry the accessor of the property they judge (of the value type
// their table entry names); the last 8 judge a fixed property. Equal when the case and the accessor are.
class KLDuplicateOperator
{
public:
  enum class Case {
    equalAllowableValues,
    notEqualAllowableValues,
    containsEnteredValue,
    doesntContainEnteredValue,
    equalEnteredValue,
    notEqualEnteredValue,
    substringEnteredValue,
    notSubstringEnteredValue,
    prefixEnteredValue,
    suffixEnteredValue,
    largest,
    smallest,
    isAny,
    isNotAny,
    oldest,
    newest,
    shortest,
    longest,
    isTrue,
    isFalse,
    conformsToUTI,
    doesntConformToUTI,
    equalLibraries,
    notEqualLibraries,
    isAssigned,
    isNotAssigned,
    isCustom,
    isDefault,
  };
  static constexpr int caseCount = 28;

  // A case that carries an accessor, with one of the value type it judges; anything else is a programming error
  // (std::logic_error).
  KLDuplicateOperator(Case operatorCase, KLDuplicateKeyPath keyPath);
  // A case of the last eight.
  explicit KLDuplicateOperator(Case operatorCase);

  Case operatorCase() const { return m_case; }
  std::optional<KLDuplicateKeyPath> keyPath() const { return m_keyPath; }
  static bool carriesKeyPath(Case operatorCase) { return int(operatorCase) < 20; }
  // The value type the accessor of a case must have; none for the last eight.
  static std::optional<KLDuplicateValueType> keyPathValueType(Case operatorCase);

  // Built afresh on every call: the localised name, the operand, the identifier (the case name) and the chooser.
  KLDuplicateOperatorImplementation implementation() const;
  QString name() const { return implementation().name; }
  KLDuplicateOperand operand() const;
  QString id() const { return caseName(m_case); }
  // Only the chooser: no name is looked up.
  KLDuplicateChooserPtr chooser() const;

  static QString caseName(Case operatorCase);

  friend bool operator==(const KLDuplicateOperator &, const KLDuplicateOperator &) = default;
  friend size_t qHash(const KLDuplicateOperator &op, size_t seed = 0)
  {
    return qHashMulti(seed, int(op.m_case), op.m_keyPath ? int(*op.m_keyPath) : -1);
  }

private:
  Case m_case;
  std::optional<KLDuplicateKeyPath> m_keyPath;
};

// "[name, name, …]" of the identifiers, for messages.
QString KLDuplicateOperatorListDescription(const std::vector<KLDuplicateOperator> &operators);

} // namespace velmora
