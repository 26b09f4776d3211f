#pragma once

#include <QString>

#include <memory>

namespace velmora {

// Assertions that keep the system from idle sleep while work runs (the display may still sleep). The default is
// the login manager's "idle:sleep" inhibitor over the system bus; without a system bus it takes nothing and says so
// in the log. Tests install their own.
class KLPowerAssertions
{
public:
  virtual ~KLPowerAssertions() = default;
  // Takes an assertion named `name`; answers its identifier, or 0 when none could be taken.
  virtual quint32 createNoIdleSleepAssertion(const QString &name) = 0;
  // Releases an assertion taken here; unknown identifiers are ignored.
  virtual void releaseAssertion(quint32 assertionID) = 0;

  static std::shared_ptr<KLPowerAssertions> shared();
  // Replaces the process-wide instance (null restores the default).
  static void setShared(std::shared_ptr<KLPowerAssertions> assertions);
};

} // namespace velmora
