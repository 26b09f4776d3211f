/*
 * Checks that Apple event descriptors survive being flattened to bytes by AEFlattenDesc and read
 * back by AEUnflattenDesc, and that malformed byte strings are refused. A sample set-data event
 * goes through a full round trip and is compared both byte for byte and in printed form. Truncated
 * and hand-built messages must all fail with errAECorruptData. The helpers header and message
 * build the wire layout the cases depend on: an 8-byte magic-and-version prefix, then for each
 * descriptor a little-endian type, a one-byte kind and a little-endian content length.
 */
#include "appleevents/AUAppleEvent.h"

#include <QtEndian>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// The event nests a property specifier inside a unique-ID specifier whose identifier holds a
// non-ASCII character, and carries a list of a string, a double and a bool, so one round trip
// covers nested containers and several value kinds.
AEDesc sampleEvent()
{
  auto album = AUObjectSpecifier::uniqueIDSpecifierWithContainer(nullptr, AUCode("IPal"), QStringLiteral("ü-1"));
  auto event = AUAppleEvent::setDataEventToApp(AUAddress::addressWithPid(77),
                                               AUObjectSpecifier::propertySpecifierWithContainer(album, AUCode("pnam")),
                                               convertToDescriptor(QVariantList{QStringLiteral("a"), 2.5, true}));
  return event->descriptor();
}

// Builds a 9-byte descriptor header: the type in bytes 0 to 3, the kind in byte 4 and the content
// length in bytes 5 to 8, with both numbers little-endian. The cases below use kind 0 for plain
// data, 1 for lists and 2 for records. For example, header(typeData, 0, 3) followed by "abc" is a
// complete 12-byte descriptor.
QByteArray header(quint32 type, quint8 kind, quint32 length)
{
  QByteArray out(9, '\0');
  qToLittleEndian(type, out.data());
  out[4] = char(kind);
  qToLittleEndian(length, out.data() + 5);
  return out;
}

QByteArray message(const QByteArray &body)
{
  // The size is passed explicitly because the prefix contains NUL bytes, which would otherwise end
  // the literal after "VAED\x01".
  return QByteArray("VAED\x01\x00\x00\x00", 8) + body;
}

} // namespace

TEST(AEFlatten, RoundTripKeepsEverything)
{
  const AEDesc event = sampleEvent();
  const QByteArray flat = AEFlattenDesc(event);
  const RLResult<AEDesc> unflattened = AEUnflattenDesc(flat);
  ASSERT_TRUE(unflattened);
  const AEDesc back = *unflattened;
  // Flattening the decoded descriptor again must give identical bytes, so unflattening drops
  // nothing that flattening wrote.
  EXPECT_EQ(AEFlattenDesc(back), flat);
  EXPECT_EQ(AEPrintDesc(back), AEPrintDesc(event));
  auto reread = std::make_shared<AUAppleEvent>(back);
  EXPECT_EQ(reread->eventID(), AE::kAESetData);
  auto data = reread->parameterForKeyword(AE::keyAEData);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->objectValue().toList(), (QVariantList{QStringLiteral("a"), 2.5, true}));
}

TEST(AEFlatten, EveryTruncationIsRefused)
{
  const QByteArray flat = AEFlattenDesc(sampleEvent());
  // Every proper prefix, from the empty one up to one byte short of the full message, must be
  // refused with the corrupt-data code rather than decoded as a partial descriptor.
  for (qsizetype length = 0; length < flat.size(); ++length) {
    const RLResult<AEDesc> desc = AEUnflattenDesc(flat.left(length));
    ASSERT_FALSE(desc) << length;
    EXPECT_EQ(desc.error().code(), AE::errAECorruptData) << length;
  }
}

TEST(AEFlatten, MalformedMessagesAreRefused)
{
  // A list nested 200 deep, built from the inside out.
  QByteArray nested = header(AE::typeNull, 0, 0);
  // Each pass wraps the previous descriptor in a one-item list: a 4-byte count of 1 followed by
  // the inner bytes, with the header length covering both. Every level is therefore well-formed,
  // and only the depth of 200 can cause the refusal.
  for (int i = 0; i < 200; ++i) {
    QByteArray content(4, '\0');
    qToLittleEndian<quint32>(1, content.data());
    content += nested;
    nested = header(AE::typeAEList, 1, quint32(content.size())) + content;
  }
  // A count of 0xFFFFFFFF items backed by only 4 bytes of content must be refused as corrupt.
  QByteArray hugeCount(4, '\0');
  qToLittleEndian<quint32>(0xFFFFFFFF, hugeCount.data());

  struct Case
  {
    const char *name;
    QByteArray data;
  };
  const Case cases[] = {
      {"wrong magic", QByteArray("XAED\x01\x00\x00\x00", 8) + header(AE::typeNull, 0, 0)},
      {"future version", QByteArray("VAED\x02\x00\x00\x00", 8) + header(AE::typeNull, 0, 0)},
      {"unknown kind", message(header(AE::typeNull, 9, 0))},
      {"length past the end", message(header(AE::typeData, 0, 100) + "abc")},
      {"count beyond the bytes", message(header(AE::typeAEList, 1, 4) + hugeCount)},
      {"record count beyond the bytes", message(header(AE::typeAERecord, 2, 4) + hugeCount)},
      {"trailing bytes", message(header(AE::typeNull, 0, 0) + "x")},
      {"items shorter than the content", message(header(AE::typeAEList, 1, 5) + QByteArray(4, '\0') + "x")},
      {"nested too deep", message(nested)},
  };
  for (const Case &c : cases) {
    const RLResult<AEDesc> desc = AEUnflattenDesc(c.data);
    // The check compares the code from errorOrNone, so a message that is accepted fails it, and so
    // does one refused for a different reason.
    EXPECT_EQ(desc.errorOrNone().code(), AE::errAECorruptData) << c.name;
  }
  // A plain record and an empty list are fine.
  EXPECT_TRUE(AEUnflattenDesc(message(header(AE::typeData, 0, 3) + "abc")));
  // A list whose 4 bytes of content hold only a zero count is an empty list, and it must be
  // accepted even though the count checks above reject oversized counts.
  QByteArray zero(4, '\0');
  EXPECT_TRUE(AEUnflattenDesc(message(header(AE::typeAEList, 1, 4) + zero)));
}

TEST(AEFlatten, DecodedEventsMustBeEvents)
{
  // A flattened string is a well-formed descriptor but not an event, so AEDecodeMessage refuses it
  // with the corrupt-data code.
  EXPECT_EQ(AEDecodeMessage(AEFlattenDesc(AUString::stringDescWithString(QStringLiteral("x"))->descriptor()))
                .errorOrNone()
                .code(),
            AE::errAECorruptData);
  EXPECT_TRUE(AEDecodeMessage(AEFlattenDesc(sampleEvent())));
}
