#pragma once

// The photo framework's numbering of media types, subtypes, playback styles and resource types. The numbers are
// the framework's own and are stored by callers: a number read back that names no known value is kept as it is.

#include <QtGlobal>

namespace velmora {

enum PHAssetMediaType : qint64 {
  PHAssetMediaTypeUnknown = 0,
  PHAssetMediaTypeImage = 1,
  PHAssetMediaTypeVideo = 2,
  PHAssetMediaTypeAudio = 3,
};

// Bits of PHAsset::mediaSubtypes().
enum PHAssetMediaSubtype : qint64 {
  PHAssetMediaSubtypeNone = 0,
  PHAssetMediaSubtypePhotoPanorama = 1,
  PHAssetMediaSubtypePhotoHDR = 2,
  PHAssetMediaSubtypePhotoScreenshot = 4,
  PHAssetMediaSubtypePhotoLive = 8,
  PHAssetMediaSubtypePhotoDepthEffect = 16,
  PHAssetMediaSubtypeVideoStreamed = 0x10000,
  PHAssetMediaSubtypeVideoHighFrameRate = 0x20000,
  PHAssetMediaSubtypeVideoTimelapse = 0x40000,
  PHAssetMediaSubtypeVideoCinematic = 0x200000,
};

// A set of PHAssetMediaSubtype bits, as the framework stores them.
class PHAssetMediaSubtypes
{
public:
  constexpr PHAssetMediaSubtypes() = default;
  constexpr PHAssetMediaSubtypes(PHAssetMediaSubtype bit) : m_bits(qint64(bit)) {}
  // The stored number; bits that name no subtype are kept.
  static constexpr PHAssetMediaSubtypes fromRawValue(qint64 bits)
  {
    PHAssetMediaSubtypes set;
    set.m_bits = bits;
    return set;
  }
  constexpr qint64 rawValue() const { return m_bits; }
  constexpr bool testFlag(PHAssetMediaSubtype bit) const { return bit != 0 && (m_bits & bit) == bit; }
  constexpr explicit operator bool() const { return m_bits != 0; }
  constexpr PHAssetMediaSubtypes operator|(PHAssetMediaSubtypes other) const
  {
    return fromRawValue(m_bits | other.m_bits);
  }
  constexpr PHAssetMediaSubtypes operator&(PHAssetMediaSubtypes other) const
  {
    return fromRawValue(m_bits & other.m_bits);
  }
  constexpr PHAssetMediaSubtypes &operator|=(PHAssetMediaSubtypes other)
  {
    m_bits |= other.m_bits;
    return *this;
  }
  friend constexpr bool operator==(PHAssetMediaSubtypes, PHAssetMediaSubtypes) = default;

private:
  qint64 m_bits = 0;
};

constexpr PHAssetMediaSubtypes operator|(PHAssetMediaSubtype a, PHAssetMediaSubtype b)
{
  return PHAssetMediaSubtypes(a) | b;
}

enum PHAssetPlaybackStyle : qint64 {
  PHAssetPlaybackStyleUnsupported = 0,
  PHAssetPlaybackStyleImage = 1,
  PHAssetPlaybackStyleImageAnimated = 2,
  PHAssetPlaybackStyleLivePhoto = 3,
  PHAssetPlaybackStyleVideo = 4,
  PHAssetPlaybackStyleVideoLooping = 5,
};

enum PHAssetResourceType : qint64 {
  PHAssetResourceTypePhoto = 1,
  PHAssetResourceTypeVideo = 2,
  PHAssetResourceTypeAudio = 3,
  PHAssetResourceTypeAlternatePhoto = 4,
  PHAssetResourceTypeFullSizePhoto = 5,
  PHAssetResourceTypeFullSizeVideo = 6,
  PHAssetResourceTypeAdjustmentData = 7,
  PHAssetResourceTypeAdjustmentBasePhoto = 8,
  PHAssetResourceTypePairedVideo = 9,
  PHAssetResourceTypeFullSizePairedVideo = 10,
  PHAssetResourceTypeAdjustmentBasePairedVideo = 11,
  PHAssetResourceTypeAdjustmentBaseVideo = 12,
  PHAssetResourceTypePhotoProxy = 19,
};

} // namespace velmora
