#pragma once

#include "foundation/core/RLException.h"
#include "foundation/core/RLResult.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/core/RLVersionNumber.h"

#include <QPointF>
#include <QRectF>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace velmora {

// Runs `block` on the main thread and returns when it has run (inline on the main thread); a null block is ignored.
void RLPerformBlockOnMainThread(const std::function<void()> &block);

// Runs `block`; success when it completes. An RLErrorException fails with the error it carries; any other
// std::exception with RLErrorDomain 1003, the reason as description and the call stack, one frame a line, under
// RLExceptionCallStackSymbolsKey (the frames where an RLException was made, else where it was caught).
RLResult<> RLWrapExceptionInError(const std::function<void()> &block);
// As above for a fallible block: answers the block's own result when it does not throw.
RLResult<> RLWrapExceptionInErrorOrReturnError(const std::function<RLResult<>()> &block);

// The application's cache folder: the user's cache folder with the main bundle identifier appended.
QString RLCacheDirectory();
QUrl RLCacheDirectoryURL();
// The home folder as a directory URL (ending in "/").
QUrl RLHomeDirectoryURL();
// "Application Support/<bundle name>", relative to a library folder.
QString RLApplicationSupportSubPath();

// The system's version, three elements (major, minor, patch; missing ones 0), from VERSION_ID of /etc/os-release;
// computed once, the same value afterwards.
RLVersionNumber RLSystemVersionNumber();
// The system's build, read at every call: BUILD_ID of /etc/os-release (else of /usr/lib/os-release), else the
// kernel's release ("6.1.0-18-amd64"); null only when neither can be read.
QString RLSystemVersionBuildString();
// The same from the os-release file at `osReleasePath` (BUILD_ID, unquoted), falling back to the kernel's release.
QString RLSystemVersionBuildStringFromOSRelease(const QString &osReleasePath);
// The machine's product name, or "Unknown Mac model".
QString RLHardwareModelName();
// {"resident_size", "resident_size_max", "virtual_size"} in bytes, or {"error": errno} when unreadable.
QVariantMap RLCollectMemoryUsageInfo();
// True when a debugger or tracer is attached; false also when that cannot be read.
bool RLProcessIsBeingTraced();
// A place to stop in a debugger after an internal consistency error. Does nothing.
void RLStopInDebugger();
// True when the environment holds "XCTestConfigurationFilePath".
bool RLIsUnitTesting();

// The largest rectangle of the proportion width:height centred in `bounds`.
QRectF RLFitCenteredRect(double width, double height, const QRectF &bounds);
QPointF RLCenterOfRect(const QRectF &rect);
// True when both the first and the last position of r2 lie in r1 (unsigned arithmetic, so an empty r2 whose last
// position falls before r1 is not contained).
bool RLRangeContainsRange(RLRange r1, RLRange r2);

// A reference to a file that survives as long as the item at the path is the same one (device and inode).
struct FSRef
{
  QString path;
  quint64 device = 0;
  quint64 inode = 0;
};
// The reference of an existing item; nullopt when the path is empty or names nothing.
std::optional<FSRef> CUFSRefFromPath(const QString &path);
// The path of the referenced item, or a null string when the item there is no longer the same one.
QString CUPathFromFSRef(const FSRef &ref);

} // namespace velmora
