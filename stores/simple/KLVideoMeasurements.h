#pragma once

// Measurements of a movie file on disk, for every store that shows files as assets. Both read the file anew on each
// call and keep nothing; callers keep what they need.

#include <QSizeF>
#include <QUrl>

#include <optional>

namespace velmora {

// The movie's duration in seconds; none when the file cannot be read as a movie, so that an unreadable file never
// turns into a number (a duration of NaN would reach the search index and the duplicate matching). A readable movie
// whose container states no duration answers 0.
std::optional<double> KLVideoDurationForURL(const QUrl &url);

// The stored width and height of the movie's first video track, its display rotation not applied; (0, 0) when the
// file has no video track or cannot be read.
QSizeF KLVideoSizeForURL(const QUrl &url);

} // namespace velmora
