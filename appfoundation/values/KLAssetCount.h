#pragma once

#include "foundation/core/RLResult.h"
#include "platform/photos/PHAssetTypes.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace velmora {

class KLDecoder;
class KLEncoder;

// What the list text of a count leaves out and how it is cased (see KLAssetCount::localizedListString).
struct KLAssetCountListOptions
{
  bool omitZeroPhotos = false;
  bool omitZeroVideos = false;
  bool capitalized = false;
};

// How many photos and how many videos, with their user-visible texts. Sums that overflow 64 bits are a broken
// invariant (std::overflow_error).
struct KLAssetCount
{
  qint64 photoCount = 0;
  qint64 videoCount = 0;

  static KLAssetCount zero() { return {}; }
  static KLAssetCount photos(qint64 count) { return {count, 0}; }
  static KLAssetCount videos(qint64 count) { return {0, count}; }
  // From a photo-framework media type: image counts photos, video counts videos, any other
  // type gives zero.
  static KLAssetCount withMediaType(PHAssetMediaType assetMediaType, qint64 count);

  qint64 assetCount() const;
  bool isEmpty() const { return assetCount() == 0; }
  bool isNotEmpty() const { return assetCount() > 0; }

  // By photo-framework media type: image reads and writes photos, video videos; any other type reads 0 and a
  // write to it is ignored.
  qint64 count(PHAssetMediaType assetMediaType) const;
  void setCount(PHAssetMediaType assetMediaType, qint64 count);

  KLAssetCount operator+(const KLAssetCount &other) const;
  KLAssetCount &operator+=(const KLAssetCount &other);
  friend bool operator==(const KLAssetCount &, const KLAssetCount &) = default;

  // The photo part ("3 photos"), then the video part unless `omitZeroVideos` and there are none, joined by the
  // separator.
  QString localizedString(const QString &separator, bool omitZeroVideos) const;
  // The parts joined by the current locale's list format ("3 photos and 1 video"); the photo part is left out when
  // `omitZeroPhotos`, there are no photos and there are videos; the video part when `omitZeroVideos` and there are
  // none. `capitalized` capitalises every word of the parts.
  QString localizedListString(KLAssetCountListOptions options = {}) const;

  // The coded form: a keyed record {"photoCount", "videoCount"}, both required integers.
  static RLResult<KLAssetCount> decode(KLDecoder &decoder);
  RLResult<> encode(KLEncoder &encoder) const;
  QVariantMap dictionaryRepresentation() const;
  static RLResult<KLAssetCount> fromDictionary(const QVariantMap &dictionary);
};

// A filter by kind of asset: an option set over the raw values photo 1 and video 16.
class KLAssetMediaType
{
public:
  constexpr KLAssetMediaType() = default;
  constexpr explicit KLAssetMediaType(qint64 rawValue) : m_rawValue(rawValue) {}
  static constexpr KLAssetMediaType photo() { return KLAssetMediaType(1); }
  static constexpr KLAssetMediaType video() { return KLAssetMediaType(16); }
  static constexpr KLAssetMediaType all() { return KLAssetMediaType(17); }

  constexpr qint64 rawValue() const { return m_rawValue; }
  constexpr bool isEmpty() const { return m_rawValue == 0; }
  constexpr bool contains(KLAssetMediaType other) const { return (m_rawValue & other.m_rawValue) == other.m_rawValue; }
  constexpr KLAssetMediaType unionWith(KLAssetMediaType other) const
  {
    return KLAssetMediaType(m_rawValue | other.m_rawValue);
  }
  constexpr KLAssetMediaType intersection(KLAssetMediaType other) const
  {
    return KLAssetMediaType(m_rawValue & other.m_rawValue);
  }
  constexpr KLAssetMediaType subtracting(KLAssetMediaType other) const
  {
    return KLAssetMediaType(m_rawValue & ~other.m_rawValue);
  }
  constexpr void insert(KLAssetMediaType other) { m_rawValue |= other.m_rawValue; }
  constexpr void remove(KLAssetMediaType other) { m_rawValue &= ~other.m_rawValue; }
  constexpr KLAssetMediaType operator|(KLAssetMediaType other) const { return unionWith(other); }
  constexpr KLAssetMediaType operator&(KLAssetMediaType other) const { return intersection(other); }
  friend constexpr bool operator==(KLAssetMediaType, KLAssetMediaType) = default;

private:
  qint64 m_rawValue = 0;
};

// Where a photo stands in a burst: an option set stored as its raw integer (also as a 64-bit column of the record
// layer).
class KLBurstPickType
{
public:
  constexpr KLBurstPickType() = default;
  constexpr explicit KLBurstPickType(qint64 rawValue) : m_rawValue(rawValue) {}
  static constexpr KLBurstPickType unselected() { return KLBurstPickType(2); }
  static constexpr KLBurstPickType best() { return KLBurstPickType(4); }
  static constexpr KLBurstPickType separated() { return KLBurstPickType(8); }
  static constexpr KLBurstPickType current() { return KLBurstPickType(16); }
  static constexpr KLBurstPickType hmmmm() { return KLBurstPickType(52); }

  // From the photo framework's burst selection bits (auto-pick 1, user-pick 2) and whether the asset represents
  // its burst.
  static KLBurstPickType withBurstSelectionTypes(qint64 burstSelectionTypes, bool representsBurst);
  // From a column value: its integer reading, or the empty set when it has none.
  static KLBurstPickType fromValue(const QVariant &columnValue);

  constexpr qint64 rawValue() const { return m_rawValue; }
  constexpr bool contains(KLBurstPickType other) const { return (m_rawValue & other.m_rawValue) == other.m_rawValue; }
  constexpr KLBurstPickType operator|(KLBurstPickType other) const
  {
    return KLBurstPickType(m_rawValue | other.m_rawValue);
  }
  friend constexpr bool operator==(KLBurstPickType, KLBurstPickType) = default;

private:
  qint64 m_rawValue = 0;
};

// The playback style in the numbering of the library database.
enum class KLDovEzadVersionPlaybackStyle : qint64 { image = 1, imageAnimated = 2, livePhoto = 3, video = 4 };
std::optional<KLDovEzadVersionPlaybackStyle> KLDovEzadVersionPlaybackStyleFromRawValue(qint64 rawValue);
// From an optional photo-framework playback style: image-animated 2, live photo 3, video and looping video 4;
// anything else (none included) 1.
KLDovEzadVersionPlaybackStyle KLDovEzadVersionPlaybackStyleForAssetPlaybackStyle(std::optional<qint64> playbackStyle);

} // namespace velmora
