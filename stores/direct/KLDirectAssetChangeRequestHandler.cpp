#include "stores/direct/KLDirectAssetChangeRequestHandler.h"

#include "appfoundation/photoapp/KLPhotoAppOperationSupport.h"
#include "librarystore/changes/KLScriptUpdatePropertyOperation.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "stores/photokit/KLPhotoKitAssetChangeRequestHandler.h"

namespace velmora {

namespace {

// The media item's properties in the photo application's scripting dictionary.
constexpr quint32 kNameCode = 0x706e616d;        // 'pnam'
constexpr quint32 kKeywordsCode = 0x49506b77;    // 'IPkw'
constexpr quint32 kDescriptionCode = 0x49506465; // 'IPde'

QVariant optionalText(const std::optional<QString> &text)
{
  return text ? QVariant(*text) : QVariant();
}

} // namespace

KLDirectAssetChangeRequestHandler::KLDirectAssetChangeRequestHandler(KLLibraryDescriptor libraryDescriptor,
                                                                     KLManagedObjectLock<KLManagedAsset> managedAsset)
    : m_libraryDescriptor(std::move(libraryDescriptor)), m_managedAsset(std::move(managedAsset))
{}

RLResult<> KLDirectAssetChangeRequestHandler::updateProperty(quint32 propertyCode, const QVariant &value) const
{
  // Inline when the caller already runs on the context's queue (a store on the main thread edited from there).
  const QString uuid = m_managedAsset.read([](KLManagedAsset &asset) { return asset.uuid(); });
  if (uuid.isEmpty())
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The photo has no identifier in its library")));

  // The photo application knows its media items by their local identifier.
  auto operation = std::make_shared<KLScriptUpdatePropertyOperation>(
      m_libraryDescriptor, KLLocalIdentifierFromAssetUUID(uuid), propertyCode, value);
  if (RLResult<> written = KLCatchError([&] { operation->runOperation(); }); !written)
    return written;
  KLActivateApplication();
  return {};
}

RLResult<> KLDirectAssetChangeRequestHandler::updateName(const std::optional<QString> &name)
{
  return updateProperty(kNameCode, optionalText(name));
}

RLResult<> KLDirectAssetChangeRequestHandler::updateKeywordTitles(const QStringList &keywordTitles)
{
  return updateProperty(kKeywordsCode, QVariant(keywordTitles));
}

RLResult<> KLDirectAssetChangeRequestHandler::updateCaption(const std::optional<QString> &caption)
{
  return updateProperty(kDescriptionCode, optionalText(caption));
}

} // namespace velmora
