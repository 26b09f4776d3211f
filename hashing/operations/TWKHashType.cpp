/*
 * Reads each hash type's match threshold from the user defaults, with the
 * feature-print-observation key tied to the current feature-print revision.
 */
#include "hashing/operations/TWKHashType.h"

#include "foundation/userdefaults/RLUserDefaults.h"

namespace velmora {

qint64 TWKpHashType::defaultMatchThreshold() const
{
  // A stored value of 0 or below becomes 1.
  return std::max<qint64>(1, RLUserDefaults::standardUserDefaults().integerForKey(defaultsThresholdKey()));
}

qint64 TWKFeaturePrintDataHashType::defaultMatchThreshold() const
{
  return std::max<qint64>(1, RLUserDefaults::standardUserDefaults().integerForKey(defaultsThresholdKey()));
}

QString TWKFeaturePrintObservationHashType::defaultsThresholdKey()
{
  // The key is built once, on the first call, so the revision in it stays fixed for the life of
  // the process.
  static const QString key =
      QStringLiteral("Twinlark.featurePrintObservationThreshold_v%1").arg(TWKCurrentFeaturePrintRevision());
  return key;
}

qint64 TWKFeaturePrintObservationHashType::defaultMatchThreshold() const
{
  const QVariant stored = RLUserDefaults::standardUserDefaults().objectForKey(defaultsThresholdKey());
  bool converts = false;
  const qint64 value = stored.toLongLong(&converts);
  // Any stored value that converts to an integer is used as it is, 0 and negatives included.
  if (stored.isValid() && converts)
    return value;
  const auto info = TWKFeaturePrintRevisionInfoForRevision(TWKCurrentFeaturePrintRevision());
  return info ? info->defaultMatchThreshold : 0;
}

} // namespace velmora
