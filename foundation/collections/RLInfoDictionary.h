#pragma once

#include "foundation/collections/RLIndexMap.h"
#include "foundation/core/RLResult.h"

#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class RLObject;

// Objects are made from stored dictionaries only through this allow-list: a stable class name and a factory that
// makes a plain instance. No class name from a file ever decides what code runs beyond picking an entry here.
using RLInfoDictionaryFactory = std::function<std::shared_ptr<RLObject>()>;
void RLRegisterInfoDictionaryClass(const QString &className, RLInfoDictionaryFactory factory);
bool RLIsInfoDictionaryClassRegistered(const QString &className);

// Registers T under `className` at load time: `static const bool registered = RLInfoDictionaryClass<T>("Name");`
template <class T>
bool RLInfoDictionaryClass(const QString &className)
{
  RLRegisterInfoDictionaryClass(className, [] { return std::make_shared<T>(); });
  return true;
}

// The object stored as {"class": name, "properties": {…}}: an RLError value for the class "RLError", else the
// registered class's new instance configured from "properties", as an RLKeyValueCodingPtr in the QVariant.
// A missing or unregistered class name is refused with an error (NSCocoaErrorDomain 4864).
RLResult<QVariant> RLObjectFromInfoDictionary(const QVariantMap &dictionary);
// The info-dictionary form of an error: {"class": "RLError", "properties": {}, "domain", "code", "userInfo"}, the
// user info converted to its stored form; and back, nullopt when "domain" is missing.
QVariantMap RLErrorInfoDictionary(const RLError &error);
std::optional<RLError> RLErrorFromInfoDictionary(const QVariantMap &dictionary);
// The objects made from each dictionary, in order; those refused are left out.
QVariantList RLObjectsFromInfoDictionaries(const QVariantList &dictionaries);

// To the stored form: property-list scalars stay, lists and dictionaries are converted member by member, errors and
// RLObjects become their info dictionaries. Values with no stored form (recovery blocks and attempters, objects
// that are not RLObjects) answer an invalid QVariant and are left out of their container.
QVariant RLConvertToInfoDictionary(const QVariant &value);
// Back from the stored form: a dictionary with a "class" entry becomes its object; refused ones are left out of
// their container (and logged).
QVariant RLConvertFromInfoDictionary(const QVariant &value);

// Sort descriptors are stored as {"class": "NSSortDescriptor", "key", "ascending", "selector"}. The selector is a
// name from a fixed table of comparisons ("compare:", "caseInsensitiveCompare:", "localizedCompare:",
// "localizedCaseInsensitiveCompare:", "localizedStandardCompare:"); a missing one means "compare:".
// The comparison of a selector name in the table, or an empty function for any other name.
std::function<int(const QVariant &, const QVariant &)> RLComparatorForSelectorName(const QString &selectorName);
QVariantMap RLSortDescriptorInfoDictionary(const QString &keyPath, bool ascending,
                                           const QString &selectorName = QStringLiteral("compare:"));
// Refused with an error (Cocoa 4864) without a key or with a selector outside the table.
RLResult<RLKeyPathOrdering> RLSortDescriptorFromInfoDictionary(const QVariantMap &dictionary);
// The descriptors made from each dictionary, in order; refused ones are left out.
QList<RLKeyPathOrdering> RLSortDescriptorsFromInfoDictionaries(const QVariantList &dictionaries);

} // namespace velmora
