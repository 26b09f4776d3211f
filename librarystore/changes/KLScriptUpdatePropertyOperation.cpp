/*
 * Sets a photo's property through the photo application's scripting. The value is turned into an
 * Apple Event descriptor first, so a failed conversion throws before any sub-operation starts.
 * Then the library is opened and the set-data event is sent, each as a sub-operation that runs in
 * turn.
 */
#include "librarystore/changes/KLScriptUpdatePropertyOperation.h"

#include "appfoundation/library/KLLibraryUtilities.h"
#include "appfoundation/photoapp/KLOpenLibraryURLOperation.h"
#include "appleevents/AUAppleEvent.h"
#include "appleevents/AUDescriptor.h"
#include "appleevents/AUObjectSpecifier.h"
#include "appleevents/CUAppleEventOperation.h"

#include <QDebug>

namespace velmora {

KLScriptUpdatePropertyOperation::KLScriptUpdatePropertyOperation(KLLibraryDescriptor libraryDescriptor,
                                                                 QString assetUuid, quint32 propertyAppleEventCode,
                                                                 std::optional<QVariant> propertyValue)
    : KLAsyncOperation("KLScriptUpdatePropertyOperation"), m_libraryDescriptor(std::move(libraryDescriptor)),
      m_assetUuid(std::move(assetUuid)), m_propertyAppleEventCode(propertyAppleEventCode),
      m_propertyValue(std::move(propertyValue))
{}

void KLScriptUpdatePropertyOperation::perform()
{
  AUDescriptorPtr data;
  if (!m_propertyValue) {
    data = AUNull::null();
  } else {
    data = convertToDescriptor(*m_propertyValue);
    if (!data) {
      QString printed;
      // The value is printed through QDebug with noquote so that a string value appears without
      // surrounding quotes in the error text.
      QDebug(&printed).noquote() << *m_propertyValue;
      throw RLErrorException(RLError::errorWithDescription(
          QStringLiteral("Could not convert property value to Apple Event descriptor: ") + printed));
    }
  }

  auto open = std::make_shared<KLOpenLibraryURLOperation>(m_libraryDescriptor.url(), false, false, false);
  // The event is sent only after this opening finishes with the application loaded, so it is not
  // sent to an application that is still starting.
  open->setWaitForPhotoAppToLoad(true);
  performSubOperation(open, qint64(0));

  // The media item is picked out by comparing its "ID  " property with the asset uuid. The
  // property specifier then names the wanted property inside that item.
  auto mediaItem = AUObjectSpecifier::specifierWithObjectClass(AUCode("IPmi"), nullptr, AUCode("ID  "),
                                                               AUString::stringDescWithString(m_assetUuid));
  auto property = AUObjectSpecifier::propertySpecifierWithContainer(mediaItem, m_propertyAppleEventCode);
  auto event = AUAppleEvent::setDataEventToApp(KLPhotosAddress(), property, data);
  performSubOperation(std::make_shared<CUAppleEventOperation>(event), qint64(0));
}

} // namespace velmora
