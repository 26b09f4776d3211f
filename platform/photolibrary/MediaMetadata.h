#pragma once

#include "foundation/core/RLResult.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora::photolibrary {

// What the library records of an image or video file when it is added.
struct MediaMetadata
{
  bool isVideo = false;
  QString typeIdentifier;   // "public.jpeg", "com.apple.quicktime-movie", ...
  QString libraryExtension; // the extension the library gives the stored original ("jpeg", "heic", "mov", ...)
  qint64 width = 0;
  qint64 height = 0;
  double duration = 0.0;
  std::optional<QDateTime> dateCreated; // UTC
  std::optional<qint64> timeZoneOffset; // seconds east of UTC, when the file says
  std::optional<double> latitude;
  std::optional<double> longitude;
  QString title;
  QString caption;
  QStringList keywords;
  QString cameraMake;
  QString cameraModel;
  std::optional<bool> flashFired; // when the file says
  QString exifTimestamp;          // the EXIF capture date as written, empty when none
};

// The type identifier of a file with this extension (any case), empty for one the library does not take.
QString typeIdentifierForExtension(const QString &extension);

// Reads a still image with exiv2 or a video with FFmpeg. A file neither can read is an error.
RLResult<MediaMetadata> readMediaMetadata(const QString &path);

} // namespace velmora::photolibrary
