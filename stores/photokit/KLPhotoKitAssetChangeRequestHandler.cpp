/*
 * Writes one photo's title, keywords and caption, each first compared with the photo's current
 * value so that an unchanged value costs no write. Title and keywords go through
 * performAssetChange, which blocks on a framework change request against the photo's own library.
 * The caption goes through a scripting-property operation run in place and, on success, posts the
 * installed activation handler to the main thread. The activation handler is one process-wide
 * function: KLSetApplicationActivationHandler sets it, and each KLActivateApplication call reads
 * it.
 */
#include "stores/photokit/KLPhotoKitAssetChangeRequestHandler.h"

#include "appfoundation/photoapp/KLPhotoAppOperationSupport.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/runtime/RLMainThread.h"
#include "librarystore/changes/KLScriptUpdatePropertyOperation.h"
#include "platform/photos/PHChangeRequest.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QSet>

namespace velmora {

namespace {

// The description of a media item in the photo application's scripting dictionary ('IPde').
constexpr quint32 kMediaItemDescriptionCode = 0x49506465;

// Function-local static shared by the whole process; RLSynchronized lets start-up set it while any
// thread posts an activation.
RLSynchronized<std::function<void()>> &activationHandler()
{
  static RLSynchronized<std::function<void()>> handler;
  return handler;
}

} // namespace

void KLSetApplicationActivationHandler(std::function<void()> handler)
{
  activationHandler().set(std::move(handler));
}

void KLActivateApplication()
{
  // The handler is read inside the posted task, on the main thread, so the one installed when the
  // task runs is used; with none installed nothing runs.
  RLPostToMainThread([] {
    if (const std::function<void()> handler = activationHandler().get())
      handler();
  });
}

KLPhotoKitAssetChangeRequestHandler::KLPhotoKitAssetChangeRequestHandler(KLLibraryDescriptor libraryDescriptor,
                                                                         PHAssetPtr asset)
    : m_libraryDescriptor(std::move(libraryDescriptor)), m_asset(std::move(asset))
{}

RLResult<>
KLPhotoKitAssetChangeRequestHandler::performAssetChange(const std::function<void(PHAssetChangeRequest &)> &change) const
{
  // A missing asset and a missing library both end in the same error, before any change block is
  // built.
  const std::shared_ptr<PHPhotoLibrary> library = m_asset ? m_asset->photoLibrary() : nullptr;
  if (!library)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The photo's library is not available")));
  const PHAsset &asset = *m_asset;
  // The block runs inside performChangesAndWait and makes the request for the asset there;
  // capturing by reference holds because the call waits for the block.
  return library->performChangesAndWait([&] { change(*PHAssetChangeRequest::changeRequestForAsset(asset)); });
}

RLResult<> KLPhotoKitAssetChangeRequestHandler::updateName(const std::optional<QString> &name)
{
  // With no asset the current title is empty, so an empty name succeeds without a write; any other
  // name reaches performAssetChange and its error.
  const QString current = m_asset ? m_asset->title() : QString();
  if (name && *name == current)
    return {};
  // No title always writes, so a title the framework does not report is cleared as well.
  const QString title = name.value_or(QString());
  return performAssetChange([&](PHAssetChangeRequest &request) { request.setTitle(title); });
}

RLResult<> KLPhotoKitAssetChangeRequestHandler::updateKeywordTitles(const QStringList &keywordTitles)
{
  // Compared as sets, so order and duplicates do not count: ["a","b","a"] equals a current
  // ["b","a"], and nothing is written.
  const QSet<QString> wanted(keywordTitles.cbegin(), keywordTitles.cend());
  QSet<QString> current;
  if (m_asset)
    if (const std::optional<PHAssetKeywordProperties> properties = m_asset->keywordProperties())
      current = QSet<QString>(properties->keywordTitles.cbegin(), properties->keywordTitles.cend());
  if (wanted == current)
    return {};
  // The written list comes from the set, so duplicates are dropped and the order is QSet's.
  const QStringList titles(wanted.cbegin(), wanted.cend());
  return performAssetChange([&](PHAssetChangeRequest &request) { request.setKeywordTitles(titles); });
}

RLResult<> KLPhotoKitAssetChangeRequestHandler::updateCaption(const std::optional<QString> &caption)
{
  // Unlike title and keywords, a missing asset fails here even when nothing would change.
  if (!m_asset)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The photo's library is not available")));
  const std::optional<PHAssetDescriptionProperties> description = m_asset->descriptionProperties();
  // Both absent counts as unchanged; a description with no caption falls through and is cleared by
  // the empty QVariant below.
  if (!description && !caption)
    return {};
  if (description && caption && *caption == description->assetDescription)
    return {};

  auto operation = std::make_shared<KLScriptUpdatePropertyOperation>(m_libraryDescriptor, m_asset->localIdentifier(),
                                                                     kMediaItemDescriptionCode,
                                                                     caption ? QVariant(*caption) : QVariant());
  // An error thrown by the operation becomes a failed result that is returned as it is, and the
  // application is then not activated.
  if (RLResult<> written = KLCatchError([&] { operation->runOperation(); }); !written)
    return written;
  KLActivateApplication();
  return {};
}

} // namespace velmora
