#pragma once

#include "foundation/core/RLError.h"
#include "foundation/core/RLResult.h"

#include <QHash>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace velmora {

class RLKeyValueCoding;
using RLKeyValueCodingPtr = std::shared_ptr<RLKeyValueCoding>;
// Objects travel inside QVariant as a shared pointer of the base type; RLToVariant/RLFromVariant convert from and to
// shared pointers of derived types.

} // namespace velmora

Q_DECLARE_METATYPE(velmora::RLKeyValueCodingPtr)

namespace velmora {

// Errors of property access by key name.
inline const QString RLKeyValueCodingErrorDomain = QStringLiteral("RLKeyValueCodingErrorDomain");
enum RLKeyValueCodingErrorCode : qint64 {
  RLKeyValueCodingUndefinedKeyError = 1, // the object defines no such key
  RLKeyValueCodingReadOnlyKeyError = 2,  // the key has no setter
  RLKeyValueCodingInvalidValueError = 3, // the value cannot be converted to the property's type
};

// The errors of a refused key, named by the class (or value type) that refused it. Primitives that refuse keys
// themselves answer these, so every refusal reads the same.
RLError RLUndefinedKeyError(const QString &className, const QString &key);
RLError RLReadOnlyKeyError(const QString &className, const QString &key);
RLError RLInvalidValueError(const QString &className, const QString &key, const QVariant &value);

// The marker of an absent value inside a collection or change record (a valid QVariant that isNull()), as opposed to
// an invalid QVariant, which means "no entry".
inline QVariant RLNullValue()
{
  return QVariant::fromValue(nullptr);
}
inline bool RLIsNullValue(const QVariant &value)
{
  return !value.isValid() || value.isNull();
}

namespace rl_kvc_detail {
// True for shared pointers of key-value-coding objects.
template <class T>
struct IsObjectPtr : std::false_type
{};
template <class T>
struct IsObjectPtr<std::shared_ptr<T>> : std::is_base_of<RLKeyValueCoding, T>
{};
template <class T>
struct IsOptional : std::false_type
{};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type
{
  using Element = T;
};
} // namespace rl_kvc_detail

// Converts a property's value to the QVariant form: shared pointers of key-value-coding objects become
// RLKeyValueCodingPtr, integers become qint64 (the property-list integer), an empty optional becomes an invalid
// QVariant.
template <class V>
QVariant RLToVariant(const V &value)
{
  using T = std::decay_t<V>;
  if constexpr (std::is_same_v<T, QVariant>) {
    return value;
  } else if constexpr (rl_kvc_detail::IsOptional<T>::value) {
    return value ? RLToVariant(*value) : QVariant();
  } else if constexpr (rl_kvc_detail::IsObjectPtr<T>::value) {
    return value ? QVariant::fromValue(RLKeyValueCodingPtr(value)) : QVariant();
  } else if constexpr (std::is_enum_v<T>) {
    return QVariant::fromValue(qint64(value));
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    return QVariant::fromValue(qint64(value));
  } else {
    return QVariant::fromValue(value);
  }
}

// Converts a QVariant to a property's type; nullopt when it does not convert. An invalid or null QVariant converts
// to an empty shared pointer or optional.
template <class V>
std::optional<std::decay_t<V>> RLFromVariant(const QVariant &value)
{
  using T = std::decay_t<V>;
  if constexpr (std::is_same_v<T, QVariant>) {
    return value;
  } else if constexpr (rl_kvc_detail::IsOptional<T>::value) {
    if (RLIsNullValue(value))
      return T();
    auto inner = RLFromVariant<typename rl_kvc_detail::IsOptional<T>::Element>(value);
    if (!inner)
      return std::nullopt;
    return T(std::move(*inner));
  } else if constexpr (rl_kvc_detail::IsObjectPtr<T>::value) {
    if (RLIsNullValue(value))
      return T();
    if (value.metaType() != QMetaType::fromType<RLKeyValueCodingPtr>())
      return std::nullopt;
    auto cast = std::dynamic_pointer_cast<typename T::element_type>(value.value<RLKeyValueCodingPtr>());
    if (!cast)
      return std::nullopt;
    return cast;
  } else if constexpr (std::is_enum_v<T>) {
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (!ok)
      return std::nullopt;
    return T(number);
  } else {
    if (value.metaType() == QMetaType::fromType<T>())
      return value.value<T>();
    if (!value.isValid() || !value.canConvert<T>())
      return std::nullopt;
    QVariant copy = value;
    if (!copy.convert(QMetaType::fromType<T>()))
      return std::nullopt;
    return copy.value<T>();
  }
}

// The keys a class answers to: getters and optional setters, looked up by name, falling back to the table of the
// base class. A class declares its table once, in a few lines:
//
//   const RLKeyTable &Person::staticKeyTable()
//   {
//     static const RLKeyTable table = RLKeyTable(&RLObservable::staticKeyTable())
//                                         .property("name", &Person::name, &Person::setName)
//                                         .property("age", &Person::age);
//     return table;
//   }
class RLKeyTable
{
public:
  using Getter = std::function<QVariant(const RLKeyValueCoding &object)>;
  // Answers false when the value does not convert to the property's type.
  using Setter = std::function<bool(RLKeyValueCoding &object, const QVariant &value)>;
  struct Entry
  {
    Getter getter;
    Setter setter; // empty for a read-only key
  };

  explicit RLKeyTable(const RLKeyTable *base = nullptr) : m_base(base) {}

  RLKeyTable &add(const QString &key, Getter getter, Setter setter = {});

  // Read-only property from a const member function.
  template <class T, class V>
  RLKeyTable &property(const QString &key, V (T::*getter)() const)
  {
    return add(key, [getter](const RLKeyValueCoding &object) {
      return RLToVariant((static_cast<const T &>(object).*getter)());
    });
  }
  // Read-write property from a getter and a setter taking the value (by value or const reference).
  template <class T, class V, class S>
  RLKeyTable &property(const QString &key, V (T::*getter)() const, void (T::*setter)(S))
  {
    return add(
        key,
        [getter](const RLKeyValueCoding &object) { return RLToVariant((static_cast<const T &>(object).*getter)()); },
        [setter](RLKeyValueCoding &object, const QVariant &value) {
          auto converted = RLFromVariant<std::decay_t<S>>(value);
          if (!converted)
            return false;
          (static_cast<T &>(object).*setter)(std::move(*converted));
          return true;
        });
  }
  // Property computed by callables on the class.
  template <class T>
  RLKeyTable &computed(const QString &key, std::function<QVariant(const T &)> getter,
                       std::function<bool(T &, const QVariant &)> setter = {})
  {
    Setter erasedSetter;
    if (setter)
      erasedSetter = [setter](RLKeyValueCoding &object, const QVariant &value) {
        return setter(static_cast<T &>(object), value);
      };
    return add(
        key, [getter](const RLKeyValueCoding &object) { return getter(static_cast<const T &>(object)); },
        std::move(erasedSetter));
  }

  // Declares that `key` is computed from `keyPaths` (the platform's "key paths for values affecting" rule): its
  // observers also hear every change of those key paths, as a change of `key`. A subclass's declaration replaces
  // its base's; the key may be one of a base class.
  RLKeyTable &dependsOn(const QString &key, QStringList keyPaths);

  // The entry for the key in this table or a base table, or null.
  const Entry *find(const QString &key) const;
  // Every key of this table and its bases, base keys first, each once.
  QStringList keys() const;
  // The key paths declared for the key in this table or the nearest base that declares them; empty when none.
  QStringList keyPathsForValuesAffecting(const QString &key) const;

private:
  const RLKeyTable *m_base = nullptr;
  QHash<QString, Entry> m_entries;
  QStringList m_order;
  QHash<QString, QStringList> m_dependencies;
};

// Declares the key table of a class; define staticKeyTable() in the class's source file.
#define RL_DECLARE_KEY_TABLE()                                                                                         \
  const ::velmora::RLKeyTable &keyTable() const override                                                               \
  {                                                                                                                    \
    return staticKeyTable();                                                                                           \
  }                                                                                                                    \
  static const ::velmora::RLKeyTable &staticKeyTable();

// Property access by key name. Unknown keys are refused with an error of RLKeyValueCodingErrorDomain; nothing throws
// and nothing is logged: a caller that treats an undefined key as "absent" says so (`.value_or(QVariant())`).
class RLKeyValueCoding : public std::enable_shared_from_this<RLKeyValueCoding>
{
public:
  RLKeyValueCoding() = default;
  RLKeyValueCoding(const RLKeyValueCoding &) = default;
  RLKeyValueCoding &operator=(const RLKeyValueCoding &) = default;
  virtual ~RLKeyValueCoding();

  // The table of this object's class; the base class has no keys.
  virtual const RLKeyTable &keyTable() const { return staticKeyTable(); }
  static const RLKeyTable &staticKeyTable();

  // Primitives: override these for keys that a table cannot list (dynamic properties). The read answers nullopt for
  // an undefined key. The write answers the refusal (RLUndefinedKeyError and its siblings) or success.
  virtual std::optional<QVariant> valueForDefinedKey(const QString &key) const;
  virtual RLResult<> assignValueForKey(const QString &key, const QVariant &value);

  RLResult<QVariant> valueForKey(const QString &key) const;
  RLResult<> setValueForKey(const QString &key, const QVariant &value);
  // Dotted key paths: each step reads the next key from the object, dictionary or list reached so far.
  RLResult<QVariant> valueForKeyPath(const QString &keyPath) const;
  RLResult<> setValueForKeyPath(const QString &keyPath, const QVariant &value);

  // The key paths whose changes are changes of `key` for its observers: the key table's declaration by default.
  virtual QStringList keyPathsForValuesAffectingValueForKey(const QString &key) const;

  // The name of the class for messages; the dynamic type's name by default.
  virtual QString className() const;

  // This object as a QVariant (a shared pointer when the object is held by one, else an invalid QVariant).
  QVariant toVariant() const;
};

// Key-value access on any value: an object in a QVariant answers through its keys; a dictionary answers the entry
// under the key (an invalid QVariant when missing); a list answers the list of its elements' values (absent values
// as invalid QVariants); an invalid or null value answers an invalid QVariant. Other values define no keys.
RLResult<QVariant> RLValueForKey(const QVariant &target, const QString &key);
RLResult<QVariant> RLValueForKeyPath(const QVariant &target, const QString &keyPath);
// Sets the value at the key path. Dictionaries and lists along the path are values, so they are changed in `target`
// itself; objects are changed in place.
RLResult<> RLSetValueForKey(QVariant &target, const QString &key, const QVariant &value);
RLResult<> RLSetValueForKeyPath(QVariant &target, const QString &keyPath, const QVariant &value);

// The object held by a QVariant, or null.
RLKeyValueCodingPtr RLObjectFromVariant(const QVariant &value);

} // namespace velmora
