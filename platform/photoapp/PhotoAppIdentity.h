#pragma once

// Who the stand-in photo application is: read from its application folder's Info.plist, so that an older (or
// newer) version is installed by writing another folder, as on the platform. Besides the usual identity keys the
// file names the model version of the libraries the application writes, whether it is sandboxed, and where its
// preferences keep the active library ("VLActiveLibraryDefaultsKeyPath", "VLActiveLibraryDefaultsDataType": 0 a
// path, 1 a bookmark).
//
// What a test makes the application do is read from its control file before every event:
// $VELMORA_PHOTOAPP_CONTROL, else <platform root>/Library/Velmora/PhotoAppControl.plist, a dictionary with
// "faults" (a list of names, below), "loadDelay" and "quitDelay" (seconds) and "crashOnEvent" ("core/setd": crash
// only on that event). $VELMORA_PHOTOAPP_FAULTS adds names (comma-separated) for a whole run. Faults:
//
//   refuse-quit      a quit event is answered with the user-cancelled error (-128)
//   ignore-quit      a quit event is answered and nothing else happens
//   slow-quit        the application ends "quitDelay" seconds after answering a quit event
//   hang             no event is answered
//   crash            the process ends by SIGKILL on receiving an event (or only "crashOnEvent")
//   slow-load        the library counts as loaded "loadDelay" seconds after it was opened
//   never-load       the library never counts as loaded
//   no-media-items   media items are counted as none
//   deny-consent     every event is refused as the platform refuses events the user did not allow (-1743)
//   upgrade-library  a library of an older model is upgraded to the application's own on opening
//   no-window        the application never shows a window
//   lose-make-reply  a make event is carried out but never answered, as when its reply is lost

#include "foundation/core/RLError.h"
#include "platform/systemfacts/SystemFacts.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora::photoapp {

struct Identity
{
  QString bundlePath;
  QString bundleIdentifier;
  QString name;
  QString version;
  QString build;
  qint64 modelVersion = 0;
  bool sandboxed = false;
  QStringList locationKeyPath;
  int locationDataType = 0;

  static RLResult<Identity> read(const QString &bundlePath);
};

struct Controls
{
  QSet<QString> faults;
  double loadDelay = 2.0;
  double quitDelay = 2.0;
  QString crashOnEvent;

  bool has(const char *fault) const { return faults.contains(QLatin1String(fault)); }
  static QString controlFilePath()
  {
    const QString configured = qEnvironmentVariable("VELMORA_PHOTOAPP_CONTROL");
    return configured.isEmpty()
               ? systemfacts::platformRootFolder() + QStringLiteral("/Library/Velmora/PhotoAppControl.plist")
               : configured;
  }
  static Controls current();
};

} // namespace velmora::photoapp
