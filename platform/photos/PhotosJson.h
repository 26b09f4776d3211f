#pragma once

// The library as one JSON object read through the photo framework stand-in's fetches, in the same form as
// photolibrary::libraryToJson prints it from a direct reading, so the two paths can be compared.

#include "foundation/core/RLResult.h"

#include <QJsonObject>

namespace velmora {

class PHPhotoLibrary;

RLResult<QJsonObject> libraryToJsonViaPhotos(PHPhotoLibrary &library);

} // namespace velmora
