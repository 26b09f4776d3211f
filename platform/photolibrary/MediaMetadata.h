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
  std::optional<int> orientation; // EXIF orientation, 1 to 8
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

struct NewAsset;

// The type identifier of a file with this extension (any case), empty for one the library does not take.
QString typeIdentifierForExtension(const QString &extension);

// Reads a still image or a video by the extension of its name (mediametadata/RLMediaMetadata.h). A file the library
// does not take, or one that cannot be read, is an error.
RLResult<MediaMetadata> readMediaMetadata(const QString &path);

// Sets what the file says of itself on a new asset (its kind, type, size, dates, place, texts and camera), as every
// way of adding a file does before it applies what the caller asked for.
void applyMediaMetadata(const MediaMetadata &meta, NewAsset &asset);

} // namespace velmora::photolibrary
