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
#include <limits>

#include <sys/stat.h>

using namespace velmora;

namespace {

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
  QByteArray data = "bplist00";
  QList<quint32> offsets;
  for (const QByteArray &object : objects) {
    offsets.append(quint32(data.size()));
    data += object;
  }
  const quint64 table = quint64(data.size());
  auto be = [](quint64 v, int width) {
    QByteArray out;
    for (int i = width - 1; i >= 0; --i)
      out.append(char((v >> (8 * i)) & 0xFF));
    return out;
  };
  for (quint32 offset : offsets)
    data += be(offset, 4);
  data += QByteArray(6, '\0') + char(4) + char(4) + be(quint64(objects.size()), 8) + be(top, 8) + be(table, 8);
  return data;
}

QByteArray arrayOf(const QList<quint32> &refs)
{
  QByteArray object(1, char(0xA0 | refs.size()));
  for (quint32 ref : refs)
    object += QByteArray::fromHex(QByteArray::number(ref, 16).rightJustified(8, '0'));
  return object;
}

} // namespace

TEST(RLPropertyList, RoundTripsEveryValueTypeInEachFormat)
{
  for (auto format : {RLPropertyListFormat::XML, RLPropertyListFormat::Binary}) {
    const RLResult<QByteArray> data = RLPropertyList::dataFromValue(sampleTree(), format);
    ASSERT_TRUE(data) << data.error().longDescription().toStdString();
    RLPropertyListFormat detected = RLPropertyListFormat::JSON;
    const RLResult<QVariant> read = RLPropertyList::valueFromData(*data, &detected);
    ASSERT_TRUE(read) << read.error().longDescription().toStdString();
    const QVariant back = *read;
    EXPECT_EQ(detected, format);
    EXPECT_EQ(back, QVariant(sampleTree())) << int(format);
    EXPECT_EQ(back.toMap().value("count").typeId(), QMetaType::LongLong);
  }
}

TEST(RLPropertyList, BinaryKeepsMillisecondsOfDates)
{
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
  EXPECT_FALSE(back.value("n").isValid());
  EXPECT_TRUE(back.contains("n"));
  EXPECT_EQ(back.value("i").typeId(), QMetaType::LongLong);
  EXPECT_EQ(back.value("d").typeId(), QMetaType::Double);
  EXPECT_EQ(back.value("b").toString(), "aGk=");
  EXPECT_EQ(back.value("t").toString(), "2020-01-02T03:04:05.000Z");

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
      {"unsigned beyond int64", QVariant::fromValue<qulonglong>(~0ULL), RLPropertyListFormat::XML},
      {"foreign type", QVariant::fromValue(QPoint(1, 2)), RLPropertyListFormat::XML},
      {"NaN in JSON", std::nan(""), RLPropertyListFormat::JSON},
      {"date before 1933", QDateTime(QDate(1800, 1, 1), QTime(0, 0), Qt::UTC), RLPropertyListFormat::Binary},
  };
  for (const Case &c : cases) {
    const RLResult<QByteArray> data = RLPropertyList::dataFromValue(c.value, c.format);
    ASSERT_FALSE(data) << c.name;
    EXPECT_EQ(data.error().domain(), NSCocoaErrorDomain) << c.name;
    EXPECT_EQ(data.error().code(), RLPropertyListWriteInvalidError) << c.name;
  }
}

TEST(RLPropertyList, MalformedInputIsAnErrorNeverACrash)
{
  QByteArray deepXml = "<plist><array>";
  QByteArray deepJson;
  for (int i = 0; i < 100000; ++i) {
    deepXml += (i % 2) ? "<array\n>" : "<dict\t><key>k</key>";
    deepJson += "[";
  }
  const QByteArray binary = RLPropertyList::dataFromValue(sampleTree(), RLPropertyListFormat::Binary).value();
  // Hostile binary structures: a chain deeper than any stack, a cycle, and shared sub-trees that double at each of
  // 40 levels (a small file that would expand to 2^40 nodes).
  QList<QByteArray> chain;
  for (quint32 i = 0; i < 100000; ++i)
    chain.append(arrayOf({i + 1}));
  chain.append(QByteArray(1, char(0x08)));
  QList<QByteArray> doubling;
  for (quint32 i = 0; i < 40; ++i)
    doubling.append(arrayOf({i + 1, i + 1}));
  doubling.append(QByteArray(1, char(0x09)));
  ASSERT_EQ(RLPropertyList::valueFromData(binaryPlist({arrayOf({1, 1}), QByteArray(1, char(0x09))})),
            QVariant(QVariantList{true, true})); // the hand-made form itself is sound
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
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  RLPropertyListFormat format = RLPropertyListFormat::XML;
  EXPECT_EQ(RLPropertyList::readFile(path, &format), QVariant(sampleTree()));
  EXPECT_EQ(format, RLPropertyListFormat::Binary);

  // A value that cannot be written leaves the old file untouched and no temporary behind.
  EXPECT_FALSE(RLPropertyList::writeFile(QVariantList{QVariant()}, path, RLPropertyListFormat::XML));
  EXPECT_EQ(RLPropertyList::readFile(path), QVariant(sampleTree()));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Prefs.plist"});

  // Missing files and unwritable folders report the path.
  const RLResult<QVariant> missing = RLPropertyList::readFile(dir.filePath("none.plist"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), RLFileReadNoSuchFileError);
  EXPECT_EQ(missing.error().userInfo().value(NSFilePathErrorKey).toString(), dir.filePath("none.plist"));
  const RLResult<> unwritable =
      RLPropertyList::writeFile(QVariantMap{}, dir.filePath("no/such/folder.plist"), RLPropertyListFormat::XML);
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().code(), RLFileWriteUnknownError);
}
