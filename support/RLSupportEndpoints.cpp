/*
 * Reads the support settings from a JSON file and from environment variables, checking URLs as
 * they are read, and later judges whether the merged settings are complete enough for the help
 * desk or for the upload. load reads the file first and then applies the environment over it, so
 * an environment value wins. Parsing accepts http as well as https; the stricter scheme rule,
 * which depends on allowPlainHttp, is applied only by the two configuration checks.
 */
#include "support/RLSupportEndpoints.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace velmora {

namespace {

RLError settingsError(const QString &description)
{
  return RLError::errorWithDescription(description);
}

RLResult<QUrl> parsedURL(const QString &key, const QString &text)
{
  // StrictMode rejects malformed text instead of repairing it. A key present with an empty or
  // non-string value yields an empty URL, which fails the host check.
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || (url.scheme() != "https" && url.scheme() != "http"))
    return RLFailure(settingsError(QStringLiteral("The support setting %1 is not an http(s) URL").arg(key)));
  return url;
}

std::chrono::milliseconds secondsValue(const QJsonValue &value, std::chrono::milliseconds fallback)
{
  // A missing or non-numeric value reads as -1, and NaN fails the "> 0" test, so both fall back.
  // For example, 2.5 becomes 2500 ms, while 0 keeps the fallback.
  const double seconds = value.toDouble(-1);
  // Beyond a day a time-out is no time-out; a non-positive one would fail every request at once.
  if (!(seconds > 0) || seconds > 86400.0 * 7)
    return fallback;
  return std::chrono::milliseconds(qint64(seconds * 1000));
}

// What makes a URL fit to carry a secret: https, or http only where tests allow it.
QString unsafeURLReason(const QUrl &url, bool allowPlainHttp)
{
  if (url.isEmpty() || !url.isValid() || url.host().isEmpty())
    return QStringLiteral("is not set");
  if (url.scheme() == "https")
    return {};
  if (url.scheme() == "http" && allowPlainHttp)
    return {};
  return QStringLiteral("does not use https");
}

RLError missingSetting(const QString &key, const QString &reason)
{
  // The reason follows the key, as in "The support setting storageURL does not use https".
  return RLError(RLErrorDomain, 1008,
                 {{NSLocalizedDescriptionKey, QStringLiteral("Configuration error")},
                  {NSLocalizedFailureReasonErrorKey, QStringLiteral("The support setting %1 %2").arg(key, reason)}});
}

} // namespace

RLResult<RLSupportEndpoints> RLSupportEndpoints::load(const QProcessEnvironment &environment)
{
  RLSupportEndpoints endpoints;
  const QString path = environment.value(QStringLiteral("VELMORA_SUPPORT_CONFIG"));
  // An unset or empty VELMORA_SUPPORT_CONFIG skips the file, leaving the struct's defaults for the
  // environment to override.
  if (!path.isEmpty()) {
    RLResult<RLSupportEndpoints> read = fromFile(path);
    if (!read)
      return RLFailure(read.error());
    endpoints = std::move(*read);
  }
  // Environment overrides go last, so they replace file values. A malformed URL in either source
  // fails the whole load.
  if (RLResult<> applied = endpoints.applyEnvironment(environment); !applied)
    return RLFailure(applied.error());
  return endpoints;
}

RLResult<RLSupportEndpoints> RLSupportEndpoints::fromFile(const QString &path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return RLFailure(RLError::errorWithDescription(
        QStringLiteral("The support settings could not be read from %1: %2").arg(path, file.errorString())));
  // A settings file is a few hundred bytes; a huge one is a mistake, not settings.
  return fromJson(file.read(1 << 20));
}

RLResult<RLSupportEndpoints> RLSupportEndpoints::fromJson(const QByteArray &json)
{
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
  // An empty or malformed document and a top-level array both fail. The message tells a parse
  // error apart from valid JSON that is not an object.
  if (!document.isObject())
    return RLFailure(
        settingsError(QStringLiteral("The support settings are not a JSON object (%1)")
                          .arg(parseError.error == QJsonParseError::NoError ? QStringLiteral("not an object")
                                                                            : parseError.errorString())));
  const QJsonObject object = document.object();
  RLSupportEndpoints endpoints;
  for (const auto &[key, target] : {std::pair{QStringLiteral("helpDeskURL"), &endpoints.helpDeskURL},
                                    std::pair{QStringLiteral("identityURL"), &endpoints.identityURL},
                                    std::pair{QStringLiteral("storageURL"), &endpoints.storageURL}}) {
    // Absent keys keep their defaults, but a present one must parse. The first bad URL aborts, and
    // nothing partial is returned.
    if (!object.contains(key))
      continue;
    RLResult<QUrl> url = parsedURL(key, object.value(key).toString());
    if (!url)
      return RLFailure(url.error());
    *target = *url;
  }
  for (const auto &[key, target] : {std::pair{QStringLiteral("agentAddress"), &endpoints.agentAddress},
                                    std::pair{QStringLiteral("supportAddress"), &endpoints.supportAddress},
                                    std::pair{QStringLiteral("apiToken"), &endpoints.apiToken},
                                    std::pair{QStringLiteral("region"), &endpoints.region},
                                    std::pair{QStringLiteral("identityPoolId"), &endpoints.identityPoolId},
                                    std::pair{QStringLiteral("bucketName"), &endpoints.bucketName},
                                    std::pair{QStringLiteral("caCertificatesFile"), &endpoints.caCertificatesFile}}) {
    // A non-string value becomes an empty string, which the configuration checks then treat as not
    // set.
    if (object.contains(key))
      *target = object.value(key).toString();
  }
  // Each timeout keeps the struct's default when its key is missing, non-positive or beyond the
  // upper bound.
  endpoints.requestTimeout = secondsValue(object.value("requestTimeoutSeconds"), endpoints.requestTimeout);
  endpoints.idleTimeout = secondsValue(object.value("idleTimeoutSeconds"), endpoints.idleTimeout);
  endpoints.transferTimeout = secondsValue(object.value("transferTimeoutSeconds"), endpoints.transferTimeout);
  // Only a JSON true enables plain HTTP; a string "true" or a number reads as false.
  endpoints.allowPlainHttp = object.value("allowPlainHttp").toBool(false);
  return endpoints;
}

RLResult<> RLSupportEndpoints::applyEnvironment(const QProcessEnvironment &environment)
{
  // Empty variables are skipped, so the environment can replace a value but never clear one.
  for (const auto &[name, target] : {std::pair{"VELMORA_SUPPORT_HELPDESK_URL", &helpDeskURL},
                                     std::pair{"VELMORA_SUPPORT_IDENTITY_URL", &identityURL},
                                     std::pair{"VELMORA_SUPPORT_STORAGE_URL", &storageURL}}) {
    const QString value = environment.value(QLatin1String(name));
    if (value.isEmpty())
      continue;
    RLResult<QUrl> url = parsedURL(QLatin1String(name), value);
    if (!url)
      return RLFailure(url.error());
    *target = *url;
  }
  // Timeouts, allowPlainHttp and caCertificatesFile have no variable here; they come from the file
  // or the defaults only.
  for (const auto &[name, target] :
       {std::pair{"VELMORA_SUPPORT_AGENT_ADDRESS", &agentAddress},
        std::pair{"VELMORA_SUPPORT_ADDRESS", &supportAddress}, std::pair{"VELMORA_SUPPORT_API_TOKEN", &apiToken},
        std::pair{"VELMORA_SUPPORT_REGION", &region}, std::pair{"VELMORA_SUPPORT_IDENTITY_POOL", &identityPoolId},
        std::pair{"VELMORA_SUPPORT_BUCKET", &bucketName}}) {
    const QString value = environment.value(QLatin1String(name));
    if (!value.isEmpty())
      *target = value;
  }
  return {};
}

RLError RLSupportEndpoints::helpDeskConfigurationError() const
{
  // The first failing setting is returned, in this order; supportAddress is not required for the
  // help desk.
  if (const QString reason = unsafeURLReason(helpDeskURL, allowPlainHttp); !reason.isEmpty())
    return missingSetting(QStringLiteral("helpDeskURL"), reason);
  if (agentAddress.isEmpty())
    return missingSetting(QStringLiteral("agentAddress"), QStringLiteral("is not set"));
  if (apiToken.isEmpty())
    return missingSetting(QStringLiteral("apiToken"), QStringLiteral("is not set"));
  return {};
}

RLError RLSupportEndpoints::uploadConfigurationError() const
{
  // Both services must pass the scheme check: https always, and http only when allowPlainHttp is
  // set.
  if (const QString reason = unsafeURLReason(identityURL, allowPlainHttp); !reason.isEmpty())
    return missingSetting(QStringLiteral("identityURL"), reason);
  if (const QString reason = unsafeURLReason(storageURL, allowPlainHttp); !reason.isEmpty())
    return missingSetting(QStringLiteral("storageURL"), reason);
  // region starts as "us-east-1", so it fails here only when the file gives it an empty or
  // non-string value.
  for (const auto &[key, value] :
       {std::pair{QStringLiteral("identityPoolId"), &identityPoolId},
        std::pair{QStringLiteral("bucketName"), &bucketName}, std::pair{QStringLiteral("region"), &region}}) {
    if (value->isEmpty())
      return missingSetting(key, QStringLiteral("is not set"));
  }
  return {};
}

} // namespace velmora
