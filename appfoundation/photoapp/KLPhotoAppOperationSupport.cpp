#include "appfoundation/photoapp/KLPhotoAppOperationSupport.h"

#include "foundation/defaults/RLUserDefaults.h"

namespace velmora {

double KLNumberDefault(const QString &key)
{
  const QVariant value = RLUserDefaults::standardUserDefaults().objectForKey(key);
  switch (value.typeId()) {
  case QMetaType::LongLong:
  case QMetaType::Int:
  case QMetaType::Double:
    return value.toDouble();
  default:
    return 0;
  }
}

double KLPositiveSecondsDefault(const QString &key, double fallback)
{
  const double seconds = KLNumberDefault(key);
  return seconds > 0 ? seconds : fallback;
}

} // namespace velmora
