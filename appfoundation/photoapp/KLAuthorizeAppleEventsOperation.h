#pragma once

#include "appfoundation/operations/KLOperation.h"

namespace velmora {

// Makes sure the user allows this program to send events to the photo application, asking when it is undecided.
class KLAuthorizeAppleEventsOperation : public KLOperation, public RLSyncOperationProtocol<void>
{
public:
  KLAuthorizeAppleEventsOperation();
  void perform() override;
  // KLErrorDomain 2002 with "Open System Preferences" (answers OSStatus -1743) and "Cancel" (the user-cancelled error).
  static RLError refusalError();
};

// Inside a running application operation: checks the consent as a sub-operation; a refusal the caller's cancellation
// caused is ignored; any other refusal is presented through the caller, and what remains after the user's choice is
// thrown.
void determineAppleEventAuthorization(KLOperationProtocol &caller);

} // namespace velmora
