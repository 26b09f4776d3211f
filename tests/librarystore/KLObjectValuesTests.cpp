/*
 * Tests the library store's plain value types by building them directly and checking round trips
 * and exact texts. It covers object identifiers and their serialized form, dimension ordering,
 * local identifier suffixes, persistent change tokens in their coded and column forms, and the
 * rewriting and splitting of sort descriptors. It also covers the property table with its
 * formatters, names and batch-edit factories, and the keys encoded by comparison payloads. The
 * batch-edit test replaces the captions factory and finally registers an empty one, and that
 * registration is still in place when the test ends.
 */
#include "librarystore/changes/KLBatchEditOperations.h"
#include "librarystore/formats/KLFormatter.h"
#include "librarystore/objects/KLBatchEdit.h"
#include "librarystore/objects/KLComparisonPayload.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/objects/KLPersistentChangeToken.h"
#include "librarystore/objects/KLSortDescriptors.h"
#include "librarystore/store/KLAssetStatistics.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace velmora;

// The serialized form is "uuid:library". Empty pieces around or between the colons are dropped, so
// all four texts parse to uuid A in library B.
TEST(KLObjectIdentifierTests, SerializedFormParsesWithEmptyPiecesDropped)
{
  for (const QString &text :
       {QStringLiteral("A:B"), QStringLiteral("A::B"), QStringLiteral(":A:B"), QStringLiteral("A:B:")}) {
    const auto identifier = KLObjectIdentifier::fromSerializedString(text);
    ASSERT_TRUE(identifier) << text.toStdString();
    EXPECT_EQ(identifier->uuid(), QStringLiteral("A"));
    EXPECT_EQ(identifier->libraryIdentifier(), QStringLiteral("B"));
  }
  const KLObjectIdentifier identifier(QStringLiteral("U-1"), QStringLiteral("LIB"));
  EXPECT_EQ(identifier.serializedString(), QStringLiteral("U-1:LIB"));
  EXPECT_EQ(KLObjectIdentifier::fromSerializedString(identifier.serializedString()).value(), identifier);
  // The description names the library before the uuid.
  EXPECT_EQ(identifier.description(), QStringLiteral("{library: LIB, uuid U-1}"));
}

// Anything that does not leave exactly two non-empty pieces fails. The error text ends with the
// input exactly as given, which is nothing for the null string.
TEST(KLObjectIdentifierTests, BadSerializedFormsFailWithTheirText)
{
  for (const QString &text : {QStringLiteral("A"), QString(), QStringLiteral(":"), QStringLiteral("A:B:C")}) {
    const auto identifier = KLObjectIdentifier::fromSerializedString(text);
    ASSERT_FALSE(identifier) << text.toStdString();
    EXPECT_EQ(identifier.error().localizedDescription(),
              QStringLiteral("Invalid serialized object identifier ") + text);
  }
  // Forms that cannot travel: a colon inside the uuid, an empty uuid.
  EXPECT_FALSE(KLObjectIdentifier::fromSerializedString(
      KLObjectIdentifier(QStringLiteral("a:b"), QStringLiteral("L")).serializedString()));
  // serializedString does not escape colons. So uuid "a:b" gives "a:b:L", which has three pieces,
  // and an empty uuid gives ":L", which has one piece; both fail to parse back.
  EXPECT_FALSE(
      KLObjectIdentifier::fromSerializedString(KLObjectIdentifier(QString(), QStringLiteral("L")).serializedString()));
}

// Identifiers order by library first, so (V, A) sorts before (U, B) because A < B. The uuid only
// decides when the libraries are equal.
TEST(KLObjectIdentifierTests, EqualityHashAndOrderByLibraryThenUuid)
{
  const KLObjectIdentifier a1(QStringLiteral("U"), QStringLiteral("A"));
  const KLObjectIdentifier b1(QStringLiteral("U"), QStringLiteral("B"));
  const KLObjectIdentifier a2(QStringLiteral("V"), QStringLiteral("A"));
  EXPECT_NE(a1, b1);
  EXPECT_LT(a1, b1);
  EXPECT_LT(a2, b1); // the library decides before the uuid
  EXPECT_LT(a1, a2);
  // The third identifier equals a1 in both fields, so the set holds two entries.
  QSet<KLObjectIdentifier> set{a1, b1, KLObjectIdentifier(QStringLiteral("U"), QStringLiteral("A"))};
  EXPECT_EQ(set.size(), 2);
  const KLObjectIdentifier random = KLObjectIdentifier::random();
  // 36 characters is the length of a textual UUID with its four hyphens. The library part comes
  // out different from it.
  EXPECT_EQ(random.uuid().size(), 36);
  EXPECT_NE(random.uuid(), random.libraryIdentifier());
}

// The comparison is by area, then width, then height. 100x50 and 50x100 share an area of 5000, so
// width decides and 100 > 50 gives 1. 10x10 and 20x5 both have area 100, and width 10 < 20 gives
// -1.
TEST(KLDimensionsTests, StandardCompareByAreaThenWidthThenHeight)
{
  struct Case
  {
    KLDimensions a, b;
    int expected;
  };
  const Case cases[] = {{{100, 50}, {50, 100}, 1},
                        {{10, 10}, {20, 5}, -1},
                        {{4, 4}, {4, 4}, 0},
                        {{1, 1}, {2, 2}, -1},
                        // Areas beyond 64 bits still compare by their true size.
                        {{qint64(1) << 40, qint64(1) << 40}, {qint64(1) << 41, qint64(1) << 38}, 1}};
  for (const Case &c : cases)
    EXPECT_EQ(c.a.standardCompare(c.b), c.expected) << c.a.width() << "x" << c.a.height();
}

// Each kind has its own suffix: /L0/001 for assets, /L0/040 for albums and /L0/020 for folders.
// Extraction keeps what comes before the first slash, returns a text without a slash whole, and
// gives an empty uuid for a leading slash.
TEST(KLLocalIdentifierTests, SuffixesAndUuidExtraction)
{
  EXPECT_EQ(KLLocalIdentifierFromAssetUUID(QStringLiteral("ABC")), QStringLiteral("ABC/L0/001"));
  EXPECT_EQ(KLLocalIdentifierFromAlbumUUID(QStringLiteral("ABC")), QStringLiteral("ABC/L0/040"));
  EXPECT_EQ(KLLocalIdentifierFromFolderUUID(QStringLiteral("ABC")), QStringLiteral("ABC/L0/020"));
  EXPECT_EQ(KLUUIDFromLocalIdentifier(QStringLiteral("ABC/L0/001")), QStringLiteral("ABC"));
  EXPECT_EQ(KLUUIDFromLocalIdentifier(QStringLiteral("ABC")), QStringLiteral("ABC"));
  EXPECT_EQ(KLUUIDFromLocalIdentifier(QStringLiteral("/L0/001")), QString());
}

// Both kinds of token must come back from unifiedRepresentation, either through decode or through
// a column value, with the same token bytes.
TEST(KLPersistentChangeTokenTests, BothKindsSurviveTheirStoredForms)
{
  const auto photoKit = KLPersistentChangeToken::photoKit(QByteArray::fromHex("0102ff"));
  const auto direct = KLPersistentChangeToken::directStore(QByteArrayLiteral("history-42"));
  for (const auto &token : {photoKit, direct}) {
    const auto coded = KLPersistentChangeToken::decode(token->unifiedRepresentation());
    ASSERT_TRUE(coded);
    EXPECT_EQ((*coded)->token(), token->token());
    // Decoding builds a new object rather than returning the one it was made from.
    EXPECT_NE(coded->get(), token.get());
    const auto column = KLPersistentChangeToken::fromColumnValue(QVariant(token->unifiedRepresentation()));
    ASSERT_TRUE(column);
    // The column form has two levels: the outer result is success, and the inner pointer is
    // non-null when the column held a token.
    ASSERT_TRUE(*column);
    EXPECT_EQ((*column)->token(), token->token());
  }
  EXPECT_TRUE(photoKit->photoKitToken());
  EXPECT_FALSE(photoKit->directStoreToken());
  EXPECT_FALSE(direct->photoKitToken());
  // The description shows the token bytes as upper-case hex.
  EXPECT_EQ(photoKit->description(), QStringLiteral("KLPersistentChangeToken photoKit(0102FF)"));
}

// Every failing decode starts with a fixed prefix followed by the input's upper-case hex, so an
// empty input leaves just the prefix. It then names a reason; only the last case has a reason
// other than the generic unarchiving failure.
TEST(KLPersistentChangeTokenTests, BytesThatAreNoTokenFailWithTheirHexText)
{
  struct Case
  {
    QByteArray data;
    QString reason;
  };
  const Case cases[] = {{QByteArray(), QStringLiteral("Keyed unarchiving failed")},
                        {QByteArrayLiteral("bplist00garbage"), QStringLiteral("Keyed unarchiving failed")},
                        {QByteArrayLiteral("KLCT\x02\x00x"), QStringLiteral("Keyed unarchiving failed")},
                        {QByteArrayLiteral("KLCT\x01\x07x"), QStringLiteral("Unexpected unarchived token kind 7")}};
  for (const Case &c : cases) {
    const auto token = KLPersistentChangeToken::decode(c.data);
    ASSERT_FALSE(token);
    const QString description = token.error().localizedDescription();
    EXPECT_TRUE(description.startsWith(QStringLiteral("Error unarchiving persistent change token data ") +
                                       QString::fromLatin1(c.data.toHex().toUpper())))
        << description.toStdString();
    EXPECT_TRUE(description.contains(c.reason)) << description.toStdString();
  }
  // A null column value is a success that holds no token. Undecodable column bytes fail with a
  // different prefix and no hex text.
  const auto nullColumn = KLPersistentChangeToken::fromColumnValue(QVariant());
  ASSERT_TRUE(nullColumn);
  EXPECT_FALSE(*nullColumn);
  const auto badColumn = KLPersistentChangeToken::fromColumnValue(QVariant(QByteArrayLiteral("nope")));
  ASSERT_FALSE(badColumn);
  EXPECT_EQ(badColumn.error().localizedDescription(),
            QStringLiteral("Could not decode persistent change token Keyed unarchiving failed"));
}

// Sanitizing renames old keys (name to displayName, creationDate to date). It maps "compare:" and
// the dimensions selector to the standard selector. It keeps an absent selector absent and leaves
// localizedCompare: as it is.
TEST(KLSortDescriptorTests, SanitizeRewritesOldKeysAndComparisons)
{
  using D = KLKeySortDescriptor;
  const QString compare = QStringLiteral("compare:");
  const QString standard = kKLStandardCompareSelector;
  struct Case
  {
    D in, out;
  };
  const Case cases[] = {
      {{QStringLiteral("name"), true, compare}, {QStringLiteral("displayName"), true, standard}},
      {{QStringLiteral("creationDate"), false, standard}, {QStringLiteral("date"), false, standard}},
      {{QStringLiteral("dimensions"), true, QStringLiteral("mrwdDimensionsCompare:")},
       {QStringLiteral("dimensions"), true, standard}},
      {{QStringLiteral("filename"), true, std::nullopt}, {QStringLiteral("filename"), true, std::nullopt}},
      {{QStringLiteral("name"), true, QStringLiteral("localizedCompare:")},
       {QStringLiteral("displayName"), true, QStringLiteral("localizedCompare:")}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(KLSortDescriptor::sanitizeSortDescriptor(c.in), c.out) << c.in.key.toStdString();
  // A missing descriptor stays missing.
  EXPECT_FALSE(KLSortDescriptor::sanitizeSortDescriptor(std::nullopt));
}

// Splitting keeps only the leading run of descriptors the framework can sort by. The first one it
// cannot sort stops the run, so creationDate after filename lands in the second list, and a list
// that starts with filename puts everything in the second list.
TEST(KLSortDescriptorTests, SplitKeepsTheLeadingFrameworkSortableDescriptors)
{
  const KLKeySortDescriptor date{QStringLiteral("date"), true, std::nullopt};
  const KLKeySortDescriptor filename{QStringLiteral("filename"), true, std::nullopt};
  const KLKeySortDescriptor creation{QStringLiteral("creationDate"), false, std::nullopt};
  using List = QList<KLKeySortDescriptor>;
  EXPECT_EQ(KLSplitSortDescriptors({date, filename, creation}), std::make_pair(List{date}, List{filename, creation}));
  EXPECT_EQ(KLSplitSortDescriptors({filename, date}), std::make_pair(List{}, List{filename, date}));
  EXPECT_EQ(KLSplitSortDescriptors({}), std::make_pair(List{}, List{}));
  // KLAssetSortDescriptor keeps the old key creationDate unrenamed and keeps the descending
  // direction.
  EXPECT_EQ(KLAssetSortDescriptor(creation)->key, QStringLiteral("creationDate"));
  EXPECT_FALSE(KLAssetSortDescriptor(creation)->ascending);
  // The defaults sort by date first, then break ties by filename with the standard comparison.
  const List defaults = KLDefaultAssetSortDescriptors();
  ASSERT_EQ(defaults.size(), 2);
  EXPECT_EQ(defaults[0], date);
  EXPECT_EQ(defaults[1], (KLKeySortDescriptor{QStringLiteral("filename"), true, kKLStandardCompareSelector}));
}

// Lookup is by property key, not by column name: "keywords" is a column and is not found. Some
// properties that exist, such as favorite, cannot be reached by key either, and unknown text finds
// nothing.
TEST(KLObjectPropertyTests, LookupByKeyGivesFixedColumns)
{
  const KLObjectProperty *keywords = KLObjectProperty::propertyForKey(QStringLiteral("keywordTitles"));
  ASSERT_TRUE(keywords);
  EXPECT_EQ(keywords->indexColumnName, QStringLiteral("keywords"));
  EXPECT_EQ(keywords->batchEdit, KLBatchEditKind::keywords);
  EXPECT_FALSE(KLObjectProperty::propertyForKey(QStringLiteral("keywords")));
  EXPECT_FALSE(KLObjectProperty::propertyForKey(QStringLiteral("favorite")));
  EXPECT_FALSE(KLObjectProperty::propertyForKey(QStringLiteral("uuid")));
  EXPECT_FALSE(KLObjectProperty::propertyForKey(QStringLiteral("name; DROP TABLE assets")));
  EXPECT_EQ(KLObjectProperty::allAttributes().size(), 12);
  // The display name sorts by name when one is set and otherwise falls back to filename.
  EXPECT_EQ(KLObjectProperty::displayName().customSortClause,
            QStringLiteral("CASE WHEN name IS NOT NULL THEN name ELSE filename END"));
}

TEST(KLObjectPropertyTests, BatchEditHooksFormatNameAndMakeTheEditOperation)
{
  // Formatters: dates share the standard one, sizes and keywords have their own, the rest none.
  EXPECT_EQ(KLObjectProperty::date().formatter(), KLObjectProperty::standardDateFormatter());
  EXPECT_EQ(KLObjectProperty::addedDate().formatter(), KLObjectProperty::standardDateFormatter());
  ASSERT_TRUE(KLObjectProperty::fileSize().formatter());
  ASSERT_TRUE(KLObjectProperty::dimensions().formatter());
  EXPECT_FALSE(KLObjectProperty::caption().formatter());
  EXPECT_FALSE(KLObjectProperty::name().formatter());

  // Texts of batch-edit values, with and without a formatter.
  const QStringList ab{QStringLiteral("b"), QStringLiteral("a")};
  // Without a formatter, a list is joined with ", " in its given order and a bool becomes true or
  // false.
  EXPECT_EQ(KLObjectProperty::caption().stringForValue(ab), QStringLiteral("b, a"));
  EXPECT_EQ(KLObjectProperty::caption().stringForValue(QStringLiteral("x")), QStringLiteral("x"));
  EXPECT_EQ(KLObjectProperty::favorite().stringForValue(true), QStringLiteral("true"));
  EXPECT_EQ(KLObjectProperty::favorite().stringForValue(false), QStringLiteral("false"));
  // The keyword formatter sorts the list, and for a single string it gives no text at all.
  EXPECT_EQ(KLObjectProperty::keywords().stringForValue(ab), QStringLiteral("a, b")) << "sorted by the keyword list";
  EXPECT_EQ(KLObjectProperty::keywords().stringForValue(QStringLiteral("one")), std::nullopt)
      << "the keyword formatter takes lists only";

  // Names: singular for exactly one, capitalised on request.
  EXPECT_EQ(KLObjectProperty::date().localizedName(1, false), QStringLiteral("date captured"));
  EXPECT_EQ(KLObjectProperty::date().localizedName(0, false), QStringLiteral("dates captured"));
  EXPECT_EQ(KLObjectProperty::date().localizedName(2, true), QStringLiteral("Dates Captured"));

  // The operation comes from the factory registered for the property's kind.
  EXPECT_EQ(KLObjectProperty::caption().batchEditOperationType(), KLBatchEditKind::captions);
  // The preview only needs its property set for the factories to be called.
  KLBatchEditPreview preview;
  preview.objectProperty = &KLObjectProperty::caption();
  EXPECT_TRUE(std::dynamic_pointer_cast<KLBatchEditCaptionsOperation>(
      KLObjectProperty::caption().createBatchEditOperation(preview)))
      << "the captions operation, which registers itself";
  const KLBatchEditPreview *seen = nullptr;
  // The replacement factory receives the same preview object, by reference, which the seen pointer
  // then proves.
  KLRegisterBatchEditOperation(KLBatchEditKind::captions, [&](const KLBatchEditPreview &given) {
    seen = &given;
    return std::shared_ptr<KLAsyncOperation>(std::make_shared<KLNoSizeOperation>());
  });
  EXPECT_TRUE(
      std::dynamic_pointer_cast<KLNoSizeOperation>(KLObjectProperty::caption().createBatchEditOperation(preview)))
      << "a factory registered later replaces it";
  EXPECT_EQ(seen, &preview);
  // date has no batch-edit kind, so no operation is made.
  EXPECT_FALSE(KLObjectProperty::date().createBatchEditOperation(preview)) << "not batch-edited";
  EXPECT_TRUE(
      std::dynamic_pointer_cast<KLBatchEditTitlesOperation>(KLObjectProperty::name().createBatchEditOperation(preview)))
      << "another kind: the titles operation, which registers itself";
  // Registering an empty factory leaves captions with none, so creation returns null from here on.
  KLRegisterBatchEditOperation(KLBatchEditKind::captions, {});
  EXPECT_FALSE(KLObjectProperty::caption().createBatchEditOperation(preview));
}

TEST(KLComparisonPayloadTests, CodedFormHoldsOnlyTheKeysOfItsType)
{
  const KLObjectIdentifier identifier(QStringLiteral("U"), QStringLiteral("LIB"));
  const QUrl file = QUrl::fromLocalFile(QStringLiteral("/photos/a.jpg"));
  const QUrl library = QUrl::fromLocalFile(QStringLiteral("/photos/L.photoslibrary"));

  const KLComparisonPayload fileForm(0, file, library, QStringLiteral("LIB"), QStringLiteral("U"));
  // QVariantMap keys come back sorted, so the expected lists are in alphabetical order. The file
  // form encodes only its file URL and its type.
  EXPECT_EQ(fileForm.encode().keys(), (QStringList{QStringLiteral("fileURL"), QStringLiteral("payloadType")}));
  EXPECT_EQ(KLComparisonPayload::decode(fileForm.encode()).fileURL(), file);
  EXPECT_FALSE(KLComparisonPayload::decode(fileForm.encode()).libraryURL());

  // This form stores the asset's uuid and library URL; the library identifier is not encoded, so
  // after decoding there is no library identifier and no asset identifier.
  const KLComparisonPayload libraryForm = KLComparisonPayload::withLibraryURL(library, identifier);
  EXPECT_EQ(libraryForm.assetIdentifier(), identifier);
  const QVariantMap coded = libraryForm.encode();
  EXPECT_EQ(coded.keys(),
            (QStringList{QStringLiteral("assetUuid"), QStringLiteral("libraryURL"), QStringLiteral("payloadType")}));
  const KLComparisonPayload decoded = KLComparisonPayload::decode(coded);
  EXPECT_EQ(decoded.libraryURL(), library);
  EXPECT_EQ(decoded.assetUuid(), QStringLiteral("U"));
  EXPECT_FALSE(decoded.libraryIdentifier());
  EXPECT_FALSE(decoded.assetIdentifier());

  // For type 2 only the type is encoded, whatever URLs and uuid were passed in.
  const KLComparisonPayload other(2, file, library, std::nullopt, QStringLiteral("U"));
  EXPECT_EQ(other.encode().keys(), QStringList{QStringLiteral("payloadType")});
  const KLComparisonPayload otherDecoded = KLComparisonPayload::decode(other.encode());
  EXPECT_EQ(otherDecoded.payloadType(), 2);
  EXPECT_FALSE(otherDecoded.fileURL() || otherDecoded.libraryURL() || otherDecoded.assetUuid());
}
