#pragma once

// The requests of the test service, shared by the service program and the tests.

#include "platform/xpc/XPCInterface.h"

namespace velmora::test {

inline const QString XPCTestServiceName = QStringLiteral("com.brindlecote.VelmoraXPCTestService");

// "echo" answers its argument; "sleep" answers its argument after that many milliseconds; "delayedEcho" answers its
// second argument after the first's milliseconds (both from a thread of their own, so replies cross); "exit" ends the
// service
// without an answer; "garbage" and "oversized" write a damaged frame instead of an answer; "date" answers a date;
// "strictEcho" takes only a text.
inline XPCInterface xpcTestInterface()
{
  const QSet<QString> any{XPCClassString, XPCClassNumber, XPCClassList,
                          XPCClassDate,   XPCClassData,   QStringLiteral("TestRecord")};
  XPCInterface interface;
  interface.addMethod(QStringLiteral("echo"), {any}, {any});
  interface.addMethod(QStringLiteral("sleep"), {{XPCClassNumber}}, {{XPCClassNumber}});
  interface.addMethod(QStringLiteral("delayedEcho"), {{XPCClassNumber}, any}, {any});
  interface.addMethod(QStringLiteral("exit"), {}, {});
  interface.addMethod(QStringLiteral("garbage"), {}, {});
  interface.addMethod(QStringLiteral("oversized"), {}, {});
  interface.addMethod(QStringLiteral("date"), {}, {{XPCClassDate}});
  interface.addMethod(QStringLiteral("strictEcho"), {{XPCClassString}}, {{XPCClassString}});
  return interface;
}

} // namespace velmora::test
