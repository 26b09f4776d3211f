#pragma once

// The export of a video, as the photo framework's image manager hands it out: the source file and the preset asked
// for, then an output file and its type, and an asynchronous export that copies the streams unchanged (the
// pass-through preset) or re-encodes the video to fit the preset's size. Copies of a session share one export.

#include "foundation/core/RLError.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace velmora {

enum class AVAssetExportSessionStatus : qint64 {
  Unknown = 0,
  Waiting = 1,
  Exporting = 2,
  Completed = 3,
  Failed = 4,
  Cancelled = 5,
};

// The presets: pass-through copies every stream; the sized presets re-encode the video with H.264 (or HEVC) to fit
// the named size in either orientation, never enlarging it; the quality presets fit 640×480 (low), 960×540
// (medium) or keep the size (highest).
inline const QString AVAssetExportPresetPassthrough = QStringLiteral("AVAssetExportPresetPassthrough");
inline const QString AVAssetExportPresetLowQuality = QStringLiteral("AVAssetExportPresetLowQuality");
inline const QString AVAssetExportPresetMediumQuality = QStringLiteral("AVAssetExportPresetMediumQuality");
inline const QString AVAssetExportPresetHighestQuality = QStringLiteral("AVAssetExportPresetHighestQuality");
inline const QString AVAssetExportPresetHEVCHighestQuality = QStringLiteral("AVAssetExportPresetHEVCHighestQuality");
inline const QString AVAssetExportPreset640x480 = QStringLiteral("AVAssetExportPreset640x480");
inline const QString AVAssetExportPreset960x540 = QStringLiteral("AVAssetExportPreset960x540");
inline const QString AVAssetExportPreset1280x720 = QStringLiteral("AVAssetExportPreset1280x720");
inline const QString AVAssetExportPreset1920x1080 = QStringLiteral("AVAssetExportPreset1920x1080");
inline const QString AVAssetExportPreset3840x2160 = QStringLiteral("AVAssetExportPreset3840x2160");
inline const QString AVAssetExportPresetHEVC1920x1080 = QStringLiteral("AVAssetExportPresetHEVC1920x1080");
inline const QString AVAssetExportPresetHEVC3840x2160 = QStringLiteral("AVAssetExportPresetHEVC3840x2160");

// The containers an export writes.
inline const QString AVFileTypeMPEG4 = QStringLiteral("public.mpeg-4");
inline const QString AVFileTypeQuickTimeMovie = QStringLiteral("com.apple.quicktime-movie");

class AVAssetExportSession
{
public:
  AVAssetExportSession(QString sourceURL, QString presetName);

  // Every preset a session knows.
  static QStringList allExportPresets();

  // The video file the session exports and the preset it was made with.
  QString sourceURL;
  QString presetName;

  // Where the export writes, and the container (AVFileTypeMPEG4 or AVFileTypeQuickTimeMovie); both must be set
  // before the export starts. A file already at the output is not replaced: the export fails.
  QString outputURL() const;
  void setOutputURL(const QString &path);
  QString outputFileType() const;
  void setOutputFileType(const QString &fileType);

  AVAssetExportSessionStatus status() const;
  // The share of the source written, 0 to 1.
  double progress() const;
  // Why the export failed or was cancelled (the user-cancelled error); empty otherwise.
  RLError error() const;

  // Called on the exporting thread whenever the progress advances (our form of the framework's state updates).
  // Set it before the export starts.
  void setProgressHandler(std::function<void(double progress)> handler);

  // Starts the export on a framework thread; `handler` runs there once the status is final. The output appears
  // only complete: the export writes a temporary file beside it and renames it at the end, and a failed or
  // cancelled export removes it. A session exports once; a second call is a programming error (std::logic_error).
  void exportAsynchronouslyWithCompletionHandler(std::function<void()> handler);
  // Stops the export at its next packet (or before it starts): the status becomes Cancelled, nothing is left at
  // the output. No effect once the export has ended.
  void cancelExport();

private:
  struct State;
  std::shared_ptr<State> m_state;
};

} // namespace velmora
