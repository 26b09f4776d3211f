// The service the connection tests talk to.

#include "platform/xpc/XPCService.h"
#include "tests/platform/xpc/XPCTestInterface.h"

#include <QDateTime>

#include <chrono>
#include <thread>
#include <unistd.h>

using namespace velmora;

int main()
{
  return XPCServiceMain(test::xpcTestInterface(),
                        [](const QString &method, const QVariantList &arguments) -> RLResult<QVariantList> {
                          const QVariant first = arguments.value(0);
                          if (method == QLatin1String("echo") || method == QLatin1String("strictEcho"))
                            return QVariantList{first};
                          if (method == QLatin1String("sleep")) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(first.toLongLong()));
                            return QVariantList{first};
                          }
                          if (method == QLatin1String("exit"))
                            ::_exit(3);
                          if (method == QLatin1String("garbage")) {
                            const char bytes[] = "NOT A FRAME AT ALL";
                            (void)!::write(3, bytes, sizeof bytes);
                            return QVariantList{};
                          }
                          if (method == QLatin1String("oversized")) {
                            const char header[] = {'V', 'X', 'P', 'C', '\xff', '\xff', '\xff', '\x7f'};
                            (void)!::write(3, header, sizeof header);
                            ::sleep(60); // never sends the announced bytes: the client must not wait for them
                            return QVariantList{};
                          }
                          if (method == QLatin1String("date"))
                            return QVariantList{QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)};
                          return RLFailure(XPCError(XPCErrorReplyInvalid, method));
                        });
}
