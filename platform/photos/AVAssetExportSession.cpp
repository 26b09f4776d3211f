/*
 * Exports a video file through FFmpeg into an MP4 or QuickTime file according to a named preset.
 * Settings and status live in a State guarded by RLSynchronized and shared by pointer. Each
 * session may start one export, which runs State::run on the global dispatch queue, so the session
 * object can be destroyed meanwhile. run copies the output path, file type and progress handler.
 * exportFile then opens only local files, re-encodes the video to H.264 or HEVC scaled into the
 * preset's box (or copies it under pass-through), copies audio and drops other streams. It writes
 * through an RLAtomicFile descriptor and commits after the trailer. cancelExport sets a flag
 * polled during the export.
 */
#include "platform/photos/AVAssetExportSession.h"

#include "foundation/core/RLAtomicFile.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/dispatch/RLDispatchQueue.h"
#include "platform/photos/FFmpegHandles_p.h"
#include "platform/photos/PHImageDecoding.h"
#include "platform/photos/PHTypes.h"
#include "platform/photos/PhotosCore_p.h"

#include <QFile>
#include <QFileInfo>
#include <QSize>

extern "C" {
#include <libavutil/opt.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace velmora {

namespace {

using namespace photos_detail;

struct Preset
{
  QString name;
  QSize box; // the size the video must fit in either orientation; empty: the source's size
  // With pass-through, video packets are copied unchanged and box is not used.
  bool passthrough = false;
  bool hevc = false;
};

const QList<Preset> &presets()
{
  // The table is built once. The presets without a box keep the source's size.
  static const QList<Preset> all{
      {AVAssetExportPresetPassthrough, {}, true, false},
      {AVAssetExportPresetLowQuality, {640, 480}, false, false},
      {AVAssetExportPresetMediumQuality, {960, 540}, false, false},
      {AVAssetExportPresetHighestQuality, {}, false, false},
      {AVAssetExportPresetHEVCHighestQuality, {}, false, true},
      {AVAssetExportPreset640x480, {640, 480}, false, false},
      {AVAssetExportPreset960x540, {960, 540}, false, false},
      {AVAssetExportPreset1280x720, {1280, 720}, false, false},
      {AVAssetExportPreset1920x1080, {1920, 1080}, false, false},
      {AVAssetExportPreset3840x2160, {3840, 2160}, false, false},
      {AVAssetExportPresetHEVC1920x1080, {1920, 1080}, false, true},
      {AVAssetExportPresetHEVC3840x2160, {3840, 2160}, false, true},
  };
  return all;
}

std::optional<Preset> presetNamed(const QString &name)
{
  // An unknown name gives nullopt, and run then fails with an error.
  for (const Preset &preset : presets())
    if (preset.name == name)
      return preset;
  return std::nullopt;
}

RLError exportError(const QString &why, const RLError &underlying = RLError())
{
  // Every export failure is reported as an internal Photos error, with the cause attached when
  // there is one.
  return photos_detail::photosError(PHPhotosErrorInternalError,
                                    QStringLiteral("The video could not be exported: %1").arg(why), underlying);
}

QString ffmpegText(int code)
{
  // The zero-filled buffer keeps the text terminated even if av_strerror writes nothing.
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return QString::fromUtf8(text);
}

// Even sides (the 4:2:0 encoders need them), at least 2.
int even(double side)
{
  // For example, 1079.6 becomes floor(539.8) * 2 = 1078, and 1.0 becomes 0, which is raised to 2.
  return std::max(2, int(std::floor(side / 2.0)) * 2);
}

// The size a stored frame is written at: fitted into the box turned to the frame's orientation, never enlarged.
QSize outputSize(QSize source, QSize box)
{
  // With no box, only rounding to even applies, so 1921x1081 becomes 1920x1080.
  if (box.isEmpty())
    return {even(source.width()), even(source.height())};
  // A portrait source is fitted into the transposed box. For example, 2160x3840 against 1920x1080
  // uses a box of 1080x1920, which gives a scale of 0.5 and a result of 1080x1920.
  if ((source.width() >= source.height()) != (box.width() >= box.height()))
    box.transpose();
  // The 1.0 in the minimum prevents enlarging, so 640x360 in a 1280x720 box stays 640x360.
  const double scale = std::min({1.0, double(box.width()) / source.width(), double(box.height()) / source.height()});
  return {even(source.width() * scale), even(source.height() * scale)};
}

struct OutputFreer
{
  // This deleter runs on every early return once the output context exists, releasing the I/O
  // context and the muxer together.
  void operator()(AVFormatContext *context) const
  {
    if (context->pb) {
      av_freep(&context->pb->buffer); // the I/O context does not free its buffer itself
      avio_context_free(&context->pb);
    }
    avformat_free_context(context);
  }
};
struct BufferFreer
{
  void operator()(unsigned char *buffer) const { av_free(buffer); }
};

// The muxer writes into the temporary file through its descriptor; MPEG-4 seeks back to finish its boxes.
int writeTo(void *opaque, uint8_t *data, int size)
{
  // opaque points at the local fd in exportFile. The loop retries interrupted writes and keeps
  // writing until every byte is written. A zero or failed write returns an FFmpeg error code,
  // using EIO when errno is 0.
  const int fd = *static_cast<int *>(opaque);
  int written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size_t(size - written));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return AVERROR(errno ? errno : EIO);
    written += int(n);
  }
  return written;
}

int64_t seekIn(void *opaque, int64_t offset, int whence)
{
  const int fd = *static_cast<int *>(opaque);
  // AVSEEK_SIZE asks for the file's size, which fstat answers. The AVSEEK_FORCE bit is removed
  // because lseek accepts only SEEK_SET, SEEK_CUR and SEEK_END.
  if (whence == AVSEEK_SIZE) {
    struct stat info = {};
    return ::fstat(fd, &info) == 0 ? int64_t(info.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : int64_t(at);
}

} // namespace

struct AVAssetExportSession::State
{
  struct Settings
  {
    QString outputURL;
    QString outputFileType;
    std::function<void(double)> progressHandler;
    AVAssetExportSessionStatus status = AVAssetExportSessionStatus::Unknown;
    RLError error;
    // Set by the first export call, so that no second export can start.
    bool started = false;
  };
  RLSynchronized<Settings> settings;
  // Atomic so that the worker can poll it without taking the settings lock.
  std::atomic<bool> cancelled{false};
  std::atomic<double> progress{0.0};

  void run(const QString &source, const QString &presetName);
  RLResult<> exportFile(const QString &source, const Preset &preset, const QString &output, const QString &fileType,
                        const std::function<void(double)> &progressHandler);
};

AVAssetExportSession::AVAssetExportSession(QString sourceURL, QString presetName)
    : sourceURL(std::move(sourceURL)), presetName(std::move(presetName)), m_state(std::make_shared<State>())
{}

QStringList AVAssetExportSession::allExportPresets()
{
  QStringList names;
  for (const Preset &preset : presets())
    names.append(preset.name);
  return names;
}

QString AVAssetExportSession::outputURL() const
{
  // Returns a copy made under the lock.
  return m_state->settings.read([](const State::Settings &s) { return s.outputURL; });
}

void AVAssetExportSession::setOutputURL(const QString &path)
{
  m_state->settings.write([&](State::Settings &s) { s.outputURL = path; });
}

QString AVAssetExportSession::outputFileType() const
{
  return m_state->settings.read([](const State::Settings &s) { return s.outputFileType; });
}

void AVAssetExportSession::setOutputFileType(const QString &fileType)
{
  m_state->settings.write([&](State::Settings &s) { s.outputFileType = fileType; });
}

AVAssetExportSessionStatus AVAssetExportSession::status() const
{
  return m_state->settings.read([](const State::Settings &s) { return s.status; });
}

double AVAssetExportSession::progress() const
{
  // Read without the lock, since the worker stores progress atomically.
  return m_state->progress.load();
}

RLError AVAssetExportSession::error() const
{
  return m_state->settings.read([](const State::Settings &s) { return s.error; });
}

void AVAssetExportSession::setProgressHandler(std::function<void(double)> handler)
{
  m_state->settings.write([&](State::Settings &s) { s.progressHandler = std::move(handler); });
}

void AVAssetExportSession::exportAsynchronouslyWithCompletionHandler(std::function<void()> handler)
{
  // Testing and setting started in one locked write means only one of two concurrent calls sees
  // false. That call moves the status to Waiting.
  const bool again = m_state->settings.write([](State::Settings &s) {
    const bool was = s.started;
    s.started = true;
    if (!was)
      s.status = AVAssetExportSessionStatus::Waiting;
    return was;
  });
  if (again)
    throw std::logic_error("an export session exports once");
  RLDispatchQueue::globalQueue()->async(
      [state = m_state, source = sourceURL, preset = presetName, handler = std::move(handler)]() {
        state->run(source, preset);
        if (handler)
          handler();
      });
}

void AVAssetExportSession::cancelExport()
{
  // Only sets the flag. exportFile notices it before its work starts, before each packet is read
  // and before the trailer.
  m_state->cancelled = true;
}

void AVAssetExportSession::State::run(const QString &source, const QString &presetName)
{
  // The copies are taken under the lock, so setter calls made after this point do not affect a
  // running export.
  const auto [output, fileType, progressHandler] = settings.write([](Settings &s) {
    s.status = AVAssetExportSessionStatus::Exporting;
    return std::tuple(s.outputURL, s.outputFileType, s.progressHandler);
  });
  // The lambda collects every early failure into one outcome, which then decides the final status.
  RLResult<> outcome = [&]() -> RLResult<> {
    const auto preset = presetNamed(presetName);
    if (!preset)
      return RLFailure(exportError(QStringLiteral("the preset \"%1\" is not known").arg(presetName)));
    if (output.isEmpty())
      return RLFailure(exportError(QStringLiteral("no output file is set")));
    return exportFile(source, *preset, output, fileType, progressHandler);
  }();
  // A cancel that comes once the output is in place is too late to undo it: the export completed.
  settings.write([&](Settings &s) {
    // An error marked as user-cancelled leads to Cancelled; any other error leads to Failed.
    if (outcome) {
      s.status = AVAssetExportSessionStatus::Completed;
    } else {
      s.error = outcome.error();
      s.status = outcome.error().isUserCancelledError() ? AVAssetExportSessionStatus::Cancelled
                                                        : AVAssetExportSessionStatus::Failed;
    }
  });
}

RLResult<> AVAssetExportSession::State::exportFile(const QString &source, const Preset &preset, const QString &output,
                                                   const QString &fileType,
                                                   const std::function<void(double)> &progressHandler)
{
  // Only the MPEG-4 and QuickTime file types are accepted; any other type fails before the source
  // is opened.
  const char *muxer = fileType == AVFileTypeMPEG4 ? "mp4" : fileType == AVFileTypeQuickTimeMovie ? "mov" : nullptr;
  if (!muxer)
    return RLFailure(exportError(QStringLiteral("the output file type \"%1\" is not written here").arg(fileType)));
  // A cancel that arrived before the run started ends it here.
  if (cancelled)
    return RLFailure(RLError::userCancelledError());
  // Refused before any work; the rename at the end refuses one that appears meanwhile.
  if (QFileInfo::exists(output))
    return RLFailure(exportError(QStringLiteral("%1 exists already").arg(output)));

  AVFormatContext *opened = nullptr;
  // Local files only: a file of a library is no reason to reach the network (a playlist posing as a video).
  AVDictionary *options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int openCode = avformat_open_input(&opened, QFile::encodeName(source).constData(), nullptr, &options);
  // The options are freed whether or not the open succeeded.
  av_dict_free(&options);
  if (openCode < 0)
    return RLFailure(exportError(QStringLiteral("%1 cannot be read (%2)").arg(source, ffmpegText(openCode))));
  // Closes the input on every return after this point.
  std::unique_ptr<AVFormatContext, FormatCloser> input(opened);
  if (avformat_find_stream_info(input.get(), nullptr) < 0)
    return RLFailure(exportError(QStringLiteral("%1 has no stream information").arg(source)));
  const int videoIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (videoIndex < 0)
    return RLFailure(exportError(QStringLiteral("%1 has no video track").arg(source)));
  AVStream *inVideo = input->streams[videoIndex];
  // The container's duration is in AV_TIME_BASE units, so 12,500,000 means 12.5 s. The stream's
  // duration is used next, and a duration of 0 turns off progress reporting.
  const double duration = input->duration > 0     ? double(input->duration) / AV_TIME_BASE
                          : inVideo->duration > 0 ? double(inVideo->duration) * av_q2d(inVideo->time_base)
                                                  : 0.0;

  auto file = RLAtomicFile::create(output);
  if (!file)
    return RLFailure(exportError(QStringLiteral("%1 cannot be written").arg(output), file.error()));
  // The address of fd is the opaque pointer for writeTo and seekIn. Because fd is declared before
  // out, it outlives the output context.
  int fd = file->fd();

  AVFormatContext *made = nullptr;
  if (avformat_alloc_output_context2(&made, nullptr, muxer, nullptr) < 0 || !made)
    return RLFailure(exportError(QStringLiteral("the %1 writer is missing").arg(QLatin1String(muxer))));
  std::unique_ptr<AVFormatContext, OutputFreer> out(made);
  constexpr int kBufferSize = 64 * 1024;
  // The buffer is owned here until avio_alloc_context succeeds. After that, OutputFreer frees it
  // through pb->buffer.
  std::unique_ptr<unsigned char, BufferFreer> buffer(static_cast<unsigned char *>(av_malloc(kBufferSize)));
  if (!buffer)
    return RLFailure(exportError(QStringLiteral("out of memory")));
  // The write flag is 1, with no read callback. seekIn lets the muxer seek back to finish its
  // boxes.
  out->pb = avio_alloc_context(buffer.get(), kBufferSize, 1, &fd, nullptr, writeTo, seekIn);
  if (!out->pb)
    return RLFailure(exportError(QStringLiteral("out of memory")));
  buffer.release(); // the I/O context owns it now
  av_dict_copy(&out->metadata, input->metadata, 0);

  // Streams: the video re-encoded (or copied by the pass-through preset), audio copied; anything else is left out.
  std::vector<int> outIndex(input->nb_streams, -1);
  std::unique_ptr<AVCodecContext, CodecFreer> decoder;
  std::unique_ptr<AVCodecContext, CodecFreer> encoder;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream *in = input->streams[i];
    const bool video = int(i) == videoIndex;
    if (!video && in->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
      continue;
    AVStream *stream = avformat_new_stream(out.get(), nullptr);
    if (!stream)
      return RLFailure(exportError(QStringLiteral("out of memory")));
    outIndex[i] = stream->index;
    av_dict_copy(&stream->metadata, in->metadata, 0);
    for (int s = 0; s < in->nb_side_data; ++s) {
      // Side data, such as a display matrix, is copied byte for byte, and entries that fail to
      // allocate are skipped.
      uint8_t *copy = av_stream_new_side_data(stream, in->side_data[s].type, in->side_data[s].size);
      if (copy)
        std::memcpy(copy, in->side_data[s].data, in->side_data[s].size);
    }
    if (!video || preset.passthrough) {
      // A codec that the container cannot hold fails the export here, before any output is
      // written.
      if (avformat_query_codec(out->oformat, in->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1)
        return RLFailure(exportError(QStringLiteral("the %1 stream (%2) cannot be carried in this container")
                                         .arg(video ? QStringLiteral("video") : QStringLiteral("audio"),
                                              QLatin1String(avcodec_get_name(in->codecpar->codec_id)))));
      if (avcodec_parameters_copy(stream->codecpar, in->codecpar) < 0)
        return RLFailure(exportError(QStringLiteral("out of memory")));
      // A tag of 0 lets the muxer choose its own tag, since the source's tag may belong to another
      // container.
      stream->codecpar->codec_tag = 0;
      stream->time_base = in->time_base;
      continue;
    }
    const AVCodec *decoding = avcodec_find_decoder(in->codecpar->codec_id);
    if (!decoding)
      return RLFailure(exportError(QStringLiteral("the video (%1) has no decoder here")
                                       .arg(QLatin1String(avcodec_get_name(in->codecpar->codec_id)))));
    decoder.reset(avcodec_alloc_context3(decoding));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), in->codecpar) < 0 ||
        avcodec_open2(decoder.get(), decoding, nullptr) < 0)
      return RLFailure(exportError(QStringLiteral("the video's decoder does not open")));
    // The product is computed in 64 bits so that large sides cannot overflow before the
    // comparison.
    if (decoder->width <= 0 || decoder->height <= 0 ||
        qint64(decoder->width) * decoder->height > PHImageDecodingMaxSourcePixels)
      return RLFailure(exportError(QStringLiteral("the video's size is out of bounds")));
    // The named encoders are tried first because the preset, crf and x265-params options set below
    // belong to them. Their results are not checked, so another encoder opens with its defaults.
    const AVCodec *encoding = avcodec_find_encoder_by_name(preset.hevc ? "libx265" : "libx264");
    if (!encoding)
      encoding = avcodec_find_encoder(preset.hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!encoding)
      return RLFailure(exportError(QStringLiteral("no %1 encoder is installed")
                                       .arg(preset.hevc ? QStringLiteral("HEVC") : QStringLiteral("H.264"))));
    encoder.reset(avcodec_alloc_context3(encoding));
    if (!encoder)
      return RLFailure(exportError(QStringLiteral("out of memory")));
    const QSize size = outputSize({decoder->width, decoder->height}, preset.box);
    encoder->width = size.width();
    encoder->height = size.height();
    // 4:2:0 subsampling is why outputSize makes both sides even.
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->sample_aspect_ratio = decoder->sample_aspect_ratio;
    // The encoder uses the input time base, so decoded timestamps reach it without rescaling.
    encoder->time_base = in->time_base;
    encoder->framerate = in->avg_frame_rate;
    if (out->oformat->flags & AVFMT_GLOBALHEADER)
      encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
    // A lower crf means higher quality: 21 is used for H.264 and 26 for HEVC.
    av_opt_set(encoder->priv_data, "crf", preset.hevc ? "26" : "21", 0);
    av_opt_set(encoder->priv_data, "x265-params", "log-level=error", 0);
    if (avcodec_open2(encoder.get(), encoding, nullptr) < 0 ||
        avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0)
      return RLFailure(exportError(QStringLiteral("the video encoder does not open")));
    if (preset.hevc)
      stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1'); // the tag players of the other platform expect
    // The muxer may change this at write_header, which is why write rescales to the stream's time
    // base at the moment it writes.
    stream->time_base = encoder->time_base;
  }
  if (const int rc = avformat_write_header(out.get(), nullptr); rc < 0)
    return RLFailure(exportError(QStringLiteral("the output cannot be started (%1)").arg(ffmpegText(rc))));

  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVPacket, PacketFreer> encoded(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  std::unique_ptr<AVFrame, FrameFreer> scaled(av_frame_alloc());
  if (!packet || !encoded || !frame || !scaled)
    return RLFailure(exportError(QStringLiteral("out of memory")));
  std::unique_ptr<SwsContext, ScaleFreer> scaler;
  // Only a re-encoding export allocates the scaled frame. Its buffers are allocated once and
  // reused for every frame.
  if (encoder) {
    scaled->format = encoder->pix_fmt;
    scaled->width = encoder->width;
    scaled->height = encoder->height;
    if (av_frame_get_buffer(scaled.get(), 0) < 0)
      return RLFailure(exportError(QStringLiteral("out of memory")));
  }
  // outIndex[videoIndex] is always set, because the loop above never skips the video stream.
  AVStream *outVideo = out->streams[outIndex[size_t(videoIndex)]];

  double reported = 0.0;
  // Progress is the packet time in seconds divided by the duration, clamped to [0, 1] and only
  // allowed to rise. For example, pts 90000 in a 1/90000 time base with a 12.5 s duration gives
  // 0.08. The handler runs on the worker's thread.
  const auto advance = [&](int64_t pts, AVRational timeBase) {
    if (duration <= 0.0 || pts == AV_NOPTS_VALUE)
      return;
    const double done = std::clamp(double(pts) * av_q2d(timeBase) / duration, 0.0, 1.0);
    if (done <= reported)
      return;
    reported = done;
    progress = done;
    if (progressHandler)
      progressHandler(done);
  };
  // Timestamps are rescaled to the output stream, and pos is set to -1 because input byte
  // positions mean nothing in the output.
  const auto write = [&](AVPacket &p, AVRational from, AVStream &to) -> RLResult<> {
    av_packet_rescale_ts(&p, from, to.time_base);
    p.stream_index = to.index;
    p.pos = -1;
    if (const int rc = av_interleaved_write_frame(out.get(), &p); rc < 0)
      return RLFailure(exportError(QStringLiteral("the output cannot be written (%1)").arg(ffmpegText(rc))));
    return {};
  };
  const auto drainEncoder = [&]() -> RLResult<> {
    // Collects packets until the encoder has none ready; any nonzero answer ends the loop.
    while (avcodec_receive_packet(encoder.get(), encoded.get()) == 0) {
      advance(encoded->pts, encoder->time_base);
      if (auto written = write(*encoded, encoder->time_base, *outVideo); !written)
        return written;
    }
    return {};
  };
  // Stands in for a frame's timestamp when the decoder supplies none, as one more than the
  // previous one.
  int64_t nextPts = 0;
  const auto encodeFrames = [&]() -> RLResult<> {
    while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      // The scaler is rebuilt for frames whose size differs from the decoder's, so those frames
      // are still fitted to the fixed encoder size.
      if (!scaler || frame->width != decoder->width || frame->height != decoder->height) {
        scaler.reset(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), encoder->width,
                                    encoder->height, encoder->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!scaler)
          return RLFailure(exportError(QStringLiteral("the video's pixel format is not converted here")));
      }
      // The encoder may still hold a reference to the previous scaled frame's buffers, so new ones
      // are made writable before scaling into them.
      if (av_frame_make_writable(scaled.get()) < 0)
        return RLFailure(exportError(QStringLiteral("out of memory")));
      sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, scaled->data, scaled->linesize);
      scaled->pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : nextPts;
      nextPts = scaled->pts + 1;
      // Freeing the decoded frame lets the next avcodec_receive_frame call fill it again.
      av_frame_unref(frame.get());
      if (avcodec_send_frame(encoder.get(), scaled.get()) < 0)
        return RLFailure(exportError(QStringLiteral("the video cannot be encoded")));
      if (auto drained = drainEncoder(); !drained)
        return drained;
    }
    return {};
  };

  for (;;) {
    if (cancelled)
      return RLFailure(RLError::userCancelledError());
    const int read = av_read_frame(input.get(), packet.get());
    if (read == AVERROR_EOF)
      break;
    if (read < 0)
      return RLFailure(exportError(QStringLiteral("%1 cannot be read (%2)").arg(source, ffmpegText(read))));
    const int index = packet->stream_index;
    // Dropped streams, and indexes outside the table, give -1 and are not written.
    const int target = index >= 0 && size_t(index) < outIndex.size() ? outIndex[size_t(index)] : -1;
    RLResult<> step;
    if (target >= 0 && index == videoIndex && encoder) {
      // A damaged packet is passed over, as players do.
      (void)avcodec_send_packet(decoder.get(), packet.get());
      step = encodeFrames();
    } else if (target >= 0) {
      advance(packet->pts, input->streams[index]->time_base);
      step = write(*packet, input->streams[index]->time_base, *out->streams[target]);
    }
    // Every packet is released, including the ones that were dropped.
    av_packet_unref(packet.get());
    if (!step)
      return step;
  }
  if (encoder) {
    // A null packet puts the decoder into draining mode, and the frames it still holds are
    // encoded. A null frame then flushes the encoder's remaining packets.
    avcodec_send_packet(decoder.get(), nullptr);
    if (auto flushed = encodeFrames(); !flushed)
      return flushed;
    avcodec_send_frame(encoder.get(), nullptr);
    if (auto flushed = drainEncoder(); !flushed)
      return flushed;
  }
  // This is the last cancel check. Once the trailer and commit succeed, the export counts as
  // completed.
  if (cancelled)
    return RLFailure(RLError::userCancelledError());
  if (const int rc = av_write_trailer(out.get()); rc < 0)
    return RLFailure(exportError(QStringLiteral("the output cannot be finished (%1)").arg(ffmpegText(rc))));
  // The flush pushes out buffered bytes; write errors are recorded in pb->error rather than
  // returned.
  avio_flush(out->pb);
  if (out->pb->error < 0)
    return RLFailure(exportError(QStringLiteral("the output cannot be written (%1)").arg(ffmpegText(out->pb->error))));
  // RefuseExisting makes the commit fail if a file has appeared at the output path since the check
  // at the start.
  if (auto committed = file->commit(RLWriteMode::RefuseExisting); !committed)
    return RLFailure(exportError(QStringLiteral("%1 cannot be written").arg(output), committed.error()));
  progress = 1.0;
  // The handler is called with 1.0 only if progress had not already reached 1.0.
  if (reported < 1.0 && progressHandler)
    progressHandler(1.0);
  return {};
}

} // namespace velmora
