/*
 * Implements the shared helpers of the photo-application operations: whether an operation's errors
 * can reach some delegate, found by walking up its parent operations, and numeric reads of the
 * standard user defaults with a positive-seconds fallback.
 */
#include "appfoundation/photoapp/KLPhotoAppOperationSupport.h"

#include "foundation/userdefaults/RLUserDefaults.h"

namespace velmora {

bool KLCanPresentErrors(KLOperationProtocol &caller)
{
  if (caller.delegate())
    return true;
  // Parents that are not application operations are passed over, not stopped at, so the walk
  // always goes up to the root.
  for (auto parent = caller.operation().superOperation(); parent; parent = parent->superOperation())
    if (auto *protocol = dynamic_cast<KLOperationProtocol *>(parent.get()); protocol && protocol->delegate())
      return true;
  return false;
}

double KLNumberDefault(const QString &key)
{
  const QVariant value = RLUserDefaults::standardUserDefaults().objectForKey(key);
  // Only integer and double values count; a string such as "5" or a bool falls to 0.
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
