#include "foundation/core/RLError.h"

#include <QStringList>

#include <cerrno>

namespace {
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
  if (underlying.metaType() == QMetaType::fromType<RLError>())
    return underlying.value<RLError>();
  return {};
}

bool RLError::isUserCancelledError() const
{
  if (m_domain == NSOSStatusErrorDomain)
    return m_code == -128;
  if (m_domain == NSCocoaErrorDomain)
    return m_code == 3072;
  // The operation-cancelled number of the host's POSIX layer.
  if (m_domain == NSPOSIXErrorDomain)
    return m_code == ECANCELED;
  if (m_domain == RLErrorDomain)
    return m_code == RLErrorOperationCancelled;
  return false;
}

qint64 RLError::errorStyle() const
{
  const QVariant style = m_userInfo.value(RLErrorStyleKey);
  bool ok = false;
  const qint64 value = style.toLongLong(&ok);
  return style.isValid() && ok ? value : 2;
}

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
  return QStringLiteral("<%1>").arg(QString::fromLatin1(value.typeName()));
}

QString RLError::longDescription() const
{
  return QStringLiteral("<RLError: 0x%1 domain=%2 code=%3 userInfo=%4>")
    .arg(quintptr(this), 0, 16)
    .arg(m_domain)
    .arg(m_code)
    .arg(printedMap(m_userInfo));
}

RLError RLError::withUserInfoValue(const QString &key, const QVariant &value) const
{
  RLError copy = *this;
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

RLErrorException::RLErrorException(RLError error)
  : m_error(std::move(error)), m_what(m_error.localizedDescription().toUtf8())
{
}

RLError RLErrorFromCurrentException()
{
  try {
    throw;
  } catch (const RLErrorException &e) {
    return e.error();
  } catch (const std::exception &e) {
    return RLError(RLErrorDomain, RLErrorExceptionCaught,
                   {{NSLocalizedDescriptionKey, QString::fromUtf8(e.what())}});
  } catch (...) {
    return RLError(RLErrorDomain, RLErrorExceptionCaught,
                   {{NSLocalizedDescriptionKey, QStringLiteral("Unknown exception")}});
  }
}
