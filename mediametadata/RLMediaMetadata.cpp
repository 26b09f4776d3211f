/*
 * Reads capture metadata from one image or video file into an RLMediaMetadata record.
 * RLReadMediaMetadata opens the path once, checks that it is a regular file within the size limit
 * for its kind, and hands the same descriptor either to exiv2 through DescriptorIo (readImage) or
 * to FFmpeg through a custom AVIO context (readVideo). Image failures arrive as exceptions and
 * become unreadable errors. Video failures come back as results, and the shared Deadline decides
 * whether a failure is a timeout or an unreadable file.
 */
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

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// Every caller passes a description that contains the path, and the path is also stored under
// NSFilePathErrorKey.
RLError mediaError(qint64 code, const QString &description, const QString &path)
{
  return RLError(RLMediaMetadataErrorDomain, code,
                 {{NSLocalizedDescriptionKey, description}, {NSFilePathErrorKey, path}});
}

void initializeReaders()
{
  // The setup runs once per process before any read: exiv2 and FFmpeg logging are silenced and the
  // XMP parser is initialised, and concurrent first calls wait for that single run.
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
  // Rejects NaN, infinities and out-of-range degrees, so a corrupted rational or tag leaves the
  // position unset.
  return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90.0 &&
         std::fabs(longitude) <= 180.0;
}

// ---- images

std::optional<double> gpsCoordinate(const Exiv2::ExifData &exif, const char *valueKey, const char *refKey)
{
  // Degrees, minutes and seconds come as three rationals; fewer than three, or any zero
  // denominator, gives no value.
  const auto value = exif.findKey(Exiv2::ExifKey(valueKey));
  if (value == exif.end() || value->count() < 3)
    return std::nullopt;
  double result = 0.0;
  double scale = 1.0;
  for (long i = 0; i < 3; ++i) {
    const Exiv2::Rational r = value->toRational(i);
    if (r.second == 0)
      return std::nullopt;
    // Example: 37/1, 46/1, 2964/100 gives 37 + 46/60 + 29.64/3600 ≈ 37.7749.
    result += double(r.first) / double(r.second) / scale;
    scale *= 60.0;
  }
  const auto ref = exif.findKey(Exiv2::ExifKey(refKey));
  if (ref != exif.end()) {
    const std::string text = ref->toString();
    // A reference starting with S or W makes the value negative; a missing reference leaves it
    // positive.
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
  // The colon is optional, so "+0200" also matches. Example: "-05:30" gives -(5*3600 + 30*60) =
  // -19800.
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
  // dateTimeOriginalText keeps the original-capture tag as read, even when it does not parse;
  // Exif.Image.DateTime is only a fallback for parsing and is never stored there.
  meta.dateTimeOriginalText = exifText(exif, "Exif.Photo.DateTimeOriginal");
  const QString value =
      meta.dateTimeOriginalText.isEmpty() ? exifText(exif, "Exif.Image.DateTime") : meta.dateTimeOriginalText;
  // The wall time is read as UTC straight away: a local-time parse would look the zone files up again for every
  // photo, and would move a time in the machine's own daylight-saving gap.
  const QString text = value.left(19);
  // Without a space the time stays invalid and nothing is stored.
  const qsizetype space = text.indexOf(QLatin1Char(' '));
  const QDate day = QDate::fromString(text.left(space), QStringLiteral("yyyy:MM:dd"));
  const QTime time = space < 0 ? QTime() : QTime::fromString(text.mid(space + 1), QStringLiteral("HH:mm:ss"));
  // An unparsable date leaves captureDateText, captureDate and timeZoneOffset as they were.
  if (!day.isValid() || !time.isValid())
    return;
  meta.captureDateText = text;
  const QString offsetText = exifText(exif, "Exif.Photo.OffsetTimeOriginal");
  // Only six-character offsets such as "+02:00" are accepted here; any other text clears the
  // offset, and the wall time is then taken as UTC.
  meta.timeZoneOffset = offsetText.size() == 6 ? offsetSeconds(offsetText) : std::nullopt;
  // Example: "2019:04:15 14:30:00" with offset "+02:00" (7200 s) gives a captureDate of 12:30:00
  // UTC.
  meta.captureDate = QDateTime(day, time, Qt::UTC).addSecs(-meta.timeZoneOffset.value_or(0));
}

QString xmpLanguageText(const Exiv2::Xmpdatum &datum)
{
  // Removes the default-language qualifier that comes before a lang-alt value; values in other
  // languages keep their prefix.
  return QString::fromStdString(datum.toString()).remove(QStringLiteral("lang=\"x-default\" "));
}

// An exiv2 source over the descriptor opened and checked by the caller, so the file is never opened again, and whose
// reads of the file's head (where a JPEG keeps its metadata segments) come from one buffered read. It behaves as
// exiv2's own file source does for reading: open() rewinds, a seek may pass the end, a short read sets eof.
class DescriptorIo final : public Exiv2::BasicIo
{
public:
  // The source does not own fd: the caller's RLFileDescriptor closes it after the image, and with
  // it this source, has been destroyed.
  DescriptorIo(int fd, qint64 size, std::string name) : m_fd(fd), m_size(size), m_name(std::move(name)) {}
  ~DescriptorIo() override
  {
    unmap();
    // The buffer goes back to the thread's spare slot only when that slot is empty; otherwise it
    // is freed.
    if (m_buffer && !t_spareBuffer)
      t_spareBuffer = std::move(m_buffer);
  }
  DescriptorIo(const DescriptorIo &) = delete;
  DescriptorIo &operator=(const DescriptorIo &) = delete;

  int open() override
  {
    // open only rewinds and clears the flags; the descriptor stays open the whole time, which is
    // why isopen always reports true.
    m_position = 0;
    m_eof = false;
    m_error = false;
    return 0;
  }
  int close() override { return unmap(); }
  // Writing is refused: write reports 0 bytes, putb returns EOF and transfer throws, so exiv2
  // cannot modify the file through this source.
  long write(const Exiv2::byte *, long) override { return 0; }
  long write(Exiv2::BasicIo &) override { return 0; }
  int putb(Exiv2::byte) override { return EOF; }
  void transfer(Exiv2::BasicIo &) override { throw Exiv2::Error(Exiv2::kerFileOpenFailed, m_name, "", "read only"); }

  Exiv2::DataBuf read(long rcount) override
  {
    // A request larger than the whole file is rejected before anything is allocated, so a corrupt
    // length field cannot make exiv2 allocate more than the file's size.
    if (rcount < 0 || size_t(rcount) > size())
      throw Exiv2::Error(Exiv2::kerInvalidMalloc);
    Exiv2::DataBuf buf(rcount);
    // size_ shrinks to the bytes actually read, which is fewer near the end of the file.
    buf.size_ = read(buf.pData_, rcount);
    return buf;
  }

  long read(Exiv2::byte *buf, long rcount) override
  {
    long done = 0;
    while (done < rcount && m_position < m_size) {
      if (m_position >= m_bufferStart && m_position < m_bufferStart + m_bufferLength) {
        const qint64 available = m_bufferStart + m_bufferLength - m_position;
        const long count = long(std::min<qint64>(available, rcount - done));
        std::memcpy(buf + done, m_buffer.get() + (m_position - m_bufferStart), size_t(count));
        m_position += count;
        done += count;
        continue;
      }
      // Large reads go straight to the caller's memory; small ones fill the buffer from here on.
      const bool direct = rcount - done >= chunkSize;
      if (!direct && !m_buffer)
        m_buffer = t_spareBuffer ? std::move(t_spareBuffer) : std::make_unique_for_overwrite<Exiv2::byte[]>(chunkSize);
      Exiv2::byte *target = direct ? buf + done : m_buffer.get();
      // pread leaves the descriptor's own offset untouched, so m_position is the only position
      // this source keeps.
      const ssize_t got = ::pread(m_fd, target, direct ? size_t(rcount - done) : chunkSize, off_t(m_position));
      if (got < 0 && errno == EINTR)
        continue;
      if (!direct) {
        // The buffer now covers the bytes just read from m_position; a failed or empty read leaves
        // it marking no bytes.
        m_bufferStart = m_position;
        m_bufferLength = std::max<qint64>(got, 0);
      }
      if (got <= 0) {
        // A read of 0 bytes means end of file and sets only eof; a negative result also sets the
        // error flag.
        m_error = got < 0;
        break;
      }
      if (direct) {
        // Buffered bytes advance the position through the copy branch on the next pass; only
        // direct reads move it here.
        m_position += got;
        done += long(got);
      }
    }
    // Any short read sets eof, including one cut short by an error.
    if (done < rcount)
      m_eof = true;
    return done;
  }

  int getb() override
  {
    Exiv2::byte byte = 0;
    return read(&byte, 1) == 1 ? int(byte) : EOF;
  }

  int seek(long offset, Position from) override
  {
    // A seek past m_size is accepted, and later reads there return 0 and set eof; a negative
    // target returns 1 and leaves the position unchanged.
    const qint64 base = from == beg ? 0 : from == cur ? m_position : m_size;
    if (base + offset < 0)
      return 1;
    m_position = base + offset;
    m_eof = false;
    return 0;
  }

  // Formats that read the whole file at once (TIFF and the RAW formats built on it) map it, as exiv2's file source
  // does.
  Exiv2::byte *mmap(bool writeable) override
  {
    // Writable maps are refused, and an existing map is released before a new one is made.
    if (writeable || unmap() != 0)
      throw Exiv2::Error(Exiv2::kerCallFailed, m_name, std::strerror(EACCES), "mmap");
    void *mapped = ::mmap(nullptr, size_t(m_size), PROT_READ, MAP_SHARED, m_fd, 0);
    if (mapped == MAP_FAILED)
      throw Exiv2::Error(Exiv2::kerCallFailed, m_name, std::strerror(errno), "mmap");
    m_mapped = static_cast<Exiv2::byte *>(mapped);
    return m_mapped;
  }
  int munmap() override { return unmap(); }

  long tell() const override { return long(m_position); }
  size_t size() const override { return size_t(m_size); }
  bool isopen() const override { return true; }
  int error() const override { return m_error ? 1 : 0; }
  bool eof() const override { return m_eof; }
  std::string path() const override { return m_name; }

private:
  static constexpr long chunkSize = 64 * 1024;
  // The buffer of the thread's last source, handed on to its next one: a folder's files are read one after another
  // on few threads. A source takes it over while it lives, so two sources never share one.
  static inline thread_local std::unique_ptr<Exiv2::byte[]> t_spareBuffer;

  // Returns munmap's result so that close and munmap can report a failure; with no map it does
  // nothing and returns 0.
  int unmap()
  {
    if (!m_mapped)
      return 0;
    const int result = ::munmap(m_mapped, size_t(m_size));
    m_mapped = nullptr;
    return result;
  }

  const int m_fd;
  const qint64 m_size;
  const std::string m_name;
  qint64 m_position = 0;
  bool m_eof = false;
  bool m_error = false;
  std::unique_ptr<Exiv2::byte[]> m_buffer;
  qint64 m_bufferStart = 0;
  qint64 m_bufferLength = 0;
  Exiv2::byte *m_mapped = nullptr;
};

void readImage(int fd, qint64 size, const std::string &file, const RLMediaReadOptions &options, RLMediaMetadata &meta)
{
  // The image takes over the source, and with it the buffer, until this function returns.
  auto image = Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(new DescriptorIo(fd, size, file)));
  // An unrecognised format is thrown like any other exiv2 failure and becomes an unreadable error
  // in RLReadMediaMetadata.
  if (!image.get())
    throw Exiv2::Error(Exiv2::kerFileContainsUnknownImageType, file);
  image->readMetadata();
  meta.pixelWidth = image->pixelWidth();
  meta.pixelHeight = image->pixelHeight();
  const Exiv2::ExifData &exif = image->exifData();
  readExifDate(exif, meta);
  // When the format reports no pixel size, the EXIF dimension tags are used, but only when both
  // are present.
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
    // Only the values 1 to 8 are kept; anything else leaves orientation unset.
    if (value >= 1 && value <= 8)
      meta.orientation = int(value);
  }
  const auto lat = gpsCoordinate(exif, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef");
  const auto lon = gpsCoordinate(exif, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef");
  // Both coordinates must exist and be in range, so a half-present or invalid position is dropped
  // as a whole.
  if (lat && lon && validCoordinates(*lat, *lon)) {
    meta.latitude = lat;
    meta.longitude = lon;
  }
  if (const auto flash = exif.findKey(Exiv2::ExifKey("Exif.Photo.Flash")); flash != exif.end() && flash->count() > 0)
    meta.flashFired = (flash->toLong() & 1) != 0;
  meta.cameraMake = exifText(exif, "Exif.Image.Make");
  meta.cameraModel = exifText(exif, "Exif.Image.Model");
  if (const auto note = exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote")); note != exif.end() && note->size() > 0) {
    // The maker note is copied as raw bytes, with multi-byte values written big-endian.
    meta.makerNote = QByteArray(qsizetype(note->size()), '\0');
    note->copy(reinterpret_cast<Exiv2::byte *>(meta.makerNote.data()), Exiv2::bigEndian);
  }
  if (options.embeddedThumbnail) {
    const Exiv2::DataBuf thumbnail = Exiv2::ExifThumbC(exif).copy();
    if (thumbnail.pData_ && thumbnail.size_ > 0)
      meta.embeddedThumbnail = QByteArray(reinterpret_cast<const char *>(thumbnail.pData_), thumbnail.size_);
  }
  // IPTC keywords accumulate, while title and caption take the first value found.
  for (const auto &datum : image->iptcData()) {
    if (datum.key() == "Iptc.Application2.Keywords")
      meta.keywords.append(QString::fromStdString(datum.toString()));
    else if (datum.key() == "Iptc.Application2.ObjectName" && meta.title.isEmpty())
      meta.title = QString::fromStdString(datum.toString());
    else if (datum.key() == "Iptc.Application2.Caption" && meta.caption.isEmpty())
      meta.caption = QString::fromStdString(datum.toString());
  }
  for (const auto &datum : image->xmpData()) {
    // XMP subjects are used only when IPTC gave no keywords, and the XMP title and caption only
    // fill what IPTC left empty, so IPTC wins where both exist.
    if (datum.key() == "Xmp.dc.subject" && meta.keywords.isEmpty()) {
      for (long i = 0; i < datum.count(); ++i)
        meta.keywords.append(QString::fromStdString(datum.toString(i)));
    } else if (datum.key() == "Xmp.dc.title" && meta.title.isEmpty()) {
      meta.title = xmpLanguageText(datum);
    } else if (datum.key() == "Xmp.dc.description" && meta.caption.isEmpty()) {
      meta.caption = xmpLanguageText(datum);
    }
  }
  // Both sources can repeat a keyword; removeDuplicates keeps each keyword's first position.
  meta.keywords.removeDuplicates();
}

// ---- videos

struct Deadline
{
  std::chrono::steady_clock::time_point at;
};

// Serves both as FFmpeg's interrupt callback and as the check before each read: a nonzero result
// tells FFmpeg to abort.
int pastDeadline(void *opaque)
{
  return std::chrono::steady_clock::now() > static_cast<Deadline *>(opaque)->at ? 1 : 0;
}

QString tag(const AVDictionary *metadata, const char *key)
{
  const AVDictionaryEntry *entry = av_dict_get(metadata, key, nullptr, 0);
  // Returns empty text when the tag is absent; with flags 0 the lookup ignores letter case.
  return entry ? QString::fromUtf8(entry->value).trimmed() : QString();
}

// ISO 6709 "+37.7749-122.4194+012.345/": latitude and longitude in degrees.
void readISO6709(const QString &text, RLMediaMetadata &meta)
{
  // Only the leading latitude and longitude are taken; altitude and the trailing slash are
  // ignored. Example: "+37.7749-122.4194+012.345/" gives 37.7749 and -122.4194.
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
  // The rotation comes in degrees counterclockwise, possibly negative, and can be non-finite for a
  // degenerate matrix.
  const double counterclockwise = av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
  if (!std::isfinite(counterclockwise))
    return std::nullopt;
  // The rotation is rounded to quarter turns and wrapped into 0 to 3. Example: -90 degrees
  // counterclockwise gives index 1 and orientation 6; 180 degrees gives index 2 and orientation 3.
  const int clockwise = ((-int(std::lround(counterclockwise / 90.0)) % 4) + 4) % 4;
  static constexpr int orientations[] = {1, 6, 3, 8};
  return orientations[clockwise];
}

// FFmpeg reads the descriptor opened and checked by the caller rather than opening the file again, within the same
// deadline as the rest of the read.
struct VideoSource
{
  int fd = -1;
  qint64 size = 0;
  qint64 position = 0;
  Deadline *deadline = nullptr;
};

// The deadline is checked before every read, so a slow file ends with AVERROR_EXIT; EINTR is
// retried and a read of 0 bytes becomes AVERROR_EOF.
int readVideoSource(void *opaque, uint8_t *buffer, int size)
{
  auto *source = static_cast<VideoSource *>(opaque);
  if (pastDeadline(source->deadline))
    return AVERROR_EXIT;
  ssize_t got = 0;
  do
    got = ::pread(source->fd, buffer, size_t(size), off_t(source->position));
  while (got < 0 && errno == EINTR);
  if (got < 0)
    return AVERROR(errno);
  if (got == 0)
    return AVERROR_EOF;
  source->position += got;
  return int(got);
}

int64_t seekVideoSource(void *opaque, int64_t offset, int whence)
{
  auto *source = static_cast<VideoSource *>(opaque);
  // AVSEEK_FORCE is masked off; AVSEEK_SIZE only reports the size and does not move the position.
  switch (whence & ~AVSEEK_FORCE) {
  case AVSEEK_SIZE:
    return source->size;
  case SEEK_SET:
    break;
  case SEEK_CUR:
    offset += source->position;
    break;
  case SEEK_END:
    offset += source->size;
    break;
  default:
    return AVERROR(EINVAL);
  }
  // Negative targets are refused; targets past the end are accepted, and the next read there
  // returns AVERROR_EOF.
  if (offset < 0)
    return AVERROR(EINVAL);
  source->position = offset;
  return offset;
}

void freeVideoSourceContext(AVIOContext *io)
{
  // The context's current buffer pointer is freed rather than the one first allocated, because
  // FFmpeg may replace the buffer during reading.
  av_freep(&io->buffer);
  avio_context_free(&io);
}

RLResult<> readVideo(int fd, qint64 size, const std::string &file, const QString &path,
                     const RLMediaReadOptions &options, RLMediaMetadata &meta)
{
  // One deadline bounds the whole read: opening, probing the streams and every read from the file.
  Deadline deadline{std::chrono::steady_clock::now() + options.videoTimeout};
  VideoSource source{fd, size, 0, &deadline};
  constexpr int bufferSize = 32 * 1024;
  auto *buffer = static_cast<unsigned char *>(av_malloc(bufferSize));
  if (!buffer)
    return RLFailure(RLPOSIXErrorWithPath(ENOMEM, path));
  // Freed after the format context, which does not own it.
  const std::unique_ptr<AVIOContext, void (*)(AVIOContext *)> io(
      avio_alloc_context(buffer, bufferSize, 0, &source, &readVideoSource, nullptr, &seekVideoSource),
      &freeVideoSourceContext);
  // When no context could be made, the buffer is still unowned and has to be freed here.
  if (!io) {
    av_free(buffer);
    return RLFailure(RLPOSIXErrorWithPath(ENOMEM, path));
  }
  AVFormatContext *context = avformat_alloc_context();
  if (!context)
    return RLFailure(RLPOSIXErrorWithPath(ENOMEM, path));
  // The interrupt callback lets FFmpeg stop its other blocking steps once the deadline passes, not
  // only reads that go through readVideoSource.
  context->interrupt_callback = {&pastDeadline, &deadline};
  // With pb set, the input is read through readVideoSource and seekVideoSource on the checked
  // descriptor.
  context->pb = io.get();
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
  // From here the format context is closed on every return; io was declared earlier, so it is
  // freed after the context.
  std::unique_ptr<AVFormatContext *, void (*)(AVFormatContext **)> closer(&context, &avformat_close_input);
  // A probe that succeeded but ended past the deadline is still reported as a timeout.
  if (avformat_find_stream_info(context, nullptr) < 0 || pastDeadline(&deadline))
    return RLFailure(pastDeadline(&deadline)
                         ? mediaError(RLMediaMetadataErrorTimedOut,
                                      QStringLiteral("Reading the video %1 took too long").arg(path), path)
                         : mediaError(RLMediaMetadataErrorUnreadable,
                                      QStringLiteral("Could not read the video %1").arg(path), path));
  // A duration of 0, or FFmpeg's negative "unknown" value, leaves duration unset.
  if (context->duration > 0)
    meta.duration = double(context->duration) / AV_TIME_BASE;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream *stream = context->streams[i];
    // Only the first video stream supplies the size and orientation.
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      meta.pixelWidth = stream->codecpar->width;
      meta.pixelHeight = stream->codecpar->height;
      meta.orientation = orientationOfDisplayMatrix(stream);
      break;
    }
  }
  const AVDictionary *tags = context->metadata;
  // creation_time, when it parses as ISO 8601, becomes the capture date in UTC.
  if (const QDateTime date = QDateTime::fromString(tag(tags, "creation_time"), Qt::ISODateWithMs); date.isValid())
    meta.captureDate = date.toUTC();
  // The capture date with its offset: "2019-04-15T14:30:00+0200".
  const QString localDate = tag(tags, "com.apple.quicktime.creationdate");
  // Example: "2019-04-15T14:30:00+0200" has "+0200" from index 19, giving 7200 seconds; when
  // creation_time gave no date, captureDate becomes 12:30:00 UTC. The offset is stored even when
  // creation_time already set the date.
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
  // The title is set from the tag even when the tag is empty, replacing any earlier value.
  meta.title = tag(tags, "title");
  QString location = tag(tags, "com.apple.quicktime.location.ISO6709");
  // The general location tag is used only when the ISO 6709 tag is absent or empty.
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
  // Video uses maximumVideoSize and every other kind uses maximumImageSize; a file exactly at the
  // limit is still read.
  const qint64 limit = kind == RLMediaKind::Video ? options.maximumVideoSize : options.maximumImageSize;
  if (qint64(st.st_size) > limit)
    return RLFailure(mediaError(RLMediaMetadataErrorFileTooLarge,
                                QStringLiteral("%1 is larger than the %2 bytes read for metadata").arg(path).arg(limit),
                                path));
  // Both readers get this name, which refers to the checked descriptor rather than to path.
  const std::string file = "/proc/self/fd/" + std::to_string(fd.get());
  RLMediaMetadata meta;
  meta.kind = kind;
  // Videos report errors as results and images by exceptions, so only the image path needs the
  // try.
  if (kind == RLMediaKind::Video) {
    auto read = readVideo(fd.get(), qint64(st.st_size), file, path, options, meta);
    if (!read)
      return RLFailure(read.error());
    return meta;
  }
  try {
    readImage(fd.get(), qint64(st.st_size), file, options, meta);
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
