#pragma once

// First cut of what the asset tracker keeps of each library; the tracker layer fills the rest in.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "appfoundation/values/KLAssetCount.h"
#include "librarystore/store/KLLibraryStoreType.h"

namespace velmora {

// The tracker of one transfer; passed through the store unchanged.
class KLAssetTracker;

// One library of a report: its descriptor, its role and its size.
struct KLReportLibraryInfo
{
  KLLibraryDescriptor libraryDescriptor;
  KLLibraryStoreType storeType;
  KLAssetCount assetCount;
};

} // namespace velmora
