#pragma once

// Place names from a library's reverse-location record (ZADDITIONALASSETATTRIBUTES.ZREVERSELOCATIONDATA): a keyed
// archive written by the photo application, read here as untrusted bytes through RLKeyedArchive with an allow-list
// of the record's classes. Depends on RLFoundation alone, so the fuzz target compiles it as it is.

#include "foundation/core/RLResult.h"

#include <QByteArray>
#include <QStringList>

namespace velmora::photos_detail {

// The bounds a record is read within; real records are about 2 KB of some 50 objects.
inline constexpr qsizetype kMaximumPlaceRecordBytes = 256 * 1024;
inline constexpr qsizetype kMaximumPlaceRecordObjects = 4096;
// No more names are taken from one record, and no name longer than this.
inline constexpr qsizetype kMaximumPlaceNames = 32;
inline constexpr qsizetype kMaximumPlaceNameLength = 256;

// The place names the one-up view shows for a record, most specific first: the named areas of the record's map
// item in its sorted order, smallest first (entries without an area, such as street addresses, are no places), each
// name once; without such areas, the sub-locality, city, state and country of its postal address. `isHome` leaves
// the country out: at home it tells nothing. Fails when the bytes are no such record.
RLResult<QStringList> placeNamesFromReverseLocationData(const QByteArray &data, bool isHome);

} // namespace velmora::photos_detail
