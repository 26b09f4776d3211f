/*
 * Bridges a typed alert to a delegate that only handles type-erased alerts. The configuration is
 * copied into an std::any form, and each button's recovery block is wrapped so that it boxes its
 * reply. The boxed reply that comes back is cast to Reply again.
 */
#pragma once

#include "appfoundation/operations/KLOperationProtocol.h"
#include "ui/appkit/RLAlertController.h"

#include <stdexcept>
#include <type_traits>

namespace velmora {

// Puts the question of `configuration` through a delegate and answers the chosen button's typed reply (blocking).
template <class Reply>
RLAlertResponse<Reply> KLPresentAlert(KLOperationDelegate &delegate, const RLAlertConfiguration<Reply> &configuration)
{
  RLAlertConfiguration<std::any> erased;
  erased.messageText = configuration.messageText;
  erased.informativeText = configuration.informativeText;
  erased.alertStyle = configuration.alertStyle;
  erased.helpAnchor = configuration.helpAnchor;
  erased.suppressionButtonTitle = configuration.suppressionButtonTitle;
  for (const auto &button : configuration.buttons) {
    std::function<std::any()> block;
    if (button.recoveryBlock)
      block = [recoveryBlock = button.recoveryBlock] { return std::any(recoveryBlock()); };
    erased.buttons.append({button.title, std::move(block)});
  }
  RLAlertResponse<std::any> response = delegate.presentAlert(erased);
  if (const Reply *reply = std::any_cast<Reply>(&response.reply()))
    return RLAlertResponse<Reply>(*reply, response.suppressionButtonState());
  // When the answer holds no Reply, for instance an empty any from a button without a block, a
  // default-constructed Reply stands in. Types that cannot be default-constructed throw instead.
  if constexpr (std::is_default_constructible_v<Reply>)
    return RLAlertResponse<Reply>(Reply{}, response.suppressionButtonState());
  else
    throw std::logic_error("The alert ended without one of its configured buttons");
}

} // namespace velmora
