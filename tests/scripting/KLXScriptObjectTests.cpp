// The proxies of the photo application's scripting objects: how they are addressed, what they take from their
// specifiers, the registered model, the debug dictionary and the script date.

#include "scripting/KLXScriptObject.h"

#include "tests/support/TestSupport.h"

#include <QThread>
#include <QTimeZone>

using namespace velmora;

namespace {

// Shorthand for a unique-ID specifier whose key is the identifier text.
std::shared_ptr<AUObjectSpecifier> uniqueID(const std::shared_ptr<AUObjectSpecifier> &container, OSType objectClass,
                                            const QString &identifier)
{
  return AUObjectSpecifier::uniqueIDSpecifierWithContainer(container, objectClass, identifier);
}

// A null specifier, missing key data or a key that is not text each give a null QString.
QString keyText(const std::shared_ptr<AUObjectSpecifier> &specifier)
{
  auto data = specifier ? specifier->keyData() : nullptr;
  auto text = data ? data->coerceToString() : nullptr;
  return text ? text->stringValue() : QString();
}

// registerScriptModel must succeed before scriptObjectWithSpecifier can build proxies by class
// code.
TEST(KLXScriptObject, TheModelMapsTheClassCodesToTheProxyClasses)
{
  ASSERT_TRUE(KLXScriptObject::registerScriptModel());
  const struct
  {
    OSType code;
    const char *className;
  } classes[] = {
      {KLXScriptClass::Album, "KLXScriptAlbum"},         {KLXScriptClass::Folder, "KLXScriptFolder"},
      {KLXScriptClass::Container, "KLXScriptContainer"}, {KLXScriptClass::MediaItem, "KLXScriptMediaItem"},
      {KLXScriptClass::Moment, "KLXScriptMoment"},       {KLXScriptClass::Application, "KLXScriptApplication"}};
  // Each of the six codes is looked up with the key "X": the object must be of the mapped proxy
  // class, carry an entity description for the same code, and have an address.
  for (const auto &entry : classes) {
    auto object =
        CUScriptObject::scriptObjectWithSpecifier(uniqueID(nullptr, entry.code, QStringLiteral("X")), entry.code);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->className(), QLatin1String(entry.className));
    auto entity = object->entityDescription();
    ASSERT_TRUE(entity) << entry.className;
    EXPECT_EQ(entity->scriptObjectClass(), entry.code) << entry.className;
    EXPECT_TRUE(object->address()) << entry.className;
  }
  // Key paths the caching operations follow become specifiers of the photo application's classes and properties.
  KLXScriptApplication application;
  // A key path "albums.name" resolves to a property-ID specifier whose container addresses the
  // Album class.
  auto names = application.objectSpecifierForKeyPath(QStringLiteral("albums.name"));
  ASSERT_TRUE(names);
  EXPECT_EQ(names->keyForm(), AE::formPropertyID);
  ASSERT_TRUE(names->container());
  EXPECT_EQ(names->container()->objectClass(), KLXScriptClass::Album);
  // The caching test against the photo application reads this property back as a mix of album and
  // folder proxies.
  EXPECT_EQ(application.propertyDescriptionForKey(QStringLiteral("containers"))->requiresSeparateClassRetrieval(),
            true);
}

TEST(KLXScriptObject, ContainersAreAddressedByUniqueIDInsideTheirParentFolder)
{
  auto folder = KLXScriptFolder::withUuid(QStringLiteral("F/L0/020"), nullptr);
  // A null parent leaves the specifier without a container.
  EXPECT_FALSE(folder->specifier()->container()) << "a folder without parent is in the application";
  EXPECT_EQ(folder->specifier()->objectClass(), KLXScriptClass::Folder);

  auto album = KLXScriptAlbum::withUuid(QStringLiteral("A/L0/040"), folder);
  auto specifier = album->specifier();
  // Containers use the unique-ID key form, with the uuid text as the key.
  EXPECT_EQ(specifier->keyForm(), AE::formUniqueID);
  EXPECT_EQ(specifier->objectClass(), KLXScriptClass::Album);
  EXPECT_EQ(keyText(specifier), QStringLiteral("A/L0/040"));
  ASSERT_TRUE(specifier->container());
  EXPECT_EQ(specifier->container()->objectClass(), KLXScriptClass::Folder);
  EXPECT_EQ(keyText(specifier->container()), QStringLiteral("F/L0/020"));
  EXPECT_EQ(album->uuid(), QStringLiteral("A/L0/040"));
  // EXPECT_EQ on shared pointers compares identity, so parentFolder returns the very proxy that
  // was passed in.
  EXPECT_EQ(album->parentFolder(), folder);

  // A media item is always of class "IPmi", in the application.
  auto item = KLXScriptMediaItem::withUuid(QStringLiteral("M/L0/001"));
  // withUuid for a media item takes no parent, so its specifier never gets a container.
  EXPECT_EQ(item->specifier()->objectClass(), KLXScriptClass::MediaItem);
  EXPECT_FALSE(item->specifier()->container());
  EXPECT_EQ(item->uuid(), QStringLiteral("M/L0/001"));
}

// Name and index specifiers give a null uuid, not just an empty one, for both album and media item
// proxies.
TEST(KLXScriptObject, OnlyAUniqueIDSpecifierGivesAUuid)
{
  const QList<std::shared_ptr<AUObjectSpecifier>> others{
      AUObjectSpecifier::nameSpecifierWithContainer(nullptr, KLXScriptClass::Album, QStringLiteral("Trip")),
      AUObjectSpecifier::indexSpecifierWithContainer(nullptr, KLXScriptClass::Album, 2)};
  for (const auto &specifier : others) {
    // The proxies are built straight from a specifier here, not through withUuid.
    EXPECT_TRUE(KLXScriptAlbum(specifier).uuid().isNull()) << qPrintable(specifier->description());
    EXPECT_TRUE(KLXScriptMediaItem(specifier).uuid().isNull()) << qPrintable(specifier->description());
  }
  EXPECT_EQ(KLXScriptFolder(uniqueID(nullptr, KLXScriptClass::Folder, QStringLiteral("F/L0/020"))).uuid(),
            QStringLiteral("F/L0/020"));
}

TEST(KLXScriptObject, LocalFieldsAndTheirDefaults)
{
  KLXScriptMediaItem item(uniqueID(nullptr, KLXScriptClass::MediaItem, QStringLiteral("M")));
  // favorite is an invalid QVariant until set, and favoriteValue reads that as false.
  EXPECT_FALSE(item.favorite().isValid());
  EXPECT_FALSE(item.favoriteValue());
  item.setFavoriteValue(true);
  EXPECT_TRUE(item.favoriteValue());
  EXPECT_EQ(item.favorite(), QVariant(true));
  item.setMasterURL(QUrl::fromLocalFile(QStringLiteral("/tmp/a.jpg")));
  EXPECT_EQ(item.masterURL().toLocalFile(), QStringLiteral("/tmp/a.jpg"));

  KLXScriptApplication application;
  // An unset system date is read as the current time; the 5 ms sleep makes the second read
  // strictly later at QDateTime's millisecond resolution.
  const QDateTime first = application.mediaItemSystemDate();
  QThread::msleep(5);
  EXPECT_GT(application.mediaItemSystemDate(), first) << "an unset date is the date of each read";
  const QDateTime fixed = QDateTime::fromSecsSinceEpoch(1'000'000'000, QTimeZone::utc());
  application.setMediaItemSystemDate(fixed);
  EXPECT_EQ(application.mediaItemSystemDate(), fixed);
  // nullopt clears the fixed date, so reads go back to the current time, which differs from the
  // fixed value.
  application.setMediaItemSystemDate(std::nullopt);
  EXPECT_NE(application.mediaItemSystemDate(), fixed);
  // Until one is set, the time zone is the system's.
  EXPECT_EQ(application.mediaItemSystemTimeZone(), QTimeZone::systemTimeZone());
  application.setMediaItemSystemTimeZone(QTimeZone("Asia/Tokyo"));
  EXPECT_EQ(application.mediaItemSystemTimeZone().id(), QByteArray("Asia/Tokyo"));
}

TEST(KLXScriptObject, TheDebugDictionaryNestsRelationshipsAndLeavesOutAbsentValues)
{
  auto album = KLXScriptAlbum::withUuid(QStringLiteral("A/L0/040"), nullptr);
  album->setName(QStringLiteral("Trip"));
  QVariantMap dictionary = album->debugDictionary();
  EXPECT_EQ(dictionary.value(QStringLiteral("name")), QVariant(QStringLiteral("Trip")));
  EXPECT_EQ(dictionary.value(QStringLiteral("uuid")), QVariant(QStringLiteral("A/L0/040")));
  // An absent parent and unset media items leave their keys out entirely rather than storing
  // nulls; the specifier is always present.
  EXPECT_FALSE(dictionary.contains(QStringLiteral("parentFolder")));
  EXPECT_FALSE(dictionary.contains(QStringLiteral("mediaItems")));
  EXPECT_TRUE(dictionary.contains(QStringLiteral("specifier")));

  auto folder = KLXScriptFolder::withUuid(QStringLiteral("F/L0/020"), nullptr);
  folder->setName(QStringLiteral("Travel"));
  auto nested = KLXScriptAlbum::withUuid(QStringLiteral("B/L0/040"), folder);
  nested->setMediaItems({KLXScriptMediaItem::withUuid(QStringLiteral("M1/L0/001")),
                         KLXScriptMediaItem::withUuid(QStringLiteral("M2/L0/001"))});
  dictionary = nested->debugDictionary();
  // The parent folder nests as its own dictionary, and the media items as a list of dictionaries
  // in the order they were set.
  EXPECT_EQ(dictionary.value(QStringLiteral("parentFolder")).toMap().value(QStringLiteral("name")),
            QVariant(QStringLiteral("Travel")));
  const QVariantList items = dictionary.value(QStringLiteral("mediaItems")).toList();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items.at(1).toMap().value(QStringLiteral("uuid")), QVariant(QStringLiteral("M2/L0/001")));
}

// The image's wall-clock time in the zone, written as if it were GMT.
QDateTime wallClockAsGMT(const QDateTime &image, const QTimeZone &zone)
{
  // Converts to the zone, then attaches the same date and time to UTC: 2023-07-14 10:30 UTC in
  // Europe/Berlin (UTC+2 in summer) is 12:30 local, giving 2023-07-14 12:30 UTC.
  const QDateTime local = image.toTimeZone(zone);
  return QDateTime(local.date(), local.time(), QTimeZone::utc());
}

TEST(KLXScriptObject, TheScriptDateIsTheWallClockTimeWhenTheSystemDateIsNow)
{
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const QDateTime summer = QDateTime(QDate(2023, 7, 14), QTime(10, 30), QTimeZone::utc());
  const QDateTime winter = QDateTime(QDate(2023, 1, 14), QTime(10, 30), QTimeZone::utc());
  // Sydney has summer time in January and Berlin and New York in July, so the two dates cover both
  // offsets of each zone that has summer time; Tokyo has none.
  for (const char *zoneName : {"Europe/Berlin", "America/New_York", "Asia/Tokyo", "Australia/Sydney"}) {
    const QTimeZone zone(zoneName);
    ASSERT_TRUE(zone.isValid()) << zoneName;
    for (const QDateTime &image : {summer, winter})
      EXPECT_EQ(KLXScriptMediaItem::scriptDateForImageDate(image, zone, now), wallClockAsGMT(image, zone))
          << zoneName << " " << qPrintable(image.toString(Qt::ISODate));
  }
}

// The image date is fixed in January, so only the system date's summer time changes the result.
TEST(KLXScriptObject, TheScriptDateCorrectsByWholeHoursForSummerTimeAtTheSystemDate)
{
  // Against the same image, a system date in summer time gives an hour less than one in winter time.
  const QTimeZone zone("Europe/Berlin");
  const QDateTime image = QDateTime(QDate(2023, 1, 14), QTime(10, 30), QTimeZone::utc());
  const QDateTime summerSystem = QDateTime(QDate(2024, 7, 1), QTime(12, 0), QTimeZone::utc());
  const QDateTime winterSystem = QDateTime(QDate(2024, 12, 1), QTime(12, 0), QTimeZone::utc());
  // secsTo runs from the winter result to the summer one: -3600 means the summer system date gives
  // one hour earlier.
  EXPECT_EQ(KLXScriptMediaItem::scriptDateForImageDate(image, zone, winterSystem)
                .secsTo(KLXScriptMediaItem::scriptDateForImageDate(image, zone, summerSystem)),
            -3600);
  // A zone without summer time takes no correction at all.
  const QTimeZone tokyo("Asia/Tokyo");
  // With no summer time the result is plain wall-clock time, whatever the system date.
  EXPECT_EQ(KLXScriptMediaItem::scriptDateForImageDate(image, tokyo, summerSystem), wallClockAsGMT(image, tokyo));
}

} // namespace
