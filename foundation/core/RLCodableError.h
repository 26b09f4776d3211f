#pragma once

#include "foundation/core/RLResult.h"

#include <QJsonObject>
#include <QJsonValue>

#include <memory>
#include <optional>

namespace velmora {

class RLCodableError;
using RLCodableErrorPtr = std::shared_ptr<const RLCodableError>;

// A serialisable snapshot of an error tree, written and read as JSON ({"domain", "code", then each present optional
// field}) and usable again as an error value. Immutable once made.
class RLCodableError
{
public:
  RLCodableError(QString domain, qint64 code, std::optional<QString> errorDescription = {},
                 std::optional<QString> recoverySuggestion = {}, std::optional<QString> failureReason = {},
                 std::optional<QString> localizedFailureError = {}, RLCodableErrorPtr underlyingError = {},
                 std::optional<QList<RLCodableErrorPtr>> multipleUnderlyingErrors = {});
  // Long chains are released link by link, never by nested destructor calls.
  ~RLCodableError();
  RLCodableError(const RLCodableError &) = default;
  RLCodableError &operator=(const RLCodableError &) = default;

  // The snapshot of an error; the recursion follows the underlying error and the list of underlying errors.
  static RLCodableErrorPtr fromError(const RLError &error);
  // Null for none.
  static RLCodableErrorPtr fromOptionalError(const RLError &error)
  {
    return error.isNull() ? nullptr : fromError(error);
  }
  // Throws RLErrorException for text that is not UTF-8, not JSON or not a record.
  static RLCodableErrorPtr errorFromJSONDescription(const QString &json);
  static RLResult<RLCodableErrorPtr> fromJson(const QJsonObject &object);

  const QString &domain() const { return m_domain; }
  qint64 code() const { return m_code; }
  const std::optional<QString> &errorDescription() const { return m_errorDescription; }
  const std::optional<QString> &recoverySuggestion() const { return m_recoverySuggestion; }
  const std::optional<QString> &failureReason() const { return m_failureReason; }
  const std::optional<QString> &localizedFailureError() const { return m_localizedFailureError; }
  const RLCodableErrorPtr &underlyingError() const { return m_underlyingError; }
  const std::optional<QList<RLCodableErrorPtr>> &multipleUnderlyingErrors() const { return m_multipleUnderlyingErrors; }

  // The description, " " and the suggestion when present, then "(" underlying description ")".
  QString description() const;

  // The record as an error value. Its domain is the record type's qualified name, not the stored domain.
  static const QString &errorDomain();
  RLError toError() const;

  QJsonObject toJson() const;
  // Pretty-printed JSON text.
  QString jsonDescription() const;
  // The compact JSON parsed back into a dictionary.
  QVariantMap encodedDictionary() const;

private:
  QString m_domain;
  qint64 m_code = 0;
  std::optional<QString> m_errorDescription;
  std::optional<QString> m_recoverySuggestion;
  std::optional<QString> m_failureReason;
  std::optional<QString> m_localizedFailureError;
  RLCodableErrorPtr m_underlyingError;
  std::optional<QList<RLCodableErrorPtr>> m_multipleUnderlyingErrors;
};

// The two JSON forms of any encodable value: pretty-printed text, and the compact JSON parsed back into a
// dictionary (a top level that is not an object is held under "jsonObject").
QString RLJsonDescription(const QJsonValue &value);
QVariantMap RLEncodedDictionary(const QJsonValue &value);

// A reference-counted box that lets any value travel through an object-typed slot. There is no box without a value.
// Not synchronised: its users guard it.
template <class T>
class RLObjectWrapper
{
public:
  explicit RLObjectWrapper(T value) : m_value(std::move(value)) {}
  RLObjectWrapper() = delete;

  static std::shared_ptr<RLObjectWrapper> make(T value) { return std::make_shared<RLObjectWrapper>(std::move(value)); }

  const T &value() const { return m_value; }
  T &value() { return m_value; }
  void setValue(T value) { m_value = std::move(value); }

private:
  T m_value;
};

} // namespace velmora
