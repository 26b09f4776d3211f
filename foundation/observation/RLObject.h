#pragma once

#include "foundation/observation/RLObservable.h"

#include <QLocale>
#include <QVariantMap>

namespace velmora {

class RLObject;
using RLObjectPtr = std::shared_ptr<RLObject>;

// Something that describes itself for logs as a dictionary.
class RLDebugDictionary
{
public:
  virtual ~RLDebugDictionary() = default;
  virtual QVariantMap debugDictionary() const = 0;
  // The debug dictionary as pretty-printed JSON, or "Could not generate JSON description: " and the error's
  // printed form when it has no JSON form.
  QString jsonDescription() const;
};

// The common base of the system's objects: observable, answers by key name, describes itself by its debug
// dictionary and stores itself as an info dictionary {"class", "properties"}.
class RLObject : public RLObservable, public RLDebugDictionary
{
public:
  RLObject() = default;
  RLObject(const RLObject &) = default;
  RLObject &operator=(const RLObject &) = default;
  ~RLObject() override;

  // {"__self__": shortDescription}; subclasses add their entries to the base's dictionary.
  QVariantMap debugDictionary() const override;
  // "<ClassName: 0x…>"
  QString shortDescription() const;
  // descriptionWithLocale with no locale and indent 0.
  virtual QString description() const;
  // Deeper than 2: the short description; otherwise the debug dictionary's text at that indent.
  virtual QString descriptionWithLocale(const QLocale *locale, int indent) const;
  // The debug dictionary as JSON (options: 1 pretty-printed, 0 compact). When it has no JSON form, the pretty JSON
  // of {"jsonError": the reason, "dictionary": the dictionary's text}.
  QString jsonDescription() const { return jsonDescriptionWithOptions(1); }
  QString jsonDescriptionWithOptions(int options) const;

  // The info-dictionary form. The "class" entry is className(); a class that is stored this way overrides
  // className() with a stable name and registers a factory under it (RLRegisterInfoDictionaryClass).
  virtual QStringList infoDictionaryPropertyKeys() const { return {}; }
  virtual QStringList propertyOrder() const { return {}; }
  virtual QVariantMap infoDictionary() const;
  // Sets the entries of "properties" by key name, `propertyOrder` first; a key the object refuses is skipped.
  virtual void configureWithInfoDictionary(const QVariantMap &dictionary);
};

// The text form of a dictionary value as the platform's property-list writer prints it ("{\n    key = value;\n}"),
// nested entries indented four spaces per level from `indent`.
QString RLDescriptionOfValue(const QVariant &value, int indent = 0);

} // namespace velmora
