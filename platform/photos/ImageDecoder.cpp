#include "platform/photos/ImageDecoder_p.h"
#include "platform/photos/PHImageDecoding.h"

#include "platform/photos/PhotosCore_p.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>
#include <QThread>
#include <QTransform>

#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <new>
#include <sched.h>
#include <sys/mman.h>
#include <vector>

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

// One axis of an area-average downscale: for every output pixel, the `taps` source pixels from `first` on and the
// share of each, in 16-bit fixed point summing to exactly 1 << 16. Every output pixel has the same number of taps (the
// unused ones weigh nothing), so the inner loops have a fixed length.
struct BoxAxis
{
  int taps = 1;
  std::vector<int> first;
  std::vector<uint32_t> weights; // `taps` per output pixel
};

BoxAxis boxAxis(int from, int to)
{
  BoxAxis axis;
  // In units of 1/to of a source pixel, output pixel x covers [x * from, (x + 1) * from).
  auto span = [&](int x) {
    const qint64 start = qint64(x) * from;
    return std::pair<int, int>(int(start / to), int((start + from - 1) / to));
  };
  for (int x = 0; x < to; ++x) {
    const auto [i0, i1] = span(x);
    axis.taps = std::max(axis.taps, i1 - i0 + 1);
  }
  axis.first.resize(size_t(to));
  axis.weights.assign(size_t(to) * size_t(axis.taps), 0);
  for (int x = 0; x < to; ++x) {
    const auto [i0, i1] = span(x);
    // Near the end the taps start earlier, so that all of them stay inside the source.
    const int first = std::min(i0, from - axis.taps);
    axis.first[size_t(x)] = first;
    const qint64 start = qint64(x) * from;
    const qint64 end = start + from;
    uint32_t given = 0;
    for (int i = i0; i <= i1; ++i) {
      const qint64 overlap = std::min(end, qint64(i + 1) * to) - std::max(start, qint64(i) * to);
      const auto weight = i == i1 ? (1u << 16) - given : uint32_t((overlap << 16) / from);
      axis.weights[size_t(x) * size_t(axis.taps) + size_t(i - first)] = weight;
      given += weight;
    }
  }
  return axis;
}

// Three 8-bit channels of a source picture, interleaved (step 4) or in planes (step 1), in the byte order of the
// result: blue, green, red.
struct BoxSource
{
  const uchar *channel[3];
  qsizetype stride[3];
  int step;
  int width;
  int height;
};

// One source row in planes scaled across into `row` (four values per output pixel, the fourth unused, with 8
// fractional bits).
void boxRowPlanar(const BoxSource &source, const BoxAxis &columns, int y, uint32_t *row)
{
  const int width = int(columns.first.size());
  const int taps = columns.taps;
  for (int c = 0; c < 3; ++c) {
    const uchar *line = source.channel[c] + qsizetype(y) * source.stride[c];
    const uint32_t *weights = columns.weights.data();
    for (int x = 0; x < width; ++x, weights += taps) {
      const uchar *pixel = line + columns.first[size_t(x)];
      uint32_t value = 0;
      for (int t = 0; t < taps; ++t)
        value += weights[t] * pixel[t];
      row[size_t(x) * 4 + size_t(c)] = (value + 128) >> 8;
    }
  }
}

// The same for interleaved 4-byte pixels, all four bytes at once; `Taps` fixed for the common small factors, so that
// the loop is unrolled and vectorised (0: the axis's own count).
template <int Taps>
void boxRowInterleaved(const BoxSource &source, const BoxAxis &columns, int y, uint32_t *row)
{
  const int width = int(columns.first.size());
  const int taps = Taps > 0 ? Taps : columns.taps;
  const uchar *line = source.channel[0] + qsizetype(y) * source.stride[0];
  const uint32_t *weights = columns.weights.data();
  for (int x = 0; x < width; ++x, weights += taps) {
    const uchar *pixel = line + qsizetype(columns.first[size_t(x)]) * 4;
    uint32_t value[4] = {};
    for (int t = 0; t < taps; ++t)
      for (int c = 0; c < 4; ++c)
        value[c] += weights[t] * pixel[t * 4 + c];
    for (int c = 0; c < 4; ++c)
      row[size_t(x) * 4 + size_t(c)] = (value[c] + 128) >> 8;
  }
}

// Area-average (box) downscale into a Format_RGB32 picture, in the calling thread: every source pixel counts once, in
// proportion to how much of each output pixel it covers.
void boxDownscale(const BoxSource &source, QImage &out)
{
  const int width = out.width();
  const int height = out.height();
  const BoxAxis columns = boxAxis(source.width, width);
  const BoxAxis rows = boxAxis(source.height, height);
  void (*scaleRow)(const BoxSource &, const BoxAxis &, int, uint32_t *) = boxRowPlanar;
  if (source.step == 4)
    scaleRow = columns.taps == 2   ? boxRowInterleaved<2>
               : columns.taps == 3 ? boxRowInterleaved<3>
               : columns.taps == 4 ? boxRowInterleaved<4>
                                   : boxRowInterleaved<0>;
  // The source rows scaled across, kept while the output rows that share them are summed.
  const size_t rowValues = size_t(width) * 4;
  const int kept = rows.taps + 1;
  std::vector<uint32_t> across(rowValues * size_t(kept));
  std::vector<int> keptRow(size_t(kept), -1);
  std::vector<uint32_t> sum(rowValues);
  for (int y = 0; y < height; ++y) {
    std::fill(sum.begin(), sum.end(), 0u);
    const uint32_t *weights = rows.weights.data() + size_t(y) * size_t(rows.taps);
    for (int t = 0; t < rows.taps; ++t) {
      const uint32_t w = weights[t];
      if (w == 0)
        continue;
      const int sourceY = rows.first[size_t(y)] + t;
      uint32_t *row = across.data() + size_t(sourceY % kept) * rowValues;
      if (keptRow[size_t(sourceY % kept)] != sourceY) {
        keptRow[size_t(sourceY % kept)] = sourceY;
        scaleRow(source, columns, sourceY, row);
      }
      for (size_t i = 0; i < rowValues; ++i)
        sum[i] += w * row[i];
    }
    // A Format_RGB32 pixel is the word 0xffRRGGBB: one store per pixel.
    auto *line = reinterpret_cast<quint32 *>(out.scanLine(y));
    for (size_t i = 0; i < rowValues; i += 4)
      line[i / 4] = 0xFF000000u | (((sum[i + 2] + (1u << 23)) >> 24) << 16) | (((sum[i + 1] + (1u << 23)) >> 24) << 8) |
                    ((sum[i + 0] + (1u << 23)) >> 24);
  }
}

// A Format_RGB32 picture for a result. A large one is mapped with its pages populated in one call: written page by
// page, a fresh picture of a thumbnail's size took more time in page faults than its scaling did.
QImage resultImage(QSize size)
{
  const qsizetype stride = qsizetype(size.width()) * 4;
  const size_t bytes = size_t(stride) * size_t(std::max(0, size.height()));
  if (bytes < (size_t(256) << 10))
    return QImage(size, QImage::Format_RGB32);
  void *mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (mapped == MAP_FAILED)
    return QImage(size, QImage::Format_RGB32);
  struct Mapping
  {
    void *address;
    size_t bytes;
  };
  return QImage(
      static_cast<uchar *>(mapped), size.width(), size.height(), stride, QImage::Format_RGB32,
      [](void *info) {
        const std::unique_ptr<Mapping> mapping(static_cast<Mapping *>(info));
        munmap(mapping->address, mapping->bytes);
      },
      new Mapping{mapped, bytes});
}

// The JPEG decoder and its output memory are kept per thread: a fresh 12 MB buffer per thumbnail costs more in page
// faults than the scaling does. Buffers above the cap are not kept.
struct JpegScratch
{
  std::unique_ptr<void, decltype(&tjDestroy)> handle{tjInitDecompress(), tjDestroy};
  std::unique_ptr<uchar[]> buffer;
  size_t capacity = 0;
  static constexpr size_t kKeptBytes = size_t(16) << 20;
};

JpegScratch &jpegScratch()
{
  thread_local JpegScratch scratch;
  return scratch;
}

// The cores this thread may run on (its affinity), which a pinned process has fewer of than the machine.
int coresAvailable()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return CPU_COUNT(&set);
  return QThread::idealThreadCount();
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
  // The tiles of a grid picture decode side by side, one per core this thread may run on; with a single core they
  // decode in this thread (0), not in one extra thread.
  const int cores = coresAvailable();
  heif_context_set_max_decoding_threads(context.get(), cores > 1 ? cores : 0);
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
  // An opaque 8-bit picture is taken in RGB planes, the form libheif assembles a grid of tiles in, and scaled straight
  // from them: no conversion of the whole picture to interleaved pixels, no whole-picture copy.
  const bool planar = !heif_image_handle_has_alpha_channel(chosen) &&
                      heif_image_handle_get_luma_bits_per_pixel(chosen) == 8 &&
                      heif_image_handle_get_chroma_bits_per_pixel(chosen) == 8;
  heif_image *decoded = nullptr;
  if (heif_decode_image(chosen, &decoded, heif_colorspace_RGB, planar ? heif_chroma_444 : heif_chroma_interleaved_RGBA,
                        nullptr)
          .code != heif_error_Ok)
    return RLFailure(decodeError(path, QStringLiteral("its picture does not decode")));
  std::unique_ptr<heif_image, decltype(&heif_image_release)> image(decoded, heif_image_release);
  if (planar) {
    BoxSource source{};
    source.step = 1;
    const heif_channel order[3] = {heif_channel_B, heif_channel_G, heif_channel_R};
    for (int c = 0; c < 3; ++c) {
      int stride = 0;
      source.channel[c] = heif_image_get_plane_readonly(decoded, order[c], &stride);
      source.stride[c] = stride;
      if (!source.channel[c] || heif_image_get_bits_per_pixel(decoded, order[c]) != 8)
        return RLFailure(decodeError(path, QStringLiteral("its picture is empty")));
    }
    source.width = heif_image_get_width(decoded, heif_channel_R);
    source.height = heif_image_get_height(decoded, heif_channel_R);
    if (source.width <= 0 || source.height <= 0 || heif_image_get_width(decoded, heif_channel_G) != source.width ||
        heif_image_get_width(decoded, heif_channel_B) != source.width ||
        heif_image_get_height(decoded, heif_channel_G) != source.height ||
        heif_image_get_height(decoded, heif_channel_B) != source.height)
      return RLFailure(decodeError(path, QStringLiteral("its picture is empty")));
    QImage out = resultImage(fittedSize(QSize(source.width, source.height), target, fill));
    if (out.isNull())
      return RLFailure(decodeError(path, QStringLiteral("out of memory")));
    boxDownscale(source, out);
    return out;
  }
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
  JpegScratch &scratch = jpegScratch();
  void *handle = scratch.handle.get();
  if (!handle)
    return RLFailure(decodeError(QStringLiteral("(JPEG)"), QStringLiteral("no decoder")));
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
  // A decoder that failed part-way keeps the state of that file: the thread's next picture gets a fresh one.
  auto failed = [&](const QString &why) {
    scratch.handle.reset(tjInitDecompress());
    return RLFailure(decodeError(QStringLiteral("(JPEG)"), why));
  };
  if (tjDecompressHeader3(handle, bytes, static_cast<unsigned long>(data.size()), &width, &height, &subsampling,
                          &colorspace) != 0)
    return failed(QString::fromUtf8(tjGetErrorStr2(handle)));
  if (width <= 0 || height <= 0 || qint64(width) * height > kMaxPixels)
    return RLFailure(decodeError(QStringLiteral("(JPEG)"), QStringLiteral("its size is out of bounds")));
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
  // A decode of exactly the wanted size goes straight into the result; a larger one into the thread's buffer, then
  // scaled down. BGRX is the byte order of Format_RGB32, with the padding byte set to 0xFF.
  const bool exact = QSize(scaledWidth, scaledHeight) == wanted;
  QImage image = resultImage(wanted);
  if (image.isNull())
    return RLFailure(decodeError(QStringLiteral("(JPEG)"), QStringLiteral("out of memory")));
  const qsizetype stride = exact ? image.bytesPerLine() : qsizetype(scaledWidth) * 4;
  const size_t bytesNeeded = size_t(stride) * size_t(scaledHeight);
  std::unique_ptr<uchar[]> oversized;
  uchar *decoded = image.bits();
  if (!exact) {
    if (bytesNeeded > JpegScratch::kKeptBytes) {
      oversized.reset(new (std::nothrow) uchar[bytesNeeded]);
      decoded = oversized.get();
    } else {
      if (scratch.capacity < bytesNeeded) {
        scratch.buffer.reset(new (std::nothrow) uchar[JpegScratch::kKeptBytes]);
        scratch.capacity = scratch.buffer ? JpegScratch::kKeptBytes : 0;
      }
      decoded = scratch.buffer.get();
    }
    if (!decoded)
      return RLFailure(decodeError(QStringLiteral("(JPEG)"), QStringLiteral("out of memory")));
  }
  // Smoothing the chroma while upsampling is lost in the scaling down that follows.
  const int flags = exact ? 0 : TJFLAG_FASTUPSAMPLE;
  if (tjDecompress2(handle, bytes, static_cast<unsigned long>(data.size()), decoded, scaledWidth, int(stride),
                    scaledHeight, TJPF_BGRX, flags) != 0) {
    // A warning (a truncated file, say) still gives a picture; the decoder is replaced all the same.
    if (tjGetErrorCode(handle) == TJERR_FATAL)
      return failed(QString::fromUtf8(tjGetErrorStr2(handle)));
    scratch.handle.reset(tjInitDecompress());
  }
  if (!exact)
    boxDownscale({{decoded, decoded + 1, decoded + 2}, {stride, stride, stride}, 4, scaledWidth, scaledHeight}, image);
  return upright(std::move(image), orientation);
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
