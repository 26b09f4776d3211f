#pragma once

#include "foundation/core/RLResult.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

namespace velmora {

// Decoding values from property-list dictionaries (text keys; texts, numbers, Booleans, dates, data, lists and
// dictionaries as values), with the error texts settings readers rely on. A type is decodable when it has
//
//   static RLResult<T> decode(KLDecoder &decoder);
//
// which asks the decoder for a keyed, unkeyed or single-value container and reads its fields from it. Plain values
// (Bool, the integer and floating-point types, QString), QDateTime, QVariant (the raw value), QList<T> and
// std::optional<T> are decodable as they are. Every mismatch is an error made by RLError::errorWithDescription
// (the main bundle's domain, code -1); nothing is partly returned, and nothing ends the program. Numbers are
// range-checked: 300 does not decode as an 8-bit integer.

// A key of a coding path: a dictionary key, or a list position (its text "Index N").
struct KLCodingKey
{
  QString stringValue;
  std::optional<qint64> intValue;
  static KLCodingKey index(qint64 position);
  friend bool operator==(const KLCodingKey &, const KLCodingKey &) = default;
};
using KLCodingPath = QList<KLCodingKey>;
// "[a, b, Index 2]"
QString KLCodingPathDescription(const KLCodingPath &path);

class KLDecoder;
class KLKeyedDecodingContainer;
class KLUnkeyedDecodingContainer;
class KLSingleValueDecodingContainer;

namespace kl_coding_detail {

// A number as the platform's number object holds it.
struct Number
{
  enum class Kind { Boolean, Signed, Unsigned, Floating };
  Kind kind = Kind::Signed;
  qint64 signedValue = 0;
  quint64 unsignedValue = 0;
  double floatingValue = 0;
};

// The number of a raw value (a date counts as its seconds since 1 January 2001 UTC); fails with "Tried to decode
// non-number value at <path>: value <description>" ("<null>" when absent).
RLResult<Number> numberFrom(const QVariant &value, const KLCodingPath &path);
bool boolValue(const Number &number);
RLResult<qint64> signedValue(const Number &number, qint64 minimum, qint64 maximum, const KLCodingPath &path);
RLResult<quint64> unsignedValue(const Number &number, quint64 maximum, const KLCodingPath &path);
RLResult<double> doubleValue(const Number &number);
RLResult<float> floatValue(const Number &number, const KLCodingPath &path);
bool isFloatType(const QVariant &value);
RLError decodingError(const QString &description);
QString valueDescription(const QVariant &value);

template <class T>
struct IsQList : std::false_type
{};
template <class T>
struct IsQList<QList<T>> : std::true_type
{
  using Element = T;
};
template <class T>
struct IsOptional : std::false_type
{};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type
{
  using Element = T;
};

template <class T>
inline constexpr bool isPlainNumber = std::is_arithmetic_v<T>;

// A number of type T from a raw value.
template <class T>
RLResult<T> convertNumber(const QVariant &raw, const KLCodingPath &path)
{
  RLResult<Number> number = numberFrom(raw, path);
  if (!number)
    return RLFailure(number.error());
  if constexpr (std::is_same_v<T, bool>) {
    return boolValue(*number);
  } else if constexpr (std::is_same_v<T, double>) {
    return doubleValue(*number);
  } else if constexpr (std::is_same_v<T, float>) {
    return floatValue(*number, path);
  } else if constexpr (std::is_signed_v<T>) {
    RLResult<qint64> value =
        signedValue(*number, qint64(std::numeric_limits<T>::min()), qint64(std::numeric_limits<T>::max()), path);
    if (!value)
      return RLFailure(value.error());
    return T(*value);
  } else {
    RLResult<quint64> value = unsignedValue(*number, quint64(std::numeric_limits<T>::max()), path);
    if (!value)
      return RLFailure(value.error());
    return T(*value);
  }
}

} // namespace kl_coding_detail

// The decoder handed to a value while it decodes itself; a handle, so containers made from it stay usable.
class KLDecoder
{
public:
  KLDecoder(const QVariant &topValue, const QVariantMap &userInfo);

  KLCodingPath codingPath() const;
  // The public decoder's user info (coding-user-info key text → value).
  QVariantMap userInfo() const;

  // Over the current value, which must be a dictionary ("Tried to decode using keyed container for
  // non-dictionary …"), a list ("… unkeyed container for non-array …"), or anything.
  RLResult<KLKeyedDecodingContainer> container() const;
  RLResult<KLUnkeyedDecodingContainer> unkeyedContainer() const;
  KLSingleValueDecodingContainer singleValueContainer() const;

  // Decodes `raw` as T: pushes it as the current value, lets T decode itself, and pops it again.
  template <class T>
  RLResult<T> unbox(const QVariant &raw) const;

  // The coding path grows while a keyed container converts a number, so errors name the key.
  void pushCodingKey(const KLCodingKey &key) const;
  void popCodingKey() const;
  const QVariant &currentValue() const;

private:
  void push(const QVariant &value) const;
  void pop() const;
  struct State;
  std::shared_ptr<State> m_state;
};

// What decodes a T; specialised for the types that are decodable without a decode function of their own.
template <class T, class Enable = void>
struct KLDecodable
{
  static RLResult<T> decode(KLDecoder &decoder) { return T::decode(decoder); }
};

class KLKeyedDecodingContainer
{
public:
  KLKeyedDecodingContainer(KLDecoder decoder, QVariantMap container, KLCodingPath codingPath);

  const KLCodingPath &codingPath() const { return m_codingPath; }
  QStringList allKeys() const { return m_container.keys(); }
  bool contains(const QString &key) const { return m_container.contains(key); }
  // True when the key is absent; false when any value is present.
  bool decodeNil(const QString &key) const { return !m_container.contains(key); }

  template <class T>
  RLResult<T> decode(const QString &key) const;
  // Nothing when the key is absent; the decode otherwise.
  template <class T>
  RLResult<std::optional<T>> decodeIfPresent(const QString &key) const
  {
    if (!m_container.contains(key))
      return std::optional<T>();
    RLResult<T> value = decode<T>(key);
    if (!value)
      return RLFailure(value.error());
    return std::optional<T>(std::move(*value));
  }

  RLResult<KLKeyedDecodingContainer> nestedContainer(const QString &key) const;
  RLResult<KLUnkeyedDecodingContainer> nestedUnkeyedContainer(const QString &key) const;
  // Always "KLDictionaryDecoder doesn't support super decoders".
  RLResult<KLDecoder> superDecoder() const;

private:
  KLDecoder m_decoder;
  QVariantMap m_container;
  KLCodingPath m_codingPath;
};

class KLUnkeyedDecodingContainer
{
public:
  KLUnkeyedDecodingContainer(KLDecoder decoder, QVariantList container, KLCodingPath codingPath);

  const KLCodingPath &codingPath() const { return m_codingPath; }
  qint64 count() const { return m_container.size(); }
  bool isAtEnd() const { return m_currentIndex >= count(); }
  qint64 currentIndex() const { return m_currentIndex; }
  // Always false; the position does not move.
  bool decodeNil() const { return false; }

  // Each decode takes the element at the current position and, on success, moves past it; past the end it fails
  // with "Tried to decode past end of array".
  template <class T>
  RLResult<T> decode();
  template <class T>
  RLResult<std::optional<T>> decodeIfPresent()
  {
    if (isAtEnd())
      return std::optional<T>();
    RLResult<T> value = decode<T>();
    if (!value)
      return RLFailure(value.error());
    return std::optional<T>(std::move(*value));
  }
  RLResult<KLKeyedDecodingContainer> nestedContainer();
  RLResult<KLUnkeyedDecodingContainer> nestedUnkeyedContainer();
  RLResult<KLDecoder> superDecoder() const;

private:
  RLResult<QVariant> current() const;

  KLDecoder m_decoder;
  QVariantList m_container;
  KLCodingPath m_codingPath;
  qint64 m_currentIndex = 0;
};

class KLSingleValueDecodingContainer
{
public:
  KLSingleValueDecodingContainer(KLDecoder decoder, QVariant container);

  const KLCodingPath &codingPath() const { return m_codingPath; }
  bool decodeNil() const { return false; }
  // Double and Float need a floating-point number ("Tried to decode non-float number as double"); a date passes.
  template <class T>
  RLResult<T> decode() const;

private:
  KLDecoder m_decoder;
  QVariant m_container;
  KLCodingPath m_codingPath; // always empty
};

// The public decoder: keeps only its user info between calls.
class KLDictionaryDecoder
{
public:
  QVariantMap userInfo;

  template <class T>
  RLResult<T> decode(const QVariantMap &dictionary) const
  {
    KLDecoder decoder(dictionary, userInfo);
    return KLDecodable<T>::decode(decoder);
  }
};

// --- Decodable plain types -------------------------------------------------------------------------------------

template <class T>
struct KLDecodable<T, std::enable_if_t<std::is_arithmetic_v<T>>>
{
  static RLResult<T> decode(KLDecoder &decoder) { return decoder.singleValueContainer().decode<T>(); }
};

template <>
struct KLDecodable<QString>
{
  static RLResult<QString> decode(KLDecoder &decoder) { return decoder.singleValueContainer().decode<QString>(); }
};

// A date decodes through its single-value double: seconds since 1 January 2001 UTC.
template <>
struct KLDecodable<QDateTime>
{
  static RLResult<QDateTime> decode(KLDecoder &decoder);
};

template <>
struct KLDecodable<QVariant>
{
  static RLResult<QVariant> decode(KLDecoder &decoder) { return decoder.currentValue(); }
};

template <class E>
struct KLDecodable<QList<E>>
{
  static RLResult<QList<E>> decode(KLDecoder &decoder)
  {
    RLResult<KLUnkeyedDecodingContainer> container = decoder.unkeyedContainer();
    if (!container)
      return RLFailure(container.error());
    QList<E> list;
    while (!container->isAtEnd()) {
      RLResult<E> element = container->template decode<E>();
      if (!element)
        return RLFailure(element.error());
      list.append(std::move(*element));
    }
    return list;
  }
};

// --- Template members ------------------------------------------------------------------------------------------

template <class T>
RLResult<T> KLDecoder::unbox(const QVariant &raw) const
{
  push(raw);
  struct Popper
  {
    const KLDecoder *decoder;
    ~Popper() { decoder->pop(); }
  } popper{this};
  KLDecoder self = *this;
  return KLDecodable<T>::decode(self);
}

template <class T>
RLResult<T> KLKeyedDecodingContainer::decode(const QString &key) const
{
  using namespace kl_coding_detail;
  const bool present = m_container.contains(key);
  const QVariant raw = m_container.value(key);
  if constexpr (isPlainNumber<T>) {
    m_decoder.pushCodingKey(KLCodingKey{key, std::nullopt});
    RLResult<T> value = convertNumber<T>(present ? raw : QVariant(), m_decoder.codingPath());
    m_decoder.popCodingKey();
    return value;
  } else if constexpr (std::is_same_v<T, QString>) {
    if (!present || raw.typeId() != QMetaType::QString)
      return RLFailure(decodingError(QStringLiteral("Tried to decode non-string value for key %1: %2")
                                         .arg(key, present ? valueDescription(raw) : QStringLiteral("nil"))));
    return raw.toString();
  } else {
    if (!present)
      return RLFailure(decodingError(QStringLiteral("Tried to decode nil value for key ") + key));
    return m_decoder.unbox<T>(raw);
  }
}

template <class T>
RLResult<T> KLUnkeyedDecodingContainer::decode()
{
  using namespace kl_coding_detail;
  RLResult<QVariant> element = current();
  if (!element)
    return RLFailure(element.error());
  RLResult<T> value = [&]() -> RLResult<T> {
    if constexpr (isPlainNumber<T>) {
      return convertNumber<T>(*element, m_decoder.codingPath());
    } else if constexpr (std::is_same_v<T, QString>) {
      if (element->typeId() != QMetaType::QString)
        return RLFailure(
            decodingError(QStringLiteral("Tried to decode non-string value ") + valueDescription(*element)));
      return element->toString();
    } else {
      return m_decoder.unbox<T>(*element);
    }
  }();
  if (value)
    ++m_currentIndex;
  return value;
}

template <class T>
RLResult<T> KLSingleValueDecodingContainer::decode() const
{
  using namespace kl_coding_detail;
  if constexpr (std::is_floating_point_v<T>) {
    RLResult<Number> number = numberFrom(m_container, m_codingPath);
    if (!number)
      return RLFailure(number.error());
    if (number->kind != Number::Kind::Floating)
      return RLFailure(decodingError(std::is_same_v<T, float>
                                         ? QStringLiteral("Tried to decode non-float number as float")
                                         : QStringLiteral("Tried to decode non-float number as double")));
    return convertNumber<T>(m_container, m_codingPath);
  } else if constexpr (isPlainNumber<T>) {
    return convertNumber<T>(m_container, m_codingPath);
  } else if constexpr (std::is_same_v<T, QString>) {
    if (m_container.typeId() != QMetaType::QString)
      return RLFailure(
          decodingError(QStringLiteral("Tried to decode non-string value ") + valueDescription(m_container)));
    return m_container.toString();
  } else {
    return m_decoder.unbox<T>(m_container);
  }
}

} // namespace velmora
