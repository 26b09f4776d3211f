/*
 * Turns a duplicate operator, a case plus an optional key path, into what the rule engine uses: an
 * identifier, a localised display name, the kind of operand the user supplies and a chooser object
 * that judges assets. Key paths become accessor lambdas over KLAsset, grouped by value type, and
 * makeChooser pairs each case with one chooser kind and a direction flag. The two constructors
 * check that a case and its key path agree in value type, so makeChooser can rely on the accessor
 * fitting the case. Choosers are built anew on each implementation() or chooser() call and are
 * never cached.
 */
#include "duplicates/rules/KLDuplicateOperator.h"

#include "appfoundation/helpers/KLText.h"
#include "duplicates/results/KLDuplicatesStrings.h"
#include "librarystore/assets/KLAssetOperations.h"

#include <stdexcept>

namespace velmora {

namespace {

using Case = KLDuplicateOperator::Case;
using Location = KLSubstringValueChooser::SubstringLocation;

// Indexed by int(Case), so the entries must keep the enum's order and number exactly caseCount.
// caseName returns these texts as operator identifiers, and KLDuplicateOperatorListDescription
// prints them.
const char *const kCaseNames[KLDuplicateOperator::caseCount] = {
    "equalAllowableValues",
    "notEqualAllowableValues",
    "containsEnteredValue",
    "doesntContainEnteredValue",
    "equalEnteredValue",
    "notEqualEnteredValue",
    "substringEnteredValue",
    "notSubstringEnteredValue",
    "prefixEnteredValue",
    "suffixEnteredValue",
    "largest",
    "smallest",
    "isAny",
    "isNotAny",
    "oldest",
    "newest",
    "shortest",
    "longest",
    "isTrue",
    "isFalse",
    "conformsToUTI",
    "doesntConformToUTI",
    "equalLibraries",
    "notEqualLibraries",
    "isAssigned",
    "isNotAssigned",
    "isCustom",
    "isDefault",
};

// Also indexed by int(Case), six entries per row; each entry is the lookup key passed to
// KLDuplicatesLocalizedString. Several cases share a text, e.g. equalAllowableValues,
// equalEnteredValue, conformsToUTI and equalLibraries all show as "is", so a display name alone
// does not identify a case.
const char *const kDisplayNames[KLDuplicateOperator::caseCount] = {
    "is",          "is not",          "is",          "is not",     "is",          "is not",
    "contains",    "doesn't contain", "begins with", "ends with",  "is largest",  "is smallest",
    "is any",      "is not any",      "is oldest",   "is newest",  "is shortest", "is longest",
    "true",        "false",           "is",          "is not",     "is",          "is not",
    "is assigned", "is not assigned", "is custom",   "is default",
};

// Reads a text key path. An absent caption or name becomes the empty string, so text choosers
// always get a value. filename, and any key path without a text meaning, reads the filename.
std::function<QString(const KLAsset &)> textAccessor(KLDuplicateKeyPath keyPath)
{
  switch (keyPath) {
  case KLDuplicateKeyPath::caption:
    return [](const KLAsset &asset) { return asset.caption().value_or(QString()); };
  case KLDuplicateKeyPath::name:
    return [](const KLAsset &asset) { return asset.name().value_or(QString()); };
  case KLDuplicateKeyPath::filename:
  default:
    return [](const KLAsset &asset) { return asset.filename(); };
  }
}

// Reads an integer key path. A missing file size counts as 0, and keywordCount is the size of the
// keyword-title list. pixelCount and any other key path read the pixel count.
std::function<qint64(const KLAsset &)> integerAccessor(KLDuplicateKeyPath keyPath)
{
  switch (keyPath) {
  case KLDuplicateKeyPath::fileSize:
    return [](const KLAsset &asset) { return asset.fileSize().value_or(0); };
  case KLDuplicateKeyPath::keywordCount:
    return [](const KLAsset &asset) { return qint64(asset.keywordTitles().size()); };
  case KLDuplicateKeyPath::pixelCount:
  default:
    return [](const KLAsset &asset) { return asset.pixelCount(); };
  }
}

// Reads a yes/no key path; isMemberOfRegularAlbum and any key path not listed here read album
// membership.
std::function<bool(const KLAsset &)> booleanAccessor(KLDuplicateKeyPath keyPath)
{
  switch (keyPath) {
  case KLDuplicateKeyPath::hasAdjustments:
    return [](const KLAsset &asset) { return asset.hasAdjustments(); };
  case KLDuplicateKeyPath::favorite:
    return [](const KLAsset &asset) { return asset.favorite(); };
  case KLDuplicateKeyPath::isLivePhoto:
    return [](const KLAsset &asset) { return asset.isLivePhoto(); };
  case KLDuplicateKeyPath::hiddenValue:
    return [](const KLAsset &asset) { return asset.hiddenValue(); };
  case KLDuplicateKeyPath::isMemberOfRegularAlbum:
  default:
    return [](const KLAsset &asset) { return asset.isMemberOfRegularAlbum(); };
  }
}

// Dates stay optional, so the chooser receives an asset without a date as nullopt rather than as
// some substitute date. Every key path except modificationDate reads the asset's date.
std::function<std::optional<QDateTime>(const KLAsset &)> dateAccessor(KLDuplicateKeyPath keyPath)
{
  if (keyPath == KLDuplicateKeyPath::modificationDate)
    return [](const KLAsset &asset) { return asset.modificationDate(); };
  return [](const KLAsset &asset) { return asset.date(); };
}

// Wraps an accessor in a KLKeyPathChooser of the same value type. The ascending flag is what
// separates paired cases: e.g. smallest passes true and largest passes false over the same
// accessor.
template <class T>
KLDuplicateChooserPtr keyPathChooser(std::function<T(const KLAsset &)> keyPath, bool ascending)
{
  return std::make_shared<const KLKeyPathChooser<T>>(std::move(keyPath), ascending);
}

// All six entered-value text cases share this chooser type and differ only in the location passed
// in.
KLDuplicateChooserPtr substring(KLDuplicateKeyPath keyPath, Location location)
{
  return std::make_shared<const KLSubstringValueChooser>(textAccessor(keyPath), location);
}

// Compares the character count of the text accessor's result, so an asset with no caption has a
// caption length of 0 (the empty string).
KLDuplicateChooserPtr lengthChooser(KLDuplicateKeyPath keyPath, bool ascending)
{
  // Ordered by user-perceived characters, not code units.
  auto text = textAccessor(keyPath);
  return keyPathChooser<qint64>([text](const KLAsset &asset) { return qint64(KLCharacterCount(text(asset))); },
                                ascending);
}

// Picks the chooser for a case. The constructors give a key path exactly to the first twenty
// cases, so the filename fallback in kp only reaches cases that ignore it. The
// contains/doesn't-contain cases always read keyword titles whatever the key path is, and the last
// eight read fixed properties through the local lambdas.
KLDuplicateChooserPtr makeChooser(Case operatorCase, std::optional<KLDuplicateKeyPath> keyPath)
{
  const KLDuplicateKeyPath kp = keyPath.value_or(KLDuplicateKeyPath::filename);
  const auto libraryIdentifier = [](const KLAsset &asset) { return asset.libraryIdentifier(); };
  const auto hasPlace = [](const KLAsset &asset) { return KLAssetHasPlace(asset); };
  const auto hasCustomName = [](const KLAsset &asset) { return asset.hasCustomName(); };
  switch (operatorCase) {
  case Case::equalAllowableValues:
    return std::make_shared<const KLMatchValueChooser>(textAccessor(kp), true);
  case Case::notEqualAllowableValues:
    return std::make_shared<const KLMatchValueChooser>(textAccessor(kp), false);
  case Case::containsEnteredValue:
    return std::make_shared<const KLContainsValueChooser>([](const KLAsset &a) { return a.keywordTitles(); }, true);
  case Case::doesntContainEnteredValue:
    return std::make_shared<const KLContainsValueChooser>([](const KLAsset &a) { return a.keywordTitles(); }, false);
  case Case::equalEnteredValue:
    return substring(kp, Location::equal);
  case Case::notEqualEnteredValue:
    return substring(kp, Location::notEqual);
  case Case::substringEnteredValue:
    return substring(kp, Location::anywhere);
  case Case::notSubstringEnteredValue:
    return substring(kp, Location::nowhere);
  case Case::prefixEnteredValue:
    return substring(kp, Location::prefix);
  case Case::suffixEnteredValue:
    return substring(kp, Location::suffix);
  case Case::largest:
    return keyPathChooser<qint64>(integerAccessor(kp), false);
  case Case::smallest:
    return keyPathChooser<qint64>(integerAccessor(kp), true);
  // isAny and isTrue build the same chooser, as do isNotAny and isFalse; only their identifiers
  // and display names differ.
  case Case::isAny:
  case Case::isTrue:
    return keyPathChooser<bool>(booleanAccessor(kp), false);
  case Case::isNotAny:
  case Case::isFalse:
    return keyPathChooser<bool>(booleanAccessor(kp), true);
  case Case::oldest:
    return keyPathChooser<std::optional<QDateTime>>(dateAccessor(kp), true);
  case Case::newest:
    return keyPathChooser<std::optional<QDateTime>>(dateAccessor(kp), false);
  case Case::shortest:
    return lengthChooser(kp, true);
  case Case::longest:
    return lengthChooser(kp, false);
  // The UTI choosers take no accessor; they get only the match sense.
  case Case::conformsToUTI:
    return std::make_shared<const KLConformsToUTIChooser>(true);
  case Case::doesntConformToUTI:
    return std::make_shared<const KLConformsToUTIChooser>(false);
  case Case::equalLibraries:
    return std::make_shared<const KLMatchValueChooser>(libraryIdentifier, true);
  case Case::notEqualLibraries:
    return std::make_shared<const KLMatchValueChooser>(libraryIdentifier, false);
  // The fixed-property cases reuse the yes/no key-path chooser, with direction false for the
  // positive case and true for its negation, the same pairing as isTrue and isFalse.
  case Case::isAssigned:
    return keyPathChooser<bool>(hasPlace, false);
  case Case::isNotAssigned:
    return keyPathChooser<bool>(hasPlace, true);
  case Case::isCustom:
    return keyPathChooser<bool>(hasCustomName, false);
  case Case::isDefault:
    return keyPathChooser<bool>(hasCustomName, true);
  }
  // Reached only for a value outside the enum, since every listed case returns above; such a value
  // gets the no-op chooser.
  return KLDuplicateChooser::noop();
}

} // namespace

// The raw values are the enumerator names; a value outside the four yields an empty string.
QString KLDuplicateOperandRawValue(KLDuplicateOperand operand)
{
  switch (operand) {
  case KLDuplicateOperand::none:
    return QStringLiteral("none");
  case KLDuplicateOperand::allowableValues:
    return QStringLiteral("allowableValues");
  case KLDuplicateOperand::enteredValue:
    return QStringLiteral("enteredValue");
  case KLDuplicateOperand::libraries:
    return QStringLiteral("libraries");
  }
  return QString();
}

// Inverts KLDuplicateOperandRawValue by trying each of the four operands in turn, so the match is
// exact and case-sensitive: "None" or " none" yield nullopt.
std::optional<KLDuplicateOperand> KLDuplicateOperandFromRawValue(const QString &rawValue)
{
  for (const KLDuplicateOperand operand : {KLDuplicateOperand::none, KLDuplicateOperand::allowableValues,
                                           KLDuplicateOperand::enteredValue, KLDuplicateOperand::libraries})
    if (KLDuplicateOperandRawValue(operand) == rawValue)
      return operand;
  return std::nullopt;
}

// The value type of each key path; the two-argument constructor compares it with keyPathValueType
// of the case. The final return covers values outside the enum.
KLDuplicateValueType KLDuplicateKeyPathValueType(KLDuplicateKeyPath keyPath)
{
  switch (keyPath) {
  case KLDuplicateKeyPath::caption:
  case KLDuplicateKeyPath::filename:
  case KLDuplicateKeyPath::name:
    return KLDuplicateValueType::text;
  case KLDuplicateKeyPath::keywordTitles:
    return KLDuplicateValueType::textList;
  case KLDuplicateKeyPath::pixelCount:
  case KLDuplicateKeyPath::fileSize:
  case KLDuplicateKeyPath::keywordCount:
    return KLDuplicateValueType::integer;
  case KLDuplicateKeyPath::date:
  case KLDuplicateKeyPath::modificationDate:
    return KLDuplicateValueType::optionalDate;
  case KLDuplicateKeyPath::isMemberOfRegularAlbum:
  case KLDuplicateKeyPath::hasAdjustments:
  case KLDuplicateKeyPath::favorite:
  case KLDuplicateKeyPath::isLivePhoto:
  case KLDuplicateKeyPath::hiddenValue:
    return KLDuplicateValueType::boolean;
  }
  return KLDuplicateValueType::text;
}

// Cases from conformsToUTI onward fall to the default and get nullopt. This also makes the
// two-argument constructor reject them, since nullopt never equals a value type.
std::optional<KLDuplicateValueType> KLDuplicateOperator::keyPathValueType(Case operatorCase)
{
  switch (operatorCase) {
  case Case::equalAllowableValues:
  case Case::notEqualAllowableValues:
  case Case::equalEnteredValue:
  case Case::notEqualEnteredValue:
  case Case::substringEnteredValue:
  case Case::notSubstringEnteredValue:
  case Case::prefixEnteredValue:
  case Case::suffixEnteredValue:
  case Case::shortest:
  case Case::longest:
    return KLDuplicateValueType::text;
  case Case::containsEnteredValue:
  case Case::doesntContainEnteredValue:
    return KLDuplicateValueType::textList;
  case Case::largest:
  case Case::smallest:
    return KLDuplicateValueType::integer;
  case Case::isAny:
  case Case::isNotAny:
  case Case::isTrue:
  case Case::isFalse:
    return KLDuplicateValueType::boolean;
  case Case::oldest:
  case Case::newest:
    return KLDuplicateValueType::optionalDate;
  default:
    return std::nullopt;
  }
}

// Checks the case against the key path. Example: largest with fileSize gives integer on both sides
// and passes, while largest with caption gives integer against text and throws.
// containsEnteredValue passes only with keywordTitles, the sole textList key path.
KLDuplicateOperator::KLDuplicateOperator(Case operatorCase, KLDuplicateKeyPath keyPath)
    : m_case(operatorCase), m_keyPath(keyPath)
{
  if (keyPathValueType(operatorCase) != KLDuplicateKeyPathValueType(keyPath))
    throw std::logic_error("duplicate operator made with an accessor of the wrong value type");
}

// Rejects the first twenty cases, which need a key path. The key path stays empty here, and
// makeChooser never reads it for these cases.
KLDuplicateOperator::KLDuplicateOperator(Case operatorCase) : m_case(operatorCase)
{
  if (carriesKeyPath(operatorCase))
    throw std::logic_error("duplicate operator made without the accessor it judges");
}

// The identifier comes straight from kCaseNames by enum position, so renaming an entry changes
// every id built from it.
QString KLDuplicateOperator::caseName(Case operatorCase)
{
  return QString::fromLatin1(kCaseNames[int(operatorCase)]);
}

// The kind of value the user enters with the case. Allowable values also cover the UTI cases, and
// entered values cover the keyword and text-matching cases. The ordering, yes/no and
// fixed-property cases take none.
KLDuplicateOperand KLDuplicateOperator::operand() const
{
  switch (m_case) {
  case Case::equalAllowableValues:
  case Case::notEqualAllowableValues:
  case Case::conformsToUTI:
  case Case::doesntConformToUTI:
    return KLDuplicateOperand::allowableValues;
  case Case::containsEnteredValue:
  case Case::doesntContainEnteredValue:
  case Case::equalEnteredValue:
  case Case::notEqualEnteredValue:
  case Case::substringEnteredValue:
  case Case::notSubstringEnteredValue:
  case Case::prefixEnteredValue:
  case Case::suffixEnteredValue:
    return KLDuplicateOperand::enteredValue;
  case Case::equalLibraries:
  case Case::notEqualLibraries:
    return KLDuplicateOperand::libraries;
  default:
    return KLDuplicateOperand::none;
  }
}

// Fields are filled in the struct's order: name, operand, id, chooser. Each call looks the name up
// again and builds a new chooser.
KLDuplicateOperatorImplementation KLDuplicateOperator::implementation() const
{
  return {KLDuplicatesLocalizedString(QString::fromLatin1(kDisplayNames[int(m_case)]),
                                      QStringLiteral("Duplicate operator")),
          operand(), id(), makeChooser(m_case, m_keyPath)};
}

// Gives the same kind of chooser that implementation() would hold, built anew on each call.
KLDuplicateChooserPtr KLDuplicateOperator::chooser() const
{
  return makeChooser(m_case, m_keyPath);
}

// An empty vector yields "[]".
QString KLDuplicateOperatorListDescription(const std::vector<KLDuplicateOperator> &operators)
{
  QStringList ids;
  for (const KLDuplicateOperator &op : operators)
    ids << op.id();
  return QLatin1Char('[') + ids.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace velmora
