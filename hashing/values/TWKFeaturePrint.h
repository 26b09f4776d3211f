#pragma once

// Feature prints: a descriptor vector of a picture made by an extractor that carries a revision number, the
// archived form of one print, and the hash value that holds it. The extractor that ships is our own model-free
// descriptor (TWKBlockFeaturePrintExtractor); a model-backed one can take its place behind the same interface.

#include "hashing/values/TWKHashValue.h"

#include <QImage>
#include <QJsonValue>

#include <memory>
#include <optional>

namespace velmora {

enum class TWKFeaturePrintElementType : qint64 {
  unknown = 0,
  float32 = 1,
  float64 = 2,
};

// One print as an extractor made it: its revision, the type and number of its elements and their bytes.
class TWKFeaturePrint
{
public:
  TWKFeaturePrint(qint64 requestRevision, TWKFeaturePrintElementType elementType, qint64 elementCount, QByteArray data);

  qint64 requestRevision() const { return m_requestRevision; }
  TWKFeaturePrintElementType elementType() const { return m_elementType; }
  qint64 elementCount() const { return m_elementCount; }
  const QByteArray &data() const { return m_data; }
  // The elements as floats (doubles are narrowed); empty for an unknown element type.
  std::vector<float> floatValues() const;

  // The Euclidean distance between the two vectors; throws for prints of different revisions or lengths.
  float computeDistance(const TWKFeaturePrint &other) const;

  // The archived form: "TWKF", format 1, then revision, element type and count (little-endian 64-bit) and the
  // element bytes. The reader accepts exactly that and nothing else.
  QByteArray archivedData() const;
  static std::optional<TWKFeaturePrint> unarchive(const QByteArray &data);

private:
  qint64 m_requestRevision = 0;
  TWKFeaturePrintElementType m_elementType = TWKFeaturePrintElementType::unknown;
  qint64 m_elementCount = 0;
  QByteArray m_data;
};

// What makes prints of pictures. `generate` answers none when the picture gives no print.
class TWKFeaturePrintExtractor
{
public:
  virtual ~TWKFeaturePrintExtractor() = default;
  virtual qint64 revision() const = 0;
  virtual std::optional<TWKFeaturePrint> generate(const QImage &image) const = 0;
};

// The revision of our own extractor, apart from the platform's 1 and 2 so a print of ours is never read as one of
// theirs.
inline constexpr qint64 TWKBlockFeaturePrintRevision = 101;

// The model-free descriptor: the picture stretched to 32 × 32 with the hashes' resampler, its luma and two colour
// differences transformed with the orthonormal DCT, the 63 lowest luma frequencies after the mean and 15 of each
// colour difference (weighted by one half), as one vector of unit length (all zero for a flat picture).
class TWKBlockFeaturePrintExtractor : public TWKFeaturePrintExtractor
{
public:
  qint64 revision() const override { return TWKBlockFeaturePrintRevision; }
  std::optional<TWKFeaturePrint> generate(const QImage &image) const override;
};

// The extractor of this process and its revision (read once and kept).
const std::shared_ptr<const TWKFeaturePrintExtractor> &TWKCurrentFeaturePrintExtractor();
qint64 TWKCurrentFeaturePrintRevision();

// What a revision's prints are scaled by for an integer distance, and the match threshold when none is set:
// 2.5 and 13 for revision 1, 42 and 5 for revision 2, 42 and our measured threshold for our own.
struct TWKFeaturePrintRevisionInfo
{
  float distanceMultiplier = 0.0f;
  qint64 defaultMatchThreshold = 0;
};
std::optional<TWKFeaturePrintRevisionInfo> TWKFeaturePrintRevisionInfoForRevision(qint64 revision);

// The hash value of an archived print. Decoding refuses prints of another revision than the current one.
class TWKFeaturePrintObservation
{
public:
  // Archives the print.
  explicit TWKFeaturePrintObservation(TWKFeaturePrint featurePrintObservation);
  // Throws "Could not decode feature print observation from data …" or, for another revision, "Feature print
  // observation is from older version of macOS (revision N)".
  explicit TWKFeaturePrintObservation(const QByteArray &data);

  const TWKFeaturePrint &featurePrintObservation() const { return m_featurePrintObservation; }
  const QByteArray &dataValue() const { return m_dataValue; }
  void setDataValue(QByteArray data) { m_dataValue = std::move(data); }

  float rawDistance(const TWKFeaturePrintObservation &other) const;
  // The print distance times the revision's multiplier, truncated; throws for a revision without one and for a
  // product that is not a number or leaves the 64-bit range.
  qint64 distance(const TWKFeaturePrintObservation &other) const;

  // {"featurePrintObservation": the archive, base64}; decoding goes through the revision check.
  QJsonValue toJson() const;
  static TWKFeaturePrintObservation fromJson(const QJsonValue &value);

private:
  TWKFeaturePrint m_featurePrintObservation;
  QByteArray m_dataValue;
};

template <>
struct TWKHashValueTraits<TWKFeaturePrintObservation>
{
  static TWKFeaturePrintObservation fromData(const QByteArray &data) { return TWKFeaturePrintObservation(data); }
  static QByteArray dataValue(const TWKFeaturePrintObservation &value) { return value.dataValue(); }
  static qint64 distance(const TWKFeaturePrintObservation &a, const TWKFeaturePrintObservation &b)
  {
    return a.distance(b);
  }
  static QString text(const TWKFeaturePrintObservation &value);
};

// Shortest decimal text that reads back as the same float, with ".0" for whole numbers: "2.5", "42.0", "nan".
QString TWKShortestFloatText(float value);

} // namespace velmora
