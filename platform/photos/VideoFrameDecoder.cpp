/*
 * Decodes the first video frame of a file with FFmpeg into a QImage that fits a target size and is
 * turned upright. The best video stream is chosen and size-checked. Packets of that stream feed a
 * slice-threaded decoder until a frame comes out or the drained decoder has none left. The frame
 * is scaled to RGBX in its stored orientation, then rotated by the quarter turns its display
 * matrix asks for. Every FFmpeg object sits in a unique_ptr, so each early return releases what
 * was opened.
 */
#include "platform/photos/PHImageDecoding.h"

#include "platform/photos/FFmpegHandles_p.h"
#include "platform/photos/ImageDecoder_p.h"
#include "platform/photos/PhotosCore_p.h"

#include <QFile>
#include <QTransform>

extern "C" {
#include <libavutil/display.h>
}

#include <cmath>
#include <memory>

namespace velmora {

namespace {

using namespace photos_detail;

RLError frameError(const QString &path, const QString &why)
{
  return photos_detail::photosError(PHPhotosErrorInvalidResource,
                                    QStringLiteral("The first frame of %1 cannot be decoded: %2").arg(path, why));
}

// The quarter turns (clockwise) a display matrix asks for.
int quarterTurns(const AVStream &stream)
{
  const uint8_t *matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (!matrix)
    return 0;
  // The rotation is read counterclockwise, hence the negation; masking with 3 maps negative counts
  // into 0..3, e.g. a reading of 270 gives -270, lround(-3) & 3 = 1, one clockwise turn.
  const double degrees = -av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
  // A matrix without a defined rotation leaves the frame as stored.
  if (std::isnan(degrees))
    return 0;
  return int(std::lround(degrees / 90.0)) & 3;
}

} // namespace

RLResult<QImage> PHDecodeVideoFirstFrame(const QString &path, QSize target)
{
  AVFormatContext *opened = nullptr;
  if (avformat_open_input(&opened, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
    return RLFailure(frameError(path, QStringLiteral("not a video file")));
  std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0)
    return RLFailure(frameError(path, QStringLiteral("no stream information")));
  const AVCodec *codec = nullptr;
  const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (index < 0 || !codec)
    return RLFailure(frameError(path, QStringLiteral("no video track")));
  const AVStream &stream = *format->streams[index];
  const AVCodecParameters &parameters = *stream.codecpar;
  // Widening to qint64 keeps the product from overflowing int before the pixel bound check.
  if (parameters.width <= 0 || parameters.height <= 0 ||
      qint64(parameters.width) * parameters.height > PHImageDecodingMaxSourcePixels)
    return RLFailure(frameError(path, QStringLiteral("its size is out of bounds")));
  std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), &parameters) < 0)
    return RLFailure(frameError(path, QStringLiteral("no decoder")));
  // Slice threads only: frame threads would hold the first frame back until several are queued.
  decoder->thread_type = FF_THREAD_SLICE;
  // Zero lets FFmpeg choose the thread count.
  decoder->thread_count = 0;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
    return RLFailure(frameError(path, QStringLiteral("the decoder does not open")));

  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (!packet || !frame)
    return RLFailure(frameError(path, QStringLiteral("out of memory")));
  bool decoded = false;
  bool draining = false;
  while (!decoded) {
    if (!draining) {
      const int read = av_read_frame(format.get(), packet.get());
      // At end of file, or on a read error, a null packet switches the decoder to draining so it
      // hands out frames it still holds.
      if (read < 0) {
        draining = true;
        avcodec_send_packet(decoder.get(), nullptr);
      } else {
        // Packets of other streams are dropped, and the loop reads on without asking the decoder
        // for a frame.
        const bool ours = packet->stream_index == index;
        if (ours)
          avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (!ours)
          continue;
      }
    }
    const int received = avcodec_receive_frame(decoder.get(), frame.get());
    if (received == 0)
      decoded = true;
    else if (received == AVERROR(EAGAIN) && !draining)
      continue;
    else
      break;
  }
  if (!decoded || frame->width <= 0 || frame->height <= 0)
    return RLFailure(frameError(path, QStringLiteral("no frame decodes")));

  const int turns = quarterTurns(stream);
  const QSize stored(frame->width, frame->height);
  // Fit the upright frame, then scale in the stored axes.
  QSize wanted = PHFittedImageSize(turns % 2 ? stored.transposed() : stored, target);
  if (turns % 2)
    wanted.transpose();
  // RGBX8888 has the same byte order as AV_PIX_FMT_RGB0, so the scaler writes straight into the
  // image bits as a single plane.
  QImage image(wanted, QImage::Format_RGBX8888);
  if (image.isNull())
    return RLFailure(frameError(path, QStringLiteral("out of memory")));
  std::unique_ptr<SwsContext, ScaleFreer> scaler(
      sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), wanted.width(), wanted.height(),
                     AV_PIX_FMT_RGB0, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scaler)
    return RLFailure(frameError(path, QStringLiteral("its pixel format is not converted here")));
  uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
  const int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
  sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
  if (turns == 0)
    return image;
  // With Qt's downward y axis a positive angle turns clockwise on screen, matching the clockwise
  // turn count.
  return image.transformed(QTransform().rotate(90.0 * turns));
}

} // namespace velmora
