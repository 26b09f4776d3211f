#pragma once

#include "appfoundation/operations/KLOperation.h"
#include "platform/photos/PHTypes.h"

#include <optional>

namespace velmora {

// Makes sure the user allows this program to read photo libraries, asking when it is undecided and waiting for the
// answer. Fails with KLErrorDomain 1004 when access is denied (with a way to the privacy settings) or restricted.
class KLRequestPhotoAuthorizationOperation : public KLOperation, public RLSyncOperationProtocol<void>
{
public:
  // How long the operation waits for the user's answer before it gives up.
  static constexpr double defaultAnswerTimeout = 600;

  explicit KLRequestPhotoAuthorizationOperation(double answerTimeout = defaultAnswerTimeout);
  void perform() override;
  // The error of the current status, asking first when it is undecided; none when access is allowed.
  std::optional<RLError> authorizationError();

  // The error of a status that does not allow access; none for one that does. A status still undecided after the
  // user was asked counts as denied: asking again from the answer would never end.
  static std::optional<RLError> errorForAnsweredStatus(PHAuthorizationStatus status);
  static RLError deniedError();
  static RLError restrictedError();
  // The privacy settings page of the Photos permission.
  static QUrl photosPrivacySettingsURL();

private:
  const double m_answerTimeout;
};

} // namespace velmora
