/*
 * Opens photo libraries by path as thin objects over a LibraryCore, to which every accessor
 * forwards, and picks the system library from a path set in the process or from an environment
 * variable. Authorization is modelled by two process-wide atomics: g_status is what the status
 * queries answer, and g_answer is what a request turns an undetermined status into. The
 * photos_testing functions set both atomics and install a change hook on a library's core.
 */
#include "platform/photos/PhotosCore_p.h"

#include "foundation/core/RLSynchronized.h"
#include "foundation/dispatch/RLDispatchQueue.h"

#include <QProcessEnvironment>

#include <atomic>

namespace velmora {

using namespace photos_detail;

namespace {

// Starts as Authorized, so a request changes nothing until a test first sets the status to
// NotDetermined.
std::atomic<PHAuthorizationStatus> g_status{PHAuthorizationStatus::Authorized};
std::atomic<PHAuthorizationStatus> g_answer{PHAuthorizationStatus::Authorized};

// A function-local static, built on first use; RLSynchronized guards its reads and writes across
// threads.
RLSynchronized<QString> &systemLibraryPath()
{
  static RLSynchronized<QString> path;
  return path;
}

} // namespace

PHPhotoLibrary::PHPhotoLibrary(std::shared_ptr<LibraryCore> core) : m_core(std::move(core))
{}

PHPhotoLibrary::~PHPhotoLibrary() = default;

std::shared_ptr<PHPhotoLibrary> PHPhotoLibrary::initWithPhotoLibraryURL(const QString &libraryPath)
{
  return initWithPhotoLibraryURL(libraryPath, OpenOptions());
}

std::shared_ptr<PHPhotoLibrary> PHPhotoLibrary::initWithPhotoLibraryURL(const QString &libraryPath,
                                                                        const OpenOptions &options)
{
  return libraryForCore(LibraryCore::coreFor(libraryPath, options.readOnly));
}

std::shared_ptr<PHPhotoLibrary> PHPhotoLibrary::libraryForCore(std::shared_ptr<LibraryCore> core)
{
  // Built with new rather than make_shared because the constructor is private.
  return std::shared_ptr<PHPhotoLibrary>(new PHPhotoLibrary(std::move(core)));
}

std::shared_ptr<PHPhotoLibrary> PHPhotoLibrary::sharedPhotoLibrary()
{
  // A path set through setSystemPhotoLibraryURL wins; setting an empty path falls back to the
  // environment variable, and when both are empty there is no system library.
  QString path = systemLibraryPath().get();
  if (path.isEmpty())
    path = QProcessEnvironment::systemEnvironment().value(QStringLiteral("VELMORA_SYSTEM_PHOTO_LIBRARY"));
  if (path.isEmpty())
    return nullptr;
  return initWithPhotoLibraryURL(path);
}

void PHPhotoLibrary::setSystemPhotoLibraryURL(const QString &libraryPath)
{
  systemLibraryPath().set(libraryPath);
}

QString PHPhotoLibrary::photoLibraryURL() const
{
  return m_core->path();
}

bool PHPhotoLibrary::isReadOnly() const
{
  return m_core->readOnly();
}

std::optional<RLError> PHPhotoLibrary::unavailabilityReason() const
{
  return m_core->unavailability();
}

PHAuthorizationStatus PHPhotoLibrary::authorizationStatus()
{
  return g_status.load();
}

// The access level is ignored: every level shares the one process-wide status.
PHAuthorizationStatus PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel)
{
  return g_status.load();
}

void PHPhotoLibrary::requestAuthorization(std::function<void(PHAuthorizationStatus status)> handler)
{
  requestAuthorizationForAccessLevel(PHAccessLevel::ReadWrite, std::move(handler));
}

void PHPhotoLibrary::requestAuthorizationForAccessLevel(PHAccessLevel,
                                                        std::function<void(PHAuthorizationStatus status)> handler)
{
  // Only an undecided status is asked about; the answer stands from then on.
  PHAuthorizationStatus expected = PHAuthorizationStatus::NotDetermined;
  // Replaces the status only while it is NotDetermined; a Denied status, for instance, stays
  // Denied even when the answer is Authorized.
  g_status.compare_exchange_strong(expected, g_answer.load());
  const PHAuthorizationStatus status = g_status.load();
  // The status is captured before dispatch, so the handler sees the value as of this call; a null
  // handler is skipped.
  RLDispatchQueue::globalQueue()->async([handler = std::move(handler), status]() {
    if (handler)
      handler(status);
  });
}

namespace photos_testing {

void setAuthorizationStatus(PHAuthorizationStatus status)
{
  g_status.store(status);
}

void setAuthorizationRequestAnswer(PHAuthorizationStatus status)
{
  g_answer.store(status);
}

void setChangeHook(PHPhotoLibrary &library, ChangeHook hook)
{
  library.core()->setChangeHook(std::move(hook));
}

} // namespace photos_testing
} // namespace velmora
