#pragma once

// Making an album or folder in the photo application: one make event ('core'/'crel') with the class, the name and
// the folder to make it in, whose reply names the new object by unique ID.
//
// A make whose reply was lost (a time-out, a broken connection) may still have made the album. Before it sends the
// event again, the operation looks the name up under the parent and takes an album or folder of that name that was
// not there before it began, so that a retry never leaves two.

#include "appfoundation/operations/KLOperation.h"
#include "foundation/core/RLCarbonTypes.h"
#include "foundation/core/RLSynchronized.h"

#include <QSet>

#include <chrono>
#include <optional>

namespace velmora {

class AUAppleEvent;
class KLXScriptContainer;
class KLXScriptFolder;

class KLXCreateContainerOperation : public KLOperation,
                                    public RLSyncOperationProtocol<std::shared_ptr<KLXScriptContainer>>
{
public:
  KLXCreateContainerOperation(OSType containerClass, QString name, std::shared_ptr<KLXScriptFolder> parent);

  OSType containerClass() const { return m_containerClass; }
  const QString &containerName() const { return m_containerName; }
  const std::shared_ptr<KLXScriptFolder> &parent() const { return m_parent; }

  // How often a make whose reply was lost is sent again: the Apple-event library's retry count ("AESendRetry")
  // unless set.
  int retryCount() const;
  void setRetryCount(std::optional<int> count) { m_retryCount.set(count); }
  // The bound of each wait for a reply: the event operation's own unless set.
  void setTimeout(std::optional<std::chrono::milliseconds> timeout) { m_timeout.set(timeout); }

  std::shared_ptr<KLXScriptContainer> perform() override;

  // The event that makes the container.
  std::shared_ptr<AUAppleEvent> makeEvent() const;
  // The proxy of the container a make reply names; fails with "Make event reply did not return object specifier …"
  // when the reply names no object, and "Unexpected return type from container creation event …" when the class
  // has no container proxy in the registered model.
  static RLResult<std::shared_ptr<KLXScriptContainer>> containerFromReply(AUAppleEvent &reply, OSType containerClass);

private:
  // The identifiers of the containers of the class named containerName() directly under the parent.
  RLResult<QSet<QString>> identifiersOfNamedContainers();
  std::shared_ptr<AUAppleEvent> sendEvent(const std::shared_ptr<AUAppleEvent> &event);

  const OSType m_containerClass;
  const QString m_containerName;
  const std::shared_ptr<KLXScriptFolder> m_parent;
  RLSynchronized<std::optional<int>> m_retryCount;
  RLSynchronized<std::optional<std::chrono::milliseconds>> m_timeout;
};

} // namespace velmora
