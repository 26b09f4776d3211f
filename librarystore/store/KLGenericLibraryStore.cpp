/*
 * Builds the shared base store by moving in the library's descriptor and version info; nothing
 * else is set here.
 */
#include "librarystore/store/KLGenericLibraryStore.h"

namespace velmora {

KLGenericLibraryStore::KLGenericLibraryStore(KLLibraryDescriptor libraryDescriptor, KLVersionInfoPtr versionInfo)
    : m_libraryDescriptor(std::move(libraryDescriptor)), m_versionInfo(std::move(versionInfo))
{}

} // namespace velmora
