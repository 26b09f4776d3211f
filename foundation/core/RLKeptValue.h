#pragma once

#include "foundation/core/RLSynchronized.h"

#include <optional>
#include <utility>

namespace velmora {

// Values worked out on first read and kept, read from any thread. The work runs outside the lock, since it may be
// slow or call back into the owner; when two threads race, the first value kept wins and both answer it.

// The kept value, else `computed`, which is kept.
template <class T>
T RLKeepFirst(RLSynchronized<std::optional<T>> &slot, T computed)
{
  return slot.write([&](std::optional<T> &value) -> T {
    if (!value)
      value = std::move(computed);
    return *value;
  });
}

// The kept value, else the one `make` gives, which is kept.
template <class T, class F>
T RLKeptOrMade(RLSynchronized<std::optional<T>> &slot, F &&make)
{
  if (std::optional<T> kept = slot.get())
    return *std::move(kept);
  return RLKeepFirst(slot, T(std::forward<F>(make)()));
}

} // namespace velmora
