#pragma once

// The contract of one service connection: which requests exist and which classes of values each argument and each
// reply value may carry. A value of any other class is refused where it arrives, before a handler sees it; this
// takes the place of secure coding.
//
// Values travel as property-list values (foundation/runtime/RLPropertyList.h). Their classes:
//   "string" QString, "number" bool/qint64/double, "date" QDateTime, "data" QByteArray, "list" QVariantList (each
//   element is checked against the same set), and records: a QVariantMap whose "$class" names its class ("error" is
//   the record of an RLError, see XPCRecordFromError). A dictionary without "$class" has no class and is refused.
// An absent value (an invalid QVariant) is always allowed: requests and replies have optional slots.

#include "foundation/core/RLResult.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>

namespace velmora {

inline const QString XPCErrorDomain = QStringLiteral("VelmoraXPCErrorDomain");
enum XPCErrorCode : qint64 {
  XPCErrorConnectionInterrupted = 4097, // the service ended while the request waited; a later request restarts it
  XPCErrorConnectionInvalid = 4099,     // the connection was invalidated, or the service could not be started
  XPCErrorReplyInvalid = 4101,          // a message that breaks the contract: unknown request or a refused class
  XPCErrorTimedOut = 4102,              // no reply within the bound
  XPCErrorMessageTooLarge = 4103,       // a message above the connection's size limit
  XPCErrorWrongQueue = 4104,            // a blocking call from the connection's own queue, which would never end
};
RLError XPCError(XPCErrorCode code, const QString &description);

inline const QString XPCClassKey = QStringLiteral("$class");
inline const QString XPCClassString = QStringLiteral("string");
inline const QString XPCClassNumber = QStringLiteral("number");
inline const QString XPCClassDate = QStringLiteral("date");
inline const QString XPCClassData = QStringLiteral("data");
inline const QString XPCClassList = QStringLiteral("list");
inline const QString XPCClassError = QStringLiteral("error");

// The class of a value as above; empty for an absent value or one that has no class.
QString XPCClassOfValue(const QVariant &value);

// An error as a record and back (domain, code, description, recovery suggestion); a record that is no error gives
// a reply-invalid error.
QVariantMap XPCRecordFromError(const RLError &error);
RLError XPCErrorFromRecord(const QVariant &record);

class XPCInterface
{
public:
  using ClassSets = QList<QSet<QString>>;

  // Declares a request with the classes allowed for each argument and each reply value, by position.
  void addMethod(const QString &method, const ClassSets &argumentClasses, const ClassSets &replyClasses);
  bool hasMethod(const QString &method) const { return m_methods.contains(method); }
  // How many arguments or reply values the request has (0 for an unknown request).
  qsizetype count(const QString &method, bool ofReply) const;

  // The classes allowed at one position (empty for an unknown request or position).
  QSet<QString> classes(const QString &method, qsizetype index, bool ofReply) const;
  // Replaces them; a position beyond the declared ones is ignored.
  void setClasses(const QSet<QString> &classes, const QString &method, qsizetype index, bool ofReply);
  // Adds one class to those already allowed at the position.
  void addClass(const QString &className, const QString &method, qsizetype index, bool ofReply);

  // Checks the values of one message: no more than declared, each absent or of an allowed class (list elements
  // too). Fails with XPCErrorReplyInvalid naming the request and position.
  RLResult<> checkValues(const QString &method, const QVariantList &values, bool ofReply) const;

private:
  struct Method
  {
    ClassSets arguments;
    ClassSets replies;
  };
  QHash<QString, Method> m_methods;
};

} // namespace velmora
