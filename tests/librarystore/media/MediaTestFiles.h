#pragma once

// Media files made at test time for the media-loading tests and benchmarks: pictures through Qt, videos through
// FFmpeg's encoders (H.264 when the library has an encoder for it, else MPEG-4 part 2), with an optional rotation
// in the container's display matrix.

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
}

#include <cstring>

namespace velmora::media_test {

// A picture with a diagonal, so scaled and turned results can be told apart.
inline QImage testPicture(int width, int height)
{
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(40, 120, 200));
  QPainter painter(&image);
  painter.setPen(QPen(Qt::white, std::max(1, width / 50)));
  painter.drawLine(0, 0, width, height);
  painter.fillRect(0, 0, width / 4, height / 4, Qt::red);
  return image;
}

inline bool writePicture(const QString &path, int width, int height, const char *format, int quality = 90)
{
  return testPicture(width, height).save(path, format, quality);
}

// A short video of `frames` frames; `rotation` degrees clockwise go into the display matrix.
inline bool writeVideo(const QString &path, int width, int height, int frames, int rotation = 0)
{
  const QByteArray name = QFile::encodeName(path);
  AVFormatContext *format = nullptr;
  if (avformat_alloc_output_context2(&format, nullptr, nullptr, name.constData()) < 0 || !format)
    return false;
  const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!codec)
    codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  AVCodecContext *encoder = codec ? avcodec_alloc_context3(codec) : nullptr;
  bool ok = encoder != nullptr;
  AVStream *stream = nullptr;
  if (ok) {
    encoder->width = width;
    encoder->height = height;
    encoder->time_base = AVRational{1, 30};
    encoder->framerate = AVRational{30, 1};
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->gop_size = 30;
    encoder->bit_rate = 4000000;
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
      encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ok = avcodec_open2(encoder, codec, nullptr) >= 0;
  }
  if (ok) {
    stream = avformat_new_stream(format, nullptr);
    ok = stream && avcodec_parameters_from_context(stream->codecpar, encoder) >= 0;
  }
  if (ok && rotation != 0) {
    auto *matrix = reinterpret_cast<int32_t *>(av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * 4));
    ok = matrix != nullptr;
    if (ok)
      av_display_rotation_set(matrix, double(rotation));
  }
  if (ok) {
    stream->time_base = encoder->time_base;
    ok = avio_open(&format->pb, name.constData(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(format, nullptr) >= 0;
  }
  AVFrame *frame = av_frame_alloc();
  AVPacket *packet = av_packet_alloc();
  const auto drain = [&]() {
    while (avcodec_receive_packet(encoder, packet) == 0) {
      av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      av_interleaved_write_frame(format, packet);
    }
  };
  if (ok) {
    frame->format = encoder->pix_fmt;
    frame->width = width;
    frame->height = height;
    ok = av_frame_get_buffer(frame, 0) >= 0;
    for (int i = 0; ok && i < frames; ++i) {
      ok = av_frame_make_writable(frame) >= 0;
      // Luma: bright left half, dark right half, so a turned frame shows where its left went.
      for (int y = 0; ok && y < height; ++y)
        for (int x = 0; x < width; ++x)
          frame->data[0][y * frame->linesize[0] + x] = x < width / 2 ? 220 : 30;
      for (int plane = 1; ok && plane < 3; ++plane)
        for (int y = 0; y < height / 2; ++y)
          std::memset(frame->data[plane] + y * frame->linesize[plane], 128, size_t(width / 2));
      frame->pts = i;
      ok = ok && avcodec_send_frame(encoder, frame) >= 0;
      if (ok)
        drain();
    }
    if (ok) {
      avcodec_send_frame(encoder, nullptr);
      drain();
      ok = av_write_trailer(format) >= 0;
    }
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&encoder);
  if (format->pb)
    avio_closep(&format->pb);
  avformat_free_context(format);
  return ok;
}

} // namespace velmora::media_test
