#pragma once

#include "foundation/core/RLResult.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace velmora {

inline const QString RLMediaMetadataErrorDomain = QStringLiteral("RLMediaMetadataErrorDomain");

enum RLMediaMetadataErrorCode : qint64 {
  RLMediaMetadataErrorNotARegularFile = 1, // a folder, device, pipe or socket
  RLMediaMetadataErrorFileTooLarge = 2,
  RLMediaMetadataErrorUnreadable = 3, // the file is no image or video the readers understand
  RLMediaMetadataErrorTimedOut = 4,
};

enum class RLMediaKind { Image, Video };

// What a photo or video file says about itself. Absent facts are empty, zero or nullopt.
struct RLMediaMetadata
{
  RLMediaKind kind = RLMediaKind::Image;
  qint64 pixelWidth = 0;
  qint64 pixelHeight = 0;
  // EXIF orientation, 1 to 8 (for a video, the rotation of its display matrix as the EXIF value).
  std::optional<int> orientation;
  double duration = 0.0;                // seconds, videos
  std::optional<QDateTime> captureDate; // UTC
  std::optional<qint64> timeZoneOffset; // seconds east of UTC, when the file says
  QString captureDateText;              // the EXIF capture date as written ("2019:04:15 14:30:00"), empty when none
  QString dateTimeOriginalText;         // Exif.Photo.DateTimeOriginal alone, as written
  std::optional<double> latitude;
  std::optional<double> longitude;
  QString cameraMake;
  QString cameraModel;
  std::optional<bool> flashFired;
  QString title;
  QString caption;
  QStringList keywords;
  QByteArray makerNote;         // the undecoded maker note of a photo
  QString contentIdentifier;    // a video's content identifier, which pairs it with its photo
  QByteArray embeddedThumbnail; // only when asked for
};

struct RLMediaReadOptions
{
  // Larger files are refused unread. Videos are read only as far as their headers, so theirs is the larger bound.
  qint64 maximumImageSize = qint64(1) << 30;
  qint64 maximumVideoSize = qint64(64) << 30;
  // How long FFmpeg may take over a video's headers before the read is abandoned.
  std::chrono::milliseconds videoTimeout = std::chrono::seconds(20);
  bool embeddedThumbnail = false;
};

// Reads the metadata of the regular file at `path` (links followed) as an image with exiv2 or as a video with
// FFmpeg (local files only). Anything else, an unreadable file, or one beyond the options' bounds is an error of
// RLMediaMetadataErrorDomain (or the POSIX error of opening it); the readers' exceptions never leave.
[[nodiscard]] RLResult<RLMediaMetadata> RLReadMediaMetadata(const QString &path, RLMediaKind kind,
                                                            const RLMediaReadOptions &options = {});

} // namespace velmora
