#pragma once

// Owners of FFmpeg's objects for std::unique_ptr, shared by the first-frame decoder and the video export.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace velmora::photos_detail {

struct FormatCloser
{
  void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct CodecFreer
{
  void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct PacketFreer
{
  void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct FrameFreer
{
  void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct ScaleFreer
{
  void operator()(SwsContext *context) const { sws_freeContext(context); }
};

} // namespace velmora::photos_detail
