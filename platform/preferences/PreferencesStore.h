#pragma once

// The other platform's preferences service. A domain (an application identifier for one user and one host, or the
// domain of a sandboxed application, which lives in its container) is one property-list file, laid out under the
// emulated platform's root (systemfacts::platformRootFolder()) as that platform lays it out:
//
//   <root>/Library/Preferences/ID.plist                                      any user, any host
//   <root>/Library/Preferences/ByHost/ID.MACHINE.plist                        any user, this host
//   <root>/Users/USER/Library/Preferences/ID.plist                            this user, any host
//   <root>/Users/USER/Library/Preferences/ByHost/ID.MACHINE.plist             this user, this host
//   <root>/Users/USER/Library/Containers/ID/Data/Library/Preferences/ID.plist  a sandboxed application
//
// A domain is read and written whole. Files are read in XML or binary form and written in binary form, through a
// temporary file, fsync and rename (mode 0600, folders 0700), under an exclusive lock of the domain, so a reader
// never sees a half-written domain and two writers never interleave. The tool velmora-defaults exports and imports
// a domain ("export ID PATH", "import ID PATH"); it takes the container's domain when the application has one.

#include "foundation/core/RLResult.h"

#include <QString>
#include <QVariantMap>

#include <functional>

namespace velmora::preferences {

enum class Host { Any, Current };
enum class User { Current, Any };

struct Domain
{
  QString applicationID;
  Host host = Host::Any;
  User user = User::Current;
  bool container = false;

  static Domain application(const QString &applicationID) { return Domain{applicationID}; }
  static Domain sandboxed(const QString &applicationID)
  {
    return Domain{applicationID, Host::Any, User::Current, true};
  }
  bool operator==(const Domain &) const = default;
};

QString userName();
// <root>/Users/<user>
QString homeFolder();
// <home>/Library and <root>/Library
QString userLibraryFolder();
QString localLibraryFolder();
// <home>/Library/Containers and <containers>/<id>/Data
QString containersFolder();
QString containerDataFolder(const QString &applicationID);
// Whether the application has a container (its folder exists).
bool hasContainer(const QString &applicationID);

// A single file name: not empty, no "/" or NUL, not "." or "..".
bool isValidApplicationID(const QString &applicationID);

// The file of a domain; empty for an invalid identifier (or a by-host domain when the machine has no identifier).
QString pathForDomain(const Domain &domain);

// The whole domain: an empty dictionary when it has no file; an error when the file cannot be read, is not a
// property list or does not hold a dictionary.
RLResult<QVariantMap> readDomain(const Domain &domain);
// Replaces the whole domain.
RLResult<> writeDomain(const Domain &domain, const QVariantMap &values);
// Reads, changes and writes the domain under its lock, so that no other writer's change is lost; `change` answers
// false to leave the domain as it was.
RLResult<> updateDomain(const Domain &domain, const std::function<bool(QVariantMap &values)> &change);

// The same for a domain's file given by path (what the tool and plain-file preferences use).
RLResult<QVariantMap> readDomainFile(const QString &path);
RLResult<> writeDomainFile(const QString &path, const QVariantMap &values);

// The export/import tool: $VELMORA_DEFAULTS_TOOL, else libexec/velmora-defaults beside the running program.
QString defaultsToolPath();

} // namespace velmora::preferences
