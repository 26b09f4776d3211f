#pragma once

// What an asset hands out to export its video: an operation whose result is the prepared export session. The
// media layer's operations derive from it; the photo framework prepares a session by a blocking request, so
// providers are synchronous application operations.

#include "appfoundation/operations/KLOperation.h"
#include "platform/photos/PHImageManager.h"

namespace velmora {

class KLVideoExportSessionProvider : public KLOperation, public RLSyncOperationProtocol<AVAssetExportSession>
{
public:
  using KLOperation::KLOperation;
};

} // namespace velmora
