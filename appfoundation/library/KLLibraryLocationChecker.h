#pragma once

#include "appfoundation/operations/KLOperation.h"
#include "foundation/core/RLResult.h"

#include <QUrl>

#include <memory>
#include <optional>

namespace velmora {

class KLErrorPresenter;

// Checks that a library location can work with the photo application, in a fixed order: 1 a Photos library, 2 the
// volume (network before 14.4, whole-file locking, ExFAT), 3 not in the Trash, 4 not on iCloud Drive, 5 not in
// Dropbox, 6 not in a Time Machine backup, 7 permissions. Each problem is presented through the presenter; the
// ignorable ones (with `allowIgnoringError`) offer Continue and Cancel, the others OK. Succeeds with the URL.
class KLLibraryLocationChecker : public KLOperation, public RLSyncOperationProtocol<QUrl>
{
public:
  KLLibraryLocationChecker(QUrl libraryURL, std::shared_ptr<KLErrorPresenter> errorPresenter);

  const QUrl &libraryURL() const { return m_libraryURL; }
  bool allowIgnoringError() const { return m_allowIgnoringError; }
  void setAllowIgnoringError(bool allow) { m_allowIgnoringError = allow; }
  const std::optional<QString> &additionalLocalizedMessage() const { return m_additionalLocalizedMessage; }
  void setAdditionalLocalizedMessage(const std::optional<QString> &message) { m_additionalLocalizedMessage = message; }

  QUrl perform() override;

  // The checks without presentation and with nothing ignorable, on the calling thread: the first problem's error.
  static RLResult<> canCreateLibraryAtURL(const QUrl &url,
                                          const std::optional<QString> &additionalLocalizedMessage = {});
  // Check 7 alone; the read-only error offers Continue and Cancel only when asked.
  static RLResult<> checkPermissionsForLibraryAtURL(const QUrl &url, bool includeRecoveryOptions);
  // Some component of the URL is "Backups.backupdb".
  static bool isLibraryInTimeMachineAtURL(const QUrl &url);

  // The checks one by one: success, or the problem as it is presented.
  [[nodiscard]] RLResult<> checkLibraryType() const;
  [[nodiscard]] RLResult<> checkVolume() const;
  [[nodiscard]] RLResult<> checkTrash() const;
  [[nodiscard]] RLResult<> checkICloudDrive() const;
  [[nodiscard]] RLResult<> checkDropbox() const;
  [[nodiscard]] RLResult<> checkTimeMachine() const;
  [[nodiscard]] RLResult<> checkPermissions() const;

private:
  const QUrl m_libraryURL;
  const std::shared_ptr<KLErrorPresenter> m_errorPresenter;
  bool m_allowIgnoringError = true;
  std::optional<QString> m_additionalLocalizedMessage;
};

} // namespace velmora
