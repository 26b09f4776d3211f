#pragma once

// The requests of the log streaming service. The service streams the system log into a file of the application's
// log folder; the client names only the file, never a folder, and the matches that select the log's entries.

#include "platform/xpc/XPCInterface.h"

namespace velmora {

inline const QString VelmoraDebugLoggerServiceName = QStringLiteral("com.brindlecote.VelmoraDebugLogger");

namespace VelmoraDebugLoggerProtocol {
// (list of matches "FIELD=value" or "+", file name) → (stream identifier, error)
inline const QString StartStreaming = QStringLiteral("startStreamingWithPredicate:outputURL:reply:");
// (stream identifier) → ()
inline const QString StopStreaming = QStringLiteral("stopStreamingForIdentifier:");

inline XPCInterface interface()
{
  const QSet<QString> text{XPCClassString};
  XPCInterface declared;
  declared.addMethod(StartStreaming, {{XPCClassList, XPCClassString}, text}, {text, {XPCClassError}});
  declared.addMethod(StopStreaming, {text}, {});
  return declared;
}
} // namespace VelmoraDebugLoggerProtocol

} // namespace velmora
