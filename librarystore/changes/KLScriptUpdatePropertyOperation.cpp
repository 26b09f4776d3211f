#include "librarystore/changes/KLScriptUpdatePropertyOperation.h"

#include "appfoundation/library/KLLibraryUtilities.h"
#include "appfoundation/photoapp/KLOpenLibraryURLOperation.h"
#include "appleevents/AUAppleEvent.h"
#include "appleevents/AUObjectSpecifier.h"
#include "appleevents/CUAppleEventOperation.h"
#include "foundation/defaults/RLFormatter.h"

namespace velmora {

namespace {

// The photo application's media item.
constexpr DescType MediaItemClass = AUCode("IPmi");

} // namespace

KLScriptUpdatePropertyOperation::KLScriptUpdatePropertyOperation(KLLibraryDescriptor libraryDescriptor,
                                                                 QString assetUuid, quint32 propertyAppleEventCode,
                                                                 QVariant propertyValue)
    : KLAsyncOperation("KLScriptUpdatePropertyOperation"), m_libraryDescriptor(std::move(libraryDescriptor)),
      m_assetUuid(std::move(assetUuid)), m_propertyAppleEventCode(propertyAppleEventCode),
      m_propertyValue(std::move(propertyValue))
{}

RLResult<std::shared_ptr<AUDescriptor>> KLScriptUpdatePropertyOperation::valueDescriptor(const QVariant &value)
{
  if (!value.isValid())
    return AUDescriptorPtr(AUNull::null());
  if (AUDescriptorPtr descriptor = convertToDescriptor(value))
    return descriptor;
  return RLFailure(RLError::errorWithDescription(
      QStringLiteral("Could not convert property value to Apple Event descriptor: ") + RLFormatDescription(value)));
}

std::shared_ptr<AUAppleEvent>
KLScriptUpdatePropertyOperation::setPropertyEvent(const std::shared_ptr<AUAddress> &address, const QString &assetUuid,
                                                  quint32 propertyAppleEventCode,
                                                  const std::shared_ptr<AUDescriptor> &value)
{
  auto item = AUObjectSpecifier::specifierWithObjectClass(MediaItemClass, nullptr, AE::formUniqueID,
                                                          AUString::stringDescWithString(assetUuid));
  return AUAppleEvent::setDataEventToApp(
      address, AUObjectSpecifier::propertySpecifierWithContainer(item, propertyAppleEventCode), value);
}

void KLScriptUpdatePropertyOperation::perform()
{
  const AUDescriptorPtr value = valueDescriptor(m_propertyValue).valueOrThrow();

  auto open = std::make_shared<KLOpenLibraryURLOperation>(m_libraryDescriptor.url(),
                                                          KLOpenLibraryOptions{.activateAfterLaunch = false,
                                                                               .autoMount = false,
                                                                               .forceQuitIfNecessary = false,
                                                                               .waitForPhotoAppToLoad = true});
  performSubOperation(open, qint64(0));

  // Addressed only now: opening may have launched the photo application anew.
  auto event = setPropertyEvent(KLPhotosAddress(), m_assetUuid, m_propertyAppleEventCode, value);
  performSubOperation(std::make_shared<CUAppleEventOperation>(event), qint64(0));
}

} // namespace velmora
