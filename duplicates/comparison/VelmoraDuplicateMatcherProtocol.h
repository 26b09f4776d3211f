#pragma once

// The requests of the bitmap comparison service. Payloads travel as records of the class below (the coded form of
// KLComparisonPayload); nothing else the service could be made to open crosses the connection.

#include "platform/xpc/XPCInterface.h"

namespace velmora {

inline const QString VelmoraDuplicateMatcherServiceName = QStringLiteral("com.brindlecote.VelmoraDuplicateMatcher");

namespace VelmoraDuplicateMatcherProtocol {
// (edge length in pixels) → ()
inline const QString SetBitmapComparisonSize = QStringLiteral("setBitmapComparisonSize:");
// (payload, payload) → (distance, error)
inline const QString PerformComparison =
    QStringLiteral("performComparisonWithFirstPayload:secondPayload:replyHandler:");
// () → nothing: the service ends at once without answering.
inline const QString ShutDown = QStringLiteral("shutDown");

inline const QString PayloadClass = QStringLiteral("KLComparisonPayload");

inline XPCInterface interface()
{
  XPCInterface declared;
  declared.addMethod(SetBitmapComparisonSize, {{XPCClassNumber}}, {});
  declared.addMethod(PerformComparison, {{PayloadClass}, {PayloadClass}}, {{XPCClassNumber}, {XPCClassError}});
  declared.addMethod(ShutDown, {}, {});
  return declared;
}
} // namespace VelmoraDuplicateMatcherProtocol

} // namespace velmora
