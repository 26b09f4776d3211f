/*
 * Tests the hash operations made by the TWKHashTypes entries. createHashOperation takes an image
 * storage, either a file URL or an in-memory QImage; perform computes the hash, and hashResult
 * holds it only after a success. Failures surface as an RLErrorException whose localized
 * description names the input. The HashFiles fixture writes input files into a temporary folder.
 * CapturingWriter records logger lines so a test can count them, and FixedExtractor supplies a
 * fixed feature print to drive the element-type branches.
 */
#include "foundation/logging/RLLogger.h"
#include "hashing/operations/TWKHashType.h"
#include "hashing/tools/TWKSampleImages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <numbers>

using namespace velmora;

namespace {

// Runs perform and expects an RLErrorException. On the throw it also checks that no hash result
// was kept, then returns the error text. If perform returns normally, the result is a marker text
// that no expected message matches.
template <class Op>
QString failureOf(const std::shared_ptr<Op> &operation)
{
  try {
    operation->perform();
  } catch (const RLErrorException &exception) {
    EXPECT_FALSE(operation->hashResult().has_value());
    return exception.error().localizedDescription();
  }
  return QStringLiteral("(nothing thrown)");
}

class HashFiles : public ::testing::Test
{
protected:
  QString write(const QString &name, const QByteArray &bytes)
  {
    const QString path = m_dir.filePath(name);
    EXPECT_TRUE(test::writeFileBytes(path, bytes));
    return path;
  }
  static TWKImageStorage at(const QString &path) { return TWKImageStorage::url(QUrl::fromLocalFile(path)); }
  template <class Type>
  static auto hashOf(const Type &type, const TWKImageStorage &storage)
  {
    return type.createHashOperation(storage)->perform();
  }

  // QTemporaryDir removes the folder and its files when the fixture is destroyed, so each test
  // starts empty.
  QTemporaryDir m_dir;
};

// Lines written through a logger, by level.
class CapturingWriter : public RLLogWriter
{
public:
  void logMessage(const QString &line, RLLoggerLevel level) override
  {
    // Entries are appended through RLSynchronized's write, and the test reads them back with get.
    lines.write([&](auto &l) { l.append({level, line}); });
  }
  RLSynchronized<QList<std::pair<RLLoggerLevel, QString>>> lines;
};

class FixedExtractor : public TWKFeaturePrintExtractor
{
public:
  // generate ignores the image and returns the print given here, nullopt included, so a test fully
  // controls what the operation receives.
  explicit FixedExtractor(std::optional<TWKFeaturePrint> print) : m_print(std::move(print)) {}
  qint64 revision() const override { return TWKCurrentFeaturePrintRevision(); }
  std::optional<TWKFeaturePrint> generate(const QImage &) const override { return m_print; }

private:
  std::optional<TWKFeaturePrint> m_print;
};

} // namespace

TEST_F(HashFiles, PerceptualHashBitsFollowTheDctBlockRowByRowFromTheTop)
{
  // A grey picture made of 64 basis pictures of the block (frequencies 1 … 8), positive where a bit of `expected`
  // is set and negative elsewhere. With 33 negative values the median is the largest negative one, so exactly
  // the positive ones are above it: bit 63 - (8 r + c) for block row r, column c.
  quint64 expected = 0x9e3779b97f4a7c15u;
  // Clears the bits at positions bit*7 mod 64 (0, 7, 14, …) until 31 remain set, leaving the 33
  // negative values the median argument above needs.
  for (int bit = 0; __builtin_popcountll(expected) > 31; ++bit)
    expected &= ~(quint64(1) << (bit * 7 % 64));
  ASSERT_EQ(__builtin_popcountll(expected), 31);
  QImage picture(32, 32, QImage::Format_RGB32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Each pixel is grey 128 plus or minus 1.8 times each of the 64 cosine products, with
      // frequency c+1 across and r+1 down over 32 pixels. The worst case, 64 × 1.8 = 115.2, keeps
      // the grey within 13 to 243.
      double value = 128;
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
          // Block row r and column c map to bit 63 - (8r + c), so r = 0, c = 0 is the top bit.
          const double sign = (expected >> (63 - (8 * r + c))) & 1 ? 1.0 : -1.0;
          value += sign * 1.8 * std::cos(std::numbers::pi * (c + 1) * (2 * x + 1) / 64.0) *
                   std::cos(std::numbers::pi * (r + 1) * (2 * y + 1) / 64.0);
        }
      const int grey = int(std::lround(value));
      picture.setPixel(x, y, qRgb(grey, grey, grey));
    }
  // pHashOfImage works on the QImage directly. Both sides go through hexString so that a mismatch
  // prints as hex.
  EXPECT_EQ(hexString(TWKpHashOperation::pHashOfImage(picture)), hexString(expected));

  // The same pixels as a PNG file hash alike.
  const QString path = write("basis.png", TWKEncodeImage(picture, "PNG"));
  auto operation = TWKHashTypes::pHash.createHashOperation(at(path));
  // perform returns the hash, and hashResult keeps the same value afterwards.
  EXPECT_EQ(operation->perform(), expected);
  EXPECT_EQ(operation->hashResult(), expected);
}

TEST_F(HashFiles, SamePixelsHashAlikeWhileTheirDigestsDiffer)
{
  const QImage photo = TWKMakeSamplePhoto(7, QSize(400, 300));
  // The third argument changes PNG compression, so the two files differ in bytes but decode to the
  // same pixels.
  const QString fast = write("fast.png", TWKEncodeImage(photo, "PNG", 100));
  const QString small = write("small.png", TWKEncodeImage(photo, "PNG", 0));
  ASSERT_NE(test::readFileBytes(fast), test::readFileBytes(small));
  // pHash depends on pixels only, so both files and the in-memory image agree. SHA-256 covers the
  // file bytes, so it differs.
  EXPECT_EQ(hashOf(TWKHashTypes::pHash, at(fast)), hashOf(TWKHashTypes::pHash, at(small)));
  EXPECT_EQ(hashOf(TWKHashTypes::pHash, at(fast)), hashOf(TWKHashTypes::pHash, TWKImageStorage::image(photo)));
  EXPECT_NE(hashOf(TWKHashTypes::sha256Hash, at(fast)), hashOf(TWKHashTypes::sha256Hash, at(small)));
}

TEST_F(HashFiles, NearDuplicatesStayWithinTheThresholdsAndOtherPhotosDoNot)
{
  const QImage photo = TWKMakeSamplePhoto(11, QSize(640, 480));
  const QString original = write("original.jpg", TWKEncodeImage(photo, "JPEG", 92));
  const QString variants[] = {
      write("q40.jpg", TWKEncodeImage(photo, "JPEG", 40)),
      write("half.jpg",
            TWKEncodeImage(photo.scaled(320, 240, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "JPEG", 85)),
      // Stored a quarter turn anticlockwise with orientation 6: shown upright only when the tag is applied.
      write("turned.jpg",
            TWKJPEGWithOrientation(TWKEncodeImage(TWKStoredPixelsForOrientation(photo, 6), "JPEG", 92), 6)),
  };
  const QString other = write("other.jpg", TWKEncodeImage(TWKMakeSamplePhoto(12, QSize(640, 480)), "JPEG", 92));

  // Reference hashes come from the original once. Each variant must stay within 6 bits for pHash,
  // within 3 for the float print, and within the observation type's own threshold.
  const quint64 pHash = hashOf(TWKHashTypes::pHash, at(original));
  const TWKFloatArray print = hashOf(TWKHashTypes::featurePrintData, at(original));
  const TWKFeaturePrintObservation observation = hashOf(TWKHashTypes::featurePrintObservation, at(original));
  for (const QString &variant : variants) {
    EXPECT_LE(hammingDistance(pHash, hashOf(TWKHashTypes::pHash, at(variant))), 6) << qPrintable(variant);
    EXPECT_LE(print.distance(hashOf(TWKHashTypes::featurePrintData, at(variant))), 3) << qPrintable(variant);
    EXPECT_LE(observation.distance(hashOf(TWKHashTypes::featurePrintObservation, at(variant))),
              TWKHashTypes::featurePrintObservation.defaultMatchThreshold())
        << qPrintable(variant);
  }
  // The unrelated photo must be more than 16 bits away and beyond every threshold.
  EXPECT_GT(hammingDistance(pHash, hashOf(TWKHashTypes::pHash, at(other))), 16);
  EXPECT_GT(print.distance(hashOf(TWKHashTypes::featurePrintData, at(other))), 16);
  EXPECT_GT(observation.distance(hashOf(TWKHashTypes::featurePrintObservation, at(other))),
            TWKHashTypes::featurePrintObservation.defaultMatchThreshold());
  // Without the tag the stored pixels are another picture.
  const QString untagged = write("untagged.jpg", TWKEncodeImage(TWKStoredPixelsForOrientation(photo, 6), "JPEG", 92));
  // Without the tag the rotated stored pixels move pHash by more than 16 bits. The tagged file
  // above stays close only because its orientation is applied before hashing.
  EXPECT_GT(hammingDistance(pHash, hashOf(TWKHashTypes::pHash, at(untagged))), 16);
}

TEST_F(HashFiles, ImageSourceFailuresNameTheirFile)
{
  const QString missing = m_dir.filePath("missing.jpg");
  const QString text = write("text.jpg", "not a picture");
  // A missing file and a folder both fail at the image-source step. A file that exists but is not
  // a picture gets as far as the thumbnail step. A null QImage fails in a third place, and its
  // wording differs between pHash (from) and the observation type (for).
  EXPECT_EQ(failureOf(TWKHashTypes::pHash.createHashOperation(at(missing))),
            "Could not create image source for " + missing);
  EXPECT_EQ(failureOf(TWKHashTypes::pHash.createHashOperation(at(m_dir.path()))),
            "Could not create image source for " + m_dir.path());
  EXPECT_EQ(failureOf(TWKHashTypes::pHash.createHashOperation(at(text))), "Could not create thumbnail for " + text);
  EXPECT_EQ(failureOf(TWKHashTypes::featurePrintData.createHashOperation(at(text))),
            "Could not create thumbnail for " + text);
  EXPECT_EQ(failureOf(TWKHashTypes::pHash.createHashOperation(TWKImageStorage::image(QImage()))),
            "Could not create CGImage from image(QImage(null))");
  EXPECT_EQ(failureOf(TWKHashTypes::featurePrintObservation.createHashOperation(TWKImageStorage::image(QImage()))),
            "Could not create CGImage for image(QImage(null))");
}

TEST_F(HashFiles, Sha256DigestsTheWholeFileInPieces)
{
  QByteArray mebibyte(1024 * 1024, '\0');
  for (qsizetype i = 0; i < mebibyte.size(); ++i)
    mebibyte[i] = char(i * 7 + i / 4096);
  // The inputs are empty, three bytes, exactly 1 MiB, and 1 MiB plus one byte. This covers an
  // input ending on a round size and one that spills a single byte past it.
  const std::pair<QString, QByteArray> files[] = {
      {"empty", {}}, {"abc", "abc"}, {"one-mib", mebibyte}, {"one-mib-and-one", mebibyte + 'x'}};
  for (const auto &[name, bytes] : files) {
    const QByteArray digest = hashOf(TWKHashTypes::sha256Hash, at(write(name, bytes)));
    EXPECT_EQ(digest, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)) << qPrintable(name);
  }
  // Besides agreeing with QCryptographicHash, the digests for the empty and abc inputs are pinned
  // to fixed hex texts.
  EXPECT_EQ(hashOf(TWKHashTypes::sha256Hash, at(write("empty2", {}))).toHex(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hashOf(TWKHashTypes::sha256Hash, at(write("abc2", "abc"))).toHex(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // An in-memory image has no file, so the SHA-256 type refuses it.
  EXPECT_EQ(failureOf(TWKHashTypes::sha256Hash.createHashOperation(
                TWKImageStorage::image(QImage(2, 2, QImage::Format_RGB32)))),
            "SHA 256 hashing only supported for file based images.");
  // Read errors carry the errno value as their code (ENOENT for a missing path, EISDIR for a
  // folder) and the path under NSFilePath.
  const std::pair<QString, int> unreadable[] = {{m_dir.filePath("missing"), ENOENT}, {m_dir.path(), EISDIR}};
  for (const auto &[path, code] : unreadable) {
    auto operation = TWKHashTypes::sha256Hash.createHashOperation(at(path));
    try {
      operation->perform();
      ADD_FAILURE() << qPrintable(path) << " has no digest";
    } catch (const RLErrorException &exception) {
      EXPECT_EQ(exception.error().code(), code);
      EXPECT_EQ(exception.error().userInfo().value("NSFilePath").toString(), path);
      EXPECT_FALSE(operation->hashResult());
    }
  }
}

TEST(TWKFeaturePrintHashOperation, ElementTypesOfTheExtractor)
{
  // The extractor returns float64 elements. The operation narrows them to float and logs exactly
  // one info line about the conversion.
  const double doubles[] = {0.5, -1.25, 3.0};
  const TWKFeaturePrint doublePrint(TWKCurrentFeaturePrintRevision(), TWKFeaturePrintElementType::float64, 3,
                                    QByteArray(reinterpret_cast<const char *>(doubles), sizeof doubles));
  auto writer = std::make_shared<CapturingWriter>();
  auto operation =
      TWKHashTypes::featurePrintData.createHashOperation(TWKImageStorage::image(QImage(4, 4, QImage::Format_RGB32)));
  operation->setLogger(std::make_shared<RLLogger>(writer, nullptr, nullptr));
  operation->setFeaturePrintExtractor(std::make_shared<FixedExtractor>(doublePrint));
  EXPECT_EQ(operation->perform().floatArray(), (std::vector<float>{0.5f, -1.25f, 3.0f}));
  const auto lines = writer->lines.get();
  const auto conversions = std::count_if(lines.begin(), lines.end(), [](const auto &line) {
    return line.first == RLLoggerLevelInfo &&
           line.second.contains("Converting VNFeaturePrintObservation result from double to float");
  });
  EXPECT_EQ(conversions, 1);

  auto unknown =
      TWKHashTypes::featurePrintData.createHashOperation(TWKImageStorage::image(QImage(4, 4, QImage::Format_RGB32)));
  // Element type 7 is not one the operation handles, so perform throws and names the number.
  unknown->setFeaturePrintExtractor(std::make_shared<FixedExtractor>(
      TWKFeaturePrint(TWKCurrentFeaturePrintRevision(), TWKFeaturePrintElementType(7), 0, {})));
  EXPECT_EQ(failureOf(unknown), "Feature print observation gave unknown element type 7");

  auto none = TWKHashTypes::featurePrintObservation.createHashOperation(
      TWKImageStorage::image(QImage(4, 4, QImage::Format_RGB32)));
  // An extractor that returns no print makes the observation type fail.
  none->setFeaturePrintExtractor(std::make_shared<FixedExtractor>(std::nullopt));
  EXPECT_EQ(failureOf(none), "Feature print request gave no observation");
}

TEST(TWKFeaturePrintHashOperation, StandInPrintIsAUnitVectorAndStable)
{
  const QImage photo = TWKMakeSamplePhoto(3, QSize(300, 200));
  auto first = TWKHashTypes::featurePrintData.createHashOperation(TWKImageStorage::image(photo))->perform();
  auto second = TWKHashTypes::featurePrintData.createHashOperation(TWKImageStorage::image(photo))->perform();
  // Two runs on the same photo must give identical bytes.
  EXPECT_EQ(first.dataValue(), second.dataValue());
  // The print holds 63 + 15 + 15 + 1 = 94 floats and has unit length.
  EXPECT_EQ(first.floatArrayWrapper().count(), 63 + 15 + 15 + 1);
  EXPECT_NEAR(first.floatArrayWrapper().magnitude(), 1.0f, 1e-5f);

  // Flat pictures of any grey point one way together, far from a photograph: never the zero vector, which would be
  // at distance 0 from every print.
  auto printOfFlat = [](QColor colour) {
    QImage flat(64, 48, QImage::Format_RGB32);
    flat.fill(colour);
    return TWKHashTypes::featurePrintData.createHashOperation(TWKImageStorage::image(flat))->perform();
  };
  const TWKFloatArray grey = printOfFlat(Qt::gray), black = printOfFlat(Qt::black);
  EXPECT_NEAR(grey.floatArrayWrapper().magnitude(), 1.0f, 1e-5f);
  // Grey and black point the same way, so their distance is 0, while the photo is at least 30
  // away.
  EXPECT_EQ(grey.distance(black), 0);
  EXPECT_GE(grey.distance(first), 30);
}
