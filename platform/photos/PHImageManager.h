#pragma once

// Pictures, live photos and videos of assets for display. Image requests decode the asset's files here
// (libjpeg-turbo with DCT scaling, libheif, the embedded previews of RAW files, Qt for other formats); results
// are delivered on framework threads: with opportunistic delivery a quick, degraded picture (the library's stored
// thumbnail) first, then the final one.

#include "foundation/core/RLError.h"
#include "platform/photos/AVAssetExportSession.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PHTypes.h"

#include <QImage>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace velmora {

enum class PHImageContentMode : qint64 { AspectFit = 0, AspectFill = 1 };
enum class PHImageRequestOptionsVersion : qint64 { Current = 0, Unadjusted = 1, Original = 2 };
enum class PHImageRequestOptionsDeliveryMode : qint64 { Opportunistic = 0, HighQualityFormat = 1, FastFormat = 2 };
enum class PHImageRequestOptionsResizeMode : qint64 { None = 0, Fast = 1, Exact = 2 };

// Keys of the information map handed to every result handler.
inline const QString PHImageResultIsDegradedKey = QStringLiteral("PHImageResultIsDegradedKey");
inline const QString PHImageResultRequestIDKey = QStringLiteral("PHImageResultRequestIDKey");
inline const QString PHImageCancelledKey = QStringLiteral("PHImageCancelledKey");
inline const QString PHImageErrorKey = QStringLiteral("PHImageErrorKey"); // an RLError
inline const QString PHImageResultIsInCloudKey = QStringLiteral("PHImageResultIsInCloudKey");
inline const QString PHLivePhotoInfoIsDegradedKey = QStringLiteral("PHLivePhotoInfoIsDegradedKey");

// The whole picture, unscaled.
inline const QSizeF PHImageManagerMaximumSize(-1.0, -1.0);

// Progress of a request (fraction, error, stop flag, information); here files are local, so it reports 1.0 once.
using PHAssetImageProgressHandler =
    std::function<void(double progress, const RLError &error, bool *stop, const QVariantMap &info)>;

struct PHImageRequestOptions
{
  PHImageRequestOptionsVersion version = PHImageRequestOptionsVersion::Current;
  PHImageRequestOptionsDeliveryMode deliveryMode = PHImageRequestOptionsDeliveryMode::Opportunistic;
  PHImageRequestOptionsResizeMode resizeMode = PHImageRequestOptionsResizeMode::Fast;
  bool networkAccessAllowed = false;
  PHAssetImageProgressHandler progressHandler;
  bool includeHDRGainMap = false;
  bool preferHDR = false;
};

struct PHLivePhotoRequestOptions
{
  PHImageRequestOptionsVersion version = PHImageRequestOptionsVersion::Current;
  bool networkAccessAllowed = false;
  PHAssetImageProgressHandler progressHandler;
};

struct PHVideoRequestOptions
{
  PHImageRequestOptionsVersion version = PHImageRequestOptionsVersion::Current;
  bool networkAccessAllowed = false;
  PHAssetImageProgressHandler progressHandler;
};

// A live photo: its still picture and its paired video.
struct PHLivePhoto
{
  QString photoURL;
  QString videoURL;
  QSizeF size;

  // A live photo from its two files (the still picture and the video, in any order). The handler is called
  // once, on a framework thread.
  static PHImageRequestID requestLivePhotoWithResourceFileURLs(
      const QStringList &fileURLs, const QImage &placeholderImage, QSizeF targetSize, PHImageContentMode contentMode,
      std::function<void(const std::optional<PHLivePhoto> &livePhoto, const QVariantMap &info)> resultHandler);
};

// What a player needs to play a video: its file.
struct AVPlayerItem
{
  QString url;
  double duration = 0.0;
};

class PHImageManager
{
public:
  static PHImageManager &defaultManager();

  // The asset's picture scaled to fit (or fill) `targetSize` in pixels, never enlarged; PHImageManagerMaximumSize
  // gives it whole. The handler is called once for the final picture, once before that for a degraded one with
  // opportunistic delivery when the library has a stored thumbnail, and once with PHImageCancelledKey after
  // cancelImageRequest. A picture whose original cannot be decoded comes from the library's renderings of it (full
  // size, large preview, thumbnail) when it has any. Failures come with a null image and PHImageErrorKey.
  PHImageRequestID
  requestImageForAsset(const std::shared_ptr<const PHAsset> &asset, QSizeF targetSize, PHImageContentMode contentMode,
                       const PHImageRequestOptions &options,
                       std::function<void(const QImage &result, const QVariantMap &info)> resultHandler);
  PHImageRequestID requestLivePhotoForAsset(
      const std::shared_ptr<const PHAsset> &asset, QSizeF targetSize, PHImageContentMode contentMode,
      const PHLivePhotoRequestOptions &options,
      std::function<void(const std::optional<PHLivePhoto> &livePhoto, const QVariantMap &info)> resultHandler);
  PHImageRequestID requestPlayerItemForVideo(
      const std::shared_ptr<const PHAsset> &asset, const PHVideoRequestOptions &options,
      std::function<void(const std::optional<AVPlayerItem> &playerItem, const QVariantMap &info)> resultHandler);
  PHImageRequestID requestExportSessionForVideo(
      const std::shared_ptr<const PHAsset> &asset, const PHVideoRequestOptions &options, const QString &exportPreset,
      std::function<void(const std::optional<AVAssetExportSession> &session, const QVariantMap &info)> resultHandler);
  // A request that has not delivered its final result yet ends with one delivery carrying PHImageCancelledKey.
  void cancelImageRequest(PHImageRequestID requestID);

private:
  PHImageManager() = default;
};

} // namespace velmora
