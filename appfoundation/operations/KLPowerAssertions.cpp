/*
 * Prevents idle sleep through the system login manager over D-Bus, unless another implementation
 * is installed with setShared. Each assertion asks for a blocking "idle:sleep" inhibitor. The
 * returned descriptor is kept in a table under a fresh nonzero identifier, and releasing removes
 * it again. A return of 0 means no assertion was taken, whether because there is no bus or because
 * the call failed.
 */
#include "appfoundation/operations/KLPowerAssertions.h"

#include "foundation/core/RLSynchronized.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QHash>

#include <atomic>

namespace velmora {

namespace {

void logLine(const QString &text)
{
  if (RLLoggerPtr logger = RLLogManager::defaultManager().generalLogger())
    logger->logInfoString(text);
}

// The login manager holds the inhibitor as long as the descriptor it hands out stays open.
class LogindPowerAssertions : public KLPowerAssertions
{
public:
  quint32 createNoIdleSleepAssertion(const QString &name) override
  {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
      // The missing bus is logged once per instance, not on every operation.
      if (!m_reportedNoBus.exchange(true))
        logLine(QStringLiteral("No system bus: idle sleep is not prevented while operations run"));
      return 0;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    const QString who =
        QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Velmora") : QCoreApplication::applicationName();
    // Arguments in the order Inhibit expects: what is inhibited, who asks, why, and the mode.
    call << QStringLiteral("idle:sleep") << who << name << QStringLiteral("block");
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call);
    if (!reply.isValid() || !reply.value().isValid()) {
      logLine(QStringLiteral("Idle sleep is not prevented: %1").arg(reply.error().message()));
      return 0;
    }
    return m_held.write([&](Held &held) {
      // 0 is skipped because it signals failure. For example, a lastIdentifier of 0xFFFFFFFF wraps
      // to 0 and is incremented again to 1.
      const quint32 identifier = ++held.lastIdentifier == 0 ? ++held.lastIdentifier : held.lastIdentifier;
      held.descriptors.insert(identifier, reply.value());
      return identifier;
    });
  }

  void releaseAssertion(quint32 assertionID) override
  {
    // Unknown or already-released identifiers, including 0, leave the table unchanged.
    m_held.write([&](Held &held) { held.descriptors.remove(assertionID); });
  }

private:
  struct Held
  {
    quint32 lastIdentifier = 0;
    QHash<quint32, QDBusUnixFileDescriptor> descriptors;
  };
  RLSynchronized<Held> m_held;
  std::atomic<bool> m_reportedNoBus{false};
};

RLSynchronized<std::shared_ptr<KLPowerAssertions>> &installed()
{
  static RLSynchronized<std::shared_ptr<KLPowerAssertions>> instance;
  return instance;
}

} // namespace

std::shared_ptr<KLPowerAssertions> KLPowerAssertions::shared()
{
  // The fallback is created once, on the first call, and is shared by every later one.
  static const std::shared_ptr<KLPowerAssertions> fallback = std::make_shared<LogindPowerAssertions>();
  std::shared_ptr<KLPowerAssertions> current = installed().get();
  // An installed implementation wins; setShared(nullptr) returns to the fallback.
  return current ? current : fallback;
}

void KLPowerAssertions::setShared(std::shared_ptr<KLPowerAssertions> assertions)
{
  installed().set(std::move(assertions));
}

} // namespace velmora
