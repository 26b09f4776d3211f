#pragma once

// What the direct store's album and folder operations share: the folder proxy of a place in the folder tree, media
// items addressed one way, the elements of a container in the photo application, and the uuid of a created one.

#include "appfoundation/values/KLTransferValues.h"
#include "librarystore/KLLibraryStoreTypes.h"
#include "scripting/KLXScriptObject.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velmora {

class KLLibraryStore;
class KLOperationProtocol;

namespace kl_direct_ops {

// The photo application's folder for the location's parent folder: none at the top level, also when the parent uuid
// names no collection of the store or one that is not a folder.
std::shared_ptr<KLXScriptFolder> parentFolderForLocation(KLLibraryStore &store,
                                                         const std::optional<KLCreateAlbumLocation> &location);

// A media item addressed by the photo's local identifier, whichever form of uuid the store reports.
std::shared_ptr<KLXScriptMediaItem> mediaItemForAssetUuid(const QString &uuid);

// Equal names as the user reads them: case-sensitive, canonically equivalent sequences equal; an empty name never
// matches.
bool namesMatch(const QString &a, const QString &b);

// Whether a proxy's identifier (a local identifier or a bare uuid) names the uuid (either form).
bool identifiesUuid(const QString &identifier, const QString &uuid);

enum class ElementKind { album, folder };

// The albums or the folders directly inside the container (none: the application's top level), in the photo
// application's order, each with its identifier and name, fetched as a sub-operation of `caller`.
QList<std::shared_ptr<KLXScriptContainer>>
elementsOfContainer(KLOperationProtocol &caller, const std::shared_ptr<KLXScriptFolder> &container, ElementKind kind);

// The uuid part of a created album's or folder's identifier; fails with `missingMessage` when there is no container
// or it has no identifier.
QString uuidOfCreatedContainer(const std::shared_ptr<KLXScriptContainer> &container, const QString &missingMessage);

} // namespace kl_direct_ops
} // namespace velmora
