#pragma once

#include "platform/photolibrary/PhotoLibrary.h"

#include <QJsonObject>

namespace velmora::photolibrary {

// The library as one JSON object: {"format", "assets", "albums", "folders", "keywords"}, so that what this layer
// reads can be compared with what another reader reports.
RLResult<QJsonObject> libraryToJson(PhotoLibrary &library);

// The "format" member of that object: the library's version facts and the layout of its schema.
QJsonObject formatToJson(const LibrarySchema &schema, const FormatInfo &format, qint64 historyToken);

// The object model the library keeps, as far as persistent history uses it: for every entity the slots of its
// changed-column set in bit order, its width in bytes and the attributes its tombstones keep.
RLResult<QJsonObject> modelToJson(PhotoLibrary &library);

// ISO 8601 text of a date in the asset's own time-zone offset when it has one.
QString isoDate(const QDateTime &utc, std::optional<qint64> offsetSeconds);

} // namespace velmora::photolibrary
