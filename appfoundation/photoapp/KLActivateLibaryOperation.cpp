/*
 * Runs the library activation as an operation. perform finds the application that owns the library
 * and refuses when there is none or when it is running. It then loads the library's stored
 * preferences, creating defaults first, points them at the library and writes them as that
 * application's preferences. Each earlier step that can fail throws before that final write.
 */
#include "appfoundation/photoapp/KLActivateLibaryOperation.h"

#include "appfoundation/appcontrol/RLUserPreferences.h"
#include "appfoundation/helpers/KLLibraryHelpers.h"
#include "appfoundation/library/KLLibraryInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appfoundation/photoapp/KLPreferences.h"

#include <cerrno>

namespace velmora {

KLActivateLibaryOperation::KLActivateLibaryOperation(QUrl libraryURL)
    : KLOperation("KLActivateLibraryOperation"), m_libraryURL(std::move(libraryURL))
{}

RLResult<> KLActivateLibaryOperation::activateLibraryURLSync(const QUrl &libraryURL)
{
  // The error is read back from the operation after start and turned into an RLFailure instead of
  // an exception.
  auto operation = std::make_shared<KLActivateLibaryOperation>(libraryURL);
  operation->start();
  if (const RLError error = operation->operationError())
    return RLFailure(error);
  return {};
}

void KLActivateLibaryOperation::perform()
{
  const KLPhotoAppType type = KLLibraryInfo(m_libraryURL).libraryType();
  const auto app = KLPhotoAppInfo::appInfoForType(type);
  if (!app)
    throw RLErrorException(RLError::errorWithDescription(QStringLiteral("No photo application knows this library")));
  if (app->isRunning())
    throw RLErrorException(RLError::errorWithDomain(
        NSPOSIXErrorDomain, EBUSY, KLFoundationText(QStringLiteral("KLLibrary.iPhotoRunningError.description"))));
  // Makes sure the library has stored preferences before they are read below.
  KLPreferences::createDefaultPrefsForLibraryAtURL(m_libraryURL).valueOrThrow();
  auto prefs = KLPreferences::prefsForLibraryURL(m_libraryURL);
  prefs->setLibraryURL(m_libraryURL);
  QVariantMap dictionary = prefs->prefsDictionary().valueOrThrow();
  // The photo application finds its library only where its version keeps it; without that key nothing is written.
  const std::optional<KLLocationDefaultsSpec> spec = app->activeLibraryDefaultsSpec();
  if (!spec || !dictionary.contains(spec->defaultsKeyPath().keyPathComponents().value(0)))
    throw RLErrorException(RLError::errorWithDescription(
        QStringLiteral("Could not tell where %1 keeps its library; its preferences were left as they were")
            .arg(app->localizedAppName())));
  const auto photos = KLPhotoAppInfo::photosAppInfo();
  const auto installed = photos ? photos->infoForInstalledVersion() : nullptr;
  const std::optional<qint64> whatsNew = installed ? installed->whatsNewVersion() : std::nullopt;
  // The What's New marker follows the installed Photos version: it is copied when known and
  // removed otherwise, so the library's copy cannot carry its own value into the written
  // preferences.
  if (whatsNew)
    dictionary.insert(QStringLiteral("IPXWhatsNewCurrentVersion"), *whatsNew);
  else
    dictionary.remove(QStringLiteral("IPXWhatsNewCurrentVersion"));
  app->userPreferences()->writePropertyList(dictionary).valueOrThrow();
}

} // namespace velmora
