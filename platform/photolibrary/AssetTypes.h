#pragma once

// The numbers the library database stores for an asset's kind, its subtype, how it plays and what a resource holds.
// The format layer's records keep the stored columns as they are; the layers above compare and convert through
// these. A stored number that names no value here is kept as it is.

#include <QtGlobal>

namespace velmora::photolibrary {

// ZKIND of an asset.
enum class AssetKind : qint64 { Photo = 0, Video = 1 };

// ZKINDSUBTYPE of an asset.
enum class AssetKindSubtype : qint64 {
  None = 0,
  Panorama = 1,
  LivePhoto = 2,
  Screenshot = 10,
  HighFrameRateVideo = 101,
  TimelapseVideo = 102,
};

// ZPLAYBACKSTYLE of an asset.
enum class PlaybackStyle : qint64 {
  Unsupported = 0,
  Image = 1,
  ImageAnimated = 2,
  LivePhoto = 3,
  Video = 4,
  VideoLooping = 5,
};

// ZRESOURCETYPE of a resource.
enum class ResourceKind : qint64 { Photo = 0, Video = 1 };

} // namespace velmora::photolibrary
