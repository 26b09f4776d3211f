#pragma once

#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/media/KLLoadMediaOperation.h"

#include "appfoundation/values/KLThumbnailSize.h"

#include <QUrl>

#include <optional>

namespace velmora {

// How a still image is scaled to a thumbnail.
enum class KLThumbnailGenerationMethod : qint64 {
  imageSource = 0,  // a thumbnail of at most the target side, scaled while decoding
  imageDrawing = 1, // the image loaded, then drawn smaller
  lanczosScale = 2, // the image loaded, then scaled with a smooth filter
  bicubicScale = 3, // the same
};
std::optional<KLThumbnailGenerationMethod> KLThumbnailGenerationMethodFromRawValue(qint64 rawValue);

// The thumbnail of files on disk: the first usable of the candidate files for the requested size (a still image,
// or the first frame of a movie), with the master file's icon as the last resort when allowed.
class KLFileCacheThumbnailOperation final : public KLLoadMediaOperation
{
public:
  struct Files
  {
    std::optional<QUrl> miniThumbnailURL;
    std::optional<QUrl> thumbnailURL;
    std::optional<QUrl> fullSizePreviewURL;
    std::optional<QUrl> masterURL;
    std::optional<QUrl> jpegVideoComplementURL;
  };
  KLFileCacheThumbnailOperation(Files files, bool isMovie, KLThumbnailSize preferredThumbnailSize,
                                KLThumbnailGenerationMethod generationMethod, bool useIconFallback);
  // A single file: the master file; a movie when its type conforms to movie.
  static std::shared_ptr<KLFileCacheThumbnailOperation> forFile(const QUrl &url, KLThumbnailSize preferredThumbnailSize,
                                                                KLThumbnailGenerationMethod generationMethod,
                                                                bool useIconFallback);
  // An asset: its full-size render and its original's local files.
  static std::shared_ptr<KLFileCacheThumbnailOperation> forPhoto(const KLAsset &asset,
                                                                 KLThumbnailSize preferredThumbnailSize,
                                                                 KLThumbnailGenerationMethod generationMethod,
                                                                 bool useIconFallback);

  const Files &files() const { return m_files; }
  bool isMovie() const { return m_isMovie; }
  KLThumbnailSize preferredThumbnailSize() const { return m_preferredThumbnailSize; }
  KLThumbnailGenerationMethod generationMethod() const { return m_generationMethod; }
  bool useIconFallback() const { return m_useIconFallback; }

  // Set on the main queue once the body made it; each change tells the delegate.
  KLLoadableMediaContent::Image thumbnailImage() const { return m_thumbnailImage.get(); }
  void setThumbnailImage(KLLoadableMediaContent::Image image);

  // The candidate files for the size, in order of preference (micro and tiny take the mini order).
  std::vector<QUrl> candidateURLs() const;
  // The size a w × h image gets for a target side: fitted into a square of that side, never enlarged.
  static QSize fittedSize(QSize source, int side);

  KLLoadableMediaContent perform() override;

private:
  std::optional<QImage> imageFromFile(const QString &path) const;

  const Files m_files;
  const bool m_isMovie;
  const KLThumbnailSize m_preferredThumbnailSize;
  const KLThumbnailGenerationMethod m_generationMethod;
  const bool m_useIconFallback;
  RLSynchronized<KLLoadableMediaContent::Image> m_thumbnailImage;
};

// A generic document icon: the stand-in for the icon the desktop shows for a file.
QImage KLGenericFileIcon(int side = 512);

} // namespace velmora
