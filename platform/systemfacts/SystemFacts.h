#pragma once

// Facts of the other platform that the application branches on, each settable for tests.
//
// The emulated platform has a root folder of its own ($VELMORA_PLATFORM_ROOT, else <XDG data>/velmora/platform),
// laid out as that platform lays out "/": the preferences of its users live under it (platform/preferences), and so
// does one facts file, "<root>/System/Facts.plist", a dictionary whose entries override the built-in facts:
//
//   "ProductVersion", "ProductBuildVersion"   the system's version and build ("15.4.1", "24E263" when absent)
//   "PhotoLibraryModelVersion"                the photo framework's current model version (18508 when absent)
//   "PhotoLibraryPathManager"                 {"available": bool (true), "systemLibraryPath": text (none)}
//   "MachineIdentifier"                       text (else /etc/machine-id as an upper-case UUID)
//   "Volumes"                                 {folder: {"fileSystemType", "local", "removable", "fileLocking",
//                                              "formatName", "caseSensitive"}}: the folder is taken for the mount point
//                                              of a volume with these facts (tests fake ExFAT disks and network shares
//                                              this way)
//   "AutomationConsent"                       {target bundle identifier: "granted" | "denied" | "undetermined"}
//   "AutomationConsentPromptAnswers"          {target bundle identifier: "granted" | "denied"}: what the user
//                                              answers when asked
//
// Every process of a test (the test and the programs it starts) sees the same facts, because they share the root.
// The file is read again whenever it changed.

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/core/RLResult.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace velmora::systemfacts {

// An exclusive lock (flock) of a lock file, made 0600 when missing and never followed through a link; held until
// the descriptor is closed. Shared by the stand-ins that read, change and write a file of the emulated platform.
RLResult<RLFileDescriptor> lockFileExclusively(const QString &lockPath);

// The root folder of the emulated platform, without a trailing "/". Nothing is created.
QString platformRootFolder();
QString factsFilePath();

// The facts file's dictionary (empty when it is missing or unreadable).
QVariantMap facts();
// Sets (or, with a null value, removes) one entry of the facts file, atomically and under a lock.
RLResult<> setFact(const QString &key, const QVariant &value);

// The built-in facts: the platform version whose photo application the stand-in is.
inline constexpr const char *DefaultProductVersion = "15.4.1";
inline constexpr const char *DefaultProductBuildVersion = "24E263";
inline constexpr qint64 DefaultPhotoLibraryModelVersion = 18508;

QString systemVersionString();
QString systemBuildVersionString();

// The photo framework's current model version; none when the facts say "PhotoLibraryModelVersion" is 0.
std::optional<qint64> photoLibraryModelVersion();

// The photo application's library path manager: whether it can be reached, the system library it names, and its
// multi-library mode (a state of this process only, as on the platform).
bool photoLibraryPathManagerAvailable();
std::optional<QString> systemPhotoLibraryPath();
void enableMultiLibraryMode();
bool isMultiLibraryModeEnabled();

// The machine's identifier in the platform's form (upper-case 8-4-4-4-12), or none.
std::optional<QString> machineIdentifier();

// What the platform knows of the volume that holds a path.
struct VolumeFacts
{
  QString mountPoint;
  QString fileSystemType; // the kernel's name ("ext4", "exfat", "nfs4") or the facts file's
  QString formatName;     // the localised description of the format ("ExFAT", "MS-DOS (FAT)", "Linux ext4")
  bool isLocal = true;
  bool isRemovable = false;
  bool supportsFileLocking = true; // whole-file (flock-style) locks
  bool isCaseSensitive = true;     // names that differ in case name different items
};
// The facts of the volume holding `path` (the nearest existing ancestor is used for a path that does not exist);
// none when no mount point is found.
std::optional<VolumeFacts> volumeFactsForPath(const QString &path);

// Consent to send events to another application.
enum class AutomationConsent { Granted, Denied, Undetermined };
AutomationConsent automationConsent(const QString &targetBundleIdentifier);
// The platform's answer to "may this program automate the target": 0 (allowed), -1743 (the user refused), -1744
// (consent would be needed and was not asked for, or the user gave no answer). With `askUserIfNeeded` and an
// undetermined consent, the scripted answer of "AutomationConsentPromptAnswers" is taken and remembered. A target
// without an entry counts as granted: the platform stand-in has no one to ask.
qint32 determinePermissionToAutomate(const QString &targetBundleIdentifier, bool askUserIfNeeded);
inline constexpr qint32 ErrAEEventNotPermitted = -1743;
inline constexpr qint32 ErrAEEventWouldRequireUserConsent = -1744;

// The window server's list: processes with a window on screen. An application marks its own windows.
RLResult<> setProcessHasVisibleWindow(qint32 pid, bool visible);
QList<qint32> processesWithVisibleWindows();

} // namespace velmora::systemfacts
