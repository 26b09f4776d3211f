/*
 * Tests the list and record wrappers around Apple Event descriptors. A list that arrives from
 * elsewhere is rebuilt from its flattened record, so its items are wrapped only when first read by
 * index, and each wrapper is then reused. A list built here is edited in place, and the record and
 * the cached items must stay in step. The record tests cover key lookup, the text description,
 * turning a dictionary with text keys into a user-fields list and back, and walking the items in
 * order.
 */
#include "appleevents/AUList.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Builds the list here, flattens its record to bytes and unflattens them again, so the wrapper
// that comes back starts from the raw record alone with nothing loaded; if unflattening fails, a
// default AEDesc is used instead.
std::shared_ptr<AUList> receivedList(const QList<AUDescriptorPtr> &items)
{
  // A list as it arrives: only its record, no wrappers.
  const AEDesc flat =
      AEUnflattenDesc(AEFlattenDesc(AUList::listWithDescriptors(items)->descriptor())).value_or(AEDesc());
  return AUCast<AUList>(AUDescriptor::descriptorWithAEDesc(flat));
}

} // namespace

TEST(AUList, ReceivedItemsAreReadOnFirstUse)
{
  auto list = receivedList({AUString::stringDescWithString(QStringLiteral("a")), AUNumber::numberDescWithLong(2),
                            AUString::stringDescWithString(QStringLiteral("c"))});
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->descriptorCount(), 3);
  // Knowing the count does not load anything: the count comes from the record, while the items
  // stay unwrapped until one is asked for.
  EXPECT_FALSE(list->isDescriptorLoaded(0));
  // Reading index 1 wraps that one item only, which the three checks below confirm for indices 0,
  // 1 and 2.
  EXPECT_EQ(AUCast<AUNumber>(list->descriptorAtIndex(1))->intValue(), 2);
  EXPECT_FALSE(list->isDescriptorLoaded(0));
  EXPECT_TRUE(list->isDescriptorLoaded(1));
  EXPECT_FALSE(list->isDescriptorLoaded(2));
  // A second read returns the same cached pointer, not a new wrapper.
  EXPECT_EQ(list->descriptorAtIndex(1), list->descriptorAtIndex(1));
  // Indices are zero-based, so with three items index 3 is past the end and throws
  // std::out_of_range.
  EXPECT_THROW(list->descriptorAtIndex(3), std::out_of_range);
}

TEST(AUList, BuildingAndEditing)
{
  auto empty = AUList::listWithDescriptors({});
  EXPECT_EQ(empty->descriptorType(), AE::typeAEList);
  EXPECT_EQ(empty->descriptorCount(), 0);

  auto list = AUList::listWithDescriptors({AUNumber::numberDescWithLong(1), AUNumber::numberDescWithLong(3)});
  // The arguments are a start and a length (see the check of sublistWithRange(1, 2) below), so a
  // length of zero gives an empty list.
  EXPECT_EQ(list->sublistWithRange(1, 0)->descriptorCount(), 0);
  // Trace of the edits: [1, 3] becomes [1, 2, 3] after the insert at 1, then [1, 2, 3, 4] after
  // the add, then [2, 3, 4] after removing index 0.
  list->insertDescriptor(1, AUNumber::numberDescWithLong(2));
  list->addDescriptor(AUNumber::numberDescWithLong(4));
  list->removeDescriptorAtIndex(0);
  // The record and the cache agree: read the record back through a fresh wrapper.
  auto reread = receivedList(list->allDescriptors());
  const QVariantList expected{QVariant::fromValue(qint32(2)), QVariant::fromValue(qint32(3)),
                              QVariant::fromValue(qint32(4))};
  // Three views must agree: the cached items, a new wrapper over the same record, and the
  // flattened round trip. An edit that changed only the cache or only the record would fail one of
  // them.
  EXPECT_EQ(list->objectValue().toList(), expected);
  EXPECT_EQ(AUCast<AUList>(AUDescriptor::descriptorWithAEDesc(list->descriptor()))->objectValue().toList(), expected);
  EXPECT_EQ(reread->objectValue().toList(), expected);
  // Starting at 1 with length 2 on [2, 3, 4] gives [3, 4], which is expected.mid(1).
  EXPECT_EQ(list->sublistWithRange(1, 2)->objectValue().toList(), expected.mid(1));
  // A null item is refused with std::invalid_argument rather than stored.
  EXPECT_THROW(list->addDescriptor(nullptr), std::invalid_argument);
}

TEST(AUList, SetsConvertInTheirOwnOrder)
{
  // The iteration order of a QSet is unspecified, so the expected order is taken by iterating the
  // same set, and the conversion has to keep that order.
  const QSet<QString> set{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
  QVariantList expected;
  for (const QString &element : set)
    expected.append(element);
  auto list = AUCast<AUList>(convertToDescriptor(QVariant::fromValue(set)));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->objectValue().toList(), expected);
}

TEST(AUList, ItemsWithoutValueAreLeftOutOfPlainValues)
{
  // A number record whose data cannot be read has no value.
  const AEDesc broken = AECreateDesc(AE::typeSInt32, "ab", 2).value_or(AEDesc());
  // The broken record holds two bytes where a 32-bit integer takes four, so the middle item has no
  // value.
  auto list = AUList::listWithDescriptors({AUString::stringDescWithString(QStringLiteral("a")),
                                           std::make_shared<AUNumber>(broken),
                                           AUString::stringDescWithString(QStringLiteral("c"))});
  // The item with no value is dropped rather than kept as an invalid QVariant, so three items give
  // a plain list of two.
  EXPECT_EQ(list->objectValue().toList(), (QVariantList{QStringLiteral("a"), QStringLiteral("c")}));
  // A list whose elements do not all convert has no conversion.
  EXPECT_EQ(convertToDescriptor(QVariantList{QStringLiteral("a"), QVariant()}), nullptr);
}

TEST(AURecord, MissingKeysAndCaching)
{
  auto record = std::make_shared<AURecord>();
  // An absent key gives null rather than throwing.
  EXPECT_EQ(record->descriptorForKey(AUCode("pnam")), nullptr);
  auto name = AUString::stringDescWithString(QStringLiteral("x"));
  record->setDescriptor(AUCode("pnam"), name);
  EXPECT_EQ(record->descriptorForKey(AUCode("pnam")), name);
  EXPECT_EQ(record->descriptorCount(), 1);
  // allKeys reports just the one key that was set.
  EXPECT_EQ(record->allKeys(), QList<OSType>{AUCode("pnam")});
}

TEST(AURecord, Description)
{
  auto record = std::make_shared<AURecord>();
  // An empty record is described as "{ }".
  EXPECT_EQ(record->description(), QStringLiteral("{ }"));
  record->setDescriptor(AUCode("kocl"), AUString::stringDescWithString(QStringLiteral("A")));
  record->setDescriptor(AUCode("pnam"), AUString::stringDescWithString(QStringLiteral("B")));
  // Each pair is written as key = value, pairs are separated by "; ", and there is no space before
  // the closing brace once the record has entries.
  EXPECT_EQ(record->description(), QStringLiteral("{ kocl = A; pnam = B}"));
}

TEST(AURecord, DictionariesUseUserFieldsForTextKeys)
{
  AUDictionary dictionary;
  // A numeric key, here a four-character code held as quint32, becomes a real record key. The two
  // text keys cannot, so they go into the keyASUserRecordFields list.
  dictionary.insert(QVariant::fromValue(quint32(AUCode("pnam"))), QStringLiteral("Holiday"));
  dictionary.insert(QStringLiteral("first"), QVariant::fromValue(qint32(1)));
  dictionary.insert(QStringLiteral("second"), QStringLiteral("two"));
  auto record = AUCast<AURecord>(convertToDescriptor(QVariant::fromValue(dictionary)));
  ASSERT_NE(record, nullptr);
  // The code key comes first, followed by the single user-fields key that holds both text keys.
  EXPECT_EQ(record->allKeys(), (QList<OSType>{AUCode("pnam"), AE::keyASUserRecordFields}));
  auto fields = AUCast<AUList>(record->descriptorForKey(AE::keyASUserRecordFields));
  ASSERT_NE(fields, nullptr);
  // The user-fields list alternates name and value: name, value, name, value.
  EXPECT_EQ(fields->objectValue().toList(), (QVariantList{QStringLiteral("first"), QVariant::fromValue(qint32(1)),
                                                          QStringLiteral("second"), QStringLiteral("two")}));

  // Converting back merges both kinds of key into one dictionary of three entries, with the code
  // key looked up by its AUCode value.
  const AUDictionary back = record->objectValue().value<AUDictionary>();
  EXPECT_EQ(back.size(), 3);
  EXPECT_EQ(back.value(AUCode("pnam")), QVariant(QStringLiteral("Holiday")));
  EXPECT_EQ(back.value(QStringLiteral("first")), QVariant::fromValue(qint32(1)));
  EXPECT_EQ(back.value(QStringLiteral("second")), QVariant(QStringLiteral("two")));

  // A user-field list of one item (a name without a value) contributes nothing.
  auto lonely = std::make_shared<AURecord>();
  lonely->setDescriptor(AE::keyASUserRecordFields,
                        AUList::listWithDescriptor(AUString::stringDescWithString(QStringLiteral("x"))));
  // A list of odd length leaves its last name without a partner, so a list of one adds nothing.
  EXPECT_EQ(lonely->objectValue().value<AUDictionary>().size(), 0);
}

TEST(AURecord, EnumeratorWalksItemsInOrder)
{
  auto record = std::make_shared<AURecord>();
  record->setDescriptor(AUCode("aaaa"), AUNumber::numberDescWithLong(1));
  record->setDescriptor(AUCode("bbbb"), AUNumber::numberDescWithLong(2));
  auto enumerator = record->descriptorEnumerator();
  QList<qint32> seen;
  // nextObject gives null after the last item, which ends the loop; the items come back in the
  // order they were set.
  while (auto item = enumerator->nextObject())
    seen.append(AUCast<AUNumber>(item)->intValue());
  EXPECT_EQ(seen, (QList<qint32>{1, 2}));
  // After two items have been handed out, currentIndex is 2.
  EXPECT_EQ(enumerator->currentIndex(), 2u);
}
