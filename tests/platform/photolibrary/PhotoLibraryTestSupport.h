#pragma once

#include "foundation/core/RLResult.h"
#include "tests/support/TestSupport.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora::photolibrary::test {

// Content hash and every time stamp of each file and folder under a root.
struct FileState
{
  QByteArray hash;
  qint64 size = 0;
  qint64 mtimeNs = 0;
  qint64 ctimeNs = 0;
  qint64 atimeNs = 0;
  bool operator==(const FileState &) const = default;
};
QMap<QString, FileState> snapshotTree(const QString &root);

// The expected reading of a fixture library (expected/NAME.json), or an empty object when absent.
QJsonObject expectedFor(const QString &name);

struct JpegSpec
{
  int width = 64;
  int height = 48;
  QString dateTimeOriginal;   // "2019:04:15 14:30:00"
  QString offsetTimeOriginal; // "+02:00"
  std::optional<double> latitude;
  std::optional<double> longitude;
  QStringList keywords;
  QString title;
  QString cameraMake;
  QString cameraModel;
  std::optional<int> flash; // the EXIF flash value
};
// Writes a small JPEG with the given EXIF and IPTC metadata.
bool writeJpeg(const QString &path, const JpegSpec &spec);
// Writes a short MPEG-4 video of the given size with a creation time in its container metadata.
bool writeVideo(const QString &path, int width, int height, int frames, const QString &creationTime);

// Runs one SQL text against a database file outside the layer (to damage or reshape test libraries).
bool runSql(const QString &databasePath, const QString &sql);

} // namespace velmora::photolibrary::test
