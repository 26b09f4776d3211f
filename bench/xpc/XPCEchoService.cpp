// The service of the round-trip benchmark: answers "echo" with the text it was sent.

#include "platform/xpc/XPCInterface.h"
#include "platform/xpc/XPCService.h"

#include "XPCEchoInterface.h"

using namespace velmora;

int main()
{
  return XPCServiceMain(echoInterface(), [](const QString &, const QVariantList &arguments) -> RLResult<QVariantList> {
    return QVariantList{arguments.value(0)};
  });
}
