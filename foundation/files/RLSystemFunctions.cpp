/*
 * Gathers small process and system services: running blocks on the main thread, and turning
 * exceptions into RLError results. It also reads os-release, /proc and DMI files, and offers
 * geometry, range and file-identity helpers. fieldOfFile is the shared line reader for key/value
 * files. errorFromCurrentException rethrows the exception in flight to map it, so the wrappers
 * call it only from inside their catch blocks. The FSRef helpers record a path with its device and
 * inode, so a later lookup can tell whether the path still names the same file.
 */
#include "foundation/files/RLSystemFunctions.h"

#include "foundation/defaults/RLBundle.h"
#include "foundation/files/RLStandardPaths.h"
#include "foundation/runtime/RLMainThread.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/utsname.h>

namespace velmora {

namespace {

RLError exceptionError(const QString &reason, const QStringList &callStack)
{
  // The call stack is stored as one string value, its symbols joined by newlines.
  return RLError(
      RLErrorDomain, RLErrorExceptionCaught,
      {{NSLocalizedDescriptionKey, reason}, {RLExceptionCallStackSymbolsKey, callStack.join(QLatin1Char('\n'))}});
}

// The error for the exception in flight. Call only inside a catch block.
RLError errorFromCurrentException()
{
  try {
    // A bare throw rethrows the caught exception. An RLErrorException hands back the error it
    // carries. Other RLException values keep their reason and recorded stack, and a plain
    // std::exception gets the stack from this point.
    throw;
  } catch (const RLErrorException &e) {
    return e.error();
  } catch (const RLException &e) {
    return exceptionError(e.reason(), e.callStackSymbols());
  } catch (const std::exception &e) {
    return exceptionError(QString::fromUtf8(e.what()), RLCallStackSymbols());
  }
}

// "KEY=value" lines of a status or release file.
QString fieldOfFile(const QString &path, const QString &key, QChar separator)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    return QString();
  QTextStream stream(&file);
  QString line;
  while (stream.readLineInto(&line)) {
    const qsizetype at = line.indexOf(separator);
    // at > 0 rejects lines that begin with the separator. The first line whose trimmed key matches
    // wins, and its value is trimmed with any quotes left in place.
    if (at > 0 && line.left(at).trimmed() == key)
      return line.mid(at + 1).trimmed();
  }
  return QString();
}

} // namespace

void RLPerformBlockOnMainThread(const std::function<void()> &block)
{
  // An empty function is ignored; otherwise the caller waits until the block has run.
  if (block)
    RLRunOnMainThreadAndWait(block);
}

RLResult<> RLWrapExceptionInError(const std::function<void()> &block)
{
  try {
    // Only std::exception types are caught; anything else thrown propagates to the caller.
    block();
    return {};
  } catch (const std::exception &) {
    return RLFailure(errorFromCurrentException());
  }
}

RLResult<> RLWrapExceptionInErrorOrReturnError(const std::function<RLResult<>()> &block)
{
  try {
    // The block's own failure is returned unchanged.
    return block();
  } catch (const std::exception &) {
    return RLFailure(errorFromCurrentException());
  }
}

QString RLCacheDirectory()
{
  return RLApplicationCachesFolderPath();
}

QUrl RLCacheDirectoryURL()
{
  return QUrl::fromLocalFile(RLCacheDirectory());
}

QUrl RLHomeDirectoryURL()
{
  QString home = RLStandardFolderPath(RLStandardFolder::Home);
  if (!home.endsWith(QLatin1Char('/')))
    home += QLatin1Char('/');
  return QUrl::fromLocalFile(home);
}

QString RLApplicationSupportSubPath()
{
  const std::shared_ptr<RLBundle> bundle = RLBundle::mainBundle();
  const QString name =
      bundle ? bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString() : QString();
  // A missing bundle or key yields "Application Support/" with an empty name.
  return QStringLiteral("Application Support/%1").arg(name);
}

RLVersionNumber RLSystemVersionNumber()
{
  static const RLVersionNumber version = [] {
    // The value is computed once per process. With quotes removed, VERSION_ID="22.04" becomes
    // "22.04", then {22, 4, 0}; a part that is not a number gives 0.
    const QString text = fieldOfFile(QStringLiteral("/etc/os-release"), QStringLiteral("VERSION_ID"), u'=')
                             .remove(QLatin1Char('"'))
                             .remove(QLatin1Char('\''));
    QList<qint64> digits{0, 0, 0};
    const QStringList parts = text.split(QLatin1Char('.'));
    // At most three parts are used, and missing parts stay 0.
    for (int i = 0; i < 3 && i < parts.size(); ++i)
      digits[i] = parts[i].toLongLong();
    return RLVersionNumber(digits);
  }();
  return version;
}

QString RLSystemVersionBuildString()
{
  const QString etc = QStringLiteral("/etc/os-release");
  // /etc/os-release is preferred, with /usr/lib/os-release as the fallback.
  return RLSystemVersionBuildStringFromOSRelease(QFileInfo::exists(etc) ? etc : QStringLiteral("/usr/lib/os-release"));
}

QString RLSystemVersionBuildStringFromOSRelease(const QString &osReleasePath)
{
  // Values of os-release may be quoted with either quote.
  QString build = fieldOfFile(osReleasePath, QStringLiteral("BUILD_ID"), u'=');
  // One matched pair of quotes is stripped; fieldOfFile has already trimmed spaces.
  if (build.size() >= 2 && (build.front() == u'"' || build.front() == u'\'') && build.back() == build.front())
    build = build.mid(1, build.size() - 2);
  if (!build.isEmpty())
    return build;
  // Without a BUILD_ID, the kernel's release string from uname is used.
  struct utsname names = {};
  if (::uname(&names) != 0)
    return QString();
  const QString release = QString::fromUtf8(names.release);
  return release.isEmpty() ? QString() : release;
}

QString RLHardwareModelName()
{
  QFile file(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
  if (file.open(QIODevice::ReadOnly)) {
    // The file ends with a newline, which is trimmed away; an unreadable or empty file gives the
    // fixed fallback text.
    const QString name = QString::fromUtf8(file.readAll()).trimmed();
    if (!name.isEmpty())
      return name;
  }
  return QStringLiteral("Unknown Mac model");
}

QVariantMap RLCollectMemoryUsageInfo()
{
  QFile file(QStringLiteral("/proc/self/status"));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    return {{QStringLiteral("error"), qint64(errno ? errno : EIO)}};
  QVariantMap info;
  const QList<std::pair<QString, QString>> fields{{QStringLiteral("VmRSS"), QStringLiteral("resident_size")},
                                                  {QStringLiteral("VmHWM"), QStringLiteral("resident_size_max")},
                                                  {QStringLiteral("VmSize"), QStringLiteral("virtual_size")}};
  QTextStream stream(&file);
  QString line;
  while (stream.readLineInto(&line)) {
    for (const auto &[field, key] : fields) {
      if (!line.startsWith(field + QLatin1Char(':')))
        continue;
      // "VmRSS:	   12345 kB"
      const QStringList parts = line.mid(field.size() + 1).simplified().split(QLatin1Char(' '));
      if (!parts.isEmpty())
        info.insert(key, parts.first().trimmed().toLongLong() * 1024);
    }
  }
  // All three fields are required, or the result is ENODATA; a repeated field does not add to the
  // count.
  if (info.size() != fields.size())
    return {{QStringLiteral("error"), qint64(ENODATA)}};
  return info;
}

bool RLProcessIsBeingTraced()
{
  bool ok = false;
  const qint64 tracer =
      fieldOfFile(QStringLiteral("/proc/self/status"), QStringLiteral("TracerPid"), u':').toLongLong(&ok);
  return ok && tracer != 0;
}

// The empty asm statement with a memory clobber keeps the call and its body from being optimised
// away.
__attribute__((noinline)) void RLStopInDebugger()
{
  // Kept out of line so that a breakpoint here always hits.
  asm volatile("" ::: "memory");
}

bool RLIsUnitTesting()
{
  // Only presence is tested; the variable's value is ignored.
  return qEnvironmentVariableIsSet("XCTestConfigurationFilePath");
}

QRectF RLFitCenteredRect(double width, double height, const QRectF &bounds)
{
  // Both ratios are height over width. Content 200×100 has ratio 0.5; in 100×100 bounds (ratio 1),
  // the full width is kept, the height becomes 50, and the rectangle is offset 25 down.
  const float content = float(height / width);
  const float box = float(bounds.height() / bounds.width());
  const double ratio = content;
  // Content taller than the box keeps the full height and centres a narrower width.
  if (content > box) {
    const double fittedWidth = bounds.height() / ratio;
    return QRectF(bounds.x() + (bounds.width() - fittedWidth) * 0.5, bounds.y(), fittedWidth, bounds.height());
  }
  const double fittedHeight = ratio * bounds.width();
  return QRectF(bounds.x(), bounds.y() + (bounds.height() - fittedHeight) * 0.5, bounds.width(), fittedHeight);
}

QPointF RLCenterOfRect(const QRectF &rect)
{
  return QPointF(rect.x() + rect.width() * 0.5, rect.y() + rect.height() * 0.5);
}

bool RLRangeContainsRange(RLRange r1, RLRange r2)
{
  const quint64 a = r1.location;
  const quint64 m = r1.length;
  const quint64 b = r2.location;
  // last is the index of r2's final element, and both ends must fall in [a, a + m). r1 {10, 5}
  // covers 10 to 14, so r2 {12, 3} with last 14 fits, since 14 - 10 is 4 < 5. Subtraction happens
  // only after b >= a and last >= a hold.
  const quint64 last = b + r2.length - 1;
  return b >= a && b - a < m && last >= a && last - a < m;
}

std::optional<FSRef> CUFSRefFromPath(const QString &path)
{
  if (path.isEmpty())
    return std::nullopt;
  struct stat info;
  // stat follows links, so the device and inode recorded are the target's.
  if (::stat(QFile::encodeName(path).constData(), &info) != 0)
    return std::nullopt;
  // The absolute path is stored, so a later change of working folder does not alter the reference.
  return FSRef{QFileInfo(path).absoluteFilePath(), quint64(info.st_dev), quint64(info.st_ino)};
}

QString CUPathFromFSRef(const FSRef &ref)
{
  struct stat info;
  if (ref.path.isEmpty() || ::stat(QFile::encodeName(ref.path).constData(), &info) != 0)
    return QString();
  // A mismatch means another file now sits at the path, for example one replaced in place, so it
  // returns an empty string.
  if (quint64(info.st_dev) != ref.device || quint64(info.st_ino) != ref.inode)
    return QString();
  return ref.path;
}

} // namespace velmora
