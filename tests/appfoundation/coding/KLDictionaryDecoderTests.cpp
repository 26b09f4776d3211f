/*
 * Tests KLDictionaryDecoder and KLDictionaryEncoder, which turn QVariantMap dictionaries into
 * types with a static decode(KLDecoder&) and write them back through encode(KLEncoder&). Record is
 * a small keyed type. decodeWith wraps an arbitrary reading lambda in a throwaway type so one key
 * can be decoded through a keyed container, and single builds on it to reach a single-value
 * container. The tests pin down the exact error texts, numeric conversions and range checks, how
 * an unkeyed container moves its position, and which values the encoder accepts or refuses.
 */
#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "appfoundation/coding/KLDictionaryEncoder.h"
#include "tests/appfoundation/Printers.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// decode reads tags before name and count, so an empty dictionary fails on tags first. encode
// writes only count and name, leaving tags and flag out of the encoded dictionary.
struct Record
{
  QString name;
  qint64 count = 0;
  QList<QString> tags;
  std::optional<bool> flag;

  static RLResult<Record> decode(KLDecoder &decoder)
  {
    RLResult<KLKeyedDecodingContainer> container = decoder.container();
    if (!container)
      return RLFailure(container.error());
    Record record;
    RLResult<QList<QString>> tags = container->decode<QList<QString>>(QStringLiteral("tags"));
    if (!tags)
      return RLFailure(tags.error());
    record.tags = *tags;
    RLResult<QString> name = container->decode<QString>(QStringLiteral("name"));
    if (!name)
      return RLFailure(name.error());
    record.name = *name;
    RLResult<qint64> count = container->decode<qint64>(QStringLiteral("count"));
    if (!count)
      return RLFailure(count.error());
    record.count = *count;
    // decodeIfPresent yields an empty optional for a missing key instead of failing, which the
    // noFlag case relies on.
    RLResult<std::optional<bool>> flag = container->decodeIfPresent<bool>(QStringLiteral("flag"));
    if (!flag)
      return RLFailure(flag.error());
    record.flag = *flag;
    return record;
  }

  RLResult<> encode(KLEncoder &encoder) const
  {
    KLKeyedEncodingContainer container = encoder.container();
    if (RLResult<> r = container.encode(count, QStringLiteral("count")); !r)
      return r;
    return container.encode(name, QStringLiteral("name"));
  }
};

// Decodes `dictionary` with `read` as the decode function of a record.
template <class T>
RLResult<T> decodeWith(const QVariantMap &dictionary, std::function<RLResult<T>(KLKeyedDecodingContainer &)> read)
{
  // The decoder calls a static decode with no room for extra arguments, so the lambda is parked in
  // a function-local static, one slot per T, that decode reads.
  struct Reader
  {
    T value;
    static RLResult<Reader> decode(KLDecoder &decoder)
    {
      RLResult<KLKeyedDecodingContainer> container = decoder.container();
      if (!container)
        return RLFailure(container.error());
      RLResult<T> value = reader()(*container);
      if (!value)
        return RLFailure(value.error());
      return Reader{*value};
    }
    static std::function<RLResult<T>(KLKeyedDecodingContainer &)> &reader()
    {
      static std::function<RLResult<T>(KLKeyedDecodingContainer &)> function;
      return function;
    }
  };
  // The slot must be filled before decoding starts, because Reader::decode calls whatever it holds
  // at that moment.
  Reader::reader() = std::move(read);
  RLResult<Reader> reader = KLDictionaryDecoder().decode<Reader>(dictionary);
  if (!reader)
    return RLFailure(reader.error());
  return reader->value;
}

// One key of the dictionary as T, through a keyed container.
template <class T>
RLResult<T> keyed(const QVariantMap &dictionary, const QString &key)
{
  return decodeWith<T>(dictionary, [key](KLKeyedDecodingContainer &container) { return container.decode<T>(key); });
}

// A value as T, through a single-value container.
template <class T>
struct SingleValue
{
  T value;
  // Reads the value through a single-value container instead of a keyed one, so the tests see the
  // single-value error texts.
  static RLResult<SingleValue> decode(KLDecoder &decoder)
  {
    RLResult<T> value = decoder.singleValueContainer().decode<T>();
    if (!value)
      return RLFailure(value.error());
    return SingleValue{*value};
  }
};

template <class T>
RLResult<T> single(const QVariant &value)
{
  // The value is wrapped under key "v" and decoded as SingleValue<T>, so it reaches a single-value
  // container nested inside a keyed one.
  RLResult<SingleValue<T>> read = keyed<SingleValue<T>>(QVariantMap{{"v", value}}, QStringLiteral("v"));
  if (!read)
    return RLFailure(read.error());
  return read->value;
}

QString message(const RLError &error)
{
  return error.localizedDescription();
}

} // namespace

TEST(KLDictionaryDecoding, RecordsAndTheTextsOfMissingKeys)
{
  const QVariantMap stored{{"name", "Trip"}, {"count", qint64(3)}, {"tags", QVariantList{"a", "b"}}, {"flag", true}};
  RLResult<Record> record = KLDictionaryDecoder().decode<Record>(stored);
  ASSERT_TRUE(record) << message(record.error()).toStdString();
  EXPECT_EQ(record->name, QStringLiteral("Trip"));
  EXPECT_EQ(record->count, 3);
  EXPECT_EQ(record->tags, (QList<QString>{"a", "b"}));
  EXPECT_EQ(record->flag, true);

  // From an empty dictionary: nested values, texts and numbers each fail with their own text; optional keys are
  // absent.
  RLResult<Record> empty = KLDictionaryDecoder().decode<Record>({});
  ASSERT_FALSE(empty);
  // Only the first failure is reported. tags is asked for first, so name and count are never
  // reached.
  EXPECT_EQ(message(empty.error()), QStringLiteral("Tried to decode nil value for key tags"));
  EXPECT_EQ(empty.error().code(), -1);
  EXPECT_EQ(message(keyed<QString>({}, "name").error()),
            QStringLiteral("Tried to decode non-string value for key name: nil"));
  EXPECT_EQ(message(keyed<qint64>({}, "count").error()),
            QStringLiteral("Tried to decode non-number value at [count]: value <null>"));
  // A string holding digits is not converted to a number.
  EXPECT_EQ(message(keyed<qint64>({{"count", "12"}}, "count").error()),
            QStringLiteral("Tried to decode non-number value at [count]: value 12"));
  RLResult<Record> noFlag =
      KLDictionaryDecoder().decode<Record>(QVariantMap{{"name", "x"}, {"count", qint64(0)}, {"tags", QVariantList{}}});
  ASSERT_TRUE(noFlag);
  EXPECT_FALSE(noFlag->flag.has_value());

  // Asking the top-level dictionary for a list fails, and the message starts with the printed
  // dictionary.
  EXPECT_TRUE(message(KLDictionaryDecoder().decode<QList<QString>>({}).error())
                  .startsWith(QStringLiteral("Tried to decode using unkeyed container for non-array {")));
}

TEST(KLDictionaryDecoding, NumbersAreConvertedAndRangeChecked)
{
  // A stored integer widens to double, and the integer 2 reads as true.
  EXPECT_EQ(*keyed<double>({{"n", qint64(2)}}, "n"), 2.0);
  EXPECT_EQ(*keyed<bool>({{"n", qint64(2)}}, "n"), true);
  EXPECT_EQ(*keyed<qint8>({{"n", qint64(-128)}}, "n"), -128);
  // 2.9 read as int gives 2.
  EXPECT_EQ(*keyed<int>({{"n", 2.9}}, "n"), 2) << "a fraction is cut as the platform does";
  EXPECT_EQ(*keyed<quint64>({{"n", QVariant::fromValue(quint64(18446744073709551615ULL))}}, "n"),
            18446744073709551615ULL);
  // Each value outside qint8's range of -128 to 127 fails, and the message prints the value; 1e20
  // is printed as 1e+20.
  for (const auto &[value, description] : std::initializer_list<std::pair<QVariant, const char *>>{
           {qint64(300), "300"}, {qint64(-129), "-129"}, {1e20, "1e+20"}}) {
    RLResult<qint8> narrow = keyed<qint8>({{"n", value}}, "n");
    ASSERT_FALSE(narrow) << description;
    EXPECT_EQ(message(narrow.error()),
              QStringLiteral("Tried to decode out-of-range number at [n]: value ") + QLatin1String(description));
  }
  // -1 cannot be unsigned, NaN cannot be an int, and 1e300 exceeds float's largest value of about
  // 3.4e38.
  EXPECT_FALSE(keyed<quint8>({{"n", qint64(-1)}}, "n"));
  EXPECT_FALSE(keyed<int>({{"n", std::nan("")}}, "n"));
  EXPECT_FALSE(keyed<float>({{"n", 1e300}}, "n"));

  // A single value must be floating-point to be read as Double; a date passes as its seconds since 2001.
  EXPECT_EQ(message(single<double>(qint64(2)).error()), QStringLiteral("Tried to decode non-float number as double"));
  EXPECT_EQ(message(single<float>(qint64(2)).error()), QStringLiteral("Tried to decode non-float number as float"));
  EXPECT_EQ(*single<double>(2.5), 2.5);
  // The date is 6758 days after 2001-01-01 plus 18.5 hours: 6758 × 86400 + 66600 = 583957800
  // seconds.
  const QDateTime date(QDate(2019, 7, 4), QTime(18, 30), QTimeZone::utc());
  EXPECT_EQ(*single<double>(date), 583957800.0);
  EXPECT_EQ(*keyed<QDateTime>({{"d", date}}, "d"), date);
  // A date reads from a double but not from an integer; the failure carries the double's error
  // text.
  EXPECT_EQ(*keyed<QDateTime>({{"d", 583957800.0}}, "d"), date);
  EXPECT_EQ(message(keyed<QDateTime>({{"d", qint64(583957800)}}, "d").error()),
            QStringLiteral("Tried to decode non-float number as double"));
  // A single-value string read prints the offending value after the message.
  EXPECT_EQ(message(single<QString>(qint64(4)).error()), QStringLiteral("Tried to decode non-string value 4"));
}

TEST(KLDictionaryDecoding, UnkeyedContainersConsumeOneElementPerDecode)
{
  struct Triple
  {
    bool flag = false;
    qint64 number = 0;
    QString text;
    QStringList errors;
    static RLResult<Triple> decode(KLDecoder &decoder)
    {
      RLResult<KLUnkeyedDecodingContainer> list = decoder.unkeyedContainer();
      if (!list)
        return RLFailure(list.error());
      Triple triple;
      // decodeNil is false for a non-nil element and leaves the position alone, so the failed
      // string read that follows still sees index 0.
      EXPECT_FALSE(list->decodeNil());
      // A wrong type leaves the position where it was.
      triple.errors << list->decode<QString>().error().localizedDescription();
      EXPECT_EQ(list->currentIndex(), 0);
      triple.flag = *list->decode<bool>();
      triple.number = *list->decode<qint64>();
      triple.text = *list->decode<QString>();
      // After three successful reads the container is at its end. Further decodes and
      // nestedContainer fail with past-end messages, superDecoder is unsupported, and none of them
      // moves the index past 3.
      EXPECT_TRUE(list->isAtEnd());
      triple.errors << list->decode<QString>().error().localizedDescription();
      triple.errors << list->nestedContainer().error().localizedDescription();
      triple.errors << list->superDecoder().error().localizedDescription();
      EXPECT_EQ(list->currentIndex(), 3);
      return triple;
    }
  };
  // A dictionary at the top cannot provide an unkeyed container, so Triple only decodes when
  // nested under a key holding a list.
  RLResult<Triple> triple = KLDictionaryDecoder().decode<Triple>(QVariantMap{{"x", 1}});
  ASSERT_FALSE(triple) << "a dictionary is no list";
  struct Wrapper
  {
    Triple triple;
    static RLResult<Wrapper> decode(KLDecoder &decoder)
    {
      RLResult<KLKeyedDecodingContainer> container = decoder.container();
      RLResult<Triple> inner = container->decode<Triple>(QStringLiteral("list"));
      if (!inner)
        return RLFailure(inner.error());
      // decodeNil is true for an absent key and false for the present list. Asking the list for a
      // keyed container fails.
      EXPECT_TRUE(container->decodeNil(QStringLiteral("absent")));
      EXPECT_FALSE(container->decodeNil(QStringLiteral("list")));
      EXPECT_EQ(container->nestedContainer(QStringLiteral("list")).error().localizedDescription(),
                QStringLiteral("Tried to decode from non-dictionary keyed container at []"));
      return Wrapper{*inner};
    }
  };
  RLResult<Wrapper> wrapped =
      KLDictionaryDecoder().decode<Wrapper>(QVariantMap{{"list", QVariantList{true, qint64(2), "three"}}});
  ASSERT_TRUE(wrapped) << wrapped.error().localizedDescription().toStdString();
  EXPECT_TRUE(wrapped->triple.flag);
  EXPECT_EQ(wrapped->triple.number, 2);
  EXPECT_EQ(wrapped->triple.text, QStringLiteral("three"));
  // The first error comes from reading the string at index 0, where the element is true and prints
  // as 1.
  EXPECT_EQ(wrapped->triple.errors,
            (QStringList{"Tried to decode non-string value 1", "Tried to decode past end of array",
                         "Tried to decode past end of array", "KLDictionaryDecoder doesn't support super decoders"}));
}

TEST(KLDictionaryEncoding, FlatRecordsOfPlainValues)
{
  KLDictionaryEncoder encoder;
  Record record;
  record.name = QStringLiteral("Trip");
  record.count = 4;
  // Only count and name appear because Record::encode writes no others, even though the record has
  // an empty flag and tags.
  RLResult<QVariantMap> encoded = encoder.encode(record);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded, (QVariantMap{{"count", qint64(4)}, {"name", "Trip"}}));

  // Encoding nil for key "a", which already holds a value, leaves "a" out of the result. A string
  // list is answered with an error, so a caller learns of the refusal.
  KLEncoder direct({});
  KLKeyedEncodingContainer container = direct.container();
  ASSERT_TRUE(container.encode(qint64(1), QStringLiteral("a")));
  ASSERT_TRUE(container.encode(QStringLiteral("x"), QStringLiteral("b")));
  container.encodeNil(QStringLiteral("a"));
  EXPECT_EQ(direct.result(), (QVariantMap{{"b", "x"}}));
  EXPECT_FALSE(container.encode(QStringList{"nested"}, QStringLiteral("c"))) << "refused, not dropped";
}
