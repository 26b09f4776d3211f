// The service the connection tests talk to. Requests that wait answer from a thread of their own, so their replies
// go out in the order they finish, not the order they came.

#include "foundation/dispatch/RLThread.h"
#include "platform/xpc/XPCService.h"
#include "tests/platform/xpc/XPCTestInterface.h"

#include <QDateTime>

#include <chrono>
#include <thread>
#include <unistd.h>

using namespace velmora;

namespace {

void answerLater(qint64 milliseconds, QVariant value, XPCReply reply)
{
  RLThread::startDetached(QStringLiteral("delayed reply"), [milliseconds, value, reply = std::move(reply)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    reply(QVariantList{value});
  });
}

RLResult<QVariantList> answerNow(const QString &method, const QVariant &first)
{
  if (method == QLatin1String("echo") || method == QLatin1String("strictEcho"))
    return QVariantList{first};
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
}

} // namespace

int main()
{
  return XPCServiceMainAsync(test::xpcTestInterface(),
                             [](const QString &method, const QVariantList &arguments, XPCReply reply) {
                               const QVariant first = arguments.value(0);
                               if (method == QLatin1String("sleep"))
                                 return answerLater(first.toLongLong(), first, std::move(reply));
                               if (method == QLatin1String("delayedEcho"))
                                 return answerLater(first.toLongLong(), arguments.value(1), std::move(reply));
                               reply(answerNow(method, first));
                             });
}
