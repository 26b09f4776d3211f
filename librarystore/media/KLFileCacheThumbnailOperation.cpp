/*
 * Builds thumbnails from files already on disk. A factory gathers the candidate URLs, either one
 * file's URL or an asset's full-size and original local files. `perform` then walks the candidates
 * in the order set by the requested size and decodes each one until an image comes out. If none
 * works, it falls back to a generic icon or throws an error listing every file it tried. The
 * finished image is handed back as the result and is also posted to the main thread, where storing
 * it notifies the delegate.
 */
#include "librarystore/media/KLFileCacheThumbnailOperation.h"

#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/media/KLMediaSupport_p.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/resources/KLAssetResource.h"

#include "foundation/runtime/RLMainThread.h"
#include "platform/photos/PHImageDecoding.h"
#include "platform/uniformtypes/UniformTypeTable.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace velmora {

std::optional<KLThumbnailGenerationMethod> KLThumbnailGenerationMethodFromRawValue(qint64 rawValue)
{
  // The four methods have raw values 0 to 3, so any other number, including negatives, yields none
  // instead of an out-of-range enum.
  if (rawValue < 0 || rawValue > 3)
    return std::nullopt;
  return KLThumbnailGenerationMethod(rawValue);
}

KLFileCacheThumbnailOperation::KLFileCacheThumbnailOperation(Files files, bool isMovie,
                                                             KLThumbnailSize preferredThumbnailSize,
                                                             KLThumbnailGenerationMethod generationMethod,
                                                             bool useIconFallback)
    : KLLoadMediaOperation("KLFileCacheThumbnailOperation (KLAsset)"), m_files(std::move(files)), m_isMovie(isMovie),
      m_preferredThumbnailSize(preferredThumbnailSize), m_generationMethod(generationMethod),
      m_useIconFallback(useIconFallback)
{}

std::shared_ptr<KLFileCacheThumbnailOperation>
KLFileCacheThumbnailOperation::forFile(const QUrl &url, KLThumbnailSize preferredThumbnailSize,
                                       KLThumbnailGenerationMethod generationMethod, bool useIconFallback)
{
  const UniformTypeTable &types = UniformTypeTable::shared();
  const std::optional<QString> type = types.identifierForFile(url.toLocalFile());
  // An unknown file type counts as not a movie.
  const bool isMovie = type && types.conforms(*type, QStringLiteral("public.movie"));
  return std::make_shared<KLFileCacheThumbnailOperation>(Files{.masterURL = url}, isMovie, preferredThumbnailSize,
                                                         generationMethod, useIconFallback);
}

std::shared_ptr<KLFileCacheThumbnailOperation>
KLFileCacheThumbnailOperation::forPhoto(const KLAsset &asset, KLThumbnailSize preferredThumbnailSize,
                                        KLThumbnailGenerationMethod generationMethod, bool useIconFallback)
{
  // Only the full-size preview and master URLs get filled here; the thumbnail and mini entries
  // stay empty, so a regular request tries the full-size preview first, then the original.
  Files files;
  if (const auto fullSize = KLFullSizeAssetResource(asset))
    files.fullSizePreviewURL = fullSize->localFileURL();
  if (const auto original = KLOriginalAssetResource(asset))
    files.masterURL = original->localFileURL();
  return std::make_shared<KLFileCacheThumbnailOperation>(files, asset.mediaType() == PHAssetMediaTypeVideo,
                                                         preferredThumbnailSize, generationMethod, useIconFallback);
}

// The image is stored before the delegate is told, so a delegate that reads `thumbnailImage`
// inside its callback sees the new value.
void KLFileCacheThumbnailOperation::setThumbnailImage(KLLoadableMediaContent::Image image)
{
  m_thumbnailImage.set(std::move(image));
  notifyLoadMediaOperationDelegate();
}

std::vector<QUrl> KLFileCacheThumbnailOperation::candidateURLs() const
{
  using Url = std::optional<QUrl>;
  std::vector<Url> order;
  switch (m_preferredThumbnailSize) {
  case KLThumbnailSize::regular:
    // Unset URLs are kept in the list here and dropped below, so an operation built by `forPhoto`
    // for a regular size yields just two candidates.
    order = {m_files.thumbnailURL, m_files.fullSizePreviewURL, m_files.masterURL, m_files.miniThumbnailURL};
    break;
  case KLThumbnailSize::mini:
  case KLThumbnailSize::micro:
  case KLThumbnailSize::tiny:
    order = {m_files.miniThumbnailURL, m_files.thumbnailURL, m_files.fullSizePreviewURL, m_files.masterURL};
    break;
  case KLThumbnailSize::large:
    order = {m_files.fullSizePreviewURL, m_files.masterURL, m_files.thumbnailURL, m_files.miniThumbnailURL};
    break;
  case KLThumbnailSize::full:
    // A full request accepts only the master file, so without one the list is empty and `perform`
    // goes straight to the fallback or the error.
    order = {m_files.masterURL};
    break;
  }
  std::vector<QUrl> urls;
  for (const Url &url : order)
    if (url)
      urls.push_back(*url);
  return urls;
}

QSize KLFileCacheThumbnailOperation::fittedSize(QSize source, int side)
{
  if (source.isEmpty() || side <= 0)
    return source;
  // Example: a 4000 × 3000 source with side 512 has ratio 1.33, giving 512 × 384. A square source
  // takes the second branch and becomes side × side.
  const double ratio = double(source.width()) / source.height();
  QSize fitted = ratio > 1 ? QSize(side, int(std::lround(side / ratio))) : QSize(int(std::lround(side * ratio)), side);
  // A 300 × 200 source at side 512 would fit as 512 × 341, which is larger than the source, so the
  // source size is kept as is.
  if (source.width() < fitted.width() || source.height() < fitted.height())
    fitted = source;
  // A very thin source can round one edge to 0 (100000 × 10 at side 512 gives height 0), so each
  // edge is raised to at least 1.
  return fitted.expandedTo(QSize(1, 1));
}

std::optional<QImage> KLFileCacheThumbnailOperation::imageFromFile(const QString &path) const
{
  const UniformTypeTable &types = UniformTypeTable::shared();
  const std::optional<QString> type = types.identifierForFile(path);
  // An unrecognised or undeclared type yields none, so `perform` moves on to the next candidate.
  if (!type || !types.isDeclared(*type))
    return std::nullopt;
  const int side = int(KLThumbnailSizePixelSize(m_preferredThumbnailSize));
  // The movie branch depends on this file's own type, not on the operation's movie flag. When the
  // size has no positive pixel side, the frame is bounded only by the decoding limit.
  if (types.conforms(*type, QStringLiteral("public.movie"))) {
    RLResult<QImage> frame = PHDecodeVideoFirstFrame(path, side > 0 ? QSize(side, side) : kl_media::maxDecodedSize());
    return frame ? std::optional<QImage>(std::move(*frame)) : std::nullopt;
  }
  // A full request wants the whole picture, still within the decoding limit.
  if (m_preferredThumbnailSize == KLThumbnailSize::full) {
    RLResult<QImage> whole = PHDecodeImageFile(path, kl_media::maxDecodedSize());
    return whole ? std::optional<QImage>(std::move(*whole)) : std::nullopt;
  }
  if (m_generationMethod == KLThumbnailGenerationMethod::imageSource) {
    RLResult<QImage> thumbnail = PHDecodeImageFile(path, QSize(side, side));
    return thumbnail ? std::optional<QImage>(std::move(*thumbnail)) : std::nullopt;
  }
  // The other methods load the picture first (within the limit), then scale it to the fitted size.
  RLResult<QImage> loaded = PHDecodeImageFile(path, kl_media::maxDecodedSize());
  if (!loaded)
    return std::nullopt;
  const QSize fitted = fittedSize(loaded->size(), side);
  // Image drawing scales with the fast mode. The Lanczos and bicubic methods both use smooth
  // scaling.
  const Qt::TransformationMode mode = m_generationMethod == KLThumbnailGenerationMethod::imageDrawing
                                          ? Qt::FastTransformation
                                          : Qt::SmoothTransformation;
  return loaded->scaled(fitted, Qt::IgnoreAspectRatio, mode);
}

KLLoadableMediaContent KLFileCacheThumbnailOperation::perform()
{
  // Cancellation is checked before any file is read.
  checkForCancellationAsync();
  const std::vector<QUrl> candidates = candidateURLs();
  std::optional<QImage> image;
  for (const QUrl &url : candidates) {
    image = imageFromFile(url.toLocalFile());
    // A null image counts as a failure; resetting it means that after the last candidate `image`
    // is empty exactly when every file failed.
    if (image && !image->isNull())
      break;
    image.reset();
  }
  // The icon is used only when a master file was named, even if no candidate could be decoded.
  if (!image && m_useIconFallback && m_files.masterURL)
    image = KLGenericFileIcon();
  if (!image) {
    QStringList quoted;
    // Every candidate is listed, quoted, so the error shows each file that was tried.
    for (const QUrl &url : candidates)
      quoted.append(QLatin1Char('"') + url.toLocalFile() + QLatin1Char('"'));
    const QString text = RLLocalizedString(QStringLiteral("Could not create thumbnail from files "),
                                           QStringLiteral("Thumbnail cache operation error"));
    throw RLErrorException(
        RLError::errorWithDescription(text + QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']')));
  }
  auto result = std::make_shared<const QImage>(std::move(*image));
  // The posted call holds only a weak pointer, so the operation is not kept alive for it. If the
  // operation is gone by then, the image is simply not stored.
  std::weak_ptr<KLFileCacheThumbnailOperation> weakSelf =
      std::dynamic_pointer_cast<KLFileCacheThumbnailOperation>(sharedFromThis());
  RLPostToMainThread([weakSelf, result] {
    if (const auto self = weakSelf.lock())
      self->setThumbnailImage(result);
  });
  // The same shared image is returned and posted, so the result and `thumbnailImage` compare equal
  // by identity.
  return KLLoadableMediaContent::image(result);
}

QImage KLGenericFileIcon(int side)
{
  QImage icon(side, side, QImage::Format_ARGB32_Premultiplied);
  icon.fill(Qt::transparent);
  QPainter painter(&icon);
  painter.setRenderHint(QPainter::Antialiasing);
  // At side 512 the page runs from x 76.8 to 435.2 and y 25.6 to 486.4, with a 102.4 corner cut
  // from the top right. The two lines drawn below mark the fold, and the pen is side/128, or 4
  // pixels at 512.
  const double margin = side * 0.15;
  const double fold = side * 0.2;
  const QRectF page(margin, side * 0.05, side - 2 * margin, side * 0.9);
  QPainterPath outline;
  outline.moveTo(page.topLeft());
  outline.lineTo(page.right() - fold, page.top());
  outline.lineTo(page.right(), page.top() + fold);
  outline.lineTo(page.bottomRight());
  outline.lineTo(page.bottomLeft());
  outline.closeSubpath();
  painter.setPen(QPen(QColor(160, 160, 160), side / 128.0));
  painter.setBrush(Qt::white);
  painter.drawPath(outline);
  painter.drawLine(QPointF(page.right() - fold, page.top()), QPointF(page.right() - fold, page.top() + fold));
  painter.drawLine(QPointF(page.right() - fold, page.top() + fold), QPointF(page.right(), page.top() + fold));
  return icon;
}

} // namespace velmora
