#pragma once

#include "foundation/core/RLSynchronized.h"

#include <optional>

namespace velmora {

// A value computed once and kept, read from any thread: the kept one, else `computed`, which is kept unless another
// thread kept one first (that one is answered).
template <class T>
T KLKeepFirst(RLSynchronized<std::optional<T>> &slot, T computed)
{
  return slot.write([&](std::optional<T> &value) -> T {
    if (!value)
      value = std::move(computed);
    return *value;
  });
}

} // namespace velmora
