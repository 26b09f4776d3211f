#pragma once

#include "foundation/dispatch/RLProgressNode.h"
#include "foundation/observation/RLObservable.h"
#include "foundation/observation/RLObservationManager.h"

#include <memory>

namespace velmora {

// The status text of a piece of work as one observable string, "localizedDescription": either a fixed text or the
// status text of a progress, followed from its first change on (a text the progress already has is not copied).
// The observation ends with this object; it does not keep it alive.
class RLProgress : public RLObservable
{
public:
  RL_DECLARE_KEY_TABLE()

  static std::shared_ptr<RLProgress> withLocalizedDescription(const QString &text);
  static std::shared_ptr<RLProgress> withProgress(std::shared_ptr<RLProgressNode> progress);
  ~RLProgress() override;

  QString localizedDescription() const;
  void setLocalizedDescription(const QString &text);
  const std::shared_ptr<RLProgressNode> &progress() const { return m_progress; }

  RLProgress() = default;

private:
  std::shared_ptr<RLProgressNode> m_progress;
  RLObservationManager m_observationManager;
  RLSynchronized<QString> m_localizedDescription{QStringLiteral("")};
};

} // namespace velmora
