// Place names from the library's reverse-location records: the decoder on records made here, and the asset's
// place names on libraries made here and on copies of real libraries.
#include "foundation/runtime/RLPropertyList.h"
#include "platform/photos/PHChangeRequest.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PlaceRecord_p.h"
#include "sqlite/RLSqliteDatabase.h"
#include "tests/platform/photolibrary/PhotoLibraryTestSupport.h"
#include "tests/platform/photos/PhotosTestSupport.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::photos_detail::placeNamesFromReverseLocationData;

namespace {

// One area of a reverse-location record: its name, its numeric placeType and its area size.
struct Place
{
  QString name;
  qint64 placeType = 0;
  double area = 0.0;
};

// Writes keyed archives in the layout the photo application gives its reverse-location records.
class RecordWriter
{
public:
  // A reference into the object table, written as a map whose CF$UID key holds the index, as
  // NSKeyedArchiver references objects.
  QVariant uid(qint64 index) const { return QVariantMap{{QStringLiteral("CF$UID"), index}}; }
  // Appends the object and returns a reference to the index it took.
  QVariant add(const QVariant &object)
  {
    m_objects.append(object);
    return uid(m_objects.size() - 1);
  }
  // Each call adds a new class entry, so a class used twice is stored twice.
  QVariant classRef(const QString &name)
  {
    return add(QVariantMap{{QStringLiteral("$classname"), name},
                           {QStringLiteral("$classes"), QVariantList{name, QStringLiteral("NSObject")}}});
  }
  // The class entry is added before the instance, so the instance's index is always greater than
  // its class's index.
  QVariant instance(const QString &className, QVariantMap fields)
  {
    fields.insert(QStringLiteral("$class"), classRef(className));
    return add(fields);
  }

  QByteArray record(const QList<Place> &places, const QVariantMap &postal,
                    const QString &infoClass = QStringLiteral("PLRevGeoMapItemAdditionalPlaceInfo"))
  {
    // The table is reset for every record, so one writer can build many records. Index 0 holds
    // "$null", so uid(0) serves as the null reference used for finalPlaceInfos and compoundNames.
    m_objects = {QStringLiteral("$null")};
    const QVariant rootRef = uid(1);
    // Index 1 is reserved so the root reference is uid(1), even though the root's fields refer to
    // objects added after it.
    m_objects.append(QVariant()); // the root, filled in last
    QVariantList infos;
    // Each place becomes one info instance. Name and placeType are stored as separate objects and
    // referenced, while area and dominantOrderType sit inline in the instance.
    for (const Place &place : places)
      infos.append(instance(infoClass, {{QStringLiteral("name"), add(place.name)},
                                        {QStringLiteral("placeType"), add(QVariant::fromValue(place.placeType))},
                                        {QStringLiteral("area"), place.area},
                                        {QStringLiteral("dominantOrderType"), QVariant::fromValue<qint64>(0)}}));
    // The infos keep the order given, wrapped in an NSMutableArray that the map item holds as
    // sortedPlaceInfos.
    const QVariant sorted = instance(QStringLiteral("NSMutableArray"), {{QStringLiteral("NS.objects"), infos}});
    const QVariant mapItem = instance(QStringLiteral("PLRevGeoMapItem"), {{QStringLiteral("sortedPlaceInfos"), sorted},
                                                                          {QStringLiteral("finalPlaceInfos"), uid(0)}});
    QVariantMap postalFields;
    // Each postal value is stored as its own object, and the address refers to it under the same
    // key.
    for (auto it = postal.begin(); it != postal.end(); ++it)
      postalFields.insert(it.key(), add(it.value()));
    const QVariant address = instance(QStringLiteral("CNPostalAddress"), postalFields);
    QVariantMap root{{QStringLiteral("$class"), classRef(QStringLiteral("PLRevGeoLocationInfo"))},
                     {QStringLiteral("mapItem"), mapItem},
                     {QStringLiteral("postalAddress"), address},
                     {QStringLiteral("isHome"), false},
                     {QStringLiteral("version"), QVariant::fromValue<qint64>(13)},
                     {QStringLiteral("compoundNames"), uid(0)}};
    // The finished root replaces the placeholder at index 1.
    m_objects[1] = root;
    return archive(rootRef);
  }

  QByteArray archive(const QVariant &rootRef) const
  {
    const QVariantMap plist{{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
                            {QStringLiteral("$version"), QVariant::fromValue<qint64>(100000)},
                            {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), rootRef}}},
                            {QStringLiteral("$objects"), m_objects}};
    // A failed encoding yields an empty array, which the decoder refuses.
    return RLPropertyList::dataFromValue(plist, RLPropertyListFormat::Binary).value_or(QByteArray());
  }

private:
  QVariantList m_objects;
};

// Areas grow in size down the list. The list holds a zero-area street first, "Adelaide" twice with
// different placeTypes, and one area with an empty name.
const QList<Place> kAdelaide{
    {QStringLiteral("River Torrens Linear Park Trl"), 12, 0.0},
    {QStringLiteral("River Torrens"), 9, 1316440.375},
    {QStringLiteral("Central Ward"), 6, 5510821.5},
    {QStringLiteral("Adelaide"), 3, 15272519.0},
    {QStringLiteral("Adelaide"), 4, 837036864.0},
    {QStringLiteral(""), 8, 900000000.0},
    {QStringLiteral("South Australia"), 4, 1080009424896.0},
    {QStringLiteral("Australia"), 1, 8722340380672.0},
};
const QVariantMap kPostal{{QStringLiteral("_subLocality"), QStringLiteral("Central Ward")},
                          {QStringLiteral("_city"), QStringLiteral("Adelaide")},
                          {QStringLiteral("_state"), QStringLiteral("SA")},
                          {QStringLiteral("_country"), QStringLiteral("Australia")}};

TEST(PlaceRecord, NamesTheRecordsAreasFromSmallestToLargestEachOnce)
{
  RecordWriter writer;
  // The test expects five names. The zero-area street, the empty name and the second "Adelaide"
  // are left out, and each remaining name appears once, smallest area first.
  const QByteArray record = writer.record(kAdelaide, kPostal);
  const QStringList everywhere{QStringLiteral("River Torrens"), QStringLiteral("Central Ward"),
                               QStringLiteral("Adelaide"), QStringLiteral("South Australia"),
                               QStringLiteral("Australia")};
  EXPECT_EQ(EXPECT_VALUE(placeNamesFromReverseLocationData(record, false)), everywhere);
  QStringList atHome = everywhere;
  // With the second argument true, the test expects the last name of the full list, "Australia",
  // to be dropped.
  atHome.removeLast();
  EXPECT_EQ(EXPECT_VALUE(placeNamesFromReverseLocationData(record, true)), atHome);

  // Without named areas the postal address speaks.
  const QByteArray streetOnly = writer.record({{QStringLiteral("1 Main St"), 17, 0.0}}, kPostal);
  EXPECT_EQ(EXPECT_VALUE(placeNamesFromReverseLocationData(streetOnly, false)),
            (QStringList{QStringLiteral("Central Ward"), QStringLiteral("Adelaide"), QStringLiteral("SA"),
                         QStringLiteral("Australia")}));
  // A record with no areas and no address decodes to an empty list, not a failure.
  EXPECT_EQ(EXPECT_VALUE(placeNamesFromReverseLocationData(writer.record({}, {}), false)), QStringList());

  // A record of many areas gives a bounded list.
  QList<Place> many;
  // 500 areas of growing size; the result is capped at kMaximumPlaceNames and starts with the
  // smallest, "Place 0".
  for (int i = 0; i < 500; ++i)
    many.append({QStringLiteral("Place %1").arg(i), 6, 1000.0 + i});
  const QStringList bounded = EXPECT_VALUE(placeNamesFromReverseLocationData(writer.record(many, {}), false));
  EXPECT_EQ(bounded.size(), photos_detail::kMaximumPlaceNames);
  EXPECT_EQ(bounded.first(), QStringLiteral("Place 0"));
}

TEST(PlaceRecord, RefusesWhatIsNoRecordOrHoldsOtherClasses)
{
  RecordWriter writer;
  const QByteArray good = writer.record(kAdelaide, kPostal);
  QByteArray truncated = good;
  // Cutting off the second half leaves bytes that do not parse.
  truncated.chop(good.size() / 2);
  // Only the info class changes, so refusing this record shows the decoder checks class names.
  const QByteArray otherClass = writer.record(kAdelaide, kPostal, QStringLiteral("NSTask"));
  RecordWriter dictionary;
  // This archive's root is a dictionary instance rather than a location record.
  const QVariant root =
      dictionary.instance(QStringLiteral("NSDictionary"), {{QStringLiteral("NS.keys"), QVariantList{}},
                                                           {QStringLiteral("NS.objects"), QVariantList{}}});
  RecordWriter dangling;
  // mapItem points at index 999, far past this table's two entries, since record() was never
  // called on this writer.
  const QVariant danglingRoot =
      dangling.instance(QStringLiteral("PLRevGeoLocationInfo"), {{QStringLiteral("mapItem"), dangling.uid(999)}});
  const struct
  {
    const char *name;
    QByteArray data;
  } cases[] = {
      {"empty", QByteArray()},
      {"not a property list", QByteArray("not a place record")},
      {"truncated", truncated},
      {"a class outside the allow-list", otherClass},
      {"a dictionary at the root", dictionary.archive(root)},
      {"a reference outside the object table", dangling.archive(danglingRoot)},
      {"larger than a record may be", QByteArray(photos_detail::kMaximumPlaceRecordBytes + 1, 'x')},
  };
  for (const auto &c : cases) {
    const auto names = placeNamesFromReverseLocationData(c.data, false);
    EXPECT_FALSE(names) << c.name;
  }
}

// The place names of the asset the library holds with a record in each state.
TEST(PlaceNames, FollowTheLibrarysRecordAndItsValidFlag)
{
  QTemporaryDir dir;
  const QString path = photos_test::makeLibrary(dir.path(), QStringLiteral("Places"));
  const QString database = path + QStringLiteral("/database/Photos.sqlite");
  // The builder's layout keeps no validity flag of the record; the photo application's always does.
  ASSERT_TRUE(photolibrary::test::runSql(
      database,
      QStringLiteral("ALTER TABLE ZADDITIONALASSETATTRIBUTES ADD COLUMN ZREVERSELOCATIONDATAISVALID INTEGER")));
  const QString picture = dir.filePath(QStringLiteral("place.jpg"));
  ASSERT_TRUE(media_test::writePicture(picture, 32, 24, "JPEG"));
  auto library = PHPhotoLibrary::initWithPhotoLibraryURL(path);
  QString identifier;
  ASSERT_OK(library->performChangesAndWait([&] {
    auto request = PHAssetCreationRequest::creationRequestForAsset();
    request->addResourceWithType(PHAssetResourceTypePhoto, picture);
    identifier = request->placeholderForCreatedAsset()->localIdentifier();
  }));
  const QString uuid = identifier.section(QLatin1Char('/'), 0, 0);
  // Writes the record and its validity flag into the attributes row of the asset, found by uuid.
  // Failures to open or prepare are returned as failures, so ASSERT_OK catches them.
  const auto store = [&](const QByteArray &record, int valid) {
    auto db = RLSqliteDatabase::open(database, RLSqliteDatabase::Mode::ReadWrite);
    if (!db)
      return RLResult<>(RLFailure(db.error()));
    auto update = (*db)->prepare(QStringLiteral(
        "UPDATE ZADDITIONALASSETATTRIBUTES SET ZREVERSELOCATIONDATA = ?1, ZREVERSELOCATIONDATAISVALID = ?2 "
        "WHERE ZASSET = (SELECT Z_PK FROM ZASSET WHERE ZUUID = ?3)"));
    if (!update)
      return RLResult<>(RLFailure(update.error()));
    (*update)->bind(1, record);
    (*update)->bind(2, valid);
    (*update)->bind(3, uuid);
    return (*update)->exec();
  };
  // Fetches the asset again on each call, so each check reads the record as last stored. A missing
  // asset yields a one-entry list that none of the expected lists equal.
  const auto placeNames = [&] {
    const PHAssetPtr asset =
        PHAsset::fetchAssetsWithLocalIdentifiers({identifier}, PHFetchOptions(library)).firstObject();
    return asset ? asset->placeNamesForLocalizedDetailedDescription(false) : QStringList{QStringLiteral("no asset")};
  };
  // A newly added asset has no record, so it names no place.
  EXPECT_EQ(placeNames(), QStringList());

  RecordWriter writer;
  const QByteArray record = writer.record(kAdelaide, kPostal);
  ASSERT_OK(store(record, 1));
  // A valid record is read, and its first name is the smallest named area.
  EXPECT_EQ(placeNames().value(0), QStringLiteral("River Torrens"));
  ASSERT_OK(store(record, 0));
  EXPECT_EQ(placeNames(), QStringList()) << "a record marked invalid names no place";
  // A record with a refused class names nothing, even when its flag says valid.
  ASSERT_OK(store(writer.record(kAdelaide, kPostal, QStringLiteral("NSTask")), 1));
  EXPECT_EQ(placeNames(), QStringList()) << "a record that does not decode names no place";
}

// The libraries' own records: the first name agrees with the independent reading's place names where it has
// them, a record marked invalid names nothing (14.6.0 marks all of its records so).
TEST(PlaceNames, ReadTheRecordsOfRealLibraries)
{
  VELMORA_REQUIRE_FIXTURES();
  // Assets found in each fixture library, named by their uuid.
  const QString adelaide = QStringLiteral("3DD2C897-F19E-4CA6-8C22-B027D5A71907");
  const QString london = QStringLiteral("DC99FBDD-7A52-4100-A5BB-344131646C30");
  const QString trashed = QStringLiteral("71E3E212-00EB-430D-8A63-5E294B268554");
  const struct
  {
    const char *library;
    bool recordsValid;
  } cases[] = {{"Test-15.4.1", true}, {"Test-13.0.0", true}, {"Test-14.6.0", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.library);
    QTemporaryDir dir;
    const QString name = QString::fromLatin1(c.library);
    const QString path = velmora::test::copyFixtureLibrary(name + QStringLiteral(".photoslibrary"), dir);
    ASSERT_FALSE(path.isEmpty());
    // The copy is opened read-only, so the checks cannot change it.
    auto library = PHPhotoLibrary::initWithPhotoLibraryURL(path, {.readOnly = true});
    PHFetchOptions all(library);
    // includeAllRows keeps the default fetch from filtering out the named assets, including the
    // trashed one.
    all.includeAllRows = true;
    const auto namesOf = [&](const QString &uuid) {
      const PHAssetPtr asset = PHAsset::fetchAssetsWithLocalIdentifiers({uuid}, all).firstObject();
      return asset ? asset->placeNamesForLocalizedDetailedDescription(false) : QStringList{QStringLiteral("none")};
    };
    // The expected names for the Adelaide asset come from the fixture's expected data, under
    // UUID_SEARCH_INFO, then the asset's uuid, then place_names.
    const QStringList independent = photolibrary::test::expectedFor(name)
                                        .value(QStringLiteral("UUID_SEARCH_INFO"))
                                        .toObject()
                                        .value(adelaide)
                                        .toObject()
                                        .value(QStringLiteral("place_names"))
                                        .toVariant()
                                        .toStringList();
    ASSERT_FALSE(independent.isEmpty());
    if (c.recordsValid) {
      const QStringList names = namesOf(adelaide);
      // Only the first name is compared with the expected data. The rest is checked loosely:
      // "Adelaide" must be present and the country must come last.
      EXPECT_EQ(names.value(0), independent.first());
      EXPECT_TRUE(names.contains(QStringLiteral("Adelaide"))) << names.join(QStringLiteral(", ")).toStdString();
      EXPECT_EQ(names.last(), QStringLiteral("Australia"));
      EXPECT_EQ(namesOf(london).value(0), QStringLiteral("St James's Park"));
    } else {
      EXPECT_EQ(namesOf(adelaide), QStringList());
      EXPECT_EQ(namesOf(london), QStringList());
    }
    EXPECT_EQ(namesOf(trashed), QStringList()) << "its record is marked invalid";
  }
}

// The oldest layout keeps the records in the same form: every visible photo with a valid record has a place.
TEST(PlaceNames, ReadTheRecordsOfTheOldestLayout)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir dir;
  const QString path = velmora::test::copyFixtureLibrary(QStringLiteral("Test-10.15.7.photoslibrary"), dir);
  ASSERT_FALSE(path.isEmpty());
  auto library = PHPhotoLibrary::initWithPhotoLibraryURL(path, {.readOnly = true});
  // Default options, so only the assets the default fetch returns are counted.
  const PHFetchResult<PHAsset> assets = PHAsset::fetchAssetsWithOptions(PHFetchOptions(library));
  int withPlace = 0;
  for (qsizetype i = 0; i < assets.count(); ++i) {
    const QStringList names = assets.objectAtIndex(i)->placeNamesForLocalizedDetailedDescription(false);
    if (!names.isEmpty()) {
      ++withPlace;
      // A non-empty list never ends in an empty name.
      EXPECT_FALSE(names.last().isEmpty());
    }
  }
  // Twelve visible photos of this library carry a valid record (counted on the database itself).
  EXPECT_EQ(withPlace, 12);
}

} // namespace
