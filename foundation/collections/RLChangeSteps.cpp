#include "foundation/collections/RLChangeSteps.h"

namespace velmora {

size_t rl_change_detail::variantHash(const QVariant &value)
{
  // Must agree with RLValuesEqual: absent values together, numbers by value, objects by identity.
  if (!value.isValid() || value.isNull())
    return 0;
  if (auto object = RLObjectFromVariant(value))
    return qHash(static_cast<const void *>(object.get()));
  bool isNumber = false;
  const double number = value.toDouble(&isNumber);
  if (isNumber && value.typeId() != QMetaType::QString)
    return qHash(number);
  return qHash(value.toString());
}

} // namespace velmora
