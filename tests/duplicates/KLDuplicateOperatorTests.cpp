// The keeper choosers behind every operator, and the criteria prototypes that bind them to asset properties.

#include "DuplicatesTestAsset.h"
#include "appfoundation/library/KLLibraryDescriptor.h"
#include "duplicates/rules/KLDuplicateCriterion.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;
using Case = KLDuplicateOperator::Case;
using KP = KLDuplicateKeyPath;

namespace {

// Two fixed UTC instants for the date and modification-date cases. kEarly is the older.
const QDateTime kEarly(QDate(2020, 1, 1), QTime(9, 0), QTimeZone::utc());
const QDateTime kLate(QDate(2021, 6, 1), QTime(9, 0), QTimeZone::utc());

// Returns a default test asset spec after the lambda has set the fields that one case cares about.
TestAssetSpec spec(const std::function<void(TestAssetSpec &)> &configure)
{
  TestAssetSpec s;
  configure(s);
  return s;
}

// One chooser case: the operator, the optional user value passed to keeperPhotos, the photo specs,
// and the uuids expected to be kept, in input order. The expectations assume the photos are named
// P0, P1 and so on by position.
struct OperatorCase
{
  const char *label;
  KLDuplicateOperator op;
  std::optional<QString> userValue;
  std::vector<TestAssetSpec> photos;
  QStringList kept;
};

} // namespace

TEST(KLDuplicateOperatorTests, EveryOperatorKeepsWhatItsChooserPrefers)
{
  // Builders for photo lists that differ in a single property. Every other field keeps the
  // TestAssetSpec default.
  const auto filenames = [](QStringList names) {
    std::vector<TestAssetSpec> specs;
    for (const QString &name : names)
      specs.push_back(spec([&](TestAssetSpec &s) { s.filename = name; }));
    return specs;
  };
  const auto sizes = [](std::vector<qint64> values) {
    std::vector<TestAssetSpec> specs;
    for (const qint64 v : values)
      specs.push_back(spec([&](TestAssetSpec &s) { s.fileSize = v; }));
    return specs;
  };
  // Keyword containment is exact: "Trip" matches P0 but not "Trips" in P1, and P2 has no keywords.
  const auto keywords =
      std::vector<TestAssetSpec>{spec([](auto &s) { s.keywords = {"Trip"}; }),
                                 spec([](auto &s) { s.keywords = {"Trips"}; }), spec([](auto &s) { s.keywords = {}; })};
  // P1 holds an accented word so that the substring cases can show diacritic-insensitive matching.
  // P2 has no caption at all.
  const auto captions = std::vector<TestAssetSpec>{spec([](auto &s) { s.caption = "Beach Day"; }),
                                                   spec([](auto &s) { s.caption = QString::fromUtf8("Café au lait"); }),
                                                   spec([](auto &s) { s.caption = std::nullopt; })};
  const auto albums =
      std::vector<TestAssetSpec>{spec([](auto &s) { s.inAlbum = false; }), spec([](auto &s) { s.inAlbum = true; }),
                                 spec([](auto &s) { s.inAlbum = false; })};
  // P1 is undated. The oldest chooser keeps it ahead of both dated photos, and newest keeps kLate.
  const auto dates =
      std::vector<TestAssetSpec>{spec([](auto &s) { s.date = kLate; }), spec([](auto &s) { s.date = std::nullopt; }),
                                 spec([](auto &s) { s.date = kEarly; })};
  // "e" and a combining accent are one character: the lengths are 5, 6 and 5.
  const auto lengths = filenames({"a.jpg", "bb.jpg", QString::fromUtf8("e\u0301.jpg")});
  const auto types = std::vector<TestAssetSpec>{spec([](auto &s) { s.typeIdentifier = "public.jpeg"; }),
                                                spec([](auto &s) { s.typeIdentifier = "public.heic"; })};
  const auto libraries = std::vector<TestAssetSpec>{spec([](auto &s) { s.libraryIdentifier = "L1"; }),
                                                    spec([](auto &s) { s.libraryIdentifier = "L2"; })};
  // P0 leaves the location unset, and P1 sets both coordinates.
  const auto places = std::vector<TestAssetSpec>{spec([](auto &) {}), spec([](auto &s) {
                                                   s.latitude = 1.0;
                                                   s.longitude = 2.0;
                                                 })};
  // P0 has no custom name, and P1 is titled.
  const auto titles =
      std::vector<TestAssetSpec>{spec([](auto &s) { s.name = std::nullopt; }), spec([](auto &s) { s.name = "Title"; })};
  // Two-photo builders for boolean properties. The cases show that when no photo, or every photo,
  // has the wanted value, all photos are kept.
  const auto favorites = [](bool a, bool b) {
    return std::vector<TestAssetSpec>{spec([&](auto &s) { s.favorite = a; }), spec([&](auto &s) { s.favorite = b; })};
  };
  const auto edits = [](bool a, bool b) {
    return std::vector<TestAssetSpec>{spec([&](auto &s) { s.hasAdjustments = a; }),
                                      spec([&](auto &s) { s.hasAdjustments = b; })};
  };

  // Worked examples from the table: largest over sizes 5, 9, 9, 3 keeps both 9s as P1 then P2, and
  // smallest keeps the 3 (P3). With no user value, equal-allowable keeps nothing while not-equal
  // keeps everything. Suffix "abc" keeps only P0 even though "abcabc" also ends with it.
  // Equal-entered treats "img_1.jpg" and "IMG_1.JPG" as the same.
  const std::vector<OperatorCase> cases = {
      {"equal allowable is exact",
       {Case::equalAllowableValues, KP::filename},
       "Image",
       filenames({"Image", "image", "x"}),
       {"P0"}},
      {"not equal allowable",
       {Case::notEqualAllowableValues, KP::filename},
       "Image",
       filenames({"Image", "image", "x"}),
       {"P1", "P2"}},
      {"not equal allowable without a value keeps all",
       {Case::notEqualAllowableValues, KP::filename},
       std::nullopt,
       filenames({"Image", "x"}),
       {"P0", "P1"}},
      {"equal allowable without a value keeps none",
       {Case::equalAllowableValues, KP::filename},
       std::nullopt,
       filenames({"Image", "x"}),
       {}},
      {"contains entered is exact", {Case::containsEnteredValue, KP::keywordTitles}, "Trip", keywords, {"P0"}},
      {"contains without a value keeps none",
       {Case::containsEnteredValue, KP::keywordTitles},
       std::nullopt,
       keywords,
       {}},
      {"doesn't contain", {Case::doesntContainEnteredValue, KP::keywordTitles}, "Trip", keywords, {"P1", "P2"}},
      {"equal entered compares like the file browser",
       {Case::equalEnteredValue, KP::filename},
       "img_1.jpg",
       filenames({"IMG_1.JPG", "IMG_2.JPG"}),
       {"P0"}},
      {"not equal entered",
       {Case::notEqualEnteredValue, KP::filename},
       "img_1.jpg",
       filenames({"IMG_1.JPG", "IMG_2.JPG"}),
       {"P1"}},
      {"substring ignores case", {Case::substringEnteredValue, KP::caption}, "beach", captions, {"P0"}},
      {"substring ignores diacritics", {Case::substringEnteredValue, KP::caption}, "CAFE", captions, {"P1"}},
      {"substring of an empty text is nowhere", {Case::substringEnteredValue, KP::caption}, "", captions, {}},
      {"not substring", {Case::notSubstringEnteredValue, KP::caption}, "beach", captions, {"P1", "P2"}},
      {"prefix", {Case::prefixEnteredValue, KP::filename}, "sum", filenames({"Summer.jpg", "A summer.jpg"}), {"P0"}},
      {"suffix takes the first match",
       {Case::suffixEnteredValue, KP::filename},
       "abc",
       filenames({"xabc", "abcabc"}),
       {"P0"}},
      {"suffix without a match", {Case::suffixEnteredValue, KP::filename}, "zzz", filenames({"xabc"}), {}},
      {"largest keeps the ties in order",
       {Case::largest, KP::fileSize},
       std::nullopt,
       sizes({5, 9, 9, 3}),
       {"P1", "P2"}},
      {"smallest", {Case::smallest, KP::fileSize}, std::nullopt, sizes({5, 9, 9, 3}), {"P3"}},
      {"is any", {Case::isAny, KP::isMemberOfRegularAlbum}, std::nullopt, albums, {"P1"}},
      {"is not any", {Case::isNotAny, KP::isMemberOfRegularAlbum}, std::nullopt, albums, {"P0", "P2"}},
      {"oldest prefers undated photos", {Case::oldest, KP::date}, std::nullopt, dates, {"P1"}},
      {"newest", {Case::newest, KP::date}, std::nullopt, dates, {"P0"}},
      {"shortest counts characters", {Case::shortest, KP::filename}, std::nullopt, lengths, {"P0", "P2"}},
      {"longest", {Case::longest, KP::filename}, std::nullopt, lengths, {"P1"}},
      {"true when none is keeps all",
       {Case::isTrue, KP::favorite},
       std::nullopt,
       favorites(false, false),
       {"P0", "P1"}},
      {"true", {Case::isTrue, KP::favorite}, std::nullopt, favorites(false, true), {"P1"}},
      {"false when all are true keeps all",
       {Case::isFalse, KP::hasAdjustments},
       std::nullopt,
       edits(true, true),
       {"P0", "P1"}},
      {"false", {Case::isFalse, KP::hasAdjustments}, std::nullopt, edits(true, false), {"P1"}},
      {"conforms", KLDuplicateOperator(Case::conformsToUTI), "public.heic", types, {"P1"}},
      {"conforms without a value keeps none", KLDuplicateOperator(Case::conformsToUTI), std::nullopt, types, {}},
      {"doesn't conform", KLDuplicateOperator(Case::doesntConformToUTI), "public.heic", types, {"P0"}},
      {"library", KLDuplicateOperator(Case::equalLibraries), "L2", libraries, {"P1"}},
      {"not library", KLDuplicateOperator(Case::notEqualLibraries), "L2", libraries, {"P0"}},
      {"place assigned", KLDuplicateOperator(Case::isAssigned), std::nullopt, places, {"P1"}},
      {"place not assigned", KLDuplicateOperator(Case::isNotAssigned), std::nullopt, places, {"P0"}},
      {"custom title", KLDuplicateOperator(Case::isCustom), std::nullopt, titles, {"P1"}},
      {"default title", KLDuplicateOperator(Case::isDefault), std::nullopt, titles, {"P0"}},
  };
  // SCOPED_TRACE tags every failure with the case label, so one failing operator is identifiable
  // inside the loop.
  for (const OperatorCase &c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<KLDuplicatePhotoPtr> photos = makePhotos(c.photos);
    EXPECT_EQ(uuidsOf(c.op.chooser()->keeperPhotos(photos, c.userValue)), c.kept);
    // An empty photo list must give an empty result whatever the value.
    EXPECT_TRUE(c.op.chooser()->keeperPhotos({}, c.userValue).empty());
  }
}

TEST(KLDuplicateOperatorTests, NamesOperandsAndIdentity)
{
  const KLDuplicateOperator is(Case::equalLibraries);
  const KLDuplicateOperator isNot(Case::notEqualLibraries);
  // Display names differ from ids: equalLibraries shows as "is", suffixEnteredValue as "ends
  // with", and largest has the id "largest".
  EXPECT_EQ(is.name(), QStringLiteral("is"));
  EXPECT_EQ(isNot.name(), QStringLiteral("is not"));
  // The operand says what kind of value an operator takes: libraries, allowable values, or none
  // for boolean cases such as isTrue.
  EXPECT_EQ(is.operand(), KLDuplicateOperand::libraries);
  EXPECT_EQ(KLDuplicateOperator(Case::largest, KP::fileSize).id(), QStringLiteral("largest"));
  EXPECT_EQ(KLDuplicateOperator(Case::suffixEnteredValue, KP::name).name(), QStringLiteral("ends with"));
  EXPECT_EQ(KLDuplicateOperator(Case::conformsToUTI).operand(), KLDuplicateOperand::allowableValues);
  EXPECT_EQ(KLDuplicateOperator(Case::isTrue, KP::favorite).operand(), KLDuplicateOperand::none);
  // The accessor is part of the operator's identity.
  EXPECT_NE(KLDuplicateOperator(Case::largest, KP::fileSize), KLDuplicateOperator(Case::largest, KP::pixelCount));
  EXPECT_EQ(qHash(KLDuplicateOperator(Case::largest, KP::fileSize)),
            qHash(KLDuplicateOperator(Case::largest, KP::fileSize)));
  // Construction checks the accessor: largest throws std::logic_error both with a filename key
  // path and with no key path at all.
  EXPECT_THROW(KLDuplicateOperator(Case::largest, KP::filename), std::logic_error);
  EXPECT_THROW(KLDuplicateOperator(Case::largest), std::logic_error);

  // Raw values convert only by their exact names, so an abbreviation gives nullopt.
  EXPECT_EQ(KLDuplicateOperandFromRawValue(QStringLiteral("enteredValue")), KLDuplicateOperand::enteredValue);
  EXPECT_EQ(KLDuplicateOperandFromRawValue(QStringLiteral("entered")), std::nullopt);
  EXPECT_EQ(KLDuplicateOperandRawValue(KLDuplicateOperand::allowableValues), QStringLiteral("allowableValues"));
}

TEST(KLDuplicateOperatorTests, SortChooserKeepsThePhotosTheComparatorFindsSameAsTheFirst)
{
  const auto photos = makePhotos({spec([](auto &s) { s.fileSize = 3; }), spec([](auto &s) { s.fileSize = 1; }),
                                  spec([](auto &s) { s.fileSize = 1; })});
  // A three-way comparator over file size. With the flag true, this chooser keeps the photos that
  // compare equal to the first in order, which here are the size-1 photos P1 and P2, in input
  // order.
  const KLSortDuplicateChooser chooser(true, [](const KLDuplicatePhoto &a, const KLDuplicatePhoto &b) {
    const qint64 x = *a.photo()->fileSize(), y = *b.photo()->fileSize();
    return x < y ? -1 : x > y ? 1 : 0;
  });
  EXPECT_EQ(uuidsOf(chooser.keeperPhotos(photos, std::nullopt)), QStringList({"P1", "P2"}));
  // The noop chooser returns every photo unchanged.
  EXPECT_EQ(uuidsOf(KLDuplicateChooser::noop()->keeperPhotos(photos, std::nullopt)), QStringList({"P0", "P1", "P2"}));
}

TEST(KLDuplicateOperatorTests, ChoosersReadTheEvaluationPhoto)
{
  auto photos = makePhotos({spec([](auto &s) { s.fileSize = 1; }), spec([](auto &s) { s.fileSize = 2; })});
  TestAssetSpec larger;
  larger.uuid = QStringLiteral("E");
  larger.fileSize = 10;
  // Attaching an evaluation photo of size 10 to P0 makes the size chooser read 10 for P0 instead
  // of 1, so P0 beats P1's 2.
  photos[0]->setEvaluationPhoto(std::make_shared<TestAsset>(larger));
  EXPECT_EQ(uuidsOf(KLDuplicateOperator(Case::largest, KP::fileSize).chooser()->keeperPhotos(photos, std::nullopt)),
            QStringList({"P0"}));
}

// The expected identity of one criterion prototype: its identifier, display name, operator ids in
// order, and the uuids kept by its default active operator.
struct PrototypeCase
{
  KLDuplicateCriterion criterion;
  const char *identifier;
  const char *name;
  QStringList operators;
  std::vector<TestAssetSpec> photos;
  QStringList kept;
};

TEST(KLDuplicateCriterionTests, EveryPrototypeJudgesItsProperty)
{
  // The library criterion compares against a chosen library, so it is set to L2 here and the
  // second photo is kept. Format keeps its default value.
  KLDuplicateCriterion library = KLDuplicateCriterion::library();
  library.userValue = KLCriterionValue(KLLibraryDescriptor("L2", QUrl::fromLocalFile("/l2"), "Two"));
  KLDuplicateCriterion format = KLDuplicateCriterion::format();
  // Operator ids shared by the filename criterion. The title list puts isCustom and isDefault in
  // front of them.
  const QStringList textOps = {"longest",
                               "shortest",
                               "equalEnteredValue",
                               "notEqualEnteredValue",
                               "substringEnteredValue",
                               "notSubstringEnteredValue",
                               "prefixEnteredValue",
                               "suffixEnteredValue"};
  QStringList titleOps = {"isCustom", "isDefault"};
  titleOps += textOps;
  // The cases follow prototypes() order, which the loop checks by index. Each expected keep comes
  // from the first listed operator. For example, date's newest keeps kLate (P1), while
  // modification date's newest keeps P0, whose modification date is later even though its date is
  // earlier.
  const std::vector<PrototypeCase> cases = {
      {KLDuplicateCriterion::albumMembership(),
       "albumMembership",
       "Album",
       {"isAny", "isNotAny"},
       {spec([](auto &s) { s.inAlbum = false; }), spec([](auto &s) { s.inAlbum = true; })},
       {"P1"}},
      {KLDuplicateCriterion::date(),
       "date",
       "Date",
       {"newest", "oldest"},
       {spec([](auto &s) { s.date = kEarly; }), spec([](auto &s) { s.date = kLate; })},
       {"P1"}},
      {KLDuplicateCriterion::caption(),
       "descriptionLength",
       "Caption",
       {"longest", "shortest", "substringEnteredValue", "notSubstringEnteredValue", "prefixEnteredValue",
        "suffixEnteredValue"},
       {spec([](auto &s) { s.caption = "a"; }), spec([](auto &s) { s.caption = std::nullopt; })},
       {"P0"}},
      {KLDuplicateCriterion::dimensions(),
       "pixelCount",
       "Height & Width",
       {"largest", "smallest"},
       {spec([](auto &s) { s.pixelWidth = s.pixelHeight = 10; }), spec([](auto &s) {
          s.pixelWidth = 20;
          s.pixelHeight = 10;
        })},
       {"P1"}},
      {KLDuplicateCriterion::edited(),
       "isEdited",
       "Edited",
       {"isTrue", "isFalse"},
       {spec([](auto &s) { s.hasAdjustments = false; }), spec([](auto &s) { s.hasAdjustments = true; })},
       {"P1"}},
      {KLDuplicateCriterion::favorite(),
       "isFavorite",
       "Favorite",
       {"isTrue", "isFalse"},
       {spec([](auto &s) { s.favorite = false; }), spec([](auto &s) { s.favorite = true; })},
       {"P1"}},
      {KLDuplicateCriterion::filename(),
       "filenameLength",
       "Filename",
       textOps,
       {spec([](auto &s) { s.filename = "a.jpg"; }), spec([](auto &s) { s.filename = "abc.jpg"; })},
       {"P1"}},
      {KLDuplicateCriterion::fileSize(),
       "fileSize",
       "File size",
       {"largest", "smallest"},
       {spec([](auto &s) { s.fileSize = 1; }), spec([](auto &s) { s.fileSize = 2; })},
       {"P1"}},
      {format,
       "isFormat",
       "Format",
       {"conformsToUTI", "doesntConformToUTI"},
       {spec([](auto &s) { s.typeIdentifier = "public.jpeg"; }),
        spec([](auto &s) { s.typeIdentifier = "public.heic"; })},
       {"P1"}},
      {KLDuplicateCriterion::keywords(),
       "keywords",
       "# keywords",
       {"largest", "smallest"},
       {spec([](auto &s) { s.keywords = {"a"}; }), spec([](auto &s) {
          s.keywords = {"a", "b"};
        })},
       {"P1"}},
      {KLDuplicateCriterion::keywordMatch(),
       "keywordMatch",
       "Keyword",
       {"containsEnteredValue", "doesntContainEnteredValue"},
       {spec([](auto &s) { s.keywords = {"Keyword"}; }), spec([](auto &s) { s.keywords = {}; })},
       {"P0"}},
      {library,
       "belongsToLibrary",
       "Library",
       {"equalLibraries", "notEqualLibraries"},
       {spec([](auto &s) { s.libraryIdentifier = "L1"; }), spec([](auto &s) { s.libraryIdentifier = "L2"; })},
       {"P1"}},
      {KLDuplicateCriterion::livePhoto(),
       "isLivePhoto",
       "Live Photo",
       {"isTrue", "isFalse"},
       {spec([](auto &s) { s.isLivePhoto = false; }), spec([](auto &s) { s.isLivePhoto = true; })},
       {"P1"}},
      {KLDuplicateCriterion::modificationDate(),
       "modificationDate",
       "Modification Date",
       {"newest", "oldest"},
       {spec([](auto &s) {
          s.date = kEarly;
          s.modificationDate = kLate;
        }),
        spec([](auto &s) {
          s.date = kLate;
          s.modificationDate = kEarly;
        })},
       {"P0"}},
      {KLDuplicateCriterion::place(),
       "hasPlace",
       "Place",
       {"isAssigned", "isNotAssigned"},
       {spec([](auto &) {}), spec([](auto &s) {
          s.latitude = 1.0;
          s.longitude = 1.0;
        })},
       {"P1"}},
      {KLDuplicateCriterion::title(),
       "hasCustomName",
       "Title",
       titleOps,
       {spec([](auto &s) { s.name = std::nullopt; }), spec([](auto &s) { s.name = "T"; })},
       {"P1"}},
  };
  // Equal counts ensure no prototype goes unchecked.
  ASSERT_EQ(KLDuplicateCriterion::prototypes().size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const PrototypeCase &c = cases[i];
    SCOPED_TRACE(c.identifier);
    EXPECT_EQ(KLDuplicateCriterion::prototypes()[i].prototypeIdentifier, QString::fromLatin1(c.identifier));
    EXPECT_EQ(c.criterion.name, QString::fromLatin1(c.name));
    QStringList ids;
    for (const KLDuplicateOperator &op : c.criterion.duplicateOperators)
      ids << op.id();
    EXPECT_EQ(ids, c.operators);
    // Every prototype starts with its first operator active.
    EXPECT_EQ(c.criterion.activeOperator, c.criterion.duplicateOperators.front());
    // Unlike the operator chooser, keeperPhotos takes no value here, because the criterion
    // supplies its own user value.
    EXPECT_EQ(uuidsOf(c.criterion.keeperPhotos(makePhotos(c.photos))), c.kept);
  }
}

TEST(KLDuplicateCriterionTests, PrototypeIdentityAndLookups)
{
  // Prototype ids are stable across calls, and date sits at index 1 of prototypes().
  EXPECT_EQ(KLDuplicateCriterion::date().id, KLDuplicateCriterion::date().id);
  EXPECT_EQ(KLDuplicateCriterion::prototypes()[1].id, KLDuplicateCriterion::date().id);
  const KLDuplicateCriterion a = KLDuplicateCriterion::date();
  // Building a criterion from the same fields gives a new id each time. The id is 36 characters
  // long and entirely upper case.
  const KLDuplicateCriterion made(a.prototypeIdentifier, a.name, a.duplicateOperators, std::nullopt, {}, a.userValue,
                                  a.enteredValue);
  const KLDuplicateCriterion again(a.prototypeIdentifier, a.name, a.duplicateOperators, std::nullopt, {}, a.userValue,
                                   a.enteredValue);
  EXPECT_NE(made.id, again.id);
  EXPECT_EQ(made.id.size(), 36);
  EXPECT_EQ(made.id, made.id.toUpper());

  // isHidden is not found by lookup even though hidden() carries that identifier, so hidden() sits
  // outside the prototype list.
  EXPECT_FALSE(KLDuplicateCriterion::prototypeForIdentifier("isHidden"));
  EXPECT_FALSE(KLDuplicateCriterion::prototypeForIdentifier("random"));
  ASSERT_TRUE(KLDuplicateCriterion::prototypeForIdentifier("descriptionLength"));
  EXPECT_EQ(KLDuplicateCriterion::prototypeForIdentifier("descriptionLength")->name, QStringLiteral("Caption"));
  EXPECT_EQ(KLDuplicateCriterion::hidden().prototypeIdentifier, QStringLiteral("isHidden"));

  const KLDuplicateCriterion format = KLDuplicateCriterion::format();
  // Format offers six allowable values, defaults to the HEIC constant, and lists the combined RAW
  // + JPEG entry last.
  EXPECT_EQ(format.allowableValues.size(), 6);
  EXPECT_EQ(format.userValue, KLCriterionValue::heicUTI());
  EXPECT_EQ(format.allowableValues.back().value, QStringLiteral("com.brindlecote.raw-plus-jpeg"));
  EXPECT_EQ(format.allowableValues.back().name, QStringLiteral("RAW + JPEG"));
}

TEST(KLDuplicateCriterionTests, UserValuesAndDescriptionsFollowTheOperand)
{
  // A criterion whose operand takes no value reports nullopt. The library criterion reports the
  // descriptor's identifier as its value but uses the display name in its description.
  EXPECT_EQ(KLDuplicateCriterion::albumMembership().currentUserValue(), std::nullopt);
  KLDuplicateCriterion library = KLDuplicateCriterion::library();
  library.userValue = KLCriterionValue(KLLibraryDescriptor("LIB-ID", QUrl::fromLocalFile("/l"), "My Library"));
  EXPECT_EQ(library.currentUserValue(), QStringLiteral("LIB-ID"));
  EXPECT_EQ(library.description(), QStringLiteral("Library is My Library"));
  EXPECT_EQ(KLDuplicateCriterion::keywordMatch().currentUserValue(), QStringLiteral("Keyword"));
  EXPECT_EQ(KLDuplicateCriterion::keywordMatch().description(), QStringLiteral("Keyword is Keyword"));
  // Descriptions read as name, "is", then either the value's display name or, for criteria without
  // a value, the operator name, as in "File size is largest".
  EXPECT_EQ(KLDuplicateCriterion::fileSize().description(), QStringLiteral("File size is largest"));
  EXPECT_EQ(KLDuplicateCriterion::format().description(), QStringLiteral("Format is HEIF"));
}

TEST(KLCriterionValueTests, ConstantsLibrariesAndValueSemantics)
{
  EXPECT_EQ(KLCriterionValue::tiffUTI().id, QStringLiteral("com.compuserve.gif"));
  EXPECT_EQ(KLCriterionValue::tiffUTI().value, QStringLiteral("public.tiff"));
  // Equality compares more than the value string: a value with the same value but a different id
  // or name is unequal.
  EXPECT_NE(KLCriterionValue::tiffUTI(), KLCriterionValue("public.tiff", "TIFF", "public.tiff"));
  EXPECT_EQ(KLCriterionValue::nullValue().value, QString(""));

  // A value built from a library descriptor uses the identifier as both id and value and the
  // display name as name. It therefore equals ("L", "N", "L") and differs when only the display
  // name changes.
  const KLCriterionValue one(KLLibraryDescriptor("L", QUrl::fromLocalFile("/a"), "N"));
  EXPECT_EQ(one, KLCriterionValue("L", "N", "L"));
  EXPECT_NE(one, KLCriterionValue(KLLibraryDescriptor("L", QUrl::fromLocalFile("/a"), "Other")));

  // Copies are independent: changing the copy's value leaves the original untouched, and the hash
  // follows the change.
  KLCriterionValue copy = one;
  copy.value = QStringLiteral("changed");
  EXPECT_EQ(one.value, QStringLiteral("L"));
  EXPECT_NE(qHash(copy), qHash(one));
}
