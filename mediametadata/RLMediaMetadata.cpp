#include "mediametadata/RLMediaMetadata.h"

#include "foundation/core/RLFileDescriptor.h"

#include <QFile>
#include <QRegularExpression>

#include <exiv2/exiv2.hpp>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
}

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

namespace velmora {

namespace {

RLError mediaError(qint64 code, const QString &description, const QString &path)
{
  return RLError(RLMediaMetadataErrorDomain, code,
                 {{NSLocalizedDescriptionKey, description}, {NSFilePathErrorKey, path}});
}

void initializeReaders()
{
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
#ifdef EXV_ENABLE_BMFF
    // HEIC and other ISO media files are read only when asked for.
    Exiv2::enableBMFF(true);
#endif
    av_log_set_level(AV_LOG_QUIET);
  });
}

bool validCoordinates(double latitude, double longitude)
{
  return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90.0 &&
         std::fabs(longitude) <= 180.0;
}

// ---- images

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
  return result;
}

QString exifText(const Exiv2::ExifData &exif, const char *key)
{
  const auto it = exif.findKey(Exiv2::ExifKey(key));
  return it == exif.end() ? QString() : QString::fromStdString(it->toString()).trimmed();
}

// "+02:00" or "-05:30" as seconds east of UTC.
std::optional<qint64> offsetSeconds(const QString &text)
{
  static const QRegularExpression pattern(QStringLiteral("^([+-])(\\d\\d):?(\\d\\d)$"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch())
    return std::nullopt;
  const qint64 seconds = match.captured(2).toInt() * 3600 + match.captured(3).toInt() * 60;
  return match.captured(1) == QLatin1String("-") ? -seconds : seconds;
}

// "2019:04:15 14:30:00" local to the optional "+02:00" offset of the capture.
void readExifDate(const Exiv2::ExifData &exif, RLMediaMetadata &meta)
{
  meta.dateTimeOriginalText = exifText(exif, "Exif.Photo.DateTimeOriginal");
  const QString value =
      meta.dateTimeOriginalText.isEmpty() ? exifText(exif, "Exif.Image.DateTime") : meta.dateTimeOriginalText;
  QDateTime local = QDateTime::fromString(value.left(19), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
  if (!local.isValid())
    return;
  meta.captureDateText = value.left(19);
  const QString offsetText = exifText(exif, "Exif.Photo.OffsetTimeOriginal");
  meta.timeZoneOffset = offsetText.size() == 6 ? offsetSeconds(offsetText) : std::nullopt;
  local.setTimeSpec(Qt::UTC);
  meta.captureDate = local.addSecs(-meta.timeZoneOffset.value_or(0));
}

QString xmpLanguageText(const Exiv2::Xmpdatum &datum)
{
  return QString::fromStdString(datum.toString()).remove(QStringLiteral("lang=\"x-default\" "));
}

void readImage(const std::string &file, const RLMediaReadOptions &options, RLMediaMetadata &meta)
{
  auto image = Exiv2::ImageFactory::open(file, false);
  if (!image.get())
    throw Exiv2::Error(Exiv2::kerFileOpenFailed);
  image->readMetadata();
  meta.pixelWidth = image->pixelWidth();
  meta.pixelHeight = image->pixelHeight();
  const Exiv2::ExifData &exif = image->exifData();
  readExifDate(exif, meta);
  if (meta.pixelWidth == 0 || meta.pixelHeight == 0) {
    const auto w = exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension"));
    const auto h = exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension"));
    if (w != exif.end() && h != exif.end()) {
      meta.pixelWidth = w->toLong();
      meta.pixelHeight = h->toLong();
    }
  }
  if (const auto o = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation")); o != exif.end() && o->count() > 0) {
    const long value = o->toLong();
    if (value >= 1 && value <= 8)
      meta.orientation = int(value);
  }
  const auto lat = gpsCoordinate(exif, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef");
  const auto lon = gpsCoordinate(exif, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef");
  if (lat && lon && validCoordinates(*lat, *lon)) {
    meta.latitude = lat;
    meta.longitude = lon;
  }
  if (const auto flash = exif.findKey(Exiv2::ExifKey("Exif.Photo.Flash")); flash != exif.end() && flash->count() > 0)
    meta.flashFired = (flash->toLong() & 1) != 0;
  meta.cameraMake = exifText(exif, "Exif.Image.Make");
  meta.cameraModel = exifText(exif, "Exif.Image.Model");
  if (const auto note = exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote")); note != exif.end() && note->size() > 0) {
    meta.makerNote = QByteArray(qsizetype(note->size()), '\0');
    note->copy(reinterpret_cast<Exiv2::byte *>(meta.makerNote.data()), Exiv2::bigEndian);
  }
  if (options.embeddedThumbnail) {
    const Exiv2::DataBuf thumbnail = Exiv2::ExifThumbC(exif).copy();
    if (thumbnail.pData_ && thumbnail.size_ > 0)
      meta.embeddedThumbnail = QByteArray(reinterpret_cast<const char *>(thumbnail.pData_), thumbnail.size_);
  }
  for (const auto &datum : image->iptcData()) {
    if (datum.key() == "Iptc.Application2.Keywords")
      meta.keywords.append(QString::fromStdString(datum.toString()));
    else if (datum.key() == "Iptc.Application2.ObjectName" && meta.title.isEmpty())
      meta.title = QString::fromStdString(datum.toString());
    else if (datum.key() == "Iptc.Application2.Caption" && meta.caption.isEmpty())
      meta.caption = QString::fromStdString(datum.toString());
  }
  for (const auto &datum : image->xmpData()) {
    if (datum.key() == "Xmp.dc.subject" && meta.keywords.isEmpty()) {
      for (long i = 0; i < datum.count(); ++i)
        meta.keywords.append(QString::fromStdString(datum.toString(i)));
    } else if (datum.key() == "Xmp.dc.title" && meta.title.isEmpty()) {
      meta.title = xmpLanguageText(datum);
    } else if (datum.key() == "Xmp.dc.description" && meta.caption.isEmpty()) {
      meta.caption = xmpLanguageText(datum);
    }
  }
  meta.keywords.removeDuplicates();
}

// ---- videos

struct Deadline
{
  std::chrono::steady_clock::time_point at;
};

int pastDeadline(void *opaque)
{
  return std::chrono::steady_clock::now() > static_cast<Deadline *>(opaque)->at ? 1 : 0;
}

QString tag(const AVDictionary *metadata, const char *key)
{
  const AVDictionaryEntry *entry = av_dict_get(metadata, key, nullptr, 0);
  return entry ? QString::fromUtf8(entry->value).trimmed() : QString();
}

// ISO 6709 "+37.7749-122.4194+012.345/": latitude and longitude in degrees.
void readISO6709(const QString &text, RLMediaMetadata &meta)
{
  static const QRegularExpression pattern(QStringLiteral("^([+-]\\d+(?:\\.\\d+)?)([+-]\\d+(?:\\.\\d+)?)"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch())
    return;
  const double latitude = match.captured(1).toDouble();
  const double longitude = match.captured(2).toDouble();
  if (validCoordinates(latitude, longitude)) {
    meta.latitude = latitude;
    meta.longitude = longitude;
  }
}

// The clockwise rotation of a display matrix as the EXIF orientation that shows the frame the same way.
std::optional<int> orientationOfDisplayMatrix(const AVStream *stream)
{
  const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (!matrix)
    return std::nullopt;
  const double counterclockwise = av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
  if (!std::isfinite(counterclockwise))
    return std::nullopt;
  const int clockwise = ((-int(std::lround(counterclockwise / 90.0)) % 4) + 4) % 4;
  static constexpr int orientations[] = {1, 6, 3, 8};
  return orientations[clockwise];
}

RLResult<> readVideo(const std::string &file, const QString &path, const RLMediaReadOptions &options,
                     RLMediaMetadata &meta)
{
  Deadline deadline{std::chrono::steady_clock::now() + options.videoTimeout};
  AVFormatContext *context = avformat_alloc_context();
  if (!context)
    return RLFailure(RLPOSIXErrorWithPath(ENOMEM, path));
  context->interrupt_callback = {&pastDeadline, &deadline};
  // A file is read as itself: no playlists or references that reach other files or the network.
  AVDictionary *settings = nullptr;
  av_dict_set(&settings, "protocol_whitelist", "file", 0);
  av_dict_set(&settings, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2,avi,matroska,webm,mpeg,mpegts", 0);
  const int opened = avformat_open_input(&context, file.c_str(), nullptr, &settings);
  av_dict_free(&settings);
  if (opened != 0) // the context is freed on failure
    return RLFailure(pastDeadline(&deadline)
                         ? mediaError(RLMediaMetadataErrorTimedOut,
                                      QStringLiteral("Reading the video %1 took too long").arg(path), path)
                         : mediaError(RLMediaMetadataErrorUnreadable,
                                      QStringLiteral("Could not read the video %1").arg(path), path));
  std::unique_ptr<AVFormatContext *, void (*)(AVFormatContext **)> closer(&context, &avformat_close_input);
  if (avformat_find_stream_info(context, nullptr) < 0 || pastDeadline(&deadline))
    return RLFailure(pastDeadline(&deadline)
                         ? mediaError(RLMediaMetadataErrorTimedOut,
                                      QStringLiteral("Reading the video %1 took too long").arg(path), path)
                         : mediaError(RLMediaMetadataErrorUnreadable,
                                      QStringLiteral("Could not read the video %1").arg(path), path));
  if (context->duration > 0)
    meta.duration = double(context->duration) / AV_TIME_BASE;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream *stream = context->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      meta.pixelWidth = stream->codecpar->width;
      meta.pixelHeight = stream->codecpar->height;
      meta.orientation = orientationOfDisplayMatrix(stream);
      break;
    }
  }
  const AVDictionary *tags = context->metadata;
  if (const QDateTime date = QDateTime::fromString(tag(tags, "creation_time"), Qt::ISODateWithMs); date.isValid())
    meta.captureDate = date.toUTC();
  // The capture date with its offset: "2019-04-15T14:30:00+0200".
  const QString localDate = tag(tags, "com.apple.quicktime.creationdate");
  if (localDate.size() > 19) {
    meta.timeZoneOffset = offsetSeconds(localDate.mid(19));
    if (!meta.captureDate && meta.timeZoneOffset) {
      QDateTime local = QDateTime::fromString(localDate.left(19), Qt::ISODate);
      if (local.isValid()) {
        local.setTimeSpec(Qt::UTC);
        meta.captureDate = local.addSecs(-*meta.timeZoneOffset);
      }
    }
  }
  meta.title = tag(tags, "title");
  QString location = tag(tags, "com.apple.quicktime.location.ISO6709");
  readISO6709(location.isEmpty() ? tag(tags, "location") : location, meta);
  meta.cameraMake = tag(tags, "com.apple.quicktime.make");
  meta.cameraModel = tag(tags, "com.apple.quicktime.model");
  meta.contentIdentifier = tag(tags, "com.apple.quicktime.content.identifier");
  return {};
}

} // namespace

RLResult<RLMediaMetadata> RLReadMediaMetadata(const QString &path, RLMediaKind kind, const RLMediaReadOptions &options)
{
  initializeReaders();
  // The readers get the file opened and checked here, so what they read is what was checked.
  RLFileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd)
    return RLFailure(RLPOSIXErrorWithPath(errno, path));
  struct stat st = {};
  if (::fstat(fd.get(), &st) != 0)
    return RLFailure(RLPOSIXErrorWithPath(errno, path));
  if (!S_ISREG(st.st_mode))
    return RLFailure(
        mediaError(RLMediaMetadataErrorNotARegularFile, QStringLiteral("%1 is not a regular file").arg(path), path));
  const qint64 limit = kind == RLMediaKind::Video ? options.maximumVideoSize : options.maximumImageSize;
  if (qint64(st.st_size) > limit)
    return RLFailure(mediaError(RLMediaMetadataErrorFileTooLarge,
                                QStringLiteral("%1 is larger than the %2 bytes read for metadata").arg(path).arg(limit),
                                path));
  const std::string file = "/proc/self/fd/" + std::to_string(fd.get());
  RLMediaMetadata meta;
  meta.kind = kind;
  if (kind == RLMediaKind::Video) {
    auto read = readVideo(file, path, options, meta);
    if (!read)
      return RLFailure(read.error());
    return meta;
  }
  try {
    readImage(file, options, meta);
  } catch (const std::exception &e) {
    return RLFailure(
        mediaError(RLMediaMetadataErrorUnreadable,
                   QStringLiteral("Could not read the image %1: %2").arg(path, QString::fromUtf8(e.what())), path));
  } catch (...) {
    return RLFailure(
        mediaError(RLMediaMetadataErrorUnreadable, QStringLiteral("Could not read the image %1").arg(path), path));
  }
  return meta;
}

} // namespace velmora
