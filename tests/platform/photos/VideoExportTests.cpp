// Video export sessions: the file each preset writes, progress, cancellation and failures, and the session the
// image manager hands out for a library's video.
#include "foundation/core/RLSynchronized.h"
#include "platform/photos/AVAssetExportSession.h"
#include "platform/photos/PHChangeRequest.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tests/platform/photos/PhotosTestSupport.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace velmora;

namespace {

// What a written video holds, read back through FFmpeg.
struct VideoFacts
{
  bool readable = false;
  QString format; // the demuxer's names ("mov,mp4,m4a,3gp,3g2,mj2")
  AVCodecID codec = AV_CODEC_ID_NONE;
  int width = 0;
  int height = 0;
  int packets = 0;
  int rotation = 0; // degrees clockwise, from the display matrix
  AVCodecID audioCodec = AV_CODEC_ID_NONE;
  int audioPackets = 0;
};

// Opens the file with libavformat and picks the best video stream and, beside it, the best audio
// stream. It then reads every packet and counts those of each stream. A file that cannot be
// opened, or that has no video stream, comes back with readable still false and every other field
// at its default.
VideoFacts factsOf(const QString &path)
{
  VideoFacts facts;
  AVFormatContext *format = nullptr;
  // encodeName turns the QString into the local file-system encoding that the C API expects for
  // the path.
  if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
    return facts;
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    // A negative index means no video stream was found, so the facts stay unreadable; only stream
    // info that succeeded gets this far.
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) {
      const AVStream *stream = format->streams[index];
      facts.readable = true;
      facts.format = QString::fromLatin1(format->iformat->name);
      facts.codec = stream->codecpar->codec_id;
      facts.width = stream->codecpar->width;
      facts.height = stream->codecpar->height;
      if (const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr))
        facts.rotation = int(std::lround(-av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix)))) % 360;
      // With no audio stream this is negative, and no packet's stream_index can match it, so
      // audioPackets stays 0.
      const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
      if (audio >= 0)
        facts.audioCodec = format->streams[audio]->codecpar->codec_id;
      AVPacket *packet = av_packet_alloc();
      // av_read_frame fills the same packet each round, and unref releases its buffers before the
      // next read so memory does not build up.
      while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index)
          ++facts.packets;
        else if (packet->stream_index == audio)
          ++facts.audioPackets;
        av_packet_unref(packet);
      }
      av_packet_free(&packet);
    }
  }
  // Closing frees the context and nulls the pointer; it also runs when stream info could not be
  // found.
  avformat_close_input(&format);
  return facts;
}

// A copy of a video with an AAC track of silence beside its picture, as cameras write them.
bool addSilentAudio(const QString &videoPath, const QString &path)
{
  // Stream 0 of the input is taken as the picture, and its packets are remuxed without
  // re-encoding; only the new sound track is encoded.
  AVFormatContext *input = nullptr;
  if (avformat_open_input(&input, QFile::encodeName(videoPath).constData(), nullptr, nullptr) < 0)
    return false;
  AVFormatContext *output = nullptr;
  const QByteArray name = QFile::encodeName(path);
  // Every later step is guarded by ok, so the first failure skips the rest while the cleanup at
  // the end still frees whatever was allocated.
  bool ok = avformat_find_stream_info(input, nullptr) >= 0 &&
            avformat_alloc_output_context2(&output, nullptr, nullptr, name.constData()) >= 0 && output;
  const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  AVCodecContext *encoder = aac ? avcodec_alloc_context3(aac) : nullptr;
  AVStream *video = ok ? avformat_new_stream(output, nullptr) : nullptr;
  AVStream *audio = ok ? avformat_new_stream(output, nullptr) : nullptr;
  ok = ok && encoder && video && audio && avcodec_parameters_copy(video->codecpar, input->streams[0]->codecpar) >= 0;
  if (ok) {
    // A codec_tag of 0 lets the output muxer choose its own tag for the copied codec instead of
    // carrying over the input container's tag.
    video->codecpar->codec_tag = 0;
    video->time_base = input->streams[0]->time_base;
    // The track is 44100 Hz mono float-planar, and a time base of one sample makes each pts a
    // plain sample count.
    encoder->sample_rate = 44100;
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&encoder->ch_layout, 1);
    encoder->time_base = AVRational{1, 44100};
    // Containers with this flag, such as MP4, keep the codec setup in the stream header rather
    // than in each packet.
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
      encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ok = avcodec_open2(encoder, aac, nullptr) >= 0 && avcodec_parameters_from_context(audio->codecpar, encoder) >= 0;
    // The muxer may still change the stream time base when the header is written, which is why
    // drain rescales every packet to audio->time_base.
    audio->time_base = encoder->time_base;
  }
  ok = ok && avio_open(&output->pb, name.constData(), AVIO_FLAG_WRITE) >= 0 &&
       avformat_write_header(output, nullptr) >= 0;
  AVPacket *packet = av_packet_alloc();
  double seconds = 0.0;
  // seconds ends up as the end of the latest video packet, e.g. pts 29 with duration 1 in a 1/30
  // time base ends at 1.0 s. That length sets how much silence is encoded.
  while (ok && av_read_frame(input, packet) >= 0) {
    seconds = std::max(seconds, double(packet->pts + packet->duration) * av_q2d(input->streams[0]->time_base));
    // Timestamps move from the input's time base to the one the muxer settled on for the new
    // stream.
    av_packet_rescale_ts(packet, input->streams[0]->time_base, video->time_base);
    packet->stream_index = video->index;
    ok = av_interleaved_write_frame(output, packet) >= 0;
  }
  AVFrame *frame = av_frame_alloc();
  // drain takes every packet the encoder has ready, rescales it from samples to the stream's time
  // base and writes it interleaved with the picture. It stops as soon as the encoder has nothing
  // more to give.
  const auto drain = [&] {
    while (avcodec_receive_packet(encoder, packet) == 0) {
      av_packet_rescale_ts(packet, encoder->time_base, audio->time_base);
      packet->stream_index = audio->index;
      ok = ok && av_interleaved_write_frame(output, packet) >= 0;
    }
  };
  // Frames of encoder->frame_size samples are sent until the picture's length is covered. With 1.0
  // s and 1024-sample frames, pts runs 0, 1024, up to 44032, which is 44 frames, the last one
  // running past 44100.
  for (int64_t pts = 0; ok && pts < int64_t(seconds * 44100); pts += encoder->frame_size) {
    frame->format = encoder->sample_fmt;
    frame->nb_samples = encoder->frame_size;
    frame->sample_rate = encoder->sample_rate;
    // av_frame_get_buffer needs format, sample count and layout already set. They are set again
    // each round because av_frame_unref below resets the frame's fields.
    ok = av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) >= 0 && av_frame_get_buffer(frame, 0) >= 0;
    if (ok) {
      // Mono planar float has one plane, so zeroing nb_samples floats in data[0] makes the whole
      // frame silent.
      std::memset(frame->data[0], 0, size_t(frame->nb_samples) * sizeof(float));
      frame->pts = pts;
      ok = avcodec_send_frame(encoder, frame) >= 0;
      av_frame_unref(frame);
      drain();
    }
  }
  if (ok) {
    // A null frame tells the encoder to flush, and the last drain writes its buffered tail before
    // the trailer closes the file.
    avcodec_send_frame(encoder, nullptr);
    drain();
    ok = av_write_trailer(output) >= 0;
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&encoder);
  // pb is open only when avio_open succeeded, and avformat_free_context does not close it.
  if (output && output->pb)
    avio_closep(&output->pb);
  avformat_free_context(output);
  avformat_close_input(&input);
  return ok;
}

// Runs a session's export and waits for its completion handler.
bool exportAndWait(AVAssetExportSession &session)
{
  // The counter is guarded because the completion handler may run on another thread while this one
  // polls it.
  RLSynchronized<int> completions(0);
  session.exportAsynchronouslyWithCompletionHandler([&] { completions.write([](int &n) { ++n; }); });
  // Waits up to 60 s for the first call, then reads the count again, so a second call that lands
  // after the wait also fails the check.
  return velmora::test::waitUntil([&] { return completions.get() == 1; }, std::chrono::seconds(60)) &&
         completions.get() == 1;
}

class VideoExport : public ::testing::Test
{
protected:
  // Writes a test clip into the fixture's folder and returns its path. A failed write counts as a
  // test failure but the path is still returned, so later checks on the file fail as well.
  QString video(const QString &name, const media_test::TestVideo &spec)
  {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(media_test::writeVideo(path, spec));
    return path;
  }
  // Files in the folder besides the given ones (a temporary file left behind shows here).
  QStringList filesBesides(const QStringList &expected) const
  {
    // Hidden entries are listed too, so a dot-named temporary file left by an export is caught.
    QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : expected)
      files.removeAll(name);
    return files;
  }

  // Each test gets its own fresh folder, which is removed with its contents when the fixture is
  // destroyed.
  QTemporaryDir dir;
};

TEST_F(VideoExport, WritesEachPresetsSizeAndCodec)
{
  const QString landscape = video(QStringLiteral("landscape.mp4"), {.width = 960, .height = 540, .frames = 12});
  const QString turned =
      video(QStringLiteral("turned.mp4"), {.width = 960, .height = 540, .frames = 12, .rotation = 90});
  const QString small = video(QStringLiteral("small.mp4"), {.width = 320, .height = 240, .frames = 12});
  const QString wide =
      video(QStringLiteral("wide.mp4"), {.width = 1000, .height = 562, .frames = 12, .preferH264 = false});
  const VideoFacts source = factsOf(landscape);
  ASSERT_TRUE(source.readable);
  // The expected rotation is whatever the writer stored for 90, read back the same way as the
  // outputs, so the comparison does not depend on the angle's sign convention.
  const int turn = factsOf(turned).rotation;
  ASSERT_NE(turn, 0);

  // Each case holds the output's expected codec, stored size and rotation. 960 x 540 through the
  // 640 x 480 preset scales by 2/3 to 640 x 360. 1000 x 562 at width 960 would be 539.5 tall, and
  // that case expects 538. The 1920 x 1080 presets leave 960 x 540 as it is, because nothing is
  // enlarged.
  const struct
  {
    QString source;
    QString preset;
    QString fileType;
    AVCodecID codec;
    int width;
    int height;
    int rotation;
  } cases[] = {
      // The pass-through preset copies the stream as it is.
      {landscape, AVAssetExportPresetPassthrough, AVFileTypeMPEG4, source.codec, 960, 540, 0},
      {landscape, AVAssetExportPreset640x480, AVFileTypeMPEG4, AV_CODEC_ID_H264, 640, 360, 0},
      {landscape, AVAssetExportPreset1920x1080, AVFileTypeQuickTimeMovie, AV_CODEC_ID_H264, 960, 540, 0},
      // A turned video keeps its display matrix; its stored frames are fitted as stored.
      {turned, AVAssetExportPreset640x480, AVFileTypeMPEG4, AV_CODEC_ID_H264, 640, 360, turn},
      // Never enlarged; a fitted side that comes out odd is made even (640 x 359.7 here).
      {small, AVAssetExportPreset1280x720, AVFileTypeMPEG4, AV_CODEC_ID_H264, 320, 240, 0},
      {wide, AVAssetExportPresetHighestQuality, AVFileTypeMPEG4, AV_CODEC_ID_H264, 1000, 562, 0},
      {wide, AVAssetExportPresetLowQuality, AVFileTypeMPEG4, AV_CODEC_ID_H264, 640, 358, 0},
      {wide, AVAssetExportPresetMediumQuality, AVFileTypeMPEG4, AV_CODEC_ID_H264, 960, 538, 0},
      {landscape, AVAssetExportPresetHEVC1920x1080, AVFileTypeMPEG4, AV_CODEC_ID_HEVC, 960, 540, 0},
  };
  // n gives each case its own output name, so the final listing can account for every file
  // written.
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(qPrintable(QStringLiteral("%1 from %2").arg(c.preset, QFileInfo(c.source).fileName())));
    const QString output = dir.filePath(QStringLiteral("out-%1.mov").arg(n++));
    AVAssetExportSession session(c.source, c.preset);
    session.setOutputURL(output);
    session.setOutputFileType(c.fileType);
    // An ASSERT inside the loop ends the whole test at the first failing case, and SCOPED_TRACE
    // names the preset and source of that case.
    ASSERT_TRUE(exportAndWait(session));
    ASSERT_EQ(session.status(), AVAssetExportSessionStatus::Completed)
        << qPrintable(session.error().localizedDescription());
    // Progress must land on exactly 1.0 once the export has completed.
    EXPECT_EQ(session.progress(), 1.0);
    const VideoFacts facts = factsOf(output);
    ASSERT_TRUE(facts.readable);
    EXPECT_EQ(facts.codec, c.codec);
    EXPECT_EQ(facts.width, c.width);
    EXPECT_EQ(facts.height, c.height);
    EXPECT_EQ(facts.rotation, c.rotation);
    EXPECT_EQ(facts.packets, 12) << "every frame is written";
  }
  // Each export left its file and nothing else.
  QStringList expected{QStringLiteral("landscape.mp4"), QStringLiteral("turned.mp4"), QStringLiteral("small.mp4"),
                       QStringLiteral("wide.mp4")};
  for (int i = 0; i < n; ++i)
    expected.append(QStringLiteral("out-%1.mov").arg(i));
  // An empty remainder means no temporary or partial file outlived any of the nine exports.
  EXPECT_EQ(filesBesides(expected), QStringList());
}

TEST_F(VideoExport, CarriesTheSoundOverUnchanged)
{
  const QString silent = video(QStringLiteral("silent.mp4"), {.width = 960, .height = 540, .frames = 30});
  const QString source = dir.filePath(QStringLiteral("sound.mp4"));
  // The clip writer makes picture-only files, so the AAC track is added through FFmpeg to get a
  // source with sound.
  ASSERT_TRUE(addSilentAudio(silent, source));
  const VideoFacts before = factsOf(source);
  ASSERT_EQ(before.audioCodec, AV_CODEC_ID_AAC);
  ASSERT_GT(before.audioPackets, 0);
  // A stream copy and a re-encoding preset must both carry the same number of audio packets, while
  // the picture keeps all 30 frames.
  for (const QString &preset : {AVAssetExportPresetPassthrough, AVAssetExportPreset640x480}) {
    SCOPED_TRACE(qPrintable(preset));
    // Naming each output after its preset keeps the two runs from writing the same file.
    const QString output = dir.filePath(preset + QStringLiteral(".mp4"));
    AVAssetExportSession session(source, preset);
    session.setOutputURL(output);
    session.setOutputFileType(AVFileTypeMPEG4);
    ASSERT_TRUE(exportAndWait(session));
    ASSERT_EQ(session.status(), AVAssetExportSessionStatus::Completed)
        << qPrintable(session.error().localizedDescription());
    const VideoFacts after = factsOf(output);
    EXPECT_EQ(after.audioCodec, AV_CODEC_ID_AAC);
    EXPECT_EQ(after.audioPackets, before.audioPackets);
    EXPECT_EQ(after.packets, 30);
  }
}

TEST_F(VideoExport, ReportsProgressAndCancellationLeavesNoFile)
{
  // 90 frames give enough progress reports for one above 0.3 to arrive well before the end.
  const QString source = video(QStringLiteral("long.mp4"), {.width = 320, .height = 240, .frames = 90});
  const QString output = dir.filePath(QStringLiteral("cancelled.mp4"));
  AVAssetExportSession session(source, AVAssetExportPreset640x480);
  session.setOutputURL(output);
  session.setOutputFileType(AVFileTypeMPEG4);
  RLSynchronized<QList<double>> seen;
  // Cancelled from its own progress report a third of the way in, so the output has been partly written.
  session.setProgressHandler([&](double progress) {
    seen.write([&](QList<double> &list) { list.append(progress); });
    // The cancel comes from inside the session's own progress callback, so the session must accept
    // it there.
    if (progress > 0.3)
      session.cancelExport();
  });
  // A cancelled export still calls its completion handler exactly once, so the wait succeeds.
  ASSERT_TRUE(exportAndWait(session));
  EXPECT_EQ(session.status(), AVAssetExportSessionStatus::Cancelled);
  EXPECT_TRUE(session.error().isUserCancelledError());
  EXPECT_FALSE(QFileInfo::exists(output));
  EXPECT_EQ(filesBesides({QStringLiteral("long.mp4")}), QStringList()) << "the partial file is removed";
  const QList<double> progress = seen.get();
  ASSERT_FALSE(progress.isEmpty());
  // Reports may never go backwards, and the last one falls between the cancel point and 1.0, which
  // shows the export stopped partway.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_GT(progress.last(), 0.3);
  EXPECT_LT(progress.last(), 1.0);

  // Cancelled before it starts: nothing is read or written.
  AVAssetExportSession early(source, AVAssetExportPreset640x480);
  early.setOutputURL(output);
  early.setOutputFileType(AVFileTypeMPEG4);
  // A cancel before starting still lets the start call the handler once, with status Cancelled.
  early.cancelExport();
  ASSERT_TRUE(exportAndWait(early));
  EXPECT_EQ(early.status(), AVAssetExportSessionStatus::Cancelled);
  EXPECT_FALSE(QFileInfo::exists(output));
  // A session can be started only once; a second start throws std::logic_error.
  EXPECT_THROW(early.exportAsynchronouslyWithCompletionHandler({}), std::logic_error);
}

TEST_F(VideoExport, FailsWithoutTouchingWhatIsThere)
{
  const QString source = video(QStringLiteral("clip.mp4"), {.frames = 6});
  const QString existing = dir.filePath(QStringLiteral("existing.mp4"));
  // The existing file's bytes are not a video, and after its case they must still read "keep me",
  // so the session may not replace an existing output.
  ASSERT_TRUE(velmora::test::writeFileBytes(existing, "keep me"));
  const QString text = dir.filePath(QStringLiteral("notes.mp4"));
  ASSERT_TRUE(velmora::test::writeFileBytes(text, "not a video at all"));
  const QString fresh = dir.filePath(QStringLiteral("fresh.mp4"));
  const struct
  {
    const char *name;
    QString source;
    QString preset;
    QString output;
    QString fileType;
  } cases[] = {
      {"an existing output", source, AVAssetExportPreset640x480, existing, AVFileTypeMPEG4},
      {"a source that is no video", text, AVAssetExportPreset640x480, fresh, AVFileTypeMPEG4},
      {"a missing source", dir.filePath(QStringLiteral("gone.mp4")), AVAssetExportPresetPassthrough, fresh,
       AVFileTypeMPEG4},
      {"an unknown preset", source, QStringLiteral("AVAssetExportPresetAppleM4A"), fresh, AVFileTypeMPEG4},
      {"no output", source, AVAssetExportPreset640x480, QString(), AVFileTypeMPEG4},
      {"an unknown file type", source, AVAssetExportPreset640x480, fresh, QStringLiteral("public.avi")},
      {"an output folder that is not there", source, AVAssetExportPreset640x480,
       dir.filePath(QStringLiteral("none/out.mp4")), AVFileTypeMPEG4},
  };
  // Every failure arrives through the completion handler, not as an exception, with status Failed
  // and a non-empty message.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    AVAssetExportSession session(c.source, c.preset);
    session.setOutputURL(c.output);
    session.setOutputFileType(c.fileType);
    ASSERT_TRUE(exportAndWait(session));
    EXPECT_EQ(session.status(), AVAssetExportSessionStatus::Failed);
    EXPECT_FALSE(session.error().localizedDescription().isEmpty());
    // fresh is the output of most cases; checking it after each one catches a file left behind by
    // any of them.
    EXPECT_FALSE(QFileInfo::exists(fresh));
  }
  // The failing export over the existing file must leave its bytes exactly as they were.
  EXPECT_EQ(velmora::test::readFileBytes(existing), QByteArray("keep me"));
  EXPECT_EQ(filesBesides({QStringLiteral("clip.mp4"), QStringLiteral("existing.mp4"), QStringLiteral("notes.mp4")}),
            QStringList());
}

// The session the image manager hands out for a library's video exports that video.
TEST_F(VideoExport, TheImageManagersSessionExportsTheLibrarysVideo)
{
  // The library is created inside the fixture's folder, so it is removed with the rest.
  const QString library = photos_test::makeLibrary(dir.path(), QStringLiteral("Videos"));
  const QString movie = video(QStringLiteral("movie.mp4"), {.width = 640, .height = 480, .frames = 8});
  auto photos = PHPhotoLibrary::initWithPhotoLibraryURL(library);
  QString identifier;
  // The identifier is taken from the placeholder inside the change block, and the asset can be
  // fetched only after performChangesAndWait has saved it.
  ASSERT_OK(photos->performChangesAndWait([&] {
    auto request = PHAssetCreationRequest::creationRequestForAsset();
    request->addResourceWithType(PHAssetResourceTypeVideo, movie);
    identifier = request->placeholderForCreatedAsset()->localIdentifier();
  }));
  const PHAssetPtr asset = PHAsset::fetchAssetsWithLocalIdentifiers({identifier}, PHFetchOptions(photos)).firstObject();
  ASSERT_TRUE(asset);
  // The outer optional says whether the handler has run and the inner one what it gave, so an
  // answer of no session differs from no answer yet.
  RLSynchronized<std::optional<std::optional<AVAssetExportSession>>> answer;
  PHImageManager::defaultManager().requestExportSessionForVideo(
      asset, {}, AVAssetExportPreset960x540,
      [&](const std::optional<AVAssetExportSession> &session, const QVariantMap &) { answer.set(session); });
  ASSERT_TRUE(velmora::test::waitUntil([&] { return answer.get().has_value(); }));
  std::optional<AVAssetExportSession> session = *answer.get();
  ASSERT_TRUE(session.has_value());
  // The session must read the file the library stored for the asset, not the path the clip was
  // imported from.
  EXPECT_EQ(session->sourceURL, asset->mainFileURL());
  const QString output = dir.filePath(QStringLiteral("exported.mp4"));
  session->setOutputURL(output);
  session->setOutputFileType(AVFileTypeMPEG4);
  ASSERT_TRUE(exportAndWait(*session));
  ASSERT_EQ(session->status(), AVAssetExportSessionStatus::Completed)
      << qPrintable(session->error().localizedDescription());
  // 640 x 480 already fits inside the 960 x 540 preset, so the size is kept. All 8 frames are
  // re-encoded to H.264.
  const VideoFacts facts = factsOf(output);
  EXPECT_EQ(facts.codec, AV_CODEC_ID_H264);
  EXPECT_EQ(facts.width, 640);
  EXPECT_EQ(facts.height, 480);
  EXPECT_EQ(facts.packets, 8);
}

} // namespace
