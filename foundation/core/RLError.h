#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class RLError;
class RLErrorRecoveryAttempter;

// A recovery block receives the error and answers a follow-up error, or none when nothing more needs saying.
using RLRecoveryBlock = std::function<RLError(const RLError &)>;

// The recovery blocks of an error, parallel to its option titles. Stored in user info as one immutable shared
// list: copying an error shares it, and adding an option (the builder) makes a new list, so errors already made
// keep theirs.
struct RLRecoveryBlockList
{
  std::shared_ptr<const std::vector<RLRecoveryBlock>> blocks;
  qsizetype size() const { return blocks ? qsizetype(blocks->size()) : 0; }
  friend bool operator==(const RLRecoveryBlockList &a, const RLRecoveryBlockList &b) { return a.blocks == b.blocks; }
};

using RLErrorRecoveryAttempterPtr = std::shared_ptr<RLErrorRecoveryAttempter>;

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
// A POSIX-domain error whose code is a child program's exit status, not an errno value, carries the status under
// this key (and, for a program killed by a signal, the signal number under the next); the two kinds share codes.
inline const QString RLProcessExitStatusKey = QStringLiteral("RLProcessExitStatus");
inline const QString RLProcessTerminationSignalKey = QStringLiteral("RLProcessTerminationSignal");

enum RLErrorCode : qint64 {
  RLErrorOperationCancelled = 1002,
  RLErrorExceptionCaught = 1003,
};

// The error value: domain, signed 64-bit code and a user-info dictionary. A default-made error is "none": the
// value of "no error" where an error is data (an underlying error, a recovery block's follow-up error); failures
// travel as RLResult (RLResult.h). Errors nest: an RLError is a QVariant value, so an
// underlying error is stored under NSUnderlyingErrorKey like any other entry.
class RLError
{
public:
  RLError() = default;
  RLError(QString domain, qint64 code, QVariantMap userInfo = {});

  // Factories. A null QString is an absent text: it leaves the user info without a description. The factories of
  // the platform domains answer none for the "no error" value, so a status can be passed straight through.
  static RLError POSIXError(int code, const QString &description = {});
  // None unless `result` is -1; then the calling thread's errno.
  static RLError errnoError(int result, const QString &description = {});
  static RLError carbonError(int status, const QString &description = {});
  static RLError cocoaError(qint64 code, const QString &description = {});
  static RLError userCancelledError();
  // Domain: the main bundle's identifier, or NSCocoaErrorDomain when the process has none.
  static RLError appError(qint64 code, const QString &description);
  static RLError errorWithDescription(const QString &description);
  // errorWithDescription of `text` looked up in the main bundle's default string table (the comment is for
  // translators only).
  static RLError localizedError(const QString &text, const QString &comment = {});
  // Entries are filled in order and stop at the first absent one (no description leaves both out).
  static RLError errorWithDomain(const QString &domain, qint64 code, const QString &description,
                                 const QString &recoverySuggestion = {});
  // The underlying error's own description is used once: appended to the description when a suggestion exists,
  // else as the suggestion.
  static RLError rl_errorWithDomain(const QString &domain, qint64 code, const QString &description,
                                    const QString &recoverySuggestion, const RLError &underlyingError);
  // An error whose options run the given blocks through a new block attempter. `titles` and `blocks` are parallel.
  static RLError errorWithDomain(const QString &domain, qint64 code, const QString &description,
                                 const QString &recoverySuggestion, const QStringList &recoveryOptionTitles,
                                 const std::vector<RLRecoveryBlock> &recoveryBlocks);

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
  QString debugDescription() const { return longDescription(); }
  // The full printed form used in logs: the same as longDescription.
  QString fullDescription() const { return longDescription(); }

  RLError withUserInfoValue(const QString &key, const QVariant &value) const;
  // As withUserInfoValue, except that an absent value answers the receiver unchanged.
  RLError errorBySettingUserInfoObject(const QString &key, const QVariant &value) const;

  // Throws RLErrorException carrying this error unless it is none.
  void throwOptional() const;

  // Recovery: the attempter under NSRecoveryAttempterErrorKey, the blocks under RLRecoveryBlocksErrorKey.
  RLErrorRecoveryAttempterPtr recoveryAttempter() const;
  RLErrorRecoveryAttempterPtr underlyingAttempter() const;
  bool canRecover() const { return recoveryAttempter() != nullptr; }
  std::optional<RLRecoveryBlockList> recoveryBlocks() const;
  // Runs the block at `index` with this error; none (and no block run) when the index is out of range.
  RLError performRecoveryWithIndex(qint64 index) const;
  // The follow-up error kept by a block attempter, searched down the chain of underlying errors.
  RLError findRecoveryError() const;

  // The info-dictionary form of errors is RLErrorInfoDictionary and RLErrorFromInfoDictionary
  // (foundation/collections/RLInfoDictionary.h): the user info holds objects, stored through their allow-list.

  friend bool operator==(const RLError &a, const RLError &b);

private:
  QString m_domain;
  qint64 m_code = 0;
  QVariantMap m_userInfo;
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::RLError)
Q_DECLARE_METATYPE(velmora::RLRecoveryBlockList)
Q_DECLARE_METATYPE(velmora::RLErrorRecoveryAttempterPtr)

namespace velmora {

// What runs the action behind a recovery option that the user picked.
class RLErrorRecoveryAttempter
{
public:
  virtual ~RLErrorRecoveryAttempter() = default;
  // Answers whether the recovery succeeded.
  virtual bool attemptRecoveryFromError(const RLError &error, quint64 optionIndex) = 0;
  // The sheet form: runs the form above, then hands its flag to `didRecover` when one is given.
  void attemptRecoveryFromError(const RLError &error, quint64 optionIndex, const std::function<void(bool)> &didRecover);
  virtual RLError recoveryError() const { return {}; }
};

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

} // namespace velmora
