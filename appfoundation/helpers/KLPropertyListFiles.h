#pragma once

#include "foundation/core/RLResult.h"

#include <QUrl>
#include <QVariant>
#include <QVariantMap>

class QImage;

namespace velmora {

enum class RLPropertyListFormat;

// Property-list and image files, always written through a temporary file that is renamed into place, so a crash or
// a failure never leaves a half-written file, and every failure is reported.

// Writes the dictionary as an XML property list, creating the file's folder first.
RLResult<> KLWriteDictionary(const QVariantMap &dictionary, const QUrl &url);
// Writes any property-list value in the given format; the folder must exist.
RLResult<> KLWritePropertyList(const QVariant &value, const QUrl &url, RLPropertyListFormat format);
// Reads and parses a property-list file (XML, binary or JSON).
RLResult<QVariant> KLReadPropertyList(const QUrl &url);

// Writes the image as a PNG file, creating the folder first. A null image is refused.
RLResult<> KLWriteImagePNG(const QImage &image, const QUrl &url);

} // namespace velmora
