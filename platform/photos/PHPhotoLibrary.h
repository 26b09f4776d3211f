#pragma once

// A photo library opened through the photo framework stand-in: any library bundle on disk, addressed by its path.
// Objects of one library opened twice in one process share one connection set, one writer and one change monitor.

#include "foundation/core/RLResult.h"
#include "platform/photos/PHChange.h"
#include "platform/photos/PHTypes.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

namespace photos_detail {
class LibraryCore;
}

class PHPhotoLibrary : public std::enable_shared_from_this<PHPhotoLibrary>
{
public:
  struct OpenOptions
  {
    // Read the library without changing any of its files (a private copy of a database whose log holds
    // changes); change blocks then fail. For tools; the application opens libraries read-write.
    bool readOnly = false;
  };

  // The framework's initWithPhotoLibraryURL: never fails; a library that cannot be used answers its reason in
  // unavailabilityReason(), fetches find nothing and change blocks fail with that reason.
  static std::shared_ptr<PHPhotoLibrary> initWithPhotoLibraryURL(const QString &libraryPath);
  static std::shared_ptr<PHPhotoLibrary> initWithPhotoLibraryURL(const QString &libraryPath,
                                                                 const OpenOptions &options);
  ~PHPhotoLibrary();

  // The system photo library: the library set with setSystemPhotoLibraryURL or, when none was set, the one
  // $VELMORA_SYSTEM_PHOTO_LIBRARY names; null when there is none.
  static std::shared_ptr<PHPhotoLibrary> sharedPhotoLibrary();
  static void setSystemPhotoLibraryURL(const QString &libraryPath);

  QString photoLibraryURL() const;
  bool isReadOnly() const;
  // Why the library cannot be used: it is missing (PHPhotosErrorLibraryVolumeOffline), its database is missing,
  // corrupt or of a layout this system does not read (PHPhotosErrorInternalError with the details). None when it
  // can be used.
  std::optional<RLError> unavailabilityReason() const;
  // Same library (the same bundle opened in the same mode).
  bool isEqual(const PHPhotoLibrary &other) const { return m_core == other.m_core; }

  // Access to photo libraries. The status is Authorized unless a test says otherwise (photos_testing).
  static PHAuthorizationStatus authorizationStatus();
  static PHAuthorizationStatus authorizationStatusForAccessLevel(PHAccessLevel accessLevel);
  // Asks for access when it is not determined yet; the handler runs on a framework thread with the status.
  static void requestAuthorization(std::function<void(PHAuthorizationStatus status)> handler);
  static void requestAuthorizationForAccessLevel(PHAccessLevel accessLevel,
                                                 std::function<void(PHAuthorizationStatus status)> handler);

  // Runs `changeBlock` on the library's change queue, then applies the change requests it made, in the order
  // they were made, as one transaction: all of them or, on any failure, none. `completionHandler` runs on a
  // framework thread afterwards with success, or false and the error (an exception thrown by the block fails
  // the change with the exception's error). Change blocks of one library run one after another.
  void performChanges(std::function<void()> changeBlock,
                      std::function<void(bool success, const RLError &error)> completionHandler);
  // The same, waiting for the outcome. Not from inside a change block (that fails with
  // PHPhotosErrorChangeNotSupported instead of waiting for ever).
  RLResult<> performChangesAndWait(const std::function<void()> &changeBlock);

  // Observers are held weakly and told of every change, made by this process or by any other, on a framework
  // thread. Unregistering waits for a notification that is being delivered to the observer on another thread.
  void registerChangeObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver> &observer);
  void unregisterChangeObserver(const PHPhotoLibraryChangeObserver *observer);

  // The persistent change history.
  PHPersistentChangeToken currentChangeToken() const;
  // Changes after the token, oldest first. A token of another library, or older than the history the library
  // still keeps, fails with PHPhotosErrorPersistentChangeTokenExpired.
  RLResult<PHPersistentChangeFetchResult> fetchPersistentChangesSinceToken(const PHPersistentChangeToken &token) const;

  const std::shared_ptr<photos_detail::LibraryCore> &core() const { return m_core; }
  // The library object over a core (objects keep their library's core, not the object).
  static std::shared_ptr<PHPhotoLibrary> libraryForCore(std::shared_ptr<photos_detail::LibraryCore> core);

private:
  explicit PHPhotoLibrary(std::shared_ptr<photos_detail::LibraryCore> core);
  std::shared_ptr<photos_detail::LibraryCore> m_core;
};

using PHPhotoLibraryPtr = std::shared_ptr<PHPhotoLibrary>;

} // namespace velmora
