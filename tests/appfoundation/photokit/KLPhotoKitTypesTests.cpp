/*
 * Checks the PhotoKit type tables and the readers that take a Live Photo pairing identifier from a
 * photo's Apple maker note or from a QuickTime movie's metadata. The helpers in the anonymous
 * namespace build these inputs byte by byte. appleMakerNote lays out the note, and writePhoto
 * saves a small JPEG and embeds the note through Exiv2. atom and quickTimeWithContentIdentifier
 * assemble a minimal movie. The tests write these files into a QTemporaryDir and compare what the
 * readers return, including refusals for missing, cut short or mistyped data.
 */
#include "appfoundation/photokit/KLPhotoKitTypes.h"
#include "tests/appfoundation/Printers.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Returns the value as two bytes, most significant first, which is the byte order both the "MM"
// maker note and QuickTime atoms use.
QByteArray bigEndian16(quint16 value)
{
  QByteArray bytes(2, '\0');
  qToBigEndian(value, bytes.data());
  return bytes;
}

QByteArray bigEndian32(quint32 value)
{
  QByteArray bytes(4, '\0');
  qToBigEndian(value, bytes.data());
  return bytes;
}

// One maker note directory entry. The type follows TIFF numbering, where 2 is ASCII text and 3 is
// a 16-bit short.
struct MakerNoteEntry
{
  quint16 tag;
  quint16 type;
  QByteArray value; // for ASCII the text with its NUL; for a short its two bytes
};

// An Apple maker note: header, entry count, entries, then the texts that do not fit in an entry.
QByteArray appleMakerNote(const QList<MakerNoteEntry> &entries)
{
  // The header is 16 bytes: the 10-byte signature, a version of 1, the "MM" big-endian marker and
  // the entry count.
  QByteArray note = QByteArray("Apple iOS\0", 10) + bigEndian16(1) + "MM" + bigEndian16(quint16(entries.size()));
  // Text offsets are counted from the start of the note. Texts begin after the header, the 12
  // bytes per entry and the 4-byte zero that ends the directory, so with three entries they start
  // at 16 + 36 + 4 = 56.
  const qsizetype dataStart = note.size() + entries.size() * 12 + 4;
  QByteArray data;
  for (const MakerNoteEntry &entry : entries) {
    note += bigEndian16(entry.tag) + bigEndian16(entry.type);
    // Text is stored out of line. The entry holds its byte count, NUL included, and its offset
    // into the data area, so each text lands after the ones before it.
    if (entry.type == 2) {
      note += bigEndian32(quint32(entry.value.size()));
      note += bigEndian32(quint32(dataStart + data.size()));
      data += entry.value;
    } else {
      // Other types hold one value inline, padded with zeros to the entry's 4-byte value field, so
      // a short takes its two bytes plus two zeros.
      note += bigEndian32(1) + entry.value + QByteArray(4 - entry.value.size(), '\0');
    }
  }
  // The zero word closes the directory, and the collected texts follow at exactly the offset
  // dataStart gave.
  return note + bigEndian32(0) + data;
}

// Returns the path so that a call can be nested inside the reader under test.
QString writePhoto(const QString &path, const std::optional<QByteArray> &makerNote)
{
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::green);
  EXPECT_TRUE(image.save(path, "JPEG"));
  if (makerNote) {
    auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    file->readMetadata();
    // A fresh ExifData replaces whatever the saved JPEG had, so the file ends up with only the
    // Make and MakerNote tags.
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = std::string("Apple");
    // The note goes in as raw undefined bytes, so the layout built above reaches the file
    // unchanged.
    Exiv2::DataValue value(reinterpret_cast<const Exiv2::byte *>(makerNote->constData()), long(makerNote->size()));
    exif["Exif.Photo.MakerNote"] = value;
    file->setExifData(exif);
    file->writeMetadata();
  }
  return path;
}

// A QuickTime atom: a 32-bit size that counts its own 8-byte header, then the four-character type,
// then the payload.
QByteArray atom(const char *type, const QByteArray &payload)
{
  return bigEndian32(quint32(8 + payload.size())) + QByteArray(type, 4) + payload;
}

// A QuickTime file holding only a movie header and one metadata item.
QByteArray quickTimeWithContentIdentifier(const QByteArray &identifier)
{
  const QByteArray key("com.apple.quicktime.content.identifier");
  // The handler type mdta selects the keys and ilst metadata layout. The trailing byte is an empty
  // name.
  const QByteArray hdlr =
      atom("hdlr", QByteArray(4, '\0') + QByteArray(4, '\0') + "mdta" + QByteArray(12, '\0') + '\0');
  // keys holds version and flags, a count of 1, then the single key's own size, namespace and
  // text.
  const QByteArray keys =
      atom("keys", QByteArray(4, '\0') + bigEndian32(1) + bigEndian32(quint32(8 + key.size())) + "mdta" + key);
  // The data atom holds type indicator 1, which is UTF-8 text in QuickTime, then a zero locale and
  // the identifier bytes.
  const QByteArray data = atom("data", bigEndian32(1) + bigEndian32(0) + identifier);
  // The item's 4-byte type is 1, the index of the only key, and the item wraps the data atom.
  const QByteArray ilst = atom("ilst", bigEndian32(quint32(8 + data.size())) + bigEndian32(1) + data);
  // Movie header version 0: zero creation and modification times, time scale 600, zero duration,
  // and rate and volume of 1.0 in fixed point, followed by reserved bytes.
  QByteArray mvhd = QByteArray(4, '\0') + bigEndian32(0) + bigEndian32(0) + bigEndian32(600) + bigEndian32(0) +
                    bigEndian32(0x00010000) + bigEndian16(0x0100) + QByteArray(10, '\0');
  // The display matrix is the identity. Six zero time fields and a next track ID of 2 follow it.
  const quint32 matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (quint32 value : matrix)
    mvhd += bigEndian32(value);
  mvhd += QByteArray(24, '\0') + bigEndian32(2);
  const QByteArray moov = atom("moov", atom("mvhd", mvhd) + atom("meta", hdlr + keys + ilst));
  return atom("ftyp", QByteArray("qt  ") + bigEndian32(0) + "qt  ") + moov;
}

} // namespace

TEST(KLPhotoKitTypes, ResourceAndMediaTypeTables)
{
  // The stored numbers, in the framework's order.
  QList<qint64> stored;
  // The expected order is the order KLAssetResourceTypeAllCases yields, not numeric order.
  for (PHAssetResourceType type : KLAssetResourceTypeAllCases())
    stored.append(type);
  EXPECT_EQ(stored, (QList<qint64>{1, 5, 7, 8, 4, 9, 10, 11, 2, 6, 12, 3}));
  EXPECT_EQ(KLAssetResourceTypeDescription(PHAssetResourceType(9)), "Paired Video");
  // A number with no table entry still gets a text built from the number, and its short char falls
  // back to x.
  EXPECT_EQ(KLAssetResourceTypeDescription(PHAssetResourceType(13)), "Asset resource type 13");
  EXPECT_EQ(KLAssetResourceTypeShortChar(PHAssetResourceType(13)), "x");
  EXPECT_EQ(KLAssetResourceTypeShortChar(PHAssetResourceType(10)), "L");
  EXPECT_EQ(KLAssetResourceTypeShortChar(PHAssetResourceType(19)), "x");
  EXPECT_EQ(KLAssetResourceTypeDefaultTypeIdentifier(PHAssetResourceType(3)), "com.microsoft.waveform-audio");
  EXPECT_EQ(KLAssetResourceTypeDefaultTypeIdentifier(PHAssetResourceType(7)), "com.apple.xml-property-list");
  EXPECT_EQ(KLAssetResourceTypeDefaultTypeIdentifier(PHAssetResourceType(4)), "public.camera-raw-image");

  // A PDF and a camera raw get the same media type. Plain text, like an unknown identifier, gets
  // 0.
  EXPECT_EQ(KLAssetMediaTypeForTypeIdentifier("com.adobe.pdf"), 1);
  EXPECT_EQ(KLAssetMediaTypeForTypeIdentifier("com.canon.cr2-raw-image"), 1);
  EXPECT_EQ(KLAssetMediaTypeForTypeIdentifier("com.apple.quicktime-movie"), 2);
  EXPECT_EQ(KLAssetMediaTypeForTypeIdentifier("public.mp3"), 3);
  EXPECT_EQ(KLAssetMediaTypeForTypeIdentifier("org.example.unknown"), 0);
  EXPECT_EQ(KLAssetMediaTypeForTypeIdentifier("public.plain-text"), 0);
  EXPECT_EQ(KLAssetMediaTypeDefaultAssetResourceType(PHAssetMediaType(3)), 3);
  EXPECT_EQ(KLAssetMediaTypeDefaultAssetResourceType(PHAssetMediaType(0)), 1);
  EXPECT_EQ(KLAssetMediaTypeDefaultFullSizeAssetResourceType(PHAssetMediaType(2)), 6);
  EXPECT_EQ(KLAssetMediaTypeDefaultFullSizeAssetResourceType(PHAssetMediaType(3)), 5);
  EXPECT_EQ(KLAssetMediaTypeLocalizedName(PHAssetMediaType(2)), "video");
  EXPECT_EQ(KLAssetMediaTypeLocalizedName(PHAssetMediaType(9)), "unknown");
}

TEST(KLPhotoKitTypes, LivePhotoPairingIdentifiers)
{
  QTemporaryDir folder;
  const QByteArray uuid("8E6E4F3C-2F2B-4C1E-9C63-7A3A5D6E1B2F");
  // The note holds a short under tag 8 and texts under tags 11 and 17. The pairing identifier is
  // read from tag 17.
  const QString paired =
      writePhoto(folder.filePath("paired.jpg"),
                 appleMakerNote({{8, 3, bigEndian16(2)}, {11, 2, QByteArray("BURST-1") + '\0'}, {17, 2, uuid + '\0'}}));
  EXPECT_EQ(KLMediaGroupIDForPhoto(paired), QString::fromLatin1(uuid));
  EXPECT_EQ(KLAppleMakerNoteValue(paired, 11), QVariant("BURST-1"));
  // A short comes back as a qint64, a text as a string, and an absent tag as no value.
  EXPECT_EQ(KLAppleMakerNoteValue(paired, 8), QVariant::fromValue(qint64(2)));
  EXPECT_FALSE(KLAppleMakerNoteValue(paired, 99).has_value());

  const QString numeric = writePhoto(folder.filePath("numeric.jpg"), appleMakerNote({{17, 3, bigEndian16(5)}}));
  // Tag 17 must hold text; a short there yields no identifier.
  EXPECT_FALSE(KLMediaGroupIDForPhoto(numeric).has_value()) << "an entry 17 that is a number";
  EXPECT_FALSE(KLMediaGroupIDForPhoto(writePhoto(folder.filePath("plain.jpg"), std::nullopt)).has_value());
  // A note whose text points past its end is refused, not read.
  QByteArray broken = appleMakerNote({{17, 2, uuid + '\0'}});
  // Chopping 10 bytes cuts into the NUL-terminated identifier at the end, so its stored count runs
  // past the end of the note.
  broken.chop(10);
  EXPECT_FALSE(KLMediaGroupIDForPhoto(writePhoto(folder.filePath("broken.jpg"), broken)).has_value());
  EXPECT_FALSE(KLMediaGroupIDForPhoto(folder.filePath("missing.jpg")).has_value());

  QFile movie(folder.filePath("paired.mov"));
  ASSERT_TRUE(movie.open(QIODevice::WriteOnly));
  movie.write(quickTimeWithContentIdentifier(uuid));
  movie.close();
  // The movie's content identifier equals the photo's tag 17 text, and that shared string is the
  // pairing.
  EXPECT_EQ(KLMediaGroupIDForVideo(movie.fileName()), QString::fromLatin1(uuid));
  EXPECT_FALSE(KLMediaGroupIDForVideo(paired).has_value()) << "a photo is no movie";
  EXPECT_FALSE(KLMediaGroupIDForVideo(folder.filePath("missing.mov")).has_value());
}
