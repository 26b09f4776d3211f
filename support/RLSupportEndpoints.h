#pragma once

// Where support requests go and with which credentials. Nothing of it is built in: the values come from a JSON file
// and the environment at run time, so no host or secret lives in the program, its tests or its logs.

#include "foundation/core/RLResult.h"

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <chrono>

namespace velmora {

struct RLSupportEndpoints
{
  // --- Help desk ---
  // Scheme and host (and a port in tests) of the help desk; requests go to its "/api/v2/..." paths.
  QUrl helpDeskURL;
  // The account whose API token signs the requests, and the one named in answers to Basic challenges.
  QString agentAddress;
  QString supportAddress;
  // Secret: never logged.
  QString apiToken;

  // --- Cloud upload ---
  // The identity service that hands out anonymous credentials for the pool.
  QUrl identityURL;
  // The storage service; objects are addressed path-style ("<storage>/<bucket>/<key>").
  QUrl storageURL;
  QString region = QStringLiteral("us-east-1");
  QString identityPoolId;
  QString bucketName;

  // --- Transport ---
  // A help-desk request, and the identity calls of the upload, fail after this long.
  std::chrono::milliseconds requestTimeout{60000};
  // A transfer fails when no byte moves either way for this long.
  std::chrono::milliseconds idleTimeout{60000};
  // The whole upload of one archive fails after this long.
  std::chrono::milliseconds transferTimeout{std::chrono::hours(2)};
  // Only tests talk plain HTTP (to servers of their own on the loopback address).
  bool allowPlainHttp = false;
  // A PEM file of further certificate authorities to trust; empty: the system's only.
  QString caCertificatesFile;

  // The file named by VELMORA_SUPPORT_CONFIG (when set), then the environment's overrides; fails when the file
  // cannot be read or a URL is malformed. Incomplete settings are not an error here: see the checks below.
  static RLResult<RLSupportEndpoints>
  load(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
  // A JSON object with the keys "helpDeskURL", "agentAddress", "supportAddress", "apiToken", "identityURL",
  // "storageURL", "region", "identityPoolId", "bucketName", "requestTimeoutSeconds", "idleTimeoutSeconds",
  // "transferTimeoutSeconds", "allowPlainHttp", "caCertificatesFile"; absent keys keep their defaults.
  static RLResult<RLSupportEndpoints> fromFile(const QString &path);
  static RLResult<RLSupportEndpoints> fromJson(const QByteArray &json);
  // VELMORA_SUPPORT_HELPDESK_URL, VELMORA_SUPPORT_AGENT_ADDRESS, VELMORA_SUPPORT_ADDRESS,
  // VELMORA_SUPPORT_API_TOKEN, VELMORA_SUPPORT_IDENTITY_URL, VELMORA_SUPPORT_STORAGE_URL, VELMORA_SUPPORT_REGION,
  // VELMORA_SUPPORT_IDENTITY_POOL, VELMORA_SUPPORT_BUCKET replace the values they name.
  RLResult<> applyEnvironment(const QProcessEnvironment &environment);

  // None when the help desk can be reached with these settings, else an error naming what is missing or unsafe
  // (never its value).
  RLError helpDeskConfigurationError() const;
  RLError uploadConfigurationError() const;
};

} // namespace velmora
