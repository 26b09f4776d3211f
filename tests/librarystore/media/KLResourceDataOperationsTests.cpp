/*
 * Tests the resource data operations and the loads built on them, using files in temporary
 * directories. The in-memory data operation either hands its bytes over directly or writes them to
 * a destination. The local-file operation either points at its source or copies it, trying a clone
 * first. Both refuse to replace an existing file unless allowed. KLAssetResourceLoadMediaOperation
 * decodes an image from the data a resource provides, and its error texts name the resource's
 * description. MemoryResource supplies that data from bytes in memory, or supplies none when it
 * has no bytes.
 */
#include "librarystore/media/KLResourceDataOperations.h"

#include "appfoundation/assets/KLAssetResourceData.h"

#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares unequal to any
// expected non-empty content.
QByteArray readFile(const QString &path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opened and every byte was written.
bool writeFile(const QString &path, const QByteArray &data)
{
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Encodes a solid blue image of the given size as PNG in memory, giving bytes that decode to a
// known size.
QByteArray pngBytes(int width, int height)
{
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A resource over bytes in memory, as the adjustment-data resource is.
class MemoryResource final : public KLAssetResource
{
public:
  // Without bytes, resourceDataOperation returns nullptr; the decoding test uses this for its "no
  // data" failure.
  explicit MemoryResource(std::optional<QByteArray> bytes) : m_bytes(std::move(bytes)) {}
  QString assetUuid() const override { return QStringLiteral("U1"); }
  PHAssetResourceType type() const override { return PHAssetResourceTypePhoto; }
  QString filename() const override { return QStringLiteral("a.png"); }
  QString typeIdentifier() const override { return QStringLiteral("public.png"); }
  bool isLocallyAvailable() const override { return true; }
  qint64 dataSize() const override { return m_bytes ? m_bytes->size() : 0; }
  qint64 pixelWidth() const override { return 0; }
  qint64 pixelHeight() const override { return 0; }
  std::optional<QUrl> localFileURL() const override { return std::nullopt; }
  QString description() const override { return QStringLiteral("<MemoryResource a.png>"); }
  KLLibraryStorePtr libraryStore() const override { return nullptr; }
  // Ignores all its arguments and returns an in-memory operation with no destination and overwrite
  // off, so the data stays in memory.
  KLAssetResourceDataProviderPtr resourceDataOperation(const std::optional<QUrl> &, const std::optional<QString> &,
                                                       bool, bool) override
  {
    if (!m_bytes)
      return nullptr;
    return std::make_shared<KLMemoryResourceDataOperaton>(*m_bytes, filename(), type(), std::nullopt, typeIdentifier(),
                                                          false);
  }
  std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize, qint64, bool, bool, double) override
  {
    return nullptr;
  }

private:
  std::optional<QByteArray> m_bytes;
};

} // namespace

// With no destination the bytes are handed over in memory (useData true). With a destination they
// are written to the file (useData false), and the type identifier is kept.
TEST(KLMemoryResourceDataOperaton, DeliversInMemoryOrWritesTheFile)
{
  const QByteArray bytes("adjustment bytes");
  auto inMemory = std::make_shared<KLMemoryResourceDataOperaton>(bytes, "Adjustments.plist",
                                                                 PHAssetResourceTypeAdjustmentData, std::nullopt,
                                                                 QStringLiteral("com.apple.xml-property-list"), false);
  inMemory->runOperation();
  ASSERT_TRUE(inMemory->assetResourceData());
  EXPECT_TRUE(inMemory->assetResourceData()->useData());
  EXPECT_EQ(inMemory->assetResourceData()->data(), bytes);

  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("out.plist"));
  auto toFile = std::make_shared<KLMemoryResourceDataOperaton>(
      bytes, "Adjustments.plist", PHAssetResourceTypeAdjustmentData, QUrl::fromLocalFile(path),
      QStringLiteral("com.apple.xml-property-list"), false);
  toFile->runOperation();
  ASSERT_TRUE(toFile->assetResourceData());
  EXPECT_FALSE(toFile->assetResourceData()->useData());
  EXPECT_EQ(toFile->assetResourceData()->uniformTypeIdentifier(), QStringLiteral("com.apple.xml-property-list"));
  EXPECT_EQ(readFile(path), bytes);
}

// Both data operations honour the overwrite flag: an existing file stays unless replacing it was allowed, and a
// replaced file is swapped in whole.
TEST(KLResourceDataOperations, OverwriteFlagIsHonouredByBoth)
{
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("source.jpg"));
  ASSERT_TRUE(writeFile(source, "new bytes"));
  const QString destination = dir.filePath(QStringLiteral("existing.jpg"));

  using Make = std::function<std::shared_ptr<KLAssetResourceDataOperation>(bool overwrite)>;
  // Both makers write "new bytes" to the same destination and differ only in the operation type;
  // the flag decides whether an existing file may be replaced.
  const std::pair<const char *, Make> makers[] = {
      {"memory",
       [&](bool overwrite) {
         return std::make_shared<KLMemoryResourceDataOperaton>(
             "new bytes", "a.jpg", PHAssetResourceTypePhoto, QUrl::fromLocalFile(destination), std::nullopt, overwrite);
       }},
      {"local file",
       [&](bool overwrite) {
         return std::make_shared<KLLocalFileResourceDataOperation>(QUrl::fromLocalFile(source), "a.jpg",
                                                                   PHAssetResourceTypePhoto,
                                                                   QUrl::fromLocalFile(destination), overwrite);
       }},
  };
  // Every pass first restores "old bytes", so each maker starts from an existing destination file.
  for (const auto &[name, make] : makers) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(writeFile(destination, "old bytes"));
    auto refused = make(false);
    // Without the overwrite flag the run throws, produces no resource data and leaves the old
    // contents in place.
    EXPECT_THROW(refused->runOperation(), RLErrorException);
    EXPECT_FALSE(refused->assetResourceData());
    EXPECT_EQ(readFile(destination), QByteArray("old bytes"));

    auto replacing = make(true);
    replacing->runOperation();
    ASSERT_TRUE(replacing->assetResourceData());
    EXPECT_EQ(readFile(destination), QByteArray("new bytes"));
    // Only the source and the destination remain, so the replacement leaves no extra file in the
    // directory.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << "no temporary file is left behind";
  }
}

// With no destination the data URL is the source itself and no new file appears, so the directory
// still holds one file.
TEST(KLLocalFileResourceDataOperation, PointsAtTheSourceOrCopiesIt)
{
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("IMG_1.JPG"));
  ASSERT_TRUE(writeFile(source, "jpeg bytes"));
  auto pointing = std::make_shared<KLLocalFileResourceDataOperation>(QUrl::fromLocalFile(source), "IMG_1.JPG",
                                                                     PHAssetResourceTypePhoto, std::nullopt);
  pointing->runOperation();
  ASSERT_TRUE(pointing->assetResourceData());
  EXPECT_EQ(pointing->assetResourceData()->url(), QUrl::fromLocalFile(source));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);

  const QString copyPath = dir.filePath(QStringLiteral("copy.jpg"));
  auto copying = std::make_shared<KLLocalFileResourceDataOperation>(
      QUrl::fromLocalFile(source), "IMG_1.JPG", PHAssetResourceTypePhoto, QUrl::fromLocalFile(copyPath));
  copying->runOperation();
  EXPECT_TRUE(copying->triedClone()) << "source and destination share a volume";
  EXPECT_EQ(readFile(copyPath), QByteArray("jpeg bytes"));
  EXPECT_EQ(copying->assetResourceData()->url(), QUrl::fromLocalFile(copyPath));

  // A destination folder that cannot be read asks for a plain copy, which then fails.
  auto nowhere = std::make_shared<KLLocalFileResourceDataOperation>(
      QUrl::fromLocalFile(source), "IMG_1.JPG", PHAssetResourceTypePhoto,
      QUrl::fromLocalFile(dir.filePath("missing/folder/x.jpg")));
  // The copy into a folder that does not exist throws, and triedClone stays false because the
  // clone was never tried.
  EXPECT_THROW(nowhere->runOperation(), RLErrorException);
  EXPECT_FALSE(nowhere->triedClone());
}

// A 30x20 PNG decodes to a 30x20 image. Missing data and bytes that do not decode fail with
// different texts, and both texts name the resource's description.
TEST(KLAssetResourceLoadMediaOperation, DecodesTheBytesOrNamesTheResource)
{
  auto image = std::make_shared<KLAssetResourceLoadMediaOperation>(std::make_shared<MemoryResource>(pngBytes(30, 20)));
  image->runOperation();
  ASSERT_TRUE(image->imageResultOrError());
  EXPECT_EQ((*image->imageResultOrError())->size(), QSize(30, 20));

  const std::pair<std::optional<QByteArray>, QString> failures[] = {
      {std::nullopt, "No asset resource data returned for <MemoryResource a.png>"},
      {QByteArray("not an image"), "Could not create image from asset resource data for <MemoryResource a.png>"},
  };
  for (const auto &[bytes, text] : failures) {
    auto operation = std::make_shared<KLAssetResourceLoadMediaOperation>(std::make_shared<MemoryResource>(bytes));
    EXPECT_THROW(operation->runOperation(), RLErrorException);
    ASSERT_FALSE(operation->result());
    EXPECT_EQ(operation->result().error().localizedDescription(), text);
  }
}

// The thumbnail operation returns the very image it was given (the same object, not a copy of it),
// and the no-size operation yields zero stats.
TEST(KLSimpleLoadOperations, ImageThumbnailAndNoSize)
{
  auto image = std::make_shared<const QImage>(8, 8, QImage::Format_RGB32);
  auto thumbnail = std::make_shared<KLImageThumbnailOperation>(image);
  thumbnail->runOperation();
  ASSERT_TRUE(thumbnail->imageResultOrError());
  EXPECT_EQ(thumbnail->imageResultOrError()->get(), image.get());

  auto noSize = std::make_shared<KLNoSizeOperation>();
  noSize->runOperation();
  ASSERT_TRUE(noSize->result());
  EXPECT_EQ(*noSize->result(), KLAssetStats::zero());
}
