/*
 * Converts errors to and from RLCodableError records, which can be written as JSON and read back.
 * fromError walks an RLError's user info into a tree of shared records. toError and toJson walk
 * the tree the other way. fromJson checks each field and returns decoding errors shaped like the
 * platform decoder's: 4865 when a required key is absent and 4864 for a wrong type.
 * errorFromJSONDescription wraps fromJson for raw text and throws instead of returning a failure.
 * The JSON helpers at the end give any JSON value a text form and a dictionary form.
 */
#include "foundation/core/RLCodableError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace velmora {

namespace {

// Key names shared by toJson and fromJson, so both sides agree on the JSON shape.
const QString kDomain = QStringLiteral("domain");
const QString kCode = QStringLiteral("code");
const QString kErrorDescription = QStringLiteral("errorDescription");
const QString kRecoverySuggestion = QStringLiteral("recoverySuggestion");
const QString kFailureReason = QStringLiteral("failureReason");
const QString kLocalizedFailureError = QStringLiteral("localizedFailureError");
const QString kUnderlyingError = QStringLiteral("underlyingError");
const QString kMultipleUnderlyingErrors = QStringLiteral("multipleUnderlyingErrors");

// Decoding failures read like the platform decoder's: Cocoa 4864 for data that is not of the expected form, 4865 for
// a missing value.
RLError decodingError(qint64 code, const QString &debugDescription)
{
  return RLError(NSCocoaErrorDomain, code,
                 {{NSLocalizedDescriptionKey,
                   code == 4865 ? QStringLiteral("The data couldn’t be read because it is missing.")
                                : QStringLiteral("The data couldn’t be read because it isn’t in the correct format.")},
                  {QStringLiteral("NSDebugDescription"), debugDescription}});
}

// Only a value stored as a QString counts. Any other type, or an absent key, gives nullopt.
std::optional<QString> optionalText(const QVariantMap &userInfo, const QString &key)
{
  const QVariant value = userInfo.value(key);
  if (value.metaType() == QMetaType::fromType<QString>())
    return value.toString();
  return std::nullopt;
}

// An absent or null key succeeds and leaves `out` unchanged. A non-string sets `error` and returns
// false.
bool readOptionalText(const QJsonObject &object, const QString &key, std::optional<QString> *out, RLError *error)
{
  const QJsonValue value = object.value(key);
  if (value.isUndefined() || value.isNull())
    return true;
  if (!value.isString()) {
    *error = decodingError(4864, QStringLiteral("Expected to decode String for key \"%1\"").arg(key));
    return false;
  }
  *out = value.toString();
  return true;
}

bool hasLoneSurrogate(const QString &text)
{
  // A high surrogate followed by a low one is skipped as a valid pair. A high surrogate at the
  // end, or any unpaired low surrogate, returns true.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate()) {
      if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
        return true;
      ++i;
    } else if (c.isLowSurrogate()) {
      return true;
    }
  }
  return false;
}

} // namespace

RLCodableError::RLCodableError(QString domain, qint64 code, std::optional<QString> errorDescription,
                               std::optional<QString> recoverySuggestion, std::optional<QString> failureReason,
                               std::optional<QString> localizedFailureError, RLCodableErrorPtr underlyingError,
                               std::optional<QList<RLCodableErrorPtr>> multipleUnderlyingErrors)
    : m_domain(std::move(domain)), m_code(code), m_errorDescription(std::move(errorDescription)),
      m_recoverySuggestion(std::move(recoverySuggestion)), m_failureReason(std::move(failureReason)),
      m_localizedFailureError(std::move(localizedFailureError)), m_underlyingError(std::move(underlyingError)),
      m_multipleUnderlyingErrors(std::move(multipleUnderlyingErrors))
{}

RLCodableError::~RLCodableError()
{
  // Take the chain apart while each link is held only here, so its destructor finds nothing left to release.
  RLCodableErrorPtr next = std::move(m_underlyingError);
  // A link still shared elsewhere is left for its other owners, and the loop stops there.
  while (next && next.use_count() == 1) {
    // The record is const only through the shared pointer. Being the sole owner makes it safe to
    // take its child out before it is destroyed.
    RLCodableErrorPtr after = std::move(const_cast<RLCodableError &>(*next).m_underlyingError);
    next = std::move(after);
  }
}

RLCodableErrorPtr RLCodableError::fromError(const RLError &error)
{
  if (error.isNull())
    return nullptr;
  const QVariantMap &info = error.userInfo();
  // The recovery suggestion and failure reason are taken when present, whatever their stored type,
  // and converted to text. The failure error is taken only when it is a string.
  const QVariant recoveryValue = info.value(NSLocalizedRecoverySuggestionErrorKey);
  const QVariant reasonValue = info.value(NSLocalizedFailureReasonErrorKey);

  std::optional<QList<RLCodableErrorPtr>> multiple;
  const QVariant listed = info.value(NSMultipleUnderlyingErrorsKey);
  // The list is kept only if every item is a non-null RLError. One other item drops the whole
  // list, leaving the field empty rather than partial.
  if (listed.metaType() == QMetaType::fromType<QVariantList>()) {
    QList<RLCodableErrorPtr> records;
    bool allErrors = true;
    for (const QVariant &item : listed.toList()) {
      if (item.metaType() != QMetaType::fromType<RLError>() || item.value<RLError>().isNull()) {
        allErrors = false;
        break;
      }
      records << fromError(item.value<RLError>());
    }
    if (allErrors)
      multiple = records;
  }
  return std::make_shared<RLCodableError>(
      error.domain(), error.code(), error.localizedDescription(),
      recoveryValue.isValid() ? std::optional<QString>(recoveryValue.toString()) : std::nullopt,
      reasonValue.isValid() ? std::optional<QString>(reasonValue.toString()) : std::nullopt,
      optionalText(info, NSLocalizedFailureErrorKey), fromOptionalError(error.underlyingError()), multiple);
}

RLResult<RLCodableErrorPtr> RLCodableError::fromJson(const QJsonObject &object)
{
  RLError failure;
  // Turns an RLError into a failed result, so each check below can return in one line.
  const auto fail = [](const RLError &e) -> RLResult<RLCodableErrorPtr> { return RLFailure(e); };
  const QJsonValue domain = object.value(kDomain);
  if (domain.isUndefined() || domain.isNull())
    return fail(decodingError(4865, QStringLiteral("No value associated with key \"domain\"")));
  if (!domain.isString())
    return fail(decodingError(4864, QStringLiteral("Expected to decode String for key \"domain\"")));
  const QJsonValue code = object.value(kCode);
  if (code.isUndefined() || code.isNull())
    return fail(decodingError(4865, QStringLiteral("No value associated with key \"code\"")));
  // A non-integral number such as 3.5 cannot equal any integer, so the comparison below rejects
  // it. Strings and booleans fail the isDouble test.
  const qint64 number = code.toInteger();
  if (!code.isDouble() || code.toDouble() != double(number))
    return fail(decodingError(4864, QStringLiteral("Expected to decode Int for key \"code\"")));

  std::optional<QString> description, suggestion, reason, failureError;
  // Evaluation stops at the first bad field, so `failure` holds that field's error.
  if (!readOptionalText(object, kErrorDescription, &description, &failure) ||
      !readOptionalText(object, kRecoverySuggestion, &suggestion, &failure) ||
      !readOptionalText(object, kFailureReason, &reason, &failure) ||
      !readOptionalText(object, kLocalizedFailureError, &failureError, &failure))
    return fail(failure);

  RLCodableErrorPtr underlying;
  const QJsonValue underlyingValue = object.value(kUnderlyingError);
  if (!underlyingValue.isUndefined() && !underlyingValue.isNull()) {
    if (!underlyingValue.isObject())
      return fail(decodingError(4864, QStringLiteral("Expected to decode a record for key \"underlyingError\"")));
    // Nested records are decoded recursively, and the first failure deep in the tree is returned
    // unchanged.
    RLResult<RLCodableErrorPtr> decoded = fromJson(underlyingValue.toObject());
    if (!decoded)
      return decoded;
    underlying = *decoded;
  }

  std::optional<QList<RLCodableErrorPtr>> multiple;
  const QJsonValue multipleValue = object.value(kMultipleUnderlyingErrors);
  if (!multipleValue.isUndefined() && !multipleValue.isNull()) {
    if (!multipleValue.isArray())
      return fail(decodingError(4864, QStringLiteral("Expected to decode Array for key \"multipleUnderlyingErrors\"")));
    QList<RLCodableErrorPtr> records;
    // An array element that is not an object, or that fails to decode, fails the whole record.
    for (const QJsonValue &item : multipleValue.toArray()) {
      if (!item.isObject())
        return fail(decodingError(4864, QStringLiteral("Expected to decode a record")));
      RLResult<RLCodableErrorPtr> record = fromJson(item.toObject());
      if (!record)
        return record;
      records << *record;
    }
    multiple = records;
  }
  return std::make_shared<RLCodableError>(domain.toString(), number, description, suggestion, reason, failureError,
                                          underlying, multiple);
}

RLCodableErrorPtr RLCodableError::errorFromJSONDescription(const QString &json)
{
  // Checked before toUtf8, so text with an unpaired surrogate is rejected instead of being
  // encoded.
  if (hasLoneSurrogate(json))
    throw RLErrorException(
        RLError::errorWithDescription(QStringLiteral("Could not create JSON data from description ") + json));
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &parseError);
  if (parseError.error != QJsonParseError::NoError)
    throw RLErrorException(decodingError(4864, parseError.errorString()));
  if (!document.isObject())
    throw RLErrorException(decodingError(4864, QStringLiteral("Expected to decode Dictionary")));
  // Turns a failed decode into a thrown RLErrorException.
  return fromJson(document.object()).valueOrThrow();
}

// No space is added before the parenthesis: description "A", suggestion "B" and underlying "C"
// give "A B(C)". The list of underlying errors is not included.
QString RLCodableError::description() const
{
  QString text = m_errorDescription.value_or(QString());
  if (m_recoverySuggestion)
    text += u' ' + *m_recoverySuggestion;
  if (m_underlyingError)
    text += u'(' + m_underlyingError->description() + u')';
  return text;
}

const QString &RLCodableError::errorDomain()
{
  static const QString domain = QStringLiteral("RLFoundation.RLCodableError");
  return domain;
}

// The stored domain is not carried into the result. The domain is errorDomain(), while the code
// and the present fields are kept.
RLError RLCodableError::toError() const
{
  QVariantMap info;
  if (m_errorDescription)
    info.insert(NSLocalizedDescriptionKey, *m_errorDescription);
  if (m_recoverySuggestion)
    info.insert(NSLocalizedRecoverySuggestionErrorKey, *m_recoverySuggestion);
  if (m_failureReason)
    info.insert(NSLocalizedFailureReasonErrorKey, *m_failureReason);
  if (m_localizedFailureError)
    info.insert(NSLocalizedFailureErrorKey, *m_localizedFailureError);
  if (m_underlyingError)
    info.insert(NSUnderlyingErrorKey, QVariant::fromValue(m_underlyingError->toError()));
  if (m_multipleUnderlyingErrors) {
    QVariantList errors;
    for (const RLCodableErrorPtr &record : *m_multipleUnderlyingErrors)
      errors << QVariant::fromValue(record->toError());
    info.insert(NSMultipleUnderlyingErrorsKey, errors);
  }
  return RLError(errorDomain(), m_code, info);
}

QJsonObject RLCodableError::toJson() const
{
  // Domain and code are always written. Each optional field is written only when present, so
  // fromJson reads a missing key back as an empty optional.
  QJsonObject object{{kDomain, m_domain}, {kCode, QJsonValue(m_code)}};
  if (m_errorDescription)
    object.insert(kErrorDescription, *m_errorDescription);
  if (m_recoverySuggestion)
    object.insert(kRecoverySuggestion, *m_recoverySuggestion);
  if (m_failureReason)
    object.insert(kFailureReason, *m_failureReason);
  if (m_localizedFailureError)
    object.insert(kLocalizedFailureError, *m_localizedFailureError);
  if (m_underlyingError)
    object.insert(kUnderlyingError, m_underlyingError->toJson());
  if (m_multipleUnderlyingErrors) {
    QJsonArray array;
    for (const RLCodableErrorPtr &record : *m_multipleUnderlyingErrors)
      array.append(record->toJson());
    object.insert(kMultipleUnderlyingErrors, array);
  }
  return object;
}

QString RLCodableError::jsonDescription() const
{
  return RLJsonDescription(toJson());
}

QVariantMap RLCodableError::encodedDictionary() const
{
  return RLEncodedDictionary(toJson());
}

QString RLJsonDescription(const QJsonValue &value)
{
  if (value.isObject())
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented));
  if (value.isArray())
    return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented));
  // A scalar at the top: JSON fragments are written as their single value.
  QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

QVariantMap RLEncodedDictionary(const QJsonValue &value)
{
  if (value.isObject())
    return value.toObject().toVariantMap();
  // A value that is not an object is stored under the single key "jsonObject".
  return {{QStringLiteral("jsonObject"), value.toVariant()}};
}

} // namespace velmora
