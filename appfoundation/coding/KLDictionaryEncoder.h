#pragma once

#include "foundation/core/RLResult.h"

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <type_traits>

namespace velmora {

// Writes flat keyed records of plain values into a dictionary: the counterpart of KLDictionaryDecoder for records
// of Booleans, numbers and texts. A type is encodable when it has
//
//   RLResult<> encode(KLEncoder &encoder) const;
//
// Nested values, lists and single values are refused with an error instead of being dropped silently.
class KLKeyedEncodingContainer
{
public:
  template <class T>
  RLResult<> encode(const T &value, const QString &key)
  {
    if constexpr (std::is_same_v<T, bool>)
      return store(QVariant(value), key);
    else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T> && sizeof(T) == 8)
      return store(QVariant::fromValue(quint64(value)), key);
    else if constexpr (std::is_integral_v<T>)
      return store(QVariant::fromValue(qint64(value)), key);
    else if constexpr (std::is_floating_point_v<T>)
      return store(QVariant(double(value)), key);
    else if constexpr (std::is_same_v<T, QString>)
      return store(QVariant(value), key);
    else
      return refuse(key);
  }
  // An absent value writes nothing.
  template <class T>
  RLResult<> encodeIfPresent(const std::optional<T> &value, const QString &key)
  {
    if (!value)
      return {};
    return encode(*value, key);
  }
  // Removes whatever is stored under the key.
  void encodeNil(const QString &key);

private:
  friend class KLEncoder;
  explicit KLKeyedEncodingContainer(std::shared_ptr<QVariantMap> dictionary) : m_dictionary(std::move(dictionary)) {}
  RLResult<> store(const QVariant &value, const QString &key);
  RLResult<> refuse(const QString &key);
  std::shared_ptr<QVariantMap> m_dictionary;
};

class KLEncoder
{
public:
  explicit KLEncoder(QVariantMap userInfo);
  QVariantMap userInfo() const { return m_userInfo; }
  // The record's keyed container (every call writes into the same dictionary).
  KLKeyedEncodingContainer container();
  const QVariantMap &result() const { return *m_root; }

private:
  QVariantMap m_userInfo;
  std::shared_ptr<QVariantMap> m_root;
};

class KLDictionaryEncoder
{
public:
  QVariantMap userInfo;

  template <class T>
  RLResult<QVariantMap> encode(const T &value) const
  {
    KLEncoder encoder(userInfo);
    if (RLResult<> encoded = value.encode(encoder); !encoded)
      return RLFailure(encoded.error());
    return encoder.result();
  }
};

} // namespace velmora
