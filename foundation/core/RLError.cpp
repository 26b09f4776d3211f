/*
 * Implements the error value and its recovery machinery. Accessors read fixed user-info keys,
 * printing recurses through nested errors, maps and lists, and the platform-domain factories
 * answer none for a zero status so a status can be passed straight through. An error that offers
 * recovery carries parallel option titles, one shared block list and an attempter.
 * performRecoveryWithIndex runs a block directly, while a block attempter runs it and keeps the
 * follow-up error, which findRecoveryError later finds by walking the chain of underlying errors.
 * The metatypes are registered at static initialisation so QVariant can hold errors, block lists
 * and attempters.
 */
#include "foundation/core/RLError.h"
#include "foundation/core/RLResult.h"

#include <QStringList>

#include "foundation/core/RLErrorBuilder.h"
#include "foundation/core/RLException.h"
#include "foundation/core/RLMainBundleAccess.h"
#include "foundation/core/RLStringUtils.h"

#include <cerrno>
#include <cstring>
#include <mutex>

namespace velmora {

namespace {
// Registered at namespace scope; the constructor mentions the constant so it counts as used.
const int kRLErrorMetaTypeId = qRegisterMetaType<RLError>("RLError");
}

RLError::RLError(QString domain, qint64 code, QVariantMap userInfo)
    : m_domain(std::move(domain)), m_code(code), m_userInfo(std::move(userInfo))
{
  (void)kRLErrorMetaTypeId;
}

QString RLError::localizedDescription() const
{
  const QVariant description = m_userInfo.value(NSLocalizedDescriptionKey);
  // A stored but empty description also falls back: domain "X", code 5 reads "The operation
  // couldn’t be completed. (X error 5.)".
  if (description.isValid() && !description.toString().isEmpty())
    return description.toString();
  return QStringLiteral("The operation couldn’t be completed. (%1 error %2.)").arg(m_domain).arg(m_code);
}

QString RLError::localizedRecoverySuggestion() const
{
  return m_userInfo.value(NSLocalizedRecoverySuggestionErrorKey).toString();
}

QString RLError::localizedFailureReason() const
{
  return m_userInfo.value(NSLocalizedFailureReasonErrorKey).toString();
}

QStringList RLError::localizedRecoveryOptions() const
{
  return m_userInfo.value(NSLocalizedRecoveryOptionsErrorKey).toStringList();
}

QString RLError::helpAnchor() const
{
  return m_userInfo.value(NSHelpAnchorErrorKey).toString();
}

RLError RLError::underlyingError() const
{
  const QVariant underlying = m_userInfo.value(NSUnderlyingErrorKey);
  // Only an entry whose exact type is RLError is returned; any other value under the key reads as
  // none.
  if (underlying.metaType() == QMetaType::fromType<RLError>())
    return underlying.value<RLError>();
  return {};
}

bool RLError::isUserCancelledError() const
{
  // Each platform domain has its own cancellation code; the Cocoa code matches the one
  // userCancelledError makes.
  if (m_domain == NSOSStatusErrorDomain)
    return m_code == -128;
  if (m_domain == NSCocoaErrorDomain)
    return m_code == 3072;
  // The operation-cancelled number of the host's POSIX layer; a program's exit status of the same number is not.
  if (m_domain == NSPOSIXErrorDomain)
    return m_code == ECANCELED && !m_userInfo.contains(RLProcessExitStatusKey);
  if (m_domain == RLErrorDomain)
    return m_code == RLErrorOperationCancelled;
  return false;
}

qint64 RLError::errorStyle() const
{
  // A missing or non-numeric entry reads as 2: "abc" gives ok false and so 2, while a stored 0
  // gives 0.
  const QVariant style = m_userInfo.value(RLErrorStyleKey);
  bool ok = false;
  const qint64 value = style.toLongLong(&ok);
  return style.isValid() && ok ? value : 2;
}

// Declared ahead because printedMap and printedValue call each other for nested values.
static QString printedValue(const QVariant &value);

static QString printedMap(const QVariantMap &map)
{
  QStringList entries;
  for (auto it = map.cbegin(); it != map.cend(); ++it)
    entries << QStringLiteral("%1 = %2").arg(it.key(), printedValue(it.value()));
  return QStringLiteral("{") + entries.join(QStringLiteral("; ")) + QStringLiteral("}");
}

static QString printedValue(const QVariant &value)
{
  if (!value.isValid())
    return QStringLiteral("null");
  // A nested error prints its whole long description, user info included.
  if (value.metaType() == QMetaType::fromType<RLError>())
    return value.value<RLError>().longDescription();
  if (value.metaType() == QMetaType::fromType<QVariantMap>())
    return printedMap(value.toMap());
  if (value.metaType() == QMetaType::fromType<QVariantList>()) {
    QStringList items;
    for (const QVariant &item : value.toList())
      items << printedValue(item);
    return QStringLiteral("(") + items.join(QStringLiteral(", ")) + QStringLiteral(")");
  }
  if (value.canConvert<QString>())
    return value.toString();
  // Values that are neither containers nor convertible to text print only as their type name in
  // angle brackets.
  return QStringLiteral("<%1>").arg(RLPlainTypeName(value.typeName()));
}

QString RLError::longDescription() const
{
  // The address is that of this copy, so two equal errors can print differently; compare errors
  // with operator==, not by their printed form.
  return QStringLiteral("<RLError: 0x%1 domain=%2 code=%3 userInfo=%4>")
      .arg(quintptr(this), 0, 16)
      .arg(m_domain)
      .arg(m_code)
      .arg(printedMap(m_userInfo));
}

RLError RLError::withUserInfoValue(const QString &key, const QVariant &value) const
{
  RLError copy = *this;
  // An invalid value removes the key, so the copy can lose an entry the receiver had.
  if (value.isValid())
    copy.m_userInfo.insert(key, value);
  else
    copy.m_userInfo.remove(key);
  return copy;
}

bool operator==(const RLError &a, const RLError &b)
{
  return a.m_domain == b.m_domain && a.m_code == b.m_code && a.m_userInfo == b.m_userInfo;
}

// m_what is built after m_error by declaration order and kept as a member so the pointer what()
// returns lives as long as the exception.
RLErrorException::RLErrorException(RLError error)
    : m_error(std::move(error)), m_what(m_error.localizedDescription().toUtf8())
{}

RLError RLErrorFromCurrentException()
{
  try {
    // Rethrows the exception in flight; with none active the language calls std::terminate.
    throw;
  } catch (const RLErrorException &e) {
    return e.error();
  } catch (const RLException &e) {
    return RLError(RLErrorDomain, RLErrorExceptionCaught,
                   {{NSLocalizedDescriptionKey, e.reason()},
                    {RLExceptionCallStackSymbolsKey, e.callStackSymbols().join(QLatin1Char('\n'))}});
  } catch (const std::exception &e) {
    return RLError(RLErrorDomain, RLErrorExceptionCaught, {{NSLocalizedDescriptionKey, QString::fromUtf8(e.what())}});
  } catch (...) {
    return RLError(RLErrorDomain, RLErrorExceptionCaught,
                   {{NSLocalizedDescriptionKey, QStringLiteral("Unknown exception")}});
  }
}

// ---- factories

namespace {

const int kRLRecoveryBlockListTypeId = qRegisterMetaType<RLRecoveryBlockList>("RLRecoveryBlockList");
const int kRLAttempterTypeId = qRegisterMetaType<RLErrorRecoveryAttempterPtr>("RLErrorRecoveryAttempterPtr");

// A null description gives an empty map, but an empty non-null text is still stored as the
// description.
QVariantMap descriptionInfo(const QString &description)
{
  if (description.isNull())
    return {};
  return {{NSLocalizedDescriptionKey, description}};
}

} // namespace

RLError RLError::POSIXError(int code, const QString &description)
{
  // POSIXError(0) is none; any other code, errno values included, becomes a POSIX-domain error.
  if (code == 0)
    return {};
  return RLError(NSPOSIXErrorDomain, code, descriptionInfo(description));
}

RLError RLError::errnoError(int result, const QString &description)
{
  // Only -1 counts as failure, so errnoError(3) is none; a -1 read with errno still 0 is also none
  // through POSIXError.
  if (result != -1)
    return {};
  return POSIXError(errno, description);
}

RLError RLError::carbonError(int status, const QString &description)
{
  if (status == 0)
    return {};
  return RLError(NSOSStatusErrorDomain, status, descriptionInfo(description));
}

RLError RLError::cocoaError(qint64 code, const QString &description)
{
  if (code == 0)
    return {};
  return RLError(NSCocoaErrorDomain, code, descriptionInfo(description));
}

RLError RLError::userCancelledError()
{
  return RLError(NSCocoaErrorDomain, 3072);
}

RLError RLError::appError(qint64 code, const QString &description)
{
  const QString identifier = RLMainBundleInfoValue(QStringLiteral("CFBundleIdentifier")).toString();
  // No bundle identifier falls back to the Cocoa domain, so the error is never none.
  return RLError(identifier.isEmpty() ? NSCocoaErrorDomain : identifier, code, descriptionInfo(description));
}

RLError RLError::errorWithDescription(const QString &description)
{
  return appError(-1, description);
}

RLError RLError::localizedError(const QString &text, const QString &)
{
  // The comment argument is ignored; only the looked-up text reaches the error.
  return errorWithDescription(RLLookUpLocalizedString(RLStringsBundle::Main, text));
}

RLError RLError::errorWithDomain(const QString &domain, qint64 code, const QString &description,
                                 const QString &recoverySuggestion)
{
  QVariantMap userInfo;
  // The suggestion is stored only when a description is, so a suggestion alone is dropped.
  if (!description.isNull()) {
    userInfo.insert(NSLocalizedDescriptionKey, description);
    if (!recoverySuggestion.isNull())
      userInfo.insert(NSLocalizedRecoverySuggestionErrorKey, recoverySuggestion);
  }
  return RLError(domain, code, userInfo);
}

RLError RLError::rl_errorWithDomain(const QString &domain, qint64 code, const QString &description,
                                    const QString &recoverySuggestion, const RLError &underlyingError)
{
  QVariantMap userInfo;
  // With no underlying error the two texts are stored independently, unlike errorWithDomain.
  if (underlyingError.isNull()) {
    if (!description.isNull())
      userInfo.insert(NSLocalizedDescriptionKey, description);
    if (!recoverySuggestion.isNull())
      userInfo.insert(NSLocalizedRecoverySuggestionErrorKey, recoverySuggestion);
    return RLError(domain, code, userInfo);
  }

  const QString joined = QStringLiteral("%1 (%2)");
  const QString underlyingDescription = underlyingError.localizedDescription();
  const QVariant underlyingSuggestionValue = underlyingError.userInfo().value(NSLocalizedRecoverySuggestionErrorKey);
  const QString underlyingSuggestion =
      underlyingSuggestionValue.isValid() ? underlyingSuggestionValue.toString() : QString();

  // Example with description "Save failed", no suggestion, underlying "Disk full" without
  // suggestion: the suggestion becomes "Disk full" and the description stays "Save failed". With
  // suggestion "Try again" it becomes "Try again" and the description "Save failed (Disk full)".
  QString suggestion;
  if (!recoverySuggestion.isNull() && !underlyingSuggestion.isNull())
    suggestion = joined.arg(recoverySuggestion, underlyingSuggestion);
  else if (!recoverySuggestion.isNull())
    suggestion = recoverySuggestion;
  else if (!underlyingSuggestion.isNull())
    suggestion = underlyingSuggestion;
  else
    suggestion = underlyingDescription;

  // A null description with any suggestion present leaves the description entry out.
  QString storedDescription;
  if (recoverySuggestion.isNull() && underlyingSuggestion.isNull())
    storedDescription = description;
  else if (underlyingDescription.isNull())
    storedDescription = description;
  else if (!description.isNull())
    storedDescription = joined.arg(description, underlyingDescription);

  if (!storedDescription.isNull())
    userInfo.insert(NSLocalizedDescriptionKey, storedDescription);
  if (!suggestion.isNull())
    userInfo.insert(NSLocalizedRecoverySuggestionErrorKey, suggestion);
  // The underlying error is kept even when its texts were already folded into the entries above.
  userInfo.insert(NSUnderlyingErrorKey, QVariant::fromValue(underlyingError));
  return RLError(domain, code, userInfo);
}

RLError RLError::errorWithDomain(const QString &domain, qint64 code, const QString &description,
                                 const QString &recoverySuggestion, const QStringList &recoveryOptionTitles,
                                 const std::vector<RLRecoveryBlock> &recoveryBlocks)
{
  (void)kRLRecoveryBlockListTypeId;
  (void)kRLAttempterTypeId;
  // Both texts are stored even when null; a null description then reads through the generic
  // fallback of localizedDescription.
  QVariantMap userInfo{{NSLocalizedDescriptionKey, description},
                       {NSLocalizedRecoverySuggestionErrorKey, recoverySuggestion}};
  // The blocks are copied into a new shared list, and each call installs a fresh block attempter.
  userInfo.insert(RLRecoveryBlocksErrorKey, QVariant::fromValue(RLRecoveryBlockList{
                                                std::make_shared<const std::vector<RLRecoveryBlock>>(recoveryBlocks)}));
  userInfo.insert(NSLocalizedRecoveryOptionsErrorKey, recoveryOptionTitles);
  userInfo.insert(NSRecoveryAttempterErrorKey,
                  QVariant::fromValue(RLErrorRecoveryAttempterPtr(RLBlockErrorRecoveryAttempter::attempter())));
  return RLError(domain, code, userInfo);
}

// ---- queries

RLError RLError::errorBySettingUserInfoObject(const QString &key, const QVariant &value) const
{
  // Unlike withUserInfoValue, an invalid value leaves an existing entry in place.
  if (!value.isValid())
    return *this;
  return withUserInfoValue(key, value);
}

void RLError::throwOptional() const
{
  // A none error returns normally, so a status can be checked and thrown in one call.
  if (!isNull())
    throw RLErrorException(*this);
}

RLErrorRecoveryAttempterPtr RLError::recoveryAttempter() const
{
  const QVariant attempter = m_userInfo.value(NSRecoveryAttempterErrorKey);
  // Only a value stored under the exact RLErrorRecoveryAttempterPtr type is found; anything else
  // reads as no attempter.
  if (attempter.metaType() == QMetaType::fromType<RLErrorRecoveryAttempterPtr>())
    return attempter.value<RLErrorRecoveryAttempterPtr>();
  return nullptr;
}

RLErrorRecoveryAttempterPtr RLError::underlyingAttempter() const
{
  // With no underlying error the lookup runs on an empty user info and answers nullptr.
  return underlyingError().recoveryAttempter();
}

std::optional<RLRecoveryBlockList> RLError::recoveryBlocks() const
{
  const QVariant blocks = m_userInfo.value(RLRecoveryBlocksErrorKey);
  if (blocks.metaType() == QMetaType::fromType<RLRecoveryBlockList>())
    return blocks.value<RLRecoveryBlockList>();
  return std::nullopt;
}

RLError RLError::performRecoveryWithIndex(qint64 index) const
{
  const std::optional<RLRecoveryBlockList> blocks = recoveryBlocks();
  // With two blocks, index 2 or -1 answers none without running anything.
  if (!blocks || index < 0 || index >= blocks->size())
    return {};
  const RLRecoveryBlock &block = (*blocks->blocks)[size_t(index)];
  // The block runs directly, not through the attempter, so no follow-up error is kept anywhere; an
  // empty block answers none.
  return block ? block(*this) : RLError();
}

RLError RLError::findRecoveryError() const
{
  // Iterative so that a long chain of underlying errors cannot exhaust the stack.
  RLError current = *this;
  while (!current.isNull()) {
    // Attempters other than block attempters keep no follow-up and are skipped; the first non-none
    // follow-up from the top of the chain wins.
    if (const auto attempter = std::dynamic_pointer_cast<RLBlockErrorRecoveryAttempter>(current.recoveryAttempter())) {
      const RLError recovered = attempter->recoveryError();
      if (!recovered.isNull())
        return recovered;
    }
    current = current.underlyingError();
  }
  return {};
}

void RLErrorRecoveryAttempter::attemptRecoveryFromError(const RLError &error, quint64 optionIndex,
                                                        const std::function<void(bool)> &didRecover)
{
  // Dispatches to the subclass's two-argument form, then reports its flag only when a callback
  // exists.
  const bool recovered = attemptRecoveryFromError(error, optionIndex);
  if (didRecover)
    didRecover(recovered);
}

RLError RLPOSIXErrorWithPath(int code, const QString &path)
{
  // The description is strerror's text for the code, decoded as local 8-bit; unlike POSIXError,
  // code 0 still makes an error.
  QVariantMap info{{NSLocalizedDescriptionKey, QString::fromLocal8Bit(strerror(code))}};
  // An empty path adds no file-path entry.
  if (!path.isEmpty())
    info.insert(NSFilePathErrorKey, path);
  return RLError(NSPOSIXErrorDomain, code, info);
}

} // namespace velmora
