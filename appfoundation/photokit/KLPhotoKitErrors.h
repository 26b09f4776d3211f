#pragma once

#include "foundation/core/RLError.h"

#include <QString>

namespace velmora {

// The readable name of a photo-framework error code ("Access user denied"); "Unknown error" for codes the
// framework does not list.
QString KLPhotosErrorDescription(qint64 code);

// A photo-framework error with a readable description: the code's name, followed by the error's own text in
// parentheses when it has one; every other attribute kept. Errors of other domains come back unchanged.
RLError KLCleanupPhotoKitError(const RLError &error);

} // namespace velmora
