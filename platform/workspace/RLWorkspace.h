#pragma once

// Finding, launching, listing and ending other applications of the user.
//
// An application is a folder holding an "Info.plist" with "CFBundleIdentifier", "CFBundleName",
// "CFBundleShortVersionString" and "CFBundleExecutable" (the program, inside the folder). Applications are looked
// up in the registered application folders: each is an application itself or holds applications as subfolders.
// Folders come from addApplicationFolder() and from $VELMORA_APPLICATIONS_PATH (":"-separated).
//
// A running application is one that the registry in the user's runtime folder lists: the workspace enters every
// process it launches, and a program may enter itself (registerCurrentProcess). An entry counts only while its
// process lives; a reused process id is told apart by the process's start time.

#include "foundation/core/RLError.h"
#include "foundation/core/RLResult.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace velmora {

class RLNotificationCenter;

struct RLApplicationBundle
{
  QString path;
  QString bundleIdentifier;
  QString name;
  QString version;
  QString executable;

  // The bundle at the folder; fails when the folder is not a valid application.
  static RLResult<RLApplicationBundle> bundleAtPath(const QString &path);
  QString executablePath() const;
};

class RLRunningApplication
{
public:
  qint32 processIdentifier = 0;
  QString bundleIdentifier;
  QString localizedName;
  QString bundlePath;
  quint64 startTime = 0;

  // True once the process has ended (or its id now names another process).
  bool isTerminated() const;
  // Ask the application to quit (SIGTERM) or end it (SIGKILL); false when the request is refused.
  bool terminate() const;
  bool forceTerminate() const;
  // Asks the application to come to the front: leaves a request in the registry that the application watches.
  // False when it no longer runs.
  bool activate() const;
};

struct RLOpenConfiguration
{
  QStringList arguments;
  // Entries added to (or replacing those of) the launching process's environment.
  std::optional<QProcessEnvironment> environment;
  // Whether the application is asked to come to the front.
  bool activates = true;
};

inline const QString RLWorkspaceDidLaunchApplicationNotification =
    QStringLiteral("RLWorkspaceDidLaunchApplicationNotification");
inline const QString RLWorkspaceDidTerminateApplicationNotification =
    QStringLiteral("RLWorkspaceDidTerminateApplicationNotification");
// User-info keys of both notifications.
inline const QString RLWorkspaceApplicationPIDKey = QStringLiteral("pid");
inline const QString RLWorkspaceApplicationBundleIdentifierKey = QStringLiteral("bundleIdentifier");
inline const QString RLWorkspaceApplicationNameKey = QStringLiteral("localizedName");
inline const QString RLWorkspaceApplicationPathKey = QStringLiteral("path");
// A file system was mounted or unmounted; the user info holds its mount point under RLWorkspaceVolumePathKey.
inline const QString RLWorkspaceDidMountNotification = QStringLiteral("RLWorkspaceDidMountNotification");
inline const QString RLWorkspaceDidUnmountNotification = QStringLiteral("RLWorkspaceDidUnmountNotification");
inline const QString RLWorkspaceVolumePathKey = QStringLiteral("volumePath");

class RLWorkspace
{
public:
  static void addApplicationFolder(const QString &folder);
  static QStringList applicationFolders();
  // The folder of the first application with the identifier, or an empty string.
  static QString pathForApplicationWithBundleIdentifier(const QString &bundleIdentifier);

  // Starts the application's program with an argument vector; no shell is involved. Returns the running
  // application, entered in the registry.
  static RLResult<RLRunningApplication> openApplication(const QString &applicationPath,
                                                        const RLOpenConfiguration &configuration);

  // Opens documents with an application, as the desktop does: when the application runs, its first instance gets
  // an open request (and an activation request when the configuration activates) and is answered; otherwise it is
  // launched with the configuration's arguments followed by "--" and the documents' paths. Only file URLs are
  // handed over.
  static RLResult<RLRunningApplication> openURLsWithApplication(const QList<QUrl> &urls, const QString &applicationPath,
                                                                const RLOpenConfiguration &configuration = {});

  static QList<RLRunningApplication> runningApplications();
  static QList<RLRunningApplication> runningApplicationsWithBundleIdentifier(const QString &bundleIdentifier);
  static std::optional<RLRunningApplication> runningApplicationWithPid(qint32 pid);
  // Enters the calling process under the identifier.
  static RLResult<> registerCurrentProcess(const QString &bundleIdentifier, const QString &name);
  // The activation requests left for the calling process since the last call.
  static int takeActivationRequests();
  // The paths of the documents the calling process was asked to open since the last call, in order.
  static QStringList takeOpenRequests();

  // Opens a file or URL with the desktop's handler (xdg-open, found on PATH).
  static RLResult<> openURL(const QUrl &url);
  static RLResult<> openFile(const QString &path);
  // Shows the file selected in the desktop's file manager (over the session bus), or opens its folder where no file
  // manager selects items; fails only when the folder cannot be opened either.
  static RLResult<> revealFileInFileManager(const QUrl &url);

  // The centre on which launch, termination, mount and unmount notifications are posted, on the main thread.
  // Watching starts with the first call and looks at the registry and the mount table every 100 ms.
  static std::shared_ptr<RLNotificationCenter> notificationCenter();
};

} // namespace velmora
