/*
 * Tests the value side of hashing. TWKHashValueTraits convert each hash value type to and from
 * bytes and measure the distance between two values. TWKFloatArray and TWKFeaturePrintObservation
 * wrap float vectors with angular and feature-print distances, and the hash types read their match
 * thresholds from the standard user defaults. Invalid comparisons throw RLErrorException, and
 * thrownDescription turns such a throw into its text so each case can check the message.
 */
#include "foundation/userdefaults/RLUserDefaults.h"
#include "hashing/operations/TWKHashType.h"
#include "hashing/values/TWKFeaturePrint.h"
#include "hashing/values/TWKFloatArray.h"
#include "hashing/values/TWKHashValue.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <cmath>
#include <limits>

using namespace velmora;

namespace {

QByteArray floatBytes(std::initializer_list<float> values)
{
  // Copies the floats' in-memory bytes in host order, which is the layout the float-vector types
  // read back in these tests.
  return QByteArray(reinterpret_cast<const char *>(std::data(values)), qsizetype(values.size() * sizeof(float)));
}

template <class F>
QString thrownDescription(F &&block)
{
  // Returns the error text of an RLErrorException, or a marker text if the block returns normally,
  // so callers can test for nothing thrown.
  try {
    block();
  } catch (const RLErrorException &exception) {
    return exception.error().localizedDescription();
  }
  return QStringLiteral("(nothing thrown)");
}

TWKFeaturePrint printOf(std::initializer_list<float> values, qint64 revision = TWKCurrentFeaturePrintRevision())
{
  // Builds a float32 print of the given values, at the current revision by default. Passing
  // revision 1 builds a print that observations refuse.
  return TWKFeaturePrint(revision, TWKFeaturePrintElementType::float32, qint64(values.size()), floatBytes(values));
}

} // namespace

TEST(TWKHashValue, PerceptualHashBytesAreLittleEndianPaddedAndCut)
{
  using Traits = TWKHashValueTraits<quint64>;
  // Bytes are read little-endian: 01 02 03 becomes 0x030201 = 197121, and dataValue pads it back
  // out to eight bytes.
  const quint64 fromThree = Traits::fromData(QByteArray::fromHex("010203"));
  EXPECT_EQ(fromThree, 197121u);
  EXPECT_EQ(Traits::dataValue(fromThree), QByteArray::fromHex("0102030000000000"));
  // Bytes past the eighth are dropped, and empty data gives 0.
  EXPECT_EQ(Traits::fromData(QByteArray::fromHex("0102030405060708ffff")), 0x0807060504030201u);
  EXPECT_EQ(Traits::fromData({}), 0u);
  EXPECT_EQ(hexString(fromThree), "0x0000000000030201");
  EXPECT_EQ(Traits::text(fromThree), "197121");
}

TEST(TWKHashValue, HammingDistanceCountsDifferingBits)
{
  const quint64 value = 0x0123456789abcdefu;
  EXPECT_EQ(hammingDistance(value, value), 0);
  EXPECT_EQ(hammingDistance(value, ~value), 64);
  // 0 and 0b1011 differ in three bits.
  EXPECT_EQ(TWKHashValueTraits<quint64>::distance(0, 0b1011), 3);
}

TEST(TWKHashValue, RawDataHasNoDistance)
{
  // Raw bytes have no distance, so even two equal values throw. fromData passes the bytes through
  // unchanged.
  EXPECT_EQ(thrownDescription([] { TWKHashValueTraits<QByteArray>::distance("a", "a"); }),
            "Hamming distance comparison not supported for raw data.");
  EXPECT_EQ(TWKHashValueTraits<QByteArray>::fromData("\x01\x02"), QByteArray("\x01\x02"));
}

TEST(TWKHashValue, FloatVectorDistanceIsMeanAbsoluteDifferenceOverTheShorterVector)
{
  using Traits = TWKHashValueTraits<std::vector<float>>;
  // Ten bytes give two whole floats; the two trailing bytes are dropped.
  EXPECT_EQ(Traits::fromData(QByteArray(10, '\0')).size(), 2u);
  // Mean |difference| over the first two elements: (0.5 + 0.25) / 2 = 0.375; times 64 is 24.
  EXPECT_EQ(Traits::distance({1.0f, 1.0f, 9.0f}, {0.5f, 1.25f}), 24);
  EXPECT_EQ(Traits::dataValue({1.0f, 2.0f}), floatBytes({1.0f, 2.0f}));
  // An empty vector throws, as does a NaN result.
  EXPECT_EQ(thrownDescription([&] { Traits::distance({}, {1.0f}); }),
            "Cannot measure the distance of an empty float array.");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(thrownDescription([&] { Traits::distance({nan}, {1.0f}); }), "Float array distance out of bounds");
}

TEST(TWKFloatArray, BytesCountAndJsonForm)
{
  const TWKFloatArray array(QByteArray(10, '\0'));
  // The same rule applies here: ten bytes give two floats, and dataValue keeps only those 8 bytes.
  EXPECT_EQ(array.floatArrayWrapper().count(), 2);
  EXPECT_EQ(array.dataValue().size(), 8);

  const TWKFloatArray values(floatBytes({1.5f, -2.0f}));
  EXPECT_EQ(values.floatArrayWrapper().description(), "[1.5,-2]");
  const TWKFloatArray decoded = TWKFloatArray::fromJson(values.toJson());
  EXPECT_EQ(decoded.floatArray(), (std::vector<float>{1.5f, -2.0f}));
  // Undecodable JSON data throws; only that the message is not empty is checked.
  EXPECT_FALSE(thrownDescription([] { TWKFloatArray::fromJson(QJsonObject{{"floatData", "!!"}}); }).isEmpty());
}

TEST(TWKFloatArray, AngularDistances)
{
  struct Case
  {
    const char *name;
    QByteArray a, b;
    // Distance is the angle scaled so that 0° is 0, 90° is 32 and 180° is 64, truncated. For
    // example, 60° gives 64/3 = 21.33, which becomes 21.
    qint64 distance;
  } cases[] = {
      {"same direction", floatBytes({1, 2, 3}), floatBytes({2, 4, 6}), 0},
      {"orthogonal", floatBytes({1, 0, 0}), floatBytes({0, 5, 0}), 32},
      {"opposite", floatBytes({2, 0, 0}), floatBytes({-1, 0, 0}), 64},
      // Rounding leaves these a hair short of opposite.
      {"nearly opposite", floatBytes({1, 2, 3}), floatBytes({-1, -2, -3}), 63},
      {"zero vector", floatBytes({0, 0, 0}), floatBytes({1, 2, 3}), 0},
      // 60 degrees is a third of a half turn: 21.33 truncated.
      {"sixty degrees", floatBytes({1, 0}), floatBytes({0.5f, std::sqrt(3.0f) / 2}), 21},
  };
  for (const Case &c : cases) {
    const TWKFloatArray a(c.a), b(c.b);
    EXPECT_EQ(a.distance(b), c.distance) << c.name;
    // The wrapper measured in the other direction gives the same value, so the measure is
    // symmetric in every case here.
    EXPECT_EQ(b.floatArrayWrapper().distanceFromFloatArray(a.floatArrayWrapper()), c.distance) << c.name;
  }
}

TEST(TWKFloatArray, MismatchedOrDamagedVectorsAreRefusedNotOverread)
{
  const TWKFloatArray three(floatBytes({1, 2, 3})), one(floatBytes({1}));
  // distance refuses vectors of different lengths and names both lengths.
  EXPECT_EQ(thrownDescription([&] { three.distance(one); }),
            "Float arrays of different lengths (3 and 1) cannot be compared");
  // The wrapper's own members read only what both vectors hold.
  EXPECT_EQ(three.floatArrayWrapper().dotProductWithFloatArray(one.floatArrayWrapper()), 1.0f);
  EXPECT_EQ(three.floatArrayWrapper().rawDistanceFromFloatArray(one.floatArrayWrapper()), 0);

  const TWKFloatArray damaged(floatBytes({std::numeric_limits<float>::quiet_NaN(), 1, 1}));
  EXPECT_EQ(thrownDescription([&] { damaged.distance(three); }), "Float array holds values that are not finite");
  // Unlike distance, the wrapper's raw measure returns 64 for the NaN vector instead of throwing.
  EXPECT_EQ(damaged.floatArrayWrapper().rawDistanceFromFloatArray(three.floatArrayWrapper()), 64);
}

TEST(TWKFeaturePrintObservation, ArchiveRoundTripAndDistance)
{
  const TWKFeaturePrintObservation a(printOf({1, 0, 0}));
  const TWKFeaturePrintObservation b(printOf({0, 1, 0}));
  // Constructing from dataValue decodes the archive back to the same floats.
  const TWKFeaturePrintObservation decoded(a.dataValue());
  EXPECT_EQ(decoded.featurePrintObservation().floatValues(), (std::vector<float>{1, 0, 0}));
  EXPECT_EQ(decoded.distance(a), 0);
  // sqrt(2) times the multiplier of the current revision.
  const float multiplier = TWKFeaturePrintRevisionInfoForRevision(TWKCurrentFeaturePrintRevision())->distanceMultiplier;
  // Orthogonal unit vectors are sqrt(2) apart. distance scales that by the revision's multiplier
  // and truncates the result to an integer.
  EXPECT_EQ(a.distance(b), qint64(std::sqrt(2.0f) * multiplier));
  EXPECT_FLOAT_EQ(a.rawDistance(b), std::sqrt(2.0f));

  const TWKFeaturePrintObservation fromJson = TWKFeaturePrintObservation::fromJson(b.toJson());
  EXPECT_EQ(fromJson.dataValue(), b.dataValue());
}

TEST(TWKFeaturePrintObservation, UndecodableAndOtherRevisionArchivesFail)
{
  const QByteArray other = TWKFeaturePrintObservation(printOf({1, 2}, 1)).dataValue();
  // A revision-1 print encodes but is refused on decode, with the same text whether it comes from
  // bytes or from JSON.
  const QString olderRevision = thrownDescription([&] { TWKFeaturePrintObservation value(other); });
  EXPECT_EQ(olderRevision, "Feature print observation is from older version of macOS (revision 1)");
  EXPECT_EQ(thrownDescription([&] {
              TWKFeaturePrintObservation::fromJson(TWKFeaturePrintObservation(printOf({1, 2}, 1)).toJson());
            }),
            olderRevision);

  const QByteArray good = TWKFeaturePrintObservation(printOf({1, 2})).dataValue();
  // Garbage bytes, one byte short, one byte extra and empty data all fail with the decode message.
  for (const QByteArray &bad : {QByteArray("\x01\x02"), good.left(good.size() - 1), good + 'x', QByteArray()}) {
    const QString text = thrownDescription([&] { TWKFeaturePrintObservation value(bad); });
    EXPECT_TRUE(text.startsWith("Could not decode feature print observation from data ")) << qPrintable(text);
  }
}

TEST(TWKFeaturePrintObservation, DistanceThatIsNotANumberFails)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const TWKFeaturePrintObservation a(printOf({nan, 0})), b(printOf({1, 0}));
  // The multiplier appears as TWKShortestFloatText renders it, 42.0.
  EXPECT_EQ(thrownDescription([&] { a.distance(b); }),
            "Feature print distance out of bounds (distance: nan, multiplier: 42.0");
  const TWKFeaturePrintObservation longer(printOf({1, 0, 0}));
  // Different lengths also throw; only that something was thrown is checked.
  EXPECT_FALSE(thrownDescription([&] { longer.distance(b); }).contains("nothing thrown"));
}

TEST(TWKFeaturePrintObservation, ShortestFloatTexts)
{
  const std::pair<float, const char *> cases[] = {
      {2.5f, "2.5"}, {42.0f, "42.0"}, {0.1f, "0.1"}, {1.0f / 3, "0.33333334"}, {INFINITY, "inf"}, {NAN, "nan"}};
  for (const auto &[value, text] : cases)
    EXPECT_EQ(TWKShortestFloatText(value), text);
}

TEST(TWKHashType, TypesKeepAnyRawValueAndCodeAsIt)
{
  // A type built with raw value 7 keeps it through JSON and still describes itself as pHash.
  const TWKpHashType seven(7);
  EXPECT_EQ(seven.rawValue, 7);
  EXPECT_EQ(seven.description, "pHash");
  EXPECT_EQ(TWKpHashType::fromJson(seven.toJson()).rawValue, 7);
  EXPECT_EQ(TWKHashTypes::pHash.rawValue, 1);
  EXPECT_EQ(TWKHashTypes::featurePrintData.rawValue, 2);
  EXPECT_EQ(TWKHashTypes::featurePrintObservation.description, "featurePrintObservation");
  EXPECT_EQ(TWKHashTypes::sha256Hash.description, "SHA256Hash");
  EXPECT_EQ(TWKHashTypes::sha256Hash.defaultMatchThreshold(), 0);
  // A non-integer JSON value is refused.
  EXPECT_FALSE(thrownDescription([] { TWKSHA256HashType::fromJson(QJsonValue(1.5)); }).contains("nothing thrown"));
}

TEST(TWKHashType, ThresholdsComeFromTheUserDefaultsOnEveryRead)
{
  // These writes go to the process-wide standard defaults, so the keys are removed at the end.
  RLUserDefaults &defaults = RLUserDefaults::standardUserDefaults();
  const QString pHashKey = TWKpHashType::defaultsThresholdKey();
  const QString printKey = TWKFeaturePrintDataHashType::defaultsThresholdKey();
  const QString observationKey = TWKFeaturePrintObservationHashType::defaultsThresholdKey();
  EXPECT_EQ(observationKey,
            QStringLiteral("Twinlark.featurePrintObservationThreshold_v%1").arg(TWKBlockFeaturePrintRevision));

  struct Case
  {
    QVariant stored;
    qint64 pHash, observation;
  } cases[] = {
      {QVariant(), 1, TWKFeaturePrintRevisionInfoForRevision(TWKBlockFeaturePrintRevision)->defaultMatchThreshold},
      {QVariant(qint64(0)), 1, 0},
      {QVariant(qint64(-3)), 1, -3},
      {QVariant(qint64(9)), 9, 9},
      {QVariant(QStringLiteral("12")), 12, 12},
  };
  for (const Case &c : cases) {
    for (const QString &key : {pHashKey, printKey, observationKey})
      (void)defaults.setObjectForKey(key, c.stored);
    EXPECT_EQ(TWKHashTypes::pHash.defaultMatchThreshold(), c.pHash) << qPrintable(c.stored.toString());
    EXPECT_EQ(TWKHashTypes::featurePrintData.defaultMatchThreshold(), c.pHash) << qPrintable(c.stored.toString());
    EXPECT_EQ(TWKHashTypes::featurePrintObservation.defaultMatchThreshold(), c.observation)
        << qPrintable(c.stored.toString());
  }
  for (const QString &key : {pHashKey, printKey, observationKey})
    defaults.removeObjectForKey(key);
}
