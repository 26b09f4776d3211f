#pragma once

#include <QString>

namespace velmora {

class RLKeyValueCoding;

namespace rl_tracking_detail {
// Records a key read on the current thread while an observation-tracking scope is open there.
void noteKeyRead(const RLKeyValueCoding *object, const QString &key);
} // namespace rl_tracking_detail

} // namespace velmora
