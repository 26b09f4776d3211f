/*
 * Reads the photo application's identity from its bundle's Info.plist, and the test controls from
 * the control file together with the environment. Identity::read fails when the plist can't be
 * read or lacks a bundle identifier or a location key path. Any other missing key is left empty,
 * zero or false. Controls::current never fails; its fields keep their defaults for whatever the
 * file does not supply.
 */
#include "platform/photoapp/PhotoAppIdentity.h"

#include "foundation/runtime/RLPropertyList.h"

namespace velmora::photoapp {

RLResult<Identity> Identity::read(const QString &bundlePath)
{
  const RLResult<QVariant> read = RLPropertyList::readFile(bundlePath + QStringLiteral("/Info.plist"));
  if (!read)
    return RLFailure(read.error());
  // A root that is not a dictionary becomes an empty map, which then fails the check below because
  // the bundle identifier is empty.
  const QVariantMap info = read.value_or(QVariant()).toMap();
  Identity identity;
  identity.bundlePath = bundlePath;
  identity.bundleIdentifier = info.value(QStringLiteral("CFBundleIdentifier")).toString();
  identity.name = info.value(QStringLiteral("CFBundleName")).toString();
  identity.version = info.value(QStringLiteral("CFBundleShortVersionString")).toString();
  identity.build = info.value(QStringLiteral("CFBundleVersion")).toString();
  identity.modelVersion = info.value(QStringLiteral("VLPhotoLibraryModelVersion")).toLongLong();
  identity.sandboxed = info.value(QStringLiteral("VLSandboxed")).toBool();
  // A key path that is missing or not a list gives no components, which also fails the check
  // below.
  for (const QVariant &component : info.value(QStringLiteral("VLActiveLibraryDefaultsKeyPath")).toList())
    identity.locationKeyPath.append(component.toString());
  // Read as a 64-bit number, then narrowed to int.
  identity.locationDataType = int(info.value(QStringLiteral("VLActiveLibraryDefaultsDataType")).toLongLong());
  if (identity.bundleIdentifier.isEmpty() || identity.locationKeyPath.isEmpty())
    return RLFailure(RLError::errorWithDescription(QStringLiteral("%1 is not a photo application").arg(bundlePath)));
  return identity;
}

Controls Controls::current()
{
  Controls controls;
  // A missing or unreadable control file reads as an empty map, so only environment faults apply
  // and both delays stay at 2.0.
  const QVariantMap file = RLPropertyList::readFile(controlFilePath()).value_or(QVariant()).toMap();
  for (const QVariant &fault : file.value(QStringLiteral("faults")).toList())
    controls.faults.insert(fault.toString());
  // Environment names are trimmed and empty parts skipped, so "hang, crash," adds "hang" and
  // "crash". Names from the file are taken as they are.
  for (const QString &fault :
       qEnvironmentVariable("VELMORA_PHOTOAPP_FAULTS").split(QLatin1Char(','), Qt::SkipEmptyParts))
    controls.faults.insert(fault.trimmed());
  // The contains checks keep the default when a key is absent. A key that is present but not a
  // number gives 0.0.
  if (file.contains(QStringLiteral("loadDelay")))
    controls.loadDelay = file.value(QStringLiteral("loadDelay")).toDouble();
  if (file.contains(QStringLiteral("quitDelay")))
    controls.quitDelay = file.value(QStringLiteral("quitDelay")).toDouble();
  controls.crashOnEvent = file.value(QStringLiteral("crashOnEvent")).toString();
  return controls;
}

} // namespace velmora::photoapp
