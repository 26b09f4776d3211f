#include "platform/photos/ImageDecoder_p.h"
#include "platform/photos/PHImageDecoding.h"

#include "platform/photos/PhotosCore_p.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>
#include <QTransform>

#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <turbojpeg.h>

#include <memory>

namespace velmora::photos_detail {

namespace {

// Pictures larger than this many pixels are not decoded whole: a crafted file cannot make us allocate gigabytes.
constexpr qint64 kMaxPixels = PHImageDecodingMaxSourcePixels;

RLError decodeError(const QString &path, const QString &why)
{
  return photosError(PHPhotosErrorInvalidResource,
                     QStringLiteral("The picture %1 cannot be decoded: %2").arg(path, why));
}

// EXIF orientation (1 to 8) as the steps that turn the stored picture upright: mirror or flip first, then a
// quarter turn, as Qt's readers do.
QImage upright(QImage image, int orientation)
{
  switch (orientation) {
  case 2:
    return image.mirrored(true, false);
  case 3:
    return image.mirrored(true, true);
  case 4:
    return image.mirrored(false, true);
  case 5:
    return image.transformed(QTransform().rotate(90)).mirrored(true, false);
  case 6:
    return image.transformed(QTransform().rotate(90));
  case 7:
    return image.transformed(QTransform().rotate(270)).mirrored(true, false);
  case 8:
    return image.transformed(QTransform().rotate(270));
  default:
    return image;
  }
}

int orientationFromTransformation(QImageIOHandler::Transformations t)
{
  using T = QImageIOHandler::Transformation;
  if (t == T::TransformationNone)
    return 1;
  if (t == T::TransformationMirror)
    return 2;
  if (t == T::TransformationRotate180)
    return 3;
  if (t == T::TransformationFlip)
    return 4;
  if (t == T::TransformationMirrorAndRotate90)
    return 5;
  if (t == T::TransformationRotate90)
    return 6;
  if (t == T::TransformationFlipAndRotate90)
    return 7;
  if (t == T::TransformationRotate270)
    return 8;
  return 1;
}

QImage scaledTo(const QImage &image, QSize size)
{
  if (image.isNull() || size.isEmpty() || image.size() == size)
    return image;
  return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool startsWith(const QByteArray &head, const char *magic, qsizetype offset = 0)
{
  const qsizetype n = qsizetype(qstrlen(magic));
  return head.size() >= offset + n && head.mid(offset, n) == QByteArray(magic, n);
}

RLResult<QImage> decodeHeif(const QString &path, QSize target, bool fill)
{
  using Context = std::unique_ptr<heif_context, decltype(&heif_context_free)>;
  Context context(heif_context_alloc(), heif_context_free);
  if (heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr).code != heif_error_Ok)
    return RLFailure(decodeError(path, QStringLiteral("not a HEIF file")));
  // The tiles of a photo's picture decode side by side.
  heif_context_set_max_decoding_threads(context.get(), 4);
  heif_image_handle *primary = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok)
    return RLFailure(decodeError(path, QStringLiteral("no primary picture")));
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> primaryHandle(primary,
                                                                                         heif_image_handle_release);
  const QSize full(heif_image_handle_get_width(primary), heif_image_handle_get_height(primary));
  if (qint64(full.width()) * full.height() > kMaxPixels || full.isEmpty())
    return RLFailure(decodeError(path, QStringLiteral("its size is out of bounds")));
  const QSize wanted = fittedSize(full, target, fill);
  // A stored thumbnail that still covers the wanted size is decoded instead of the whole picture.
  heif_image_handle *chosen = primary;
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> thumbnailHandle(nullptr,
                                                                                           heif_image_handle_release);
  const int thumbnails = heif_image_handle_get_number_of_thumbnails(primary);
  if (thumbnails > 0) {
    std::vector<heif_item_id> ids(static_cast<size_t>(thumbnails));
    heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), thumbnails);
    for (heif_item_id id : ids) {
      heif_image_handle *thumbnail = nullptr;
      if (heif_image_handle_get_thumbnail(primary, id, &thumbnail).code != heif_error_Ok)
        continue;
      if (heif_image_handle_get_width(thumbnail) >= wanted.width() &&
          heif_image_handle_get_height(thumbnail) >= wanted.height()) {
        thumbnailHandle.reset(thumbnail);
        chosen = thumbnail;
        break;
      }
      heif_image_handle_release(thumbnail);
    }
  }
  heif_image *decoded = nullptr;
  if (heif_decode_image(chosen, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
      heif_error_Ok)
    return RLFailure(decodeError(path, QStringLiteral("its picture does not decode")));
  std::unique_ptr<heif_image, decltype(&heif_image_release)> image(decoded, heif_image_release);
  int stride = 0;
  const uint8_t *plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(decoded, heif_channel_interleaved);
  const int height = heif_image_get_height(decoded, heif_channel_interleaved);
  if (!plane || width <= 0 || height <= 0)
    return RLFailure(decodeError(path, QStringLiteral("its picture is empty")));
  // The decoded plane belongs to libheif: scaling makes a picture of its own, only an unscaled one is copied.
  const QImage view(plane, width, height, stride, QImage::Format_RGBA8888);
  const QSize fitted = fittedSize(QSize(width, height), target, fill);
  return fitted == view.size() ? view.copy() : scaledTo(view, fitted);
}

bool isRawExtension(const QString &extension)
{
  static const QSet<QString> raw{
      QStringLiteral("dng"), QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("crw"), QStringLiteral("nef"),
      QStringLiteral("nrw"), QStringLiteral("arw"), QStringLiteral("srf"), QStringLiteral("sr2"), QStringLiteral("raf"),
      QStringLiteral("orf"), QStringLiteral("rw2"), QStringLiteral("pef"), QStringLiteral("srw"), QStringLiteral("3fr"),
      QStringLiteral("erf"), QStringLiteral("kdc"), QStringLiteral("mrw"), QStringLiteral("x3f"), QStringLiteral("raw"),
      QStringLiteral("rwl"), QStringLiteral("iiq")};
  return raw.contains(extension);
}

RLResult<QImage> decodeRawPreview(const QString &path, QSize target, bool fill)
{
  auto raw = std::make_unique<LibRaw>();
  if (raw->open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS || raw->unpack_thumb() != LIBRAW_SUCCESS)
    return RLFailure(decodeError(path, QStringLiteral("no embedded preview")));
  int error = 0;
  libraw_processed_image_t *thumbnail = raw->dcraw_make_mem_thumb(&error);
  if (!thumbnail)
    return RLFailure(decodeError(path, QStringLiteral("no embedded preview")));
  std::unique_ptr<libraw_processed_image_t, decltype(&LibRaw::dcraw_clear_mem)> owned(thumbnail,
                                                                                      LibRaw::dcraw_clear_mem);
  // LibRaw's flip: 3 half a turn, 5 a quarter turn counter-clockwise, 6 clockwise.
  const int flip = raw->imgdata.sizes.flip;
  const int orientation = flip == 3 ? 3 : flip == 5 ? 8 : flip == 6 ? 6 : 1;
  if (thumbnail->type == LIBRAW_IMAGE_JPEG)
    return decodeJpegData(QByteArray(reinterpret_cast<const char *>(thumbnail->data), qsizetype(thumbnail->data_size)),
                          target, fill, orientation);
  if (thumbnail->type == LIBRAW_IMAGE_BITMAP && thumbnail->colors == 3 && thumbnail->bits == 8) {
    const QImage view(thumbnail->data, thumbnail->width, thumbnail->height, thumbnail->width * 3,
                      QImage::Format_RGB888);
    const QImage turned = upright(view.copy(), orientation);
    return scaledTo(turned, fittedSize(turned.size(), target, fill));
  }
  return RLFailure(decodeError(path, QStringLiteral("its preview is in a form not read here")));
}

RLResult<QImage> decodeWithQt(const QString &path, QSize target, bool fill)
{
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize stored = reader.size();
  if (stored.isValid() && qint64(stored.width()) * stored.height() > kMaxPixels)
    return RLFailure(decodeError(path, QStringLiteral("its size is out of bounds")));
  QImage image = reader.read();
  if (image.isNull())
    return RLFailure(decodeError(path, reader.errorString()));
  return scaledTo(image, fittedSize(image.size(), target, fill));
}

} // namespace

QSize fittedSize(QSize size, QSize target, bool fill)
{
  if (size.isEmpty() || target.width() <= 0 || target.height() <= 0)
    return size;
  const double sx = double(target.width()) / size.width();
  const double sy = double(target.height()) / size.height();
  const double scale = std::min(1.0, fill ? std::max(sx, sy) : std::min(sx, sy));
  return QSize(std::max(1, int(std::lround(size.width() * scale))),
               std::max(1, int(std::lround(size.height() * scale))));
}

RLResult<QImage> decodeJpegData(const QByteArray &data, QSize target, bool fill, int orientation)
{
  std::unique_ptr<void, decltype(&tjDestroy)> handle(tjInitDecompress(), tjDestroy);
  if (!handle)
    return RLFailure(decodeError(QStringLiteral("(JPEG)"), QStringLiteral("no decoder")));
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
  if (tjDecompressHeader3(handle.get(), bytes, static_cast<unsigned long>(data.size()), &width, &height, &subsampling,
                          &colorspace) != 0 ||
      width <= 0 || height <= 0 || qint64(width) * height > kMaxPixels)
    return RLFailure(decodeError(QStringLiteral("(JPEG)"), QString::fromUtf8(tjGetErrorStr2(handle.get()))));
  // The size wanted of the upright picture, in the stored picture's axes.
  const bool quarterTurn = orientation >= 5;
  const QSize stored(width, height);
  QSize wanted = fittedSize(quarterTurn ? stored.transposed() : stored, target, fill);
  if (quarterTurn)
    wanted.transpose();
  // The smallest DCT scale that still covers the wanted size: most of the picture is never decoded. Only the halving
  // scales: the decoder has fast transforms for those alone, and a half-size decode scaled down costs less than a
  // three-eighths decode scaled down less.
  int count = 0;
  const tjscalingfactor *factors = tjGetScalingFactors(&count);
  int scaledWidth = width, scaledHeight = height;
  for (int i = 0; i < count; ++i) {
    if (factors[i].num != 1 || (factors[i].denom & (factors[i].denom - 1)) != 0)
      continue;
    const int w = TJSCALED(width, factors[i]);
    const int h = TJSCALED(height, factors[i]);
    if (w >= wanted.width() && h >= wanted.height() && qint64(w) * h < qint64(scaledWidth) * scaledHeight) {
      scaledWidth = w;
      scaledHeight = h;
    }
  }
  QImage image(scaledWidth, scaledHeight, QImage::Format_RGBX8888);
  if (image.isNull())
    return RLFailure(decodeError(QStringLiteral("(JPEG)"), QStringLiteral("out of memory")));
  if (tjDecompress2(handle.get(), bytes, static_cast<unsigned long>(data.size()), image.bits(), scaledWidth,
                    int(image.bytesPerLine()), scaledHeight, TJPF_RGBX, 0) != 0 &&
      tjGetErrorCode(handle.get()) == TJERR_FATAL)
    return RLFailure(decodeError(QStringLiteral("(JPEG)"), QString::fromUtf8(tjGetErrorStr2(handle.get()))));
  const QImage turned = upright(scaledTo(image, wanted), orientation);
  return turned;
}

RLResult<QImage> decodeImageFile(const QString &path, QSize target, bool fill)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return RLFailure(
        photosError(PHPhotosErrorMissingResource, QStringLiteral("The picture %1 cannot be read").arg(path)));
  const QByteArray head = file.peek(32);
  if (startsWith(head, "\xFF\xD8\xFF")) {
    const QByteArray data = file.readAll();
    QBuffer buffer;
    buffer.setData(data.left(256 * 1024)); // EXIF lies at the start
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    return decodeJpegData(data, target, fill, orientationFromTransformation(reader.transformation()));
  }
  file.close();
  if (startsWith(head, "ftyp", 4)) {
    const QByteArray brand = head.mid(8, 4);
    if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1" || brand == "heim" || brand == "heis")
      return decodeHeif(path, target, fill);
  }
  if (isRawExtension(QFileInfo(path).suffix().toLower())) {
    auto preview = decodeRawPreview(path, target, fill);
    if (preview)
      return preview;
  }
  return decodeWithQt(path, target, fill);
}

} // namespace velmora::photos_detail

namespace velmora {

QSize PHFittedImageSize(QSize size, QSize target, bool fill)
{
  return photos_detail::fittedSize(size, target, fill);
}

RLResult<QImage> PHDecodeImageFile(const QString &path, QSize target, bool fill)
{
  return photos_detail::decodeImageFile(path, target, fill);
}

RLResult<QImage> PHDecodeImageData(const QByteArray &data, QSize target, bool fill)
{
  using namespace photos_detail;
  if (data.startsWith("\xFF\xD8\xFF")) {
    QBuffer buffer;
    buffer.setData(data.left(256 * 1024)); // EXIF lies at the start
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    return decodeJpegData(data, target, fill, orientationFromTransformation(reader.transformation()));
  }
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QSize stored = reader.size();
  if (stored.isValid() && qint64(stored.width()) * stored.height() > kMaxPixels)
    return RLFailure(decodeError(QStringLiteral("(data)"), QStringLiteral("its size is out of bounds")));
  QImage image = reader.read();
  if (image.isNull())
    return RLFailure(decodeError(QStringLiteral("(data)"), reader.errorString()));
  return scaledTo(image, fittedSize(image.size(), target, fill));
}

} // namespace velmora
