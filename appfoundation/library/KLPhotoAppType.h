#pragma once

#include <QString>

namespace velmora {

// The photo application that made a library.
enum class KLPhotoAppType : int { iPhoto = 0, Aperture = 1, Photos = 2 };

// The domain of the errors of the application foundation.
inline const QString KLLibraryErrorDomain = QStringLiteral("KLErrorDomain");

// Error codes of KLErrorDomain made by the library and photo-application layer.
enum KLLibraryErrorCode : qint64 {
  KLLibraryErrorNewerVersion = 1000,
  KLLibraryErrorLaunchFailed = 1101,
  KLLibraryErrorNotFound = 1104,
  KLLibraryErrorNotValid = 1106,
  KLLibraryErrorInTrash = 1107,
  KLLibraryErrorUnsupportedDisk = 1108,
  KLLibraryErrorICloudDrive = 1109,
  KLLibraryErrorRequiresMigration = 1110,
  KLLibraryErrorDropbox = 1111,
  KLLibraryErrorTimeMachine = 1112,
  KLLibraryErrorStoreMetadata = 1114,
  KLLibraryErrorOtherApplication = 1115,
  KLLibraryErrorRestorationRequired = 1303,
  KLLibraryErrorNoChecksumRecord = 1507,
  KLLibraryErrorInsufficientPermissions = 1610,
  KLLibraryErrorReadOnly = 1611,
  KLLibraryErrorDidNotQuit = 1612,
  KLLibraryErrorNeedsUpgrade = 1903,
  KLLibraryErrorAutomationNotPermitted = 2002,
};

} // namespace velmora
