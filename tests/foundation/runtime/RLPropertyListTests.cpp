/*
 * Tests the property list reader and writer across XML, binary and JSON: values round-trip with
 * their types, values with no property list form are refused, and hostile or damaged bytes end in
 * a read error instead of a crash, a hang or runaway memory. The helpers in the anonymous
 * namespace assemble binary property lists byte by byte, so tests can build structures the writer
 * would never produce, such as cycles, shared sub-trees, over-wide integers and impossible dates.
 * The file tests then check atomic, private writes and refusal of FIFOs, devices, folders and
 * files over a size limit.
 */
#include "foundation/runtime/RLPropertyList.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cmath>
#include <cstring>
#include <limits>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;

namespace {

// The reference tree holds each value type the round trip must keep, including the qint64
// extremes, non-ASCII text, bytes with NUL and 0xFF, a date before 2001, and empty containers and
// strings.
QVariantMap sampleTree()
{
  return QVariantMap{
      {"flag", true},
      {"count", QVariant::fromValue<qint64>(-42)},
      {"huge", QVariant::fromValue<qint64>(std::numeric_limits<qint64>::max())},
      {"ratio", 0.25},
      {"name", QString::fromUtf8("Ferienfotos \xC3\xA4\xE2\x82\xAC \xF0\x9F\x93\xB7")},
      {"blob", QByteArray("\x00\x01\xFFzz", 5)},
      {"when", QDateTime(QDate(2024, 2, 29), QTime(13, 5, 7), Qt::UTC)},
      {"before2001", QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::UTC)},
      {"list", QVariantList{QVariant::fromValue<qint64>(1), QString("two"), QVariantList{}}},
      {"nested", QVariantMap{{"empty", QVariantMap{}}, {"s", QString()}}},
  };
}

// A binary property list made by hand: each object is given by its bytes, references are four bytes wide.
QByteArray binaryPlist(const QList<QByteArray> &objects, quint64 top = 0)
{
  // The magic header comes first, so the first object's offset is 8.
  QByteArray data = "bplist00";
  QList<quint32> offsets;
  for (const QByteArray &object : objects) {
    // Each object's offset is its start within the whole data, recorded before its bytes are
    // appended.
    offsets.append(quint32(data.size()));
    data += object;
  }
  // The offset table starts right after the last object; the trailer names this position.
  const quint64 table = quint64(data.size());
  auto be = [](quint64 v, int width) {
    QByteArray out;
    for (int i = width - 1; i >= 0; --i)
      out.append(char((v >> (8 * i)) & 0xFF));
    return out;
  };
  // Offsets are written four bytes wide, matching the offset width given in the trailer.
  for (quint32 offset : offsets)
    data += be(offset, 4);
  // The 32-byte trailer holds six unused bytes, then offset width 4 and reference width 4, then
  // the object count, the top object's index and the offset table's position, each as 8 bytes
  // big-endian.
  data += QByteArray(6, '\0') + char(4) + char(4) + be(quint64(objects.size()), 8) + be(top, 8) + be(table, 8);
  return data;
}

QByteArray arrayOf(const QList<quint32> &refs, char kind = char(0xA0))
{
  // The element count sits in the marker's low four bits, so counts up to 14 fit. For example, two
  // references with the default kind give a header byte of 0xA2.
  QByteArray object(1, char(kind | refs.size()));
  for (quint32 ref : refs)
    object += QByteArray::fromHex(QByteArray::number(ref, 16).rightJustified(8, '0'));
  return object;
}

// A dictionary object: the key references, then the value references.
QByteArray dictOf(const QList<quint32> &keys, const QList<quint32> &values)
{
  // The array builder's header counts every reference, but a dictionary's header counts pairs. The
  // header byte is therefore swapped: keys {1} with values {2} give 0xD2 from arrayOf, replaced by
  // 0xD1.
  return arrayOf(keys + values, char(0xD0)).remove(0, 1).prepend(char(0xD0 | keys.size()));
}

QByteArray bigEndian(quint64 v, int width)
{
  QByteArray out;
  for (int i = width - 1; i >= 0; --i)
    out.append(char(i >= 8 ? 0 : (v >> (8 * i)) & 0xFF));
  return out;
}

// A binary date object: seconds since 2001-01-01 UTC as a big-endian double.
QByteArray dateObject(double seconds)
{
  quint64 bits = 0;
  // memcpy copies the double's bit pattern unchanged so it can be written as an integer.
  std::memcpy(&bits, &seconds, sizeof bits);
  return char(0x33) + bigEndian(bits, 8);
}

QString describe(const RLResult<QVariant> &read)
{
  // Used only in failure messages, so a failing expectation shows the reader's full error.
  return read ? QStringLiteral("read") : read.error().longDescription();
}

} // namespace

TEST(RLPropertyList, RoundTripsEveryValueTypeInEachFormat)
{
  for (auto format : {RLPropertyListFormat::XML, RLPropertyListFormat::Binary}) {
    const RLResult<QByteArray> data = RLPropertyList::dataFromValue(sampleTree(), format);
    ASSERT_TRUE(data) << data.error().longDescription().toStdString();
    // Starting from JSON, which neither loop format is, makes the check below prove that the
    // reader set the detected format.
    RLPropertyListFormat detected = RLPropertyListFormat::JSON;
    const RLResult<QVariant> read = RLPropertyList::valueFromData(*data, &detected);
    ASSERT_TRUE(read) << read.error().longDescription().toStdString();
    const QVariant back = *read;
    EXPECT_EQ(detected, format);
    EXPECT_EQ(back, QVariant(sampleTree())) << int(format);
    // An integer must come back as LongLong, not as int or double, in both formats.
    EXPECT_EQ(back.toMap().value("count").typeId(), QMetaType::LongLong);
  }
}

TEST(RLPropertyList, BinaryKeepsMillisecondsOfDates)
{
  // A time with 123 ms: the binary form stores seconds as a double, and the read value must equal
  // it to the millisecond.
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
  const QVariant back =
      RLPropertyList::valueFromData(
          RLPropertyList::dataFromValue(QVariantMap{{"d", when}}, RLPropertyListFormat::Binary).value())
          .value();
  EXPECT_EQ(back.toMap().value("d").toDateTime(), when);
}

TEST(RLPropertyList, JsonMapsDataAndDatesToTextAndKeepsNull)
{
  const QVariantMap value{{"n", QVariant()},
                          {"i", QVariant::fromValue<qint64>(7)},
                          {"d", 1.5},
                          {"b", QByteArray("hi")},
                          {"t", QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC)}};
  const RLResult<QByteArray> json = RLPropertyList::dataFromValue(value, RLPropertyListFormat::JSON);
  ASSERT_TRUE(json);
  const RLResult<QVariant> read = RLPropertyList::valueFromData(*json);
  ASSERT_TRUE(read);
  const QVariantMap back = read->toMap();
  // The null entry must stay in the map as an invalid QVariant. It must not be dropped or turned
  // into another value.
  EXPECT_FALSE(back.value("n").isValid());
  EXPECT_TRUE(back.contains("n"));
  EXPECT_EQ(back.value("i").typeId(), QMetaType::LongLong);
  EXPECT_EQ(back.value("d").typeId(), QMetaType::Double);
  // JSON has no data or date type: bytes come back as base64 text and dates as ISO 8601 text with
  // milliseconds and a Z suffix.
  EXPECT_EQ(back.value("b").toString(), "aGk=");
  EXPECT_EQ(back.value("t").toString(), "2020-01-02T03:04:05.000Z");

  // A bare JSON scalar is accepted as a top-level value.
  EXPECT_EQ(RLPropertyList::valueFromData("42").value().toLongLong(), 42);
  EXPECT_EQ(RLPropertyList::valueFromData(R"("text")").value().toString(), "text");
}

TEST(RLPropertyList, NormalisesQtTypesAndNullsInDictionaries)
{
  const QVariantMap in{{"i", 3},
                       {"u", 4u},
                       {"f", 0.5f},
                       {"sl", QStringList{"a", "b"}},
                       {"h", QVariantHash{{"k", 1}}},
                       {"gone", QVariant()}};
  // Qt's narrower types are widened to the types the readers return: int and unsigned to LongLong,
  // float to Double, a string list to a variant list and a hash to a map.
  const QVariantMap out = RLPropertyList::normalized(in).value().toMap();
  EXPECT_EQ(out.value("i").typeId(), QMetaType::LongLong);
  EXPECT_EQ(out.value("u").typeId(), QMetaType::LongLong);
  EXPECT_EQ(out.value("f").typeId(), QMetaType::Double);
  EXPECT_EQ(out.value("sl"), QVariant(QVariantList{QString("a"), QString("b")}));
  EXPECT_EQ(out.value("h").typeId(), QMetaType::QVariantMap);

  // A null inside a dictionary is left out of a property list.
  const QVariantMap back =
      RLPropertyList::valueFromData(RLPropertyList::dataFromValue(in, RLPropertyListFormat::XML).value())
          .value()
          .toMap();
  // A null value in a dictionary is dropped while writing. The same null alone or in an array is
  // refused, as the next test shows.
  EXPECT_FALSE(back.contains("gone"));
  EXPECT_EQ(back.value("sl").toList().size(), 2);
}

TEST(RLPropertyList, RefusesValuesWithoutPropertyListForm)
{
  struct Case
  {
    const char *name;
    QVariant value;
    RLPropertyListFormat format;
  };
  const Case cases[] = {
      {"null at top", QVariant(), RLPropertyListFormat::XML},
      {"null in array", QVariantList{QVariant()}, RLPropertyListFormat::Binary},
      {"unsigned beyond int64 in JSON", QVariant::fromValue<qulonglong>(~0ULL), RLPropertyListFormat::JSON},
      {"NUL in an XML string", QString(QChar(0)), RLPropertyListFormat::XML},
      {"NUL in an XML key", QVariantMap{{QString(QChar(0)), 1}}, RLPropertyListFormat::XML},
      {"NUL in a binary key", QVariantMap{{QString(QChar(0)), 1}}, RLPropertyListFormat::Binary},
      {"foreign type", QVariant::fromValue(QPoint(1, 2)), RLPropertyListFormat::XML},
      {"NaN in JSON", std::nan(""), RLPropertyListFormat::JSON},
  };
  for (const Case &c : cases) {
    const RLResult<QByteArray> data = RLPropertyList::dataFromValue(c.value, c.format);
    // Every case must fail in the writer with the Cocoa write-invalid code.
    ASSERT_FALSE(data) << c.name;
    EXPECT_EQ(data.error().domain(), NSCocoaErrorDomain) << c.name;
    EXPECT_EQ(data.error().code(), RLPropertyListWriteInvalidError) << c.name;
  }
}

TEST(RLPropertyList, MalformedInputIsAnErrorNeverACrash)
{
  QByteArray deepXml = "<plist><array>";
  QByteArray deepJson;
  // Both inputs nest 100000 levels. The XML alternates a keyed dict and an array and puts
  // whitespace inside tags, so a reader that accepts only exact tag text does not stop early.
  for (int i = 0; i < 100000; ++i) {
    deepXml += (i % 2) ? "<array\n>" : "<dict\t><key>k</key>";
    deepJson += "[";
  }
  const QByteArray binary = RLPropertyList::dataFromValue(sampleTree(), RLPropertyListFormat::Binary).value();
  // Hostile binary structures: a chain deeper than any stack, a cycle, and shared sub-trees that double at each of
  // 40 levels (a small file that would expand to 2^40 nodes).
  QList<QByteArray> chain;
  // Object i refers to object i + 1, and a single false object ends the chain, making 100001
  // objects.
  for (quint32 i = 0; i < 100000; ++i)
    chain.append(arrayOf({i + 1}));
  chain.append(QByteArray(1, char(0x08)));
  QList<QByteArray> doubling;
  // Each of the 40 levels refers twice to the next, so a reader that copies each reference without
  // a bound would build 2^40 leaves.
  for (quint32 i = 0; i < 40; ++i)
    doubling.append(arrayOf({i + 1, i + 1}));
  doubling.append(QByteArray(1, char(0x09)));
  // Two references to one true object must read as two trues. This shows the hand-made layout is
  // accepted and the failures below come from their damage alone.
  ASSERT_EQ(RLPropertyList::valueFromData(binaryPlist({arrayOf({1, 1}), QByteArray(1, char(0x09))})),
            QVariant(QVariantList{true, true})); // the hand-made form itself is sound
  // In order: the deep chain, a two-object cycle, the doubling tree, a reference past the table,
  // empty and blank input, a bare header, a truncated file, a valid header with a garbage trailer,
  // unterminated XML, an unknown element, unterminated JSON, text of no format, and the deep XML
  // and JSON.
  const QByteArray cases[] = {
      binaryPlist(chain),
      binaryPlist({arrayOf({1}), arrayOf({0})}),
      binaryPlist(doubling),
      binaryPlist({arrayOf({7})}),
      "",
      "   ",
      "bplist00",
      binary.left(binary.size() / 2),
      binary.left(8) + QByteArray(64, '\xff'),
      "<plist><dict><key>a</key><string>unterminated",
      "<?xml version=\"1.0\"?><plist><notatype/></plist>",
      "{\"a\": [1, 2",
      "not a property list",
      deepXml,
      deepJson,
  };
  for (const QByteArray &data : cases) {
    const RLResult<QVariant> v = RLPropertyList::valueFromData(data);
    ASSERT_FALSE(v) << data.left(40).toStdString();
    EXPECT_EQ(v.error().code(), RLPropertyListReadCorruptError) << data.left(40).toStdString();
  }
}

TEST(RLPropertyList, WritesFilesAtomicallyAndPrivately)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("Prefs.plist");
  ASSERT_TRUE(RLPropertyList::writeFile(sampleTree(), path, RLPropertyListFormat::Binary));
  struct stat st = {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  // The file must be readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  RLPropertyListFormat format = RLPropertyListFormat::XML;
  EXPECT_EQ(RLPropertyList::readFile(path, &format), QVariant(sampleTree()));
  EXPECT_EQ(format, RLPropertyListFormat::Binary);

  // A value that cannot be written leaves the old file untouched and no temporary behind.
  EXPECT_FALSE(RLPropertyList::writeFile(QVariantList{QVariant()}, path, RLPropertyListFormat::XML));
  EXPECT_EQ(RLPropertyList::readFile(path), QVariant(sampleTree()));
  // Listing hidden files as well catches a temporary left under a dot-name next to the target.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Prefs.plist"});

  // Missing files and unwritable folders report the path.
  const RLResult<QVariant> missing = RLPropertyList::readFile(dir.filePath("none.plist"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), RLFileReadNoSuchFileError);
  EXPECT_EQ(missing.error().userInfo().value(NSFilePathErrorKey).toString(), dir.filePath("none.plist"));
  const RLResult<> unwritable =
      RLPropertyList::writeFile(QVariantMap{}, dir.filePath("no/such/folder.plist"), RLPropertyListFormat::XML);
  ASSERT_FALSE(unwritable);
  // Writing into a folder that does not exist fails with the generic write error.
  EXPECT_EQ(unwritable.error().code(), RLFileWriteUnknownError);
}

// Inputs the former decoder aborted the process on or misread. Each is refused with the read error or read as the
// format defines.
TEST(RLPropertyList, HostileKeysAreRefusedNotFatal)
{
  // 52 bytes with one-byte offsets and references: a dictionary whose only key, "a\0bc", holds a NUL character.
  const QByteArray nulKey = QByteArray("bplist00") +
                            QByteArray::fromHex("d10102"
                                                "5461006263"
                                                "09"
                                                "080b10") +
                            QByteArray(6, '\0') + QByteArray::fromHex("0101") + bigEndian(3, 8) + bigEndian(0, 8) +
                            bigEndian(0x11, 8);
  // Guards the hand-counted layout, so the trailer's offsets match the bytes above it.
  ASSERT_EQ(nulKey.size(), 52);
  // Each case must be refused with the corrupt-read code, not accepted or fatal. The XML cases
  // cover a NUL character reference in a key, a value where a key belongs, a key with no value,
  // and an entity declaration.
  const QByteArray cases[] = {
      nulKey,
      // A key that is no string, and a UTF-16 key holding NUL.
      binaryPlist({dictOf({1}, {1}), QByteArray(1, char(0x09))}),
      binaryPlist({dictOf({1}, {2}), QByteArray("\x61\x00\x00", 3), QByteArray(1, char(0x09))}),
      "<plist><dict><key>a&#0;b</key><true/></dict></plist>",
      "<plist><dict><string>not a key</string><true/></dict></plist>",
      "<plist><dict><key>k</key></dict></plist>",
      // An entity declaration could expand without bound.
      "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><string>&a;</string></plist>",
  };
  for (const QByteArray &data : cases) {
    const RLResult<QVariant> v = RLPropertyList::valueFromData(data);
    ASSERT_FALSE(v) << data.toHex().toStdString();
    EXPECT_EQ(v.error().code(), RLPropertyListReadCorruptError) << data.toHex().toStdString();
  }
  // NUL inside a string value is legal.
  EXPECT_EQ(RLPropertyList::valueFromData(binaryPlist({QByteArray("\x53"
                                                                  "a\0b",
                                                                  4)})),
            QVariant(QString::fromUtf8("a\0b", 3)));
}

TEST(RLPropertyList, DatesOfEveryYearReadAndWriteExactly)
{
  const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
  const QDateTime dates[] = {
      QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC),
      QDateTime(QDate(1931, 6, 15), QTime(12, 30, 1, 250), Qt::UTC),
      QDateTime(QDate(2070, 1, 1), QTime(0, 0, 0, 500), Qt::UTC),
      QDateTime(QDate(2500, 12, 31), QTime(23, 59, 59), Qt::UTC),
      QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC),
  };
  for (const QDateTime &date : dates) {
    // Seconds relative to 2001-01-01 UTC, negative for earlier dates. For example, 1931-06-15
    // 12:30:01.250 gives a negative count with a .25 fraction.
    const double seconds = double(reference.msecsTo(date)) / 1000.0;
    EXPECT_EQ(RLPropertyList::valueFromData(binaryPlist({dateObject(seconds)})), QVariant(date))
        << date.toString(Qt::ISODateWithMs).toStdString();
    const QByteArray xml = "<plist><date>" + date.toString(Qt::ISODate).toLatin1() + "</date></plist>";
    // The XML text is written with whole seconds only, so the expected value drops the
    // milliseconds. The binary form keeps them.
    const QDateTime whole = date.addMSecs(-date.time().msec());
    EXPECT_EQ(RLPropertyList::valueFromData(xml), QVariant(whole)) << xml.toStdString();
    for (auto format : {RLPropertyListFormat::XML, RLPropertyListFormat::Binary}) {
      const RLResult<QByteArray> written = RLPropertyList::dataFromValue(QVariantList{date}, format);
      ASSERT_TRUE(written) << written.error().longDescription().toStdString();
      // Writing through the XML writer loses milliseconds the same way, while the binary writer
      // keeps the exact date.
      EXPECT_EQ(RLPropertyList::valueFromData(*written),
                QVariant(QVariantList{format == RLPropertyListFormat::XML ? whole : date}))
          << date.toString(Qt::ISODateWithMs).toStdString() << int(format);
    }
  }
  // Not a date of any calendar: refused, never a made-up date.
  for (double seconds : {std::nan(""), 1e300, -1e300}) {
    // NaN and values of ±1e300 seconds fall outside any date QDateTime can hold, so the reader
    // must refuse them.
    const RLResult<QVariant> v = RLPropertyList::valueFromData(binaryPlist({dateObject(seconds)}));
    EXPECT_FALSE(v) << seconds;
  }
}

TEST(RLPropertyList, IntegersKeepTheirFullRange)
{
  const quint64 top = std::numeric_limits<quint64>::max();
  const QVariant maxUnsigned = QVariant::fromValue<quint64>(top);
  const QVariant twoTo63 = QVariant::fromValue<quint64>(quint64(1) << 63);
  const QVariant minSigned = QVariant::fromValue<qint64>(std::numeric_limits<qint64>::min());
  struct Case
  {
    QByteArray data;
    // An invalid expected value marks a case the reader must refuse.
    QVariant expected; // invalid: refused
  };
  const Case cases[] = {
      // 16-byte integers hold the unsigned values above the signed range; 8-byte ones are signed.
      {binaryPlist({char(0x14) + bigEndian(0, 8) + bigEndian(top, 8)}), maxUnsigned},
      {binaryPlist({char(0x14) + bigEndian(0, 8) + bigEndian(quint64(1) << 63, 8)}), twoTo63},
      {binaryPlist({char(0x14) + bigEndian(0, 8) + bigEndian(5, 8)}), QVariant::fromValue<qint64>(5)},
      {binaryPlist({char(0x14) + bigEndian(top, 8) + bigEndian(quint64(-7), 8)}), QVariant::fromValue<qint64>(-7)},
      {binaryPlist({char(0x14) + bigEndian(1, 8) + bigEndian(0, 8)}), QVariant()},
      {binaryPlist({char(0x13) + bigEndian(top, 8)}), QVariant::fromValue<qint64>(-1)},
      {binaryPlist({char(0x15) + bigEndian(0, 16) + bigEndian(0, 16)}), QVariant()},
      {"<plist><integer>18446744073709551615</integer></plist>", maxUnsigned},
      {"<plist><integer>9223372036854775808</integer></plist>", twoTo63},
      {"<plist><integer>-9223372036854775808</integer></plist>", minSigned},
      {"<plist><integer> 0x10 </integer></plist>", QVariant::fromValue<qint64>(16)},
      {"<plist><integer>18446744073709551616</integer></plist>", QVariant()},
      {"<plist><integer>-9223372036854775809</integer></plist>", QVariant()},
      {"<plist><integer>12abc</integer></plist>", QVariant()},
      {"<plist><integer></integer></plist>", QVariant()},
  };
  for (const Case &c : cases) {
    const RLResult<QVariant> read = RLPropertyList::valueFromData(c.data);
    if (!c.expected.isValid()) {
      EXPECT_FALSE(read) << c.data.toHex().toStdString();
      continue;
    }
    ASSERT_TRUE(read) << c.data.toHex().toStdString() << " " << describe(read).toStdString();
    // The type is checked on its own so that a qint64 and a quint64 holding the same number cannot
    // pass for each other.
    EXPECT_EQ(read->typeId(), c.expected.typeId()) << c.data.toHex().toStdString();
    EXPECT_EQ(*read, c.expected) << c.data.toHex().toStdString();
  }
  // Unsigned values keep their type through the writers; smaller unsigned values become qint64.
  const QVariantMap values{
      {"max", maxUnsigned}, {"2^63", twoTo63}, {"min", minSigned}, {"small", QVariant::fromValue<quint64>(3)}};
  for (auto format : {RLPropertyListFormat::XML, RLPropertyListFormat::Binary}) {
    const RLResult<QVariant> back =
        RLPropertyList::valueFromData(RLPropertyList::dataFromValue(values, format).value());
    ASSERT_TRUE(back) << int(format);
    // Only values above the qint64 range stay quint64 after writing and reading back. The small
    // unsigned 3 returns as qint64.
    EXPECT_EQ(back->toMap().value("max").typeId(), QMetaType::ULongLong) << int(format);
    EXPECT_EQ(back->toMap().value("max").toULongLong(), top) << int(format);
    EXPECT_EQ(back->toMap().value("2^63").toULongLong(), quint64(1) << 63) << int(format);
    EXPECT_EQ(back->toMap().value("min"), minSigned) << int(format);
    EXPECT_EQ(back->toMap().value("small"), QVariant::fromValue<qint64>(3)) << int(format);
  }
}

TEST(RLPropertyList, SharedObjectsAreLegalOnlyCyclesAreDamage)
{
  // One dictionary stored once and referred to from two places, and a key string shared by both entries.
  const QByteArray shared =
      binaryPlist({arrayOf({1, 1, 2}), dictOf({2}, {3}), QByteArray("\x51k", 2), QByteArray(1, char(0x09))});
  const QVariantMap inner{{"k", true}};
  EXPECT_EQ(RLPropertyList::valueFromData(shared), QVariant(QVariantList{inner, inner, QString("k")}))
      << describe(RLPropertyList::valueFromData(shared)).toStdString();
  // A set reads as an array.
  EXPECT_EQ(RLPropertyList::valueFromData(binaryPlist({arrayOf({1}, char(0xC0)), QByteArray(1, char(0x08))})),
            QVariant(QVariantList{false}));
  // A dictionary that holds itself is damage.
  EXPECT_FALSE(RLPropertyList::valueFromData(binaryPlist({dictOf({1}, {0}), QByteArray("\x51k", 2)})));
}

TEST(RLPropertyList, ReadsOnlyRegularFilesWithinTheLimitWithoutBlocking)
{
  QTemporaryDir dir;
  // A FIFO with a writer attached: opening succeeds at once, but reading would wait for ever.
  const QString fifo = dir.filePath("DataModelVersion.plist");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // The reader end is opened first because opening a FIFO for writing without blocking fails when
  // no reader is attached.
  const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
  const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ::alarm(20); // a reader that blocks fails the test instead of hanging it
  const RLResult<QVariant> fromFifo = RLPropertyList::readFile(fifo);
  // /dev/zero is a device that never ends, so a reader that read to end of file would never
  // return.
  const RLResult<QVariant> fromDevice = RLPropertyList::readFile(QStringLiteral("/dev/zero"));
  ::alarm(0);
  ::close(writer);
  ::close(reader);
  for (const RLResult<QVariant> *read : {&fromFifo, &fromDevice}) {
    ASSERT_FALSE(*read);
    // Both special files are refused with the generic read error before any read, and the FIFO's
    // error names its path.
    EXPECT_EQ(read->error().code(), RLFileReadUnknownError) << read->error().longDescription().toStdString();
  }
  EXPECT_EQ(fromFifo.error().userInfo().value(NSFilePathErrorKey).toString(), fifo);

  // Over the limit: refused with the platform's too-large error, the file is not read whole.
  const QString big = dir.filePath("big.plist");
  ASSERT_TRUE(RLPropertyList::writeFile(QVariantMap{{"blob", QByteArray(4096, 'x')}}, big, RLPropertyListFormat::XML));
  // The file is well over 4096 bytes, so a 1024-byte limit refuses it with the too-large code,
  // while a 64 KiB limit reads it.
  const RLResult<QByteArray> tooBig = RLPropertyList::readFileData(big, 1024);
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error().code(), RLFileReadTooLargeError);
  EXPECT_TRUE(RLPropertyList::readFileData(big, 64 * 1024));
  // A folder is refused like any other file that is not a regular file.
  EXPECT_FALSE(RLPropertyList::readFileData(dir.path(), 1024)) << "a folder is no file";
}
