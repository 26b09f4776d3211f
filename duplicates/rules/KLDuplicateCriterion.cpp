/*
 * Defines the built-in criterion prototypes and a criterion's behaviour: which chooser its active
 * operator runs, with what user value, and how it is described, saved and read back. The
 * prototypes are built together in one lazily made Statics object, and each accessor returns a
 * copy, so copies share the static's id until decode replaces it. Decoding starts from the
 * prototype named by prototypeIdentifier. The name, operator list and allowable values therefore
 * come from the code, and only the id, active operator, user value and entered text come from
 * storage.
 */
#include "duplicates/rules/KLDuplicateCriterion.h"

#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "foundation/core/RLError.h"
#include "foundation/core/RLStringUtils.h"

#include <QJsonArray>

#include <stdexcept>

namespace velmora {

namespace {

using Case = KLDuplicateOperator::Case;
using KP = KLDuplicateKeyPath;

// Makes one operator per case, all on the same key path, in the order given.
std::vector<KLDuplicateOperator> withKeyPath(KP keyPath, std::initializer_list<Case> cases)
{
  std::vector<KLDuplicateOperator> operators;
  for (const Case c : cases)
    operators.emplace_back(c, keyPath);
  return operators;
}

// No active operator is passed, so the constructor makes the first operator active; by default the
// user value is nullValue and the entered text is empty.
KLDuplicateCriterion prototype(const char *identifier, const char *name, std::vector<KLDuplicateOperator> operators,
                               QList<KLCriterionValue> allowableValues = {},
                               KLCriterionValue userValue = KLCriterionValue::nullValue(),
                               QString enteredValue = QString(""))
{
  return KLDuplicateCriterion(QString::fromLatin1(identifier), QString::fromLatin1(name), std::move(operators),
                              std::nullopt, std::move(allowableValues), std::move(userValue), std::move(enteredValue));
}

// The order is longest, shortest, then the equality pair when asked for, then substring,
// not-substring, prefix and suffix. For example, caption gets six operators and filename gets
// eight, and longest is the default active operator for both.
std::vector<KLDuplicateOperator> textOperators(KP keyPath, bool withEquality)
{
  std::vector<KLDuplicateOperator> operators = withKeyPath(keyPath, {Case::longest, Case::shortest});
  if (withEquality) {
    operators.emplace_back(Case::equalEnteredValue, keyPath);
    operators.emplace_back(Case::notEqualEnteredValue, keyPath);
  }
  for (const Case c : {Case::substringEnteredValue, Case::notSubstringEnteredValue, Case::prefixEnteredValue,
                       Case::suffixEnteredValue})
    operators.emplace_back(c, keyPath);
  return operators;
}

// Every static is built once, on first use; reads hand out copies that keep its id.
struct Statics
{
  // Members are initialised in declaration order, so each criterion has its id before the
  // prototypes list copies it below.
  KLDuplicateCriterion albumMembership =
      prototype("albumMembership", "Album", withKeyPath(KP::isMemberOfRegularAlbum, {Case::isAny, Case::isNotAny}));
  KLDuplicateCriterion date = prototype("date", "Date", withKeyPath(KP::date, {Case::newest, Case::oldest}));
  KLDuplicateCriterion caption = prototype("descriptionLength", "Caption", textOperators(KP::caption, false));
  KLDuplicateCriterion dimensions =
      prototype("pixelCount", "Height & Width", withKeyPath(KP::pixelCount, {Case::largest, Case::smallest}));
  KLDuplicateCriterion edited =
      prototype("isEdited", "Edited", withKeyPath(KP::hasAdjustments, {Case::isTrue, Case::isFalse}));
  KLDuplicateCriterion favorite =
      prototype("isFavorite", "Favorite", withKeyPath(KP::favorite, {Case::isTrue, Case::isFalse}));
  KLDuplicateCriterion filename = prototype("filenameLength", "Filename", textOperators(KP::filename, true));
  KLDuplicateCriterion fileSize =
      prototype("fileSize", "File size", withKeyPath(KP::fileSize, {Case::largest, Case::smallest}));
  // The format operators take no key path, and the format's default user value is the HEIF value.
  KLDuplicateCriterion format = prototype(
      "isFormat", "Format", {KLDuplicateOperator(Case::conformsToUTI), KLDuplicateOperator(Case::doesntConformToUTI)},
      {KLCriterionValue::heicUTI(), KLCriterionValue::jpegUTI(), KLCriterionValue::pngUTI(),
       KLCriterionValue::tiffUTI(), KLCriterionValue::RAWUTI(), KLCriterionValue::RAWPlusJPEGUTI()},
      KLCriterionValue::heicUTI());
  KLDuplicateCriterion hidden =
      prototype("isHidden", "Hidden", withKeyPath(KP::hiddenValue, {Case::isTrue, Case::isFalse}));
  KLDuplicateCriterion keywords =
      prototype("keywords", "# keywords", withKeyPath(KP::keywordCount, {Case::largest, Case::smallest}));
  // Unlike the other prototypes, its entered text starts as "Keyword" rather than empty.
  KLDuplicateCriterion keywordMatch =
      prototype("keywordMatch", "Keyword",
                withKeyPath(KP::keywordTitles, {Case::containsEnteredValue, Case::doesntContainEnteredValue}), {},
                KLCriterionValue::nullValue(), QStringLiteral("Keyword"));
  KLDuplicateCriterion library =
      prototype("belongsToLibrary", "Library",
                {KLDuplicateOperator(Case::equalLibraries), KLDuplicateOperator(Case::notEqualLibraries)});
  KLDuplicateCriterion livePhoto =
      prototype("isLivePhoto", "Live Photo", withKeyPath(KP::isLivePhoto, {Case::isTrue, Case::isFalse}));
  KLDuplicateCriterion modificationDate = prototype("modificationDate", "Modification Date",
                                                    withKeyPath(KP::modificationDate, {Case::newest, Case::oldest}));
  KLDuplicateCriterion place =
      prototype("hasPlace", "Place", {KLDuplicateOperator(Case::isAssigned), KLDuplicateOperator(Case::isNotAssigned)});
  KLDuplicateCriterion random = prototype("random", "Random", {KLDuplicateOperator(Case::isCustom)});
  // The custom and default operators come before the text operators, so isCustom is the title's
  // default active operator.
  KLDuplicateCriterion title = [] {
    std::vector<KLDuplicateOperator> operators{KLDuplicateOperator(Case::isCustom),
                                               KLDuplicateOperator(Case::isDefault)};
    for (const KLDuplicateOperator &op : textOperators(KP::name, true))
      operators.push_back(op);
    return prototype("hasCustomName", "Title", std::move(operators));
  }();
  // Holds 16 entries; hidden and random are built but left out, so prototypeForIdentifier finds
  // neither "isHidden" nor "random".
  std::vector<KLDuplicateCriterion> prototypes{
      albumMembership, date,     caption,      dimensions, edited,    favorite,         filename, fileSize,
      format,          keywords, keywordMatch, library,    livePhoto, modificationDate, place,    title};
};

const Statics &statics()
{
  // A function-local static, built once on first call; C++ makes its initialisation thread-safe.
  static const Statics instance;
  return instance;
}

RLError criterionError(const QString &text)
{
  return RLError::errorWithDescription(text);
}

} // namespace

// The active operator reads this->duplicateOperators, which is declared earlier and already moved
// in; the parameter would be moved-from by then. With no active operator passed and an empty list,
// the throw leaves the constructor.
KLDuplicateCriterion::KLDuplicateCriterion(QString prototypeIdentifier, QString name,
                                           std::vector<KLDuplicateOperator> duplicateOperators,
                                           std::optional<KLDuplicateOperator> activeOperator,
                                           QList<KLCriterionValue> allowableValues, KLCriterionValue userValue,
                                           QString enteredValue)
    : id(UUIDString()), prototypeIdentifier(std::move(prototypeIdentifier)), name(std::move(name)),
      duplicateOperators(std::move(duplicateOperators)),
      activeOperator(activeOperator ? *activeOperator
                     : !this->duplicateOperators.empty()
                         ? this->duplicateOperators.front()
                         : throw std::logic_error("duplicate criterion made without any operator")),
      enteredValue(std::move(enteredValue)), userValue(std::move(userValue)),
      allowableValues(std::move(allowableValues))
{}

const std::vector<KLDuplicateCriterion> &KLDuplicateCriterion::prototypes()
{
  return statics().prototypes;
}

// Performs a linear search over the 16 offered prototypes; the returned copy keeps the prototype's
// id.
std::optional<KLDuplicateCriterion> KLDuplicateCriterion::prototypeForIdentifier(const QString &identifier)
{
  for (const KLDuplicateCriterion &criterion : prototypes())
    if (criterion.prototypeIdentifier == identifier)
      return criterion;
  return std::nullopt;
}

KLDuplicateCriterion KLDuplicateCriterion::albumMembership()
{
  return statics().albumMembership;
}
KLDuplicateCriterion KLDuplicateCriterion::date()
{
  return statics().date;
}
KLDuplicateCriterion KLDuplicateCriterion::caption()
{
  return statics().caption;
}
KLDuplicateCriterion KLDuplicateCriterion::dimensions()
{
  return statics().dimensions;
}
KLDuplicateCriterion KLDuplicateCriterion::edited()
{
  return statics().edited;
}
KLDuplicateCriterion KLDuplicateCriterion::favorite()
{
  return statics().favorite;
}
KLDuplicateCriterion KLDuplicateCriterion::filename()
{
  return statics().filename;
}
KLDuplicateCriterion KLDuplicateCriterion::fileSize()
{
  return statics().fileSize;
}
KLDuplicateCriterion KLDuplicateCriterion::format()
{
  return statics().format;
}
KLDuplicateCriterion KLDuplicateCriterion::hidden()
{
  return statics().hidden;
}
KLDuplicateCriterion KLDuplicateCriterion::keywords()
{
  return statics().keywords;
}
KLDuplicateCriterion KLDuplicateCriterion::keywordMatch()
{
  return statics().keywordMatch;
}
KLDuplicateCriterion KLDuplicateCriterion::library()
{
  return statics().library;
}
KLDuplicateCriterion KLDuplicateCriterion::livePhoto()
{
  return statics().livePhoto;
}
KLDuplicateCriterion KLDuplicateCriterion::modificationDate()
{
  return statics().modificationDate;
}
KLDuplicateCriterion KLDuplicateCriterion::place()
{
  return statics().place;
}
KLDuplicateCriterion KLDuplicateCriterion::random()
{
  return statics().random;
}
KLDuplicateCriterion KLDuplicateCriterion::title()
{
  return statics().title;
}

std::optional<QString> KLCriterionUserValue(const KLDuplicateOperator &activeOperator,
                                            const KLCriterionValue &userValue, const QString &enteredValue)
{
  // Library and allowable-value operands both answer the chosen value's value field.
  switch (activeOperator.operand()) {
  case KLDuplicateOperand::none:
    return std::nullopt;
  case KLDuplicateOperand::allowableValues:
  case KLDuplicateOperand::libraries:
    return userValue.value;
  case KLDuplicateOperand::enteredValue:
    return enteredValue;
  }
  // Reached only for an operand outside the enum.
  return std::nullopt;
}

std::optional<QString> KLDuplicateCriterion::currentUserValue() const
{
  return KLCriterionUserValue(activeOperator, userValue, enteredValue);
}

KLDuplicatePhotoList KLDuplicateCriterion::keeperPhotos(const KLDuplicatePhotoList &photos) const
{
  // The user value is worked out from the active operator on each call, so changing activeOperator
  // changes both the chooser and what it compares with.
  return activeOperator.chooser()->keeperPhotos(photos, currentUserValue());
}

QString KLDuplicateCriterion::description() const
{
  // For an entered-value operand with the text "IMG", the result is the name, the operator name
  // and "IMG" joined by single spaces.
  QString text = name + QLatin1Char(' ') + activeOperator.name();
  switch (activeOperator.operand()) {
  case KLDuplicateOperand::none:
    break;
  case KLDuplicateOperand::allowableValues:
  case KLDuplicateOperand::libraries:
    text += QLatin1Char(' ') + userValue.name;
    break;
  case KLDuplicateOperand::enteredValue:
    text += QLatin1Char(' ') + enteredValue;
    break;
  }
  return text;
}

QJsonObject KLDuplicateCriterion::toJSON() const
{
  // Only the operator's id is stored; decode rebuilds the name, operator list and allowable values
  // from the prototype.
  return {{QStringLiteral("id"), id},
          {QStringLiteral("prototypeIdentifier"), prototypeIdentifier},
          {QStringLiteral("activeOperator"), activeOperator.id()},
          {QStringLiteral("userValue"), userValue.toJSON()},
          {QStringLiteral("enteredValue"), enteredValue}};
}

RLResult<KLDuplicateCriterion> KLDuplicateCriterion::decode(KLDecoder &decoder)
{
  RLResult<KLKeyedDecodingContainer> container = decoder.container();
  if (!container)
    return RLFailure(container.error());
  RLResult<QString> prototypeIdentifier = container->decode<QString>(QStringLiteral("prototypeIdentifier"));
  if (!prototypeIdentifier)
    return RLFailure(prototypeIdentifier.error());
  // Looks only among the offered prototypes, so a saved hidden or random criterion fails to decode
  // here.
  std::optional<KLDuplicateCriterion> criterion = prototypeForIdentifier(*prototypeIdentifier);
  if (!criterion)
    return RLFailure(
        criterionError(QStringLiteral("No criterion prototype found for identifier ") + *prototypeIdentifier));
  RLResult<QString> id = container->decode<QString>(QStringLiteral("id"));
  if (!id)
    return RLFailure(id.error());
  RLResult<QString> activeOperator = container->decode<QString>(QStringLiteral("activeOperator"));
  if (!activeOperator)
    return RLFailure(activeOperator.error());
  // Matches the saved id against the prototype's operator list and takes that list's operator as
  // the active one.
  const auto found = std::find_if(criterion->duplicateOperators.cbegin(), criterion->duplicateOperators.cend(),
                                  [&](const KLDuplicateOperator &op) { return op.id() == *activeOperator; });
  if (found == criterion->duplicateOperators.cend())
    return RLFailure(criterionError(QStringLiteral("Saved operator ") + *activeOperator +
                                    QStringLiteral(" not found in operator list ") +
                                    KLDuplicateOperatorListDescription(criterion->duplicateOperators)));
  // The decoded value is not checked against allowableValues; any readable value is accepted.
  RLResult<KLCriterionValue> userValue = container->decode<KLCriterionValue>(QStringLiteral("userValue"));
  if (!userValue)
    return RLFailure(userValue.error());
  RLResult<QString> enteredValue = container->decode<QString>(QStringLiteral("enteredValue"));
  if (!enteredValue)
    return RLFailure(enteredValue.error());
  // Fields are assigned only after every key has been read, so a failure never returns a partly
  // filled criterion.
  criterion->id = *id;
  criterion->activeOperator = *found;
  criterion->userValue = *userValue;
  criterion->enteredValue = *enteredValue;
  return *criterion;
}

} // namespace velmora
