#pragma once

#include "foundation/core/RLVersionNumber.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace velmora {

class AUAddress;

// Facts about the system's photo application and about library packages. Stateless; any thread. The photo
// application is always "com.apple.Photos".
inline const QString KLPhotosBundleIdentifier = QStringLiteral("com.apple.Photos");

// The library path with "com.apple.Photos.plist" appended (the photo application's preferences kept with it).
QString KLPrefsPathForLibraryURL(const QUrl &libraryURL);
std::optional<QUrl> KLInstalledURL();
std::optional<RLVersionNumber> KLInstalledVersionNumber();
// A library extension (case-sensitive), or one of the marker items of older libraries inside.
bool KLIsValidLibraryAtURL(const QUrl &url);

// The photo application's library path manager of the system, when it can be reached.
class KLPhotoLibraryPathManager
{
public:
  std::optional<QUrl> systemLibraryURL() const;
  void enableMultiLibraryMode() const;
};
std::optional<KLPhotoLibraryPathManager> KLPhotoLibraryPathManagerClass();
std::optional<QUrl> KLSystemLibraryURL();
// Off when the user default "enableDirectStore" is on, on every 15.2.x system, and without a path manager.
bool KLEnableMultiLibraryMode();
// Whether the running photo application has a window on screen.
bool KLIsPhotosWindowVisible();
// The running process's address, else the address by bundle identifier.
std::shared_ptr<AUAddress> KLAddressForBundleIdentfier(const QString &bundleIdentifier);
std::shared_ptr<AUAddress> KLPhotosAddress();
// ~/Library/Mobile Documents/com~apple~CloudDocs (need not exist).
QUrl KLiCloudDriveURL();
// The personal Dropbox folder named by ~/.dropbox/info.json, or none.
std::optional<QUrl> KLDropboxURL();

} // namespace velmora
