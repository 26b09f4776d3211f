#pragma once

// The contract of the echo service: one request, "echo", with one text each way.

#include "platform/xpc/XPCInterface.h"

inline velmora::XPCInterface echoInterface()
{
  using namespace velmora;
  XPCInterface interface;
  interface.addMethod(QStringLiteral("echo"), {{XPCClassString}}, {{XPCClassString}});
  return interface;
}
