#pragma once

// Turns one payload into a picture of about the requested edge length: a file decoded here (a picture upright, a
// video's first frame), or an asset of a photo library through the photo framework stand-in. Paths arrive from
// another process, so only absolute, clean paths of regular files (libraries: folders) are opened, and no picture
// is decoded larger than ServiceMaximumEdge a side.

#include "foundation/core/RLResult.h"

#include <QImage>
#include <QString>
#include <QUrl>

#include <memory>

namespace velmora {

class PHPhotoLibrary;

// The error of the service: domain "Velmora", code −1, the message as description.
RLError ServiceError(const QString &message);

// The longest side the service decodes, whatever size it is asked for (a size of 0 or below asks for the whole
// picture, which is then bounded by this).
inline constexpr int ServiceMaximumEdge = 8192;

// The path of a file URL that names an existing regular file by an absolute, clean path.
RLResult<QString> ServiceCheckedFilePath(const QUrl &url);
// The same for a library URL, which must name a folder.
RLResult<QString> ServiceCheckedLibraryPath(const QUrl &url);

class ThumbnailFetcher
{
public:
  virtual ~ThumbnailFetcher() = default;
  virtual RLResult<QImage> fetchThumbnail() const = 0;
};

class LibraryThumbnailFetcher : public ThumbnailFetcher
{
public:
  LibraryThumbnailFetcher(std::shared_ptr<PHPhotoLibrary> photoLibrary, QString assetUuid, double bitmapComparisonSize);
  RLResult<QImage> fetchThumbnail() const override;

private:
  std::shared_ptr<PHPhotoLibrary> m_photoLibrary;
  QString m_assetUuid;
  double m_bitmapComparisonSize;
};

class FileThumbnailFetcher : public ThumbnailFetcher
{
public:
  FileThumbnailFetcher(QString path, double bitmapComparisonSize);
  RLResult<QImage> fetchThumbnail() const override;

private:
  QString m_path;
  double m_bitmapComparisonSize;
};

} // namespace velmora
