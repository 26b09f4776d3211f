#include "platform/photolibrary/MediaMetadata.h"

#include "platform/photolibrary/PhotoLibraryDatabase.h"

#include <QFileInfo>
#include <QHash>
#include <QTimeZone>

#include <exiv2/exiv2.hpp>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cmath>
#include <memory>

namespace velmora::photolibrary {

namespace {

struct TypeEntry
{
  const char *identifier;
  const char *extension;
  bool video;
};

// Extensions of the files the library takes, with the type identifier and stored extension it gives them.
const QHash<QString, TypeEntry> &typeTable()
{
  static const QHash<QString, TypeEntry> table{
      {QStringLiteral("jpg"), {"public.jpeg", "jpeg", false}},
      {QStringLiteral("jpeg"), {"public.jpeg", "jpeg", false}},
      {QStringLiteral("heic"), {"public.heic", "heic", false}},
      {QStringLiteral("png"), {"public.png", "png", false}},
      {QStringLiteral("gif"), {"com.compuserve.gif", "gif", false}},
      {QStringLiteral("tif"), {"public.tiff", "tiff", false}},
      {QStringLiteral("tiff"), {"public.tiff", "tiff", false}},
      {QStringLiteral("dng"), {"com.adobe.raw-image", "dng", false}},
      {QStringLiteral("cr2"), {"com.canon.cr2-raw-image", "cr2", false}},
      {QStringLiteral("nef"), {"com.nikon.raw-image", "nef", false}},
      {QStringLiteral("arw"), {"com.sony.arw-raw-image", "arw", false}},
      {QStringLiteral("webp"), {"org.webmproject.webp", "webp", false}},
      {QStringLiteral("mov"), {"com.apple.quicktime-movie", "mov", true}},
      {QStringLiteral("mp4"), {"public.mpeg-4", "mp4", true}},
      {QStringLiteral("m4v"), {"com.apple.m4v-video", "m4v", true}},
      {QStringLiteral("avi"), {"public.avi", "avi", true}},
  };
  return table;
}

} // namespace

QString typeIdentifierForExtension(const QString &extension)
{
  const auto it = typeTable().constFind(extension.toLower());
  return it == typeTable().constEnd() ? QString() : QString::fromLatin1(it->identifier);
}

namespace {

std::optional<double> gpsCoordinate(const Exiv2::ExifData &exif, const char *valueKey, const char *refKey)
{
  const auto value = exif.findKey(Exiv2::ExifKey(valueKey));
  if (value == exif.end() || value->count() < 3)
    return std::nullopt;
  double result = 0.0;
  double scale = 1.0;
  for (long i = 0; i < 3; ++i) {
    const Exiv2::Rational r = value->toRational(i);
    if (r.second == 0)
      return std::nullopt;
    result += double(r.first) / double(r.second) / scale;
    scale *= 60.0;
  }
  const auto ref = exif.findKey(Exiv2::ExifKey(refKey));
  if (ref != exif.end()) {
    const std::string text = ref->toString();
    if (!text.empty() && (text[0] == 'S' || text[0] == 'W'))
      result = -result;
  }
  if (!std::isfinite(result))
    return std::nullopt;
  return result;
}

QString exifText(const Exiv2::ExifData &exif, const char *key)
{
  const auto it = exif.findKey(Exiv2::ExifKey(key));
  return it == exif.end() ? QString() : QString::fromStdString(it->toString()).trimmed();
}

// "2019:04:15 14:30:00" with an optional "+02:00" offset.
void readExifDate(const Exiv2::ExifData &exif, MediaMetadata &meta)
{
  const QString text = exifText(exif, "Exif.Photo.DateTimeOriginal");
  const QString value = text.isEmpty() ? exifText(exif, "Exif.Image.DateTime") : text;
  QDateTime local = QDateTime::fromString(value.left(19), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
  if (!local.isValid())
    return;
  meta.exifTimestamp = value.left(19);
  const QString offsetText = exifText(exif, "Exif.Photo.OffsetTimeOriginal");
  int offset = 0;
  if (offsetText.size() == 6 && (offsetText[0] == QLatin1Char('+') || offsetText[0] == QLatin1Char('-'))) {
    const int hours = offsetText.mid(1, 2).toInt();
    const int minutes = offsetText.mid(4, 2).toInt();
    offset = (hours * 3600 + minutes * 60) * (offsetText[0] == QLatin1Char('-') ? -1 : 1);
    meta.timeZoneOffset = offset;
  }
  local.setTimeSpec(Qt::UTC);
  meta.dateCreated = local.addSecs(-offset);
}

RLResult<> readImage(const QString &path, MediaMetadata &meta)
{
#ifdef EXV_ENABLE_BMFF
  // HEIC and other ISO media files are read only when asked for.
  static const bool bmff = Exiv2::enableBMFF(true);
  Q_UNUSED(bmff);
#endif
  try {
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    if (!image.get())
      throw Exiv2::Error(Exiv2::kerFileOpenFailed);
    image->readMetadata();
    meta.width = image->pixelWidth();
    meta.height = image->pixelHeight();
    const Exiv2::ExifData &exif = image->exifData();
    readExifDate(exif, meta);
    if (meta.width == 0 || meta.height == 0) {
      const auto w = exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension"));
      const auto h = exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension"));
      if (w != exif.end() && h != exif.end()) {
        meta.width = w->toLong();
        meta.height = h->toLong();
      }
    }
    const auto lat = gpsCoordinate(exif, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef");
    const auto lon = gpsCoordinate(exif, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef");
    if (lat && lon && std::fabs(*lat) <= 90.0 && std::fabs(*lon) <= 180.0) {
      meta.latitude = lat;
      meta.longitude = lon;
    }
    if (const auto flash = exif.findKey(Exiv2::ExifKey("Exif.Photo.Flash")); flash != exif.end() && flash->count() > 0)
      meta.flashFired = (flash->toLong() & 1) != 0;
    meta.cameraMake = exifText(exif, "Exif.Image.Make");
    meta.cameraModel = exifText(exif, "Exif.Image.Model");
    const Exiv2::IptcData &iptc = image->iptcData();
    for (const auto &datum : iptc) {
      if (datum.key() == "Iptc.Application2.Keywords")
        meta.keywords.append(QString::fromStdString(datum.toString()));
      else if (datum.key() == "Iptc.Application2.ObjectName" && meta.title.isEmpty())
        meta.title = QString::fromStdString(datum.toString());
      else if (datum.key() == "Iptc.Application2.Caption" && meta.caption.isEmpty())
        meta.caption = QString::fromStdString(datum.toString());
    }
    const Exiv2::XmpData &xmp = image->xmpData();
    for (const auto &datum : xmp) {
      if (datum.key() == "Xmp.dc.subject" && meta.keywords.isEmpty()) {
        for (long i = 0; i < datum.count(); ++i)
          meta.keywords.append(QString::fromStdString(datum.toString(i)));
      } else if (datum.key() == "Xmp.dc.title" && meta.title.isEmpty()) {
        meta.title = QString::fromStdString(datum.toString()).remove(QStringLiteral("lang=\"x-default\" "));
      } else if (datum.key() == "Xmp.dc.description" && meta.caption.isEmpty()) {
        meta.caption = QString::fromStdString(datum.toString()).remove(QStringLiteral("lang=\"x-default\" "));
      }
    }
    meta.keywords.removeDuplicates();
    return {};
  } catch (const std::exception &e) {
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorFile, QStringLiteral("Could not read the image %1: %2").arg(path, QString::fromUtf8(e.what())),
        path));
  }
}

RLResult<> readVideo(const QString &path, MediaMetadata &meta)
{
  AVFormatContext *context = nullptr;
  const QByteArray name = QFile::encodeName(path);
  if (avformat_open_input(&context, name.constData(), nullptr, nullptr) != 0)
    return RLFailure(
        makePhotoLibraryError(PhotoLibraryErrorFile, QStringLiteral("Could not read the video %1").arg(path), path));
  std::unique_ptr<AVFormatContext *, void (*)(AVFormatContext **)> closer(&context, &avformat_close_input);
  bool ok = avformat_find_stream_info(context, nullptr) >= 0;
  if (ok) {
    if (context->duration > 0)
      meta.duration = double(context->duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      const AVCodecParameters *parameters = context->streams[i]->codecpar;
      if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
        meta.width = parameters->width;
        meta.height = parameters->height;
        break;
      }
    }
    if (const AVDictionaryEntry *entry = av_dict_get(context->metadata, "creation_time", nullptr, 0)) {
      const QDateTime date = QDateTime::fromString(QString::fromUtf8(entry->value), Qt::ISODateWithMs);
      if (date.isValid())
        meta.dateCreated = date.toUTC();
    }
    if (const AVDictionaryEntry *entry = av_dict_get(context->metadata, "title", nullptr, 0))
      meta.title = QString::fromUtf8(entry->value);
    return {};
  }
  return RLFailure(
      makePhotoLibraryError(PhotoLibraryErrorFile, QStringLiteral("Could not read the video %1").arg(path), path));
}

} // namespace

RLResult<MediaMetadata> readMediaMetadata(const QString &path)
{
  const QFileInfo info(path);
  const auto entry = typeTable().constFind(info.suffix().toLower());
  if (entry == typeTable().constEnd())
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorFile, QStringLiteral("%1 is not an image or video the library takes").arg(path), path));
  MediaMetadata meta;
  meta.isVideo = entry->video;
  meta.typeIdentifier = QString::fromLatin1(entry->identifier);
  meta.libraryExtension = QString::fromLatin1(entry->extension);
  auto read = meta.isVideo ? readVideo(path, meta) : readImage(path, meta);
  if (!read)
    return RLFailure(read.error());
  return meta;
}

} // namespace velmora::photolibrary
