/*
 * Maps property-list values to class names and checks each message of a service connection against
 * the classes a request declares for each position. XPCClassOfValue names a value by its QVariant
 * type or, for a map, by its "$class" string. isAllowed and checkValues compare those names with
 * the per-position sets that addMethod, setClasses and addClass keep for arguments and replies.
 * Errors cross the connection as "error" records: XPCRecordFromError builds them and
 * XPCErrorFromRecord reads them back, refusing a record whose fields are of the wrong class.
 */
#include "platform/xpc/XPCInterface.h"

#include <QDateTime>

namespace velmora {

RLError XPCError(XPCErrorCode code, const QString &description)
{
  return RLError(XPCErrorDomain, code, {{NSLocalizedDescriptionKey, description}});
}

QString XPCClassOfValue(const QVariant &value)
{
  // Only the metatypes listed here count. A float, short or char value, for example, falls to the
  // default case and has no class, so isAllowed refuses it.
  switch (value.typeId()) {
  case QMetaType::QString:
    return XPCClassString;
  case QMetaType::Bool:
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::Double:
    return XPCClassNumber;
  case QMetaType::QDateTime:
    return XPCClassDate;
  case QMetaType::QByteArray:
    return XPCClassData;
  case QMetaType::QVariantList:
    return XPCClassList;
  case QMetaType::QVariantMap: {
    // A map's class is whatever string its "$class" entry holds, so {"$class": "error"} is an
    // error record. A map without the entry, or with a non-string one, gets an empty class and is
    // refused everywhere.
    const QVariant className = value.toMap().value(XPCClassKey);
    return className.typeId() == QMetaType::QString ? className.toString() : QString();
  }
  default:
    return {};
  }
}

QVariantMap XPCRecordFromError(const RLError &error)
{
  QVariantMap record{{XPCClassKey, XPCClassError},
                     {QStringLiteral("domain"), error.domain()},
                     {QStringLiteral("code"), error.code()},
                     {QStringLiteral("description"), error.localizedDescription()}};
  const QString suggestion = error.localizedRecoverySuggestion();
  // An empty suggestion is left out, and XPCErrorFromRecord reads a missing one as none.
  if (!suggestion.isEmpty())
    record.insert(QStringLiteral("recoverySuggestion"), suggestion);
  return record;
}

RLError XPCErrorFromRecord(const QVariant &value)
{
  const QVariantMap record = value.toMap();
  const QVariant domain = record.value(QStringLiteral("domain"));
  const QVariant code = record.value(QStringLiteral("code"));
  const QVariant description = record.value(QStringLiteral("description"));
  // Each field is checked by class before use: domain must be a non-empty string, code a number,
  // and description a string. Because bool and double also count as number, toLongLong then
  // converts them. Any mismatch, or a value that is not an error record at all, becomes a
  // reply-invalid error rather than a partly filled one.
  if (XPCClassOfValue(value) != XPCClassError || domain.typeId() != QMetaType::QString || domain.toString().isEmpty() ||
      XPCClassOfValue(code) != XPCClassNumber || XPCClassOfValue(description) != XPCClassString)
    return XPCError(XPCErrorReplyInvalid, QStringLiteral("The service sent an error that could not be read."));
  QVariantMap userInfo{{NSLocalizedDescriptionKey, description.toString()}};
  const QVariant suggestion = record.value(QStringLiteral("recoverySuggestion"));
  // A recovery suggestion of any other type is dropped without refusing the record.
  if (suggestion.typeId() == QMetaType::QString)
    userInfo.insert(NSLocalizedRecoverySuggestionErrorKey, suggestion.toString());
  return RLError(domain.toString(), code.toLongLong(), userInfo);
}

void XPCInterface::addMethod(const QString &method, const ClassSets &argumentClasses, const ClassSets &replyClasses)
{
  // QHash::insert replaces an existing entry. Declaring a method again therefore discards its
  // earlier class sets, including classes added since.
  m_methods.insert(method, Method{argumentClasses, replyClasses});
}

qsizetype XPCInterface::count(const QString &method, bool ofReply) const
{
  const auto it = m_methods.constFind(method);
  if (it == m_methods.cend())
    return 0;
  return ofReply ? it->replies.size() : it->arguments.size();
}

QSet<QString> XPCInterface::classes(const QString &method, qsizetype index, bool ofReply) const
{
  const auto it = m_methods.constFind(method);
  if (it == m_methods.cend())
    return {};
  const ClassSets &sets = ofReply ? it->replies : it->arguments;
  // A negative or past-the-end position gives an empty set, which isAllowed treats as refusing
  // every class.
  return index >= 0 && index < sets.size() ? sets.at(index) : QSet<QString>();
}

void XPCInterface::setClasses(const QSet<QString> &classes, const QString &method, qsizetype index, bool ofReply)
{
  const auto it = m_methods.find(method);
  if (it == m_methods.end())
    return;
  ClassSets &sets = ofReply ? it->replies : it->arguments;
  // The list never grows here: the number of positions is fixed by addMethod.
  if (index >= 0 && index < sets.size())
    sets[index] = classes;
}

void XPCInterface::addClass(const QString &className, const QString &method, qsizetype index, bool ofReply)
{
  // For an unknown request or position, setClasses ignores the write, so addClass does nothing
  // there either.
  QSet<QString> allowed = classes(method, index, ofReply);
  allowed.insert(className);
  setClasses(allowed, method, index, ofReply);
}

namespace {

bool isAllowed(const QVariant &value, const QSet<QString> &allowed)
{
  const QString className = XPCClassOfValue(value);
  // An empty class name is refused before the set lookup, so a classless value fails even if the
  // set holds an empty string.
  if (className.isEmpty() || !allowed.contains(className))
    return false;
  // List elements are checked recursively against the same set as the list. With {"list","string"}
  // at a position, the value may hold strings and nested lists of strings, but not numbers. An
  // absent element inside a list is refused, unlike an absent top-level value.
  if (className == XPCClassList) {
    for (const QVariant &element : value.toList())
      if (!element.isValid() || !isAllowed(element, allowed))
        return false;
  }
  return true;
}

} // namespace

RLResult<> XPCInterface::checkValues(const QString &method, const QVariantList &values, bool ofReply) const
{
  const auto it = m_methods.constFind(method);
  if (it == m_methods.cend())
    return RLFailure(XPCError(XPCErrorReplyInvalid, QStringLiteral("The request \"%1\" is not known.").arg(method)));
  const ClassSets &sets = ofReply ? it->replies : it->arguments;
  // Fewer values than declared pass: the missing trailing positions count as absent.
  if (values.size() > sets.size())
    return RLFailure(
        XPCError(XPCErrorReplyInvalid, QStringLiteral("The %1 of \"%2\" has %3 values, %4 are allowed.")
                                           .arg(ofReply ? QStringLiteral("reply") : QStringLiteral("request"), method)
                                           .arg(values.size())
                                           .arg(sets.size())));
  for (qsizetype i = 0; i < values.size(); ++i) {
    // An invalid QVariant is skipped at any position, so absent values are allowed wherever they
    // appear.
    if (values.at(i).isValid() && !isAllowed(values.at(i), sets.at(i)))
      return RLFailure(XPCError(XPCErrorReplyInvalid,
                                QStringLiteral("Value %1 of the %2 of \"%3\" is of a class that is not allowed there.")
                                    .arg(i)
                                    .arg(ofReply ? QStringLiteral("reply") : QStringLiteral("request"), method)));
  }
  return {};
}

} // namespace velmora
