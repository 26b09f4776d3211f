/*
 * Tests the wrapper layer over raw Apple event records. It checks which wrapper class
 * descriptorWithAEDesc picks for a record's type, how plain QVariant values convert to wrappers
 * and back, and how numeric and text coercions succeed or fail. It also checks equality across
 * wrapper classes and the seconds-since-1904 date encoding. rawDesc and bytesOf build records
 * directly from host-order bytes, so the wrappers see data as though it had been received, not
 * built by their own factory methods.
 */
#include "appleevents/AUAppleEvent.h"
#include "appleevents/AUDescriptor.h"
#include "appleevents/AUList.h"
#include "appleevents/AUObjectSpecifier.h"

#include "foundation/core/RLCarbonTypes.h"

#include <QPoint>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

AEDesc rawDesc(DescType type, const QByteArray &bytes)
{
  // If creating the record fails, value_or yields a default AEDesc instead of an error.
  return AECreateDesc(type, bytes.constData(), bytes.size()).value_or(AEDesc());
}

// Copies the value's bytes in host order, for numeric payloads and four-character codes.
template <typename T>
QByteArray bytesOf(T value)
{
  return QByteArray(reinterpret_cast<const char *>(&value), sizeof value);
}

} // namespace

TEST(AUDescriptor, RegistryPicksTheWrapperOfReceivedRecords)
{
  struct Case
  {
    DescType type;
    QByteArray bytes;
    bool (*isExpectedClass)(const AUDescriptorPtr &);
  };
  // An unknown type code must give the base AUDescriptor. The check uses typeid, so any subclass
  // would fail it.
  const Case cases[] = {
      {AE::typeUnicodeText, QByteArray("a\0", 2),
       [](const AUDescriptorPtr &d) { return AUCast<AUString>(d) != nullptr; }},
      {AE::typeSInt16, bytesOf(qint16(3)), [](const AUDescriptorPtr &d) { return AUCast<AUNumber>(d) != nullptr; }},
      {AE::typeSInt32, bytesOf(qint32(3)), [](const AUDescriptorPtr &d) { return AUCast<AUNumber>(d) != nullptr; }},
      {AE::typeUInt32, bytesOf(quint32(3)), [](const AUDescriptorPtr &d) { return AUCast<AUNumber>(d) != nullptr; }},
      {AE::typeType, bytesOf(AUCode("pnam")), [](const AUDescriptorPtr &d) { return AUCast<AUType>(d) != nullptr; }},
      {AUCode("zzzz"), QByteArray("x"), [](const AUDescriptorPtr &d) { return typeid(*d) == typeid(AUDescriptor); }},
  };
  for (const Case &c : cases) {
    AUDescriptorPtr wrapper = AUDescriptor::descriptorWithAEDesc(rawDesc(c.type, c.bytes));
    EXPECT_TRUE(c.isExpectedClass(wrapper)) << stringWithOSType(c.type).toStdString();
  }
  // Lists and records built by their own classes come back wrapped as those same classes.
  auto list = AUDescriptor::descriptorWithAEDesc(std::make_shared<AUList>()->descriptor());
  EXPECT_NE(AUCast<AUList>(list), nullptr);
  auto record = AUDescriptor::descriptorWithAEDesc(std::make_shared<AURecord>()->descriptor());
  EXPECT_NE(AUCast<AURecord>(record), nullptr);
}

// Empty data is stored as a null QByteArray, and getBytes returns 0 without writing to the buffer.
TEST(AUDescriptor, EmptyDataIsNoneAndCopiesNothing)
{
  auto wrapper = AUDescriptor::descriptorWithType(AUCode("zzzz"), QByteArray());
  EXPECT_TRUE(wrapper->data().isNull());
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(wrapper->getBytes(buffer), 0);
  EXPECT_EQ(buffer[0], 'x');
}

TEST(AUString, TextOfEachRecordKind)
{
  // A received UTF-8 record answers no text until coerced.
  auto received = AUCast<AUString>(AUDescriptor::descriptorWithAEDesc(rawDesc(AE::typeUTF8Text, "Grüße")));
  ASSERT_NE(received, nullptr);
  EXPECT_TRUE(received->stringValue().isNull());
  auto coerced = received->coerceToString();
  ASSERT_NE(coerced, nullptr);
  EXPECT_EQ(coerced->descriptorType(), AE::typeUnicodeText);
  EXPECT_EQ(coerced->stringValue(), QStringLiteral("Grüße"));

  // A string made from text uses the UTF-8 type but still answers its text directly, and its data
  // is the UTF-8 encoding of that text.
  auto made = AUString::stringDescWithString(QStringLiteral("Grüße"));
  EXPECT_EQ(made->descriptorType(), AE::typeUTF8Text);
  EXPECT_EQ(made->stringValue(), QStringLiteral("Grüße"));
  EXPECT_EQ(made->data(), QStringLiteral("Grüße").toUtf8());

  // Mac OS Roman: 0x8A is "ä", 0xD2 "“".
  auto roman = AUString::stringDescWithCString(QByteArray("\x8A\xD2", 2));
  EXPECT_EQ(roman->stringValue(), QStringLiteral("ä“"));
  // AUPString produces a length byte followed by the Mac OS Roman bytes, so "ä" becomes 0x01 then
  // 0x8A.
  EXPECT_EQ(AUPString(QStringLiteral("ä")), QByteArray("\x01\x8A", 2));
}

TEST(AUType, MissingValueRoundTrip)
{
  // The missing-value type converts to the shared marker object, and converting the marker gives
  // back the missing-value type.
  auto missing = AUType::typeWithType(AE::typeMissingValue);
  const QVariant value = missing->objectValue();
  EXPECT_EQ(value.value<std::shared_ptr<CUMissingValueMarker>>(), CUMissingValueMarker::marker());
  auto back = AUCast<AUType>(convertToDescriptor(QVariant::fromValue(CUMissingValueMarker::marker())));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->type(), AE::typeMissingValue);

  // Any other code stands for itself.
  auto other = AUType::typeFromString(QStringLiteral("pnam"));
  // For any other type code, the object value is the wrapper itself.
  EXPECT_EQ(other->objectValue().value<AUDescriptorPtr>(), other);
  EXPECT_EQ(other->stringValue(), QStringLiteral("pnam"));
}

TEST(AUConvert, PlainValuesBecomeTheirWrappers)
{
  // true converts to an AUBoolean of type typeBoolean holding one byte of data.
  auto boolean = convertToDescriptor(QVariant(true));
  ASSERT_NE(AUCast<AUBoolean>(boolean), nullptr);
  EXPECT_EQ(boolean->descriptorType(), AE::typeBoolean);
  EXPECT_EQ(boolean->dataSize(), 1);

  struct Case
  {
    QVariant value;
    DescType type;
  };
  // Each numeric type maps to its own record type. 4000000000 exceeds the qint32 range and stays
  // typeUInt32, and 1 << 40 needs the 64-bit type.
  const Case numbers[] = {
      {QVariant::fromValue(qint16(-2)), AE::typeSInt16},
      {QVariant::fromValue(qint32(7)), AE::typeSInt32},
      {QVariant::fromValue(quint32(4000000000u)), AE::typeUInt32},
      {QVariant::fromValue(qint64(1) << 40), AE::typeSInt64},
      {QVariant::fromValue(1.5f), AE::typeIEEE32BitFloatingPoint},
      {QVariant(2.25), AE::typeIEEE64BitFloatingPoint},
  };
  for (const Case &c : numbers) {
    auto number = AUCast<AUNumber>(convertToDescriptor(c.value));
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->descriptorType(), c.type);
    EXPECT_EQ(number->objectValue(), c.value);
    // Read back from the record alone.
    auto received = AUCast<AUNumber>(AUDescriptor::descriptorWithAEDesc(number->descriptor()));
    EXPECT_EQ(received->numberValue(), c.value);
  }

  EXPECT_EQ(convertToDescriptor(AUNullObject()), AUNull::null());
  EXPECT_TRUE(AUIsNullObject(AUNull::null()->objectValue()));
  // Values with no record form, such as a QPoint, an invalid QVariant or a quint64 above the
  // qint64 range, convert to nullptr.
  EXPECT_EQ(convertToDescriptor(QVariant(QPoint(1, 2))), nullptr);
  EXPECT_EQ(convertToDescriptor(QVariant()), nullptr);
  EXPECT_EQ(AUDescriptor::descriptorWithObjectValue(QVariant(QPoint(1, 2))), nullptr);
  // A number no record can hold has no conversion rather than a wrong one.
  EXPECT_EQ(convertToDescriptor(QVariant::fromValue(std::numeric_limits<quint64>::max())), nullptr);

  auto data = convertToDescriptor(QByteArray("\x01\x02", 2));
  EXPECT_EQ(data->descriptorType(), AE::typeData);
  EXPECT_EQ(data->objectValue().toByteArray(), QByteArray("\x01\x02", 2));
}

TEST(AUNumber, CoercionsKeepValuesOrFail)
{
  auto real = AUNumber::numberDescWithDouble(2.0);
  // Coercing to the type the wrapper already has returns the same wrapper object, while coercing
  // an integer makes a new double wrapper.
  EXPECT_EQ(real->coerceToDouble(), real);
  auto integer = AUNumber::numberDescWithLong(7);
  EXPECT_EQ(integer->descriptorType(), AE::typeSInt32);
  auto asDouble = integer->coerceToDouble();
  ASSERT_NE(asDouble, nullptr);
  EXPECT_NE(asDouble, integer);
  EXPECT_EQ(asDouble->descriptorType(), AE::typeIEEE64BitFloatingPoint);
  EXPECT_EQ(asDouble->doubleValue(), 7.0);
  EXPECT_EQ(AUNumber::numberDescWithLongLong(7)->coerceToLong()->descriptorType(), AE::typeSInt32);
  // 2.6 becomes 3, so the conversion rounds rather than truncates.
  EXPECT_EQ(AUNumber::numberDescWithDouble(2.6)->coerceToLong()->intValue(), 3);

  // Values outside the target's range never wrap around.
  EXPECT_EQ(AUNumber::numberDescWithLong(100000)->coerceToShort(), nullptr);
  EXPECT_EQ(AUNumber::numberDescWithLong(-1)->coerceToUnsignedLong(), nullptr);
  EXPECT_EQ(AUNumber::numberDescWithDouble(std::nan(""))->coerceToLong(), nullptr);
  EXPECT_EQ(AUNumber::numberDescWithLongLong(qint64(1) << 40)->coerceToLong(), nullptr);
}

TEST(AUDescriptor, CoercionThroughTheRecordLayer)
{
  auto text = AUString::stringDescWithString(QStringLiteral("42"));
  // Text coerces to a number through the record layer: "42" gives 42, while "forty" yields no
  // wrapper.
  auto number = text->coerceToLong();
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(number->intValue(), 42);
  EXPECT_EQ(AUString::stringDescWithString(QStringLiteral("forty"))->coerceToLong(), nullptr);

  // Unreachable type: nothing. Own type: an equal, distinct wrapper.
  auto plain = AUDescriptor::descriptorWithType(AUCode("zzzz"), QByteArray("abc"));
  // Coercing to a type that cannot be reached gives nullptr. Coercing to the wrapper's own type
  // gives a new wrapper that compares equal but is a different object.
  EXPECT_EQ(plain->coerceToDescriptorType(AE::typeIEEE64BitFloatingPoint), nullptr);
  auto same = plain->coerceToDescriptorType(AUCode("zzzz"));
  ASSERT_NE(same, nullptr);
  EXPECT_NE(same, plain);
  EXPECT_TRUE(same->isEqual(plain));

  // A single value is a list of one; a list of one stands for its item.
  auto list = AUString::stringDescWithString(QStringLiteral("x"))->coerceToList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->descriptorCount(), 1);
  EXPECT_EQ(list->coerceToString()->stringValue(), QStringLiteral("x"));
}

TEST(AUDescriptor, Equality)
{
  // An AUNumber and a base AUDescriptor with the same type and bytes compare equal in both
  // directions.
  auto number = AUNumber::numberDescWithLong(5);
  auto plain = AUDescriptor::descriptorWithType(AE::typeSInt32, bytesOf(qint32(5)));
  auto plainAsBase = std::make_shared<AUDescriptor>(rawDesc(AE::typeSInt32, bytesOf(qint32(5))));
  EXPECT_TRUE(number->isEqual(plainAsBase));
  EXPECT_TRUE(plainAsBase->isEqual(number));
  EXPECT_TRUE(plain->isEqual(number));

  auto type = AUType::typeWithType(AUCode("abcd"));
  auto sameBytes = std::make_shared<AUDescriptor>(rawDesc(AE::typeType, bytesOf(AUCode("abcd"))));
  // An AUType does not equal a base wrapper holding the same typeType bytes, unlike the numeric
  // case above.
  EXPECT_FALSE(type->isEqual(sameBytes));
  EXPECT_TRUE(type->isEqual(AUType::typeWithType(AUCode("abcd"))));

  // A date survives the trip through its record, and a wrapper built from a date uses
  // typeLongDateTime.
  auto date = QDateTime(QDate(2020, 5, 6), QTime(7, 8, 9), Qt::UTC);
  auto a = AUDate::dateDescWithDate(date);
  auto b = AUCast<AUDate>(AUDescriptor::descriptorWithAEDesc(a->descriptor()));
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->isEqual(a));
  EXPECT_EQ(b->dateValue(), date);
  EXPECT_EQ(a->descriptorType(), AE::typeLongDateTime);

  // Received 'utf8' texts have no stringValue of their own, yet compare by their text.
  auto received = [](DescType kind, const QString &text) {
    return AUDescriptor::descriptorWithAEDesc(rawDesc(
        kind, kind == AE::typeUTF8Text ? text.toUtf8()
                                       : QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2)));
  };
  auto alpha = received(AE::typeUTF8Text, QStringLiteral("Alpha"));
  EXPECT_FALSE(alpha->isEqual(received(AE::typeUTF8Text, QStringLiteral("Beta"))));
  EXPECT_TRUE(alpha->isEqual(received(AE::typeUTF8Text, QStringLiteral("Alpha"))));
  // Comparison goes by text across received UTF-8, received UTF-16 and built strings alike.
  EXPECT_TRUE(alpha->isEqual(received(AE::typeUnicodeText, QStringLiteral("Alpha"))));
  EXPECT_TRUE(alpha->isEqual(AUString::stringDescWithString(QStringLiteral("Alpha"))));
  EXPECT_FALSE(AUString::stringDescWithString(QStringLiteral("Beta"))->isEqual(alpha));

  // So specifiers whose identifiers came back in a reply tell their objects apart.
  auto item = [&](const QString &identifier) {
    return AUObjectSpecifier::specifierWithObjectClass(AUCode("cItm"), nullptr, AE::formUniqueID,
                                                       received(AE::typeUTF8Text, identifier));
  };
  EXPECT_FALSE(item(QStringLiteral("A-1"))->isEqual(item(QStringLiteral("B-2"))));
  EXPECT_TRUE(item(QStringLiteral("A-1"))->isEqual(item(QStringLiteral("A-1"))));
}

TEST(AUDate, SecondsSince1904)
{
  const QDateTime epoch(QDate(1904, 1, 1), QTime(0, 0), Qt::UTC);
  // One day after the 1904 epoch is 86400 seconds. The value 3,000,000,000 lies above 2^31 − 1 and
  // must still survive conversion to a date and back.
  EXPECT_EQ(AUDate::dateDescWithCarbonDate(86400)->dateValue().toUTC(), epoch.addDays(1));
  EXPECT_EQ(AUSecondsSince1904(AUDateWithSecondsSince1904(3'000'000'000)), 3'000'000'000);
}
