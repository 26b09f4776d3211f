/*
 * Checks the value transformer registry, where classes are registered under a name with a factory
 * that receives optional arguments. A dynamic name such as Class-arg-arg->Class is split on ->
 * into stages, each built from its class and arguments, then joined into an
 * RLCompoundValueTransformer registered under the whole name. Also covers loading names listed in
 * a bundle's ValueTransformerInfo.plist, and RLHexNumberFormatter's conversion between numbers and
 * hex text. The registry is process-wide, so names registered by one test remain for the later
 * ones.
 */
#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLValueTransformer.h"
#include "foundation/runtime/RLPropertyList.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace velmora;

namespace {

// Appends a marker to the text it is given; the allow-listed class of these tests.
class MarkValueTransformer : public RLValueTransformer
{
public:
  explicit MarkValueTransformer(QString mark = QStringLiteral("!")) : m_mark(std::move(mark)) {}
  // The mark is appended on every transform, so chained marks show the order in which stages ran.
  QVariant transformedValue(const QVariant &value) const override { return value.toString() + m_mark; }

private:
  QString m_mark;
};

void registerMark()
{
  // Arguments from a dynamic name are joined with no separator into the mark; a stage with no
  // arguments gets !.
  RLValueTransformer::registerTransformerClass(
      QStringLiteral("TestMarkValueTransformer"), [](const std::optional<QStringList> &arguments) {
        return std::make_shared<MarkValueTransformer>(arguments ? arguments->join(QString()) : QStringLiteral("!"));
      });
}

} // namespace

TEST(RLValueTransformer, ChainsAreBuiltOnceAndRegisteredUnderTheWholeName)
{
  // RLHexString with the argument data builds one stage, and the unknown NoSuchThing stage is
  // dropped, leaving a one-stage chain.
  const QString name = QStringLiteral("RLHexString-data->NoSuchThing");
  const RLValueTransformerPtr chain = RLValueTransformer::rl_valueTransformerWithDynamicName(name);
  const auto compound = std::dynamic_pointer_cast<RLCompoundValueTransformer>(chain);
  ASSERT_TRUE(compound);
  EXPECT_EQ(compound->subTransformers().size(), 1);
  // Asking again must return the same object, and the plain name lookup must find it, so the chain
  // is built once and registered under its full name.
  EXPECT_EQ(RLValueTransformer::rl_valueTransformerWithDynamicName(name), chain);
  EXPECT_EQ(RLValueTransformer::valueTransformerForName(name), chain);
  // Hex digits of either case are read two per byte: 0a0B gives bytes 0x0a and 0x0b.
  EXPECT_EQ(chain->transformedValue(QStringLiteral("0a0B")).toByteArray(), QByteArray("\x0a\x0b", 2));

  // A chain of nothing usable passes values through.
  const RLValueTransformerPtr empty =
      RLValueTransformer::rl_valueTransformerWithDynamicName(QStringLiteral("Nope->Nada"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->transformedValue(QStringLiteral("v")).toString(), QStringLiteral("v"));

  // Refused names: RLHexString with no argument, with an unknown argument or with two, and an
  // unknown class in a name without ->. None of these yields a transformer, and the last is not
  // registered either.
  for (const char *refused : {"RLHexString", "RLHexString-foo", "RLHexString-data-data", "Unknown-x"})
    EXPECT_FALSE(RLValueTransformer::rl_valueTransformerWithDynamicName(QString::fromLatin1(refused))) << refused;
  EXPECT_FALSE(RLValueTransformer::valueTransformerForName(QStringLiteral("Unknown-x")));
}

TEST(RLValueTransformer, RegisteredNamesWinAndArgumentsReachTheClass)
{
  registerMark();
  const auto fixed = std::make_shared<MarkValueTransformer>(QStringLiteral("#"));
  // A transformer set under a name is returned as is, even though that name could also be parsed
  // as a chain.
  RLValueTransformer::setValueTransformer(fixed, QStringLiteral("Pre-set->Name"));
  EXPECT_EQ(RLValueTransformer::rl_valueTransformerWithDynamicName(QStringLiteral("Pre-set->Name")), fixed);

  // Stages run left to right: x gets ab from the first stage's two arguments, then ! from the
  // second, giving xab!.
  const RLValueTransformerPtr twice =
      RLValueTransformer::rl_valueTransformerWithDynamicName(QStringLiteral("TestMark-a-b->TestMark"));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->transformedValue(QStringLiteral("x")).toString(), QStringLiteral("xab!"));
  // With unsignedLongLong, 0102 is read big-endian as 0x0102, which is 258.
  EXPECT_EQ(RLValueTransformer::rl_valueTransformerWithDynamicName(QStringLiteral("RLHexString-unsignedLongLong"))
                ->transformedValue(QStringLiteral("0102"))
                .toULongLong(),
            258u);
}

TEST(RLValueTransformer, LoadsTheApplicationsNamesFromItsBundle)
{
  bool initialised = false;
  // The third argument only sets a flag, which must be set once the bundle's names have been
  // loaded.
  RLValueTransformer::registerTransformerClass(
      QStringLiteral("TestLoadedValueTransformer"),
      [](const std::optional<QStringList> &) { return std::make_shared<MarkValueTransformer>(QStringLiteral("L")); },
      [&] { initialised = true; });

  QTemporaryDir folder;
  // The plist lists a registered class and an unregistered name, QProcess, plus one dynamic name
  // to build.
  const QVariantMap info{
      {QStringLiteral("transformerClasses"),
       QVariantList{QStringLiteral("TestLoadedValueTransformer"), QStringLiteral("QProcess")}},
      {QStringLiteral("dynamicValueTransformerNames"), QVariantList{QStringLiteral("TestLoaded->TestLoaded")}}};
  ASSERT_TRUE(RLPropertyList::writeFile(info, folder.filePath(QStringLiteral("ValueTransformerInfo.plist")),
                                        RLPropertyListFormat::XML));
  // rl_loadTransformers reads the main bundle. The main bundle is swapped for one on the temporary
  // folder and restored before any assertion can return early.
  const std::shared_ptr<RLBundle> previous = RLBundle::mainBundle();
  RLBundle::setMainBundle(std::make_shared<RLBundle>(folder.path(), QVariantMap()));
  RLValueTransformer::rl_loadTransformers();
  RLBundle::setMainBundle(previous);

  EXPECT_TRUE(initialised); // the unknown class name is skipped, not acted on
  const RLValueTransformerPtr loaded =
      RLValueTransformer::valueTransformerForName(QStringLiteral("TestLoaded->TestLoaded"));
  ASSERT_TRUE(loaded);
  // Both stages append L, so v becomes vLL.
  EXPECT_EQ(loaded->transformedValue(QStringLiteral("v")).toString(), QStringLiteral("vLL"));
}

TEST(RLHexNumberFormatter, PrintsInTheSmallestWidth)
{
  RLHexNumberFormatter formatter;
  struct Case
  {
    qint64 value;
    const char *bigEndian;
  };
  // The width is the smallest of 1, 2, 4 or 8 bytes that holds the value. 255 fits one byte, 256
  // needs two (0100), and 65536 skips three bytes and takes four. Negatives use two's complement,
  // so -1 is FF and -129 is FF7F in two bytes.
  const Case cases[] = {{255, "FF"}, {256, "0100"},  {65535, "FFFF"},      {65536, "00010000"},
                        {-1, "FF"},  {-129, "FF7F"}, {-32769, "FFFF7FFF"}, {4294967296LL, "0000000100000000"}};
  for (const Case &c : cases)
    EXPECT_EQ(formatter.stringForNumber(c.value), QString::fromLatin1(c.bigEndian)) << c.value;
  EXPECT_EQ(formatter.stringForNumber(QVariant::fromValue(quint64(UINT64_MAX))), QStringLiteral("FFFFFFFFFFFFFFFF"));

  // The 0x prefix appears only in the display string; the editing string stays bare.
  formatter.setPrepend0x(true);
  EXPECT_EQ(formatter.stringForObjectValue(255), QStringLiteral("0xFF"));
  EXPECT_EQ(formatter.editingStringForObjectValue(255), QStringLiteral("FF"));
  // Byte order 1 reverses the bytes, so 256 prints as 0001.
  formatter.setByteOrder(1);
  EXPECT_EQ(formatter.stringForNumber(256), QStringLiteral("0001"));
}

TEST(RLHexNumberFormatter, ParsesInEitherByteOrder)
{
  RLHexNumberFormatter formatter;
  // Parsing reads big-endian by default, 0x0102 = 258, and little-endian with byte order 1, 0x0201
  // = 513.
  RLResult<QVariant> value = formatter.getObjectValue(QStringLiteral("0102"));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->toLongLong(), 258);
  formatter.setByteOrder(1);
  value = formatter.getObjectValue(QStringLiteral("0102"));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->toLongLong(), 513);
  EXPECT_TRUE(formatter.getObjectValue(QStringLiteral("FF")));

  // Nine bytes exceed the 8-byte limit, and a non-hex character is named in the error text.
  value = formatter.getObjectValue(QStringLiteral("010203040506070809"));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().localizedDescription(),
            QStringLiteral("Hexademical value too long for numeric value (8 bytes max)"));
  value = formatter.getObjectValue(QStringLiteral("0Z"));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().localizedDescription(), QStringLiteral("Illegal character for hexadecimal string (Z)"));
}
