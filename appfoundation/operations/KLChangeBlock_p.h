#pragma once

#include "appfoundation/errors/RLRecoverableError.h"
#include "foundation/core/RLSynchronized.h"

#include <any>
#include <functional>
#include <optional>

namespace velmora::kl_change_block {

// KLErrorDomain 1620: the change block gave neither a value nor an error.
inline RLError noResultError()
{
  return RLError::errorWithDomain(KLErrorDomain, 1620,
                                  QStringLiteral("No result returned from PHPhotoLibrary performChanges block"));
}

// Runs the caller's block as the change part of a change block and keeps its value. An exception of the block is
// handed to `failed` and thrown on, so that the framework saves nothing of the change.
inline void runChangePart(const std::function<std::any()> &block, RLSynchronized<std::optional<std::any>> &holder,
                          const std::function<void(const RLError &)> &failed)
{
  try {
    std::any value = block();
    holder.set(std::move(value));
  } catch (...) {
    const RLError error = RLErrorFromCurrentException();
    failed(error);
    throw RLErrorException(error);
  }
}

} // namespace velmora::kl_change_block
