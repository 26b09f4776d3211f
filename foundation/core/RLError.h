#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <exception>
#include <optional>

// Platform error domains and user-info keys, under the names the rest of the system uses.
inline const QString NSPOSIXErrorDomain = QStringLiteral("NSPOSIXErrorDomain");
inline const QString NSOSStatusErrorDomain = QStringLiteral("NSOSStatusErrorDomain");
inline const QString NSCocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");

inline const QString NSLocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
inline const QString NSLocalizedRecoverySuggestionErrorKey = QStringLiteral("NSLocalizedRecoverySuggestion");
inline const QString NSLocalizedFailureReasonErrorKey = QStringLiteral("NSLocalizedFailureReason");
inline const QString NSLocalizedFailureErrorKey = QStringLiteral("NSLocalizedFailure");
inline const QString NSLocalizedRecoveryOptionsErrorKey = QStringLiteral("NSLocalizedRecoveryOptions");
inline const QString NSRecoveryAttempterErrorKey = QStringLiteral("NSRecoveryAttempter");
inline const QString NSHelpAnchorErrorKey = QStringLiteral("NSHelpAnchor");
inline const QString NSUnderlyingErrorKey = QStringLiteral("NSUnderlyingError");
inline const QString NSMultipleUnderlyingErrorsKey = QStringLiteral("NSMultipleUnderlyingErrorsKey");
inline const QString NSFilePathErrorKey = QStringLiteral("NSFilePath");

// The library's own domain and keys.
inline const QString RLErrorDomain = QStringLiteral("RLErrorDomain");
inline const QString RLErrorStyleKey = QStringLiteral("RLErrorStyle");
inline const QString RLExceptionCallStackSymbolsKey = QStringLiteral("RLExceptionCallStackSymbolsKey");
inline const QString RLRecoveryBlocksErrorKey = QStringLiteral("RLRecoveryBlocksErrorKey");

enum RLErrorCode : qint64 {
  RLErrorOperationCancelled = 1002,
  RLErrorExceptionCaught = 1003,
};

// The error value: domain, signed 64-bit code and a user-info dictionary. A default-made error is "none"; members
// with an error out-parameter leave it none on success. Errors nest: an RLError is a QVariant value, so an
// underlying error is stored under NSUnderlyingErrorKey like any other entry.
class RLError
{
public:
  RLError() = default;
  RLError(QString domain, qint64 code, QVariantMap userInfo = {});

  bool isNull() const { return m_domain.isEmpty(); }
  explicit operator bool() const { return !isNull(); }

  const QString &domain() const { return m_domain; }
  qint64 code() const { return m_code; }
  const QVariantMap &userInfo() const { return m_userInfo; }

  // The description entry, or a generic text built from domain and code.
  QString localizedDescription() const;
  // Entries that may be absent read as an empty text.
  QString localizedRecoverySuggestion() const;
  QString localizedFailureReason() const;
  QStringList localizedRecoveryOptions() const;
  QString helpAnchor() const;

  // The error stored under NSUnderlyingErrorKey, or none.
  RLError underlyingError() const;

  // Cancellations are neither shown nor logged as errors anywhere in the system.
  bool isUserCancelledError() const;

  // Style of the alert that shows the error: 0 warning, 1 informational, 2 critical (the default).
  qint64 errorStyle() const;

  // "<RLError: 0x… domain=… code=… userInfo=…>"
  QString longDescription() const;

  RLError withUserInfoValue(const QString &key, const QVariant &value) const;

  friend bool operator==(const RLError &a, const RLError &b);

private:
  QString m_domain;
  qint64 m_code = 0;
  QVariantMap m_userInfo;
};

Q_DECLARE_METATYPE(RLError)

// What a member that "throws" throws: it carries the error value. Cancellation travels the same way, as the
// cancellation error, so `catch (const RLErrorException &)` sees every failure of the system.
class RLErrorException : public std::exception
{
public:
  explicit RLErrorException(RLError error);
  const RLError &error() const noexcept { return m_error; }
  const char *what() const noexcept override { return m_what.constData(); }

private:
  RLError m_error;
  QByteArray m_what;
};

// Turns any exception in flight into an error value (RLErrorException keeps its error; others become
// RLErrorDomain 1003 with their what() as description). Call only inside a catch block.
RLError RLErrorFromCurrentException();
