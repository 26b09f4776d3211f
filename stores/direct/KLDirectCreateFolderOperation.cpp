/*
 * Creates a folder by building the scripted create-folder sub-operation, opening the library in
 * the photo application and waiting for it to load, then running that sub-operation and taking the
 * new folder's uuid from its result.
 */
#include "stores/direct/KLDirectCreateFolderOperation.h"

#include "appfoundation/photoapp/KLOpenLibraryURLOperation.h"
#include "appfoundation/photoapp/KLPhotoAppOperationSupport.h"
#include "librarystore/store/KLLibraryStore.h"
#include "scripting/KLXCreateContainerOperation.h"
#include "scripting/KLXScriptObject.h"
#include "stores/direct/KLDirectAlbumOperationSupport.h"

namespace velmora {

KLDirectCreateFolderOperation::KLDirectCreateFolderOperation(KLLibraryStore &store, QString name,
                                                             const std::optional<KLCreateAlbumLocation> &location)
    : KLAsyncOperation("KLDirectCreateFolderOperation"), m_libraryDescriptor(store.libraryDescriptor()),
      m_albumName(std::move(name)), m_parentFolder(kl_direct_ops::parentFolderForLocation(store, location))
{}

QString KLDirectCreateFolderOperation::perform()
{
  auto create = KLXScriptApplication::operationToCreateFolder(m_albumName, m_parentFolder);
  // The library has to be open and loaded before the create event goes out, so the sub-operation
  // is run only after this call.
  openLibraryURL(*this, m_libraryDescriptor.url(), {.waitForPhotoAppToLoad = true});
  return kl_direct_ops::uuidOfCreatedContainer(KLPerformSubOperation(*this, create, 0),
                                               QStringLiteral("No identifier found for newly created folder"));
}

} // namespace velmora
