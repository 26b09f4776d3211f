// The scripting vocabulary of the stand-in photo application, driven over the event transport as its clients send
// it: making albums and folders, adding media items, deleting, and the media items' properties. Each change is
// checked by reading the library's database afterwards, apart from the application.
#include "tests/platform/photoapp/PhotoAppEventTest.h"

#include "platform/aesend/AESendTransport.h"

#include <QTimeZone>

#include <chrono>
#include <cstring>

using namespace velmora;
using namespace velmora::photolibrary;

namespace {

using test::cAlbum;
using test::cContainer;
using test::cFolder;
using test::cMediaItem;
using test::pName;

// Four-character codes of the application's scripting vocabulary that the shared fixture does not
// already define.
constexpr DescType cMoment = AUCode("IPmo");
constexpr DescType pID = AUCode("ID  ");
constexpr DescType pKeywords = AUCode("IPkw");
constexpr DescType pDescription = AUCode("IPde");
constexpr DescType pComment = AUCode("comt");
constexpr DescType pDate = AUCode("IPdt");
constexpr DescType pLocation = AUCode("IPlo");
constexpr AEEventClass kCore = AUCode("core");
constexpr AEEventClass kPhotos = AUCode("IPXS");

class PhotoAppScriptingTest : public test::PhotoAppTest
{
protected:
  // Launches the application on the library and waits until it has loaded.
  qint32 serve(const QString &library)
  {
    // harness.launch gets the library as an argument, and "loaded" is judged only by a media-item
    // count above zero, so a library with no photos would make this wait fail.
    const qint32 pid = harness.launch({}, {library});
    EXPECT_TRUE(test::waitUntil([&] { return countOf(pid, cMediaItem) > 0; }));
    return pid;
  }

  // Rows of a query on the library's database, read on a connection of its own.
  static QList<QVariantList> rows(const QString &library, const QString &sql, const QVariantList &values = {})
  {
    QList<QVariantList> result;
    // A separate read-only connection, so every check reads what the application actually
    // committed to the file and not what it holds in memory.
    auto db = SqliteDatabase::open(library + QStringLiteral("/database/Photos.sqlite"), SqliteDatabase::Mode::ReadOnly);
    EXPECT_TRUE(db) << qPrintable(db.errorOrNone().longDescription());
    if (!db)
      return result;
    auto statement = (*db)->prepare(sql);
    EXPECT_TRUE(statement) << qPrintable(sql);
    if (!statement)
      return result;
    // Parameters are bound by 1-based position, matching the ?1 placeholders in the queries.
    for (qsizetype i = 0; i < values.size(); ++i)
      (*statement)->bindVariant(int(i + 1), values.at(i));
    EXPECT_TRUE((*statement)->forEachRow([&] {
      QVariantList row;
      for (int column = 0; column < (*statement)->columnCount(); ++column)
        row.append((*statement)->value(column));
      result.append(row);
    }));
    return result;
  }

  // Title, parent uuid and kind of the album or folder with the uuid; empty when it is gone.
  static QVariantList albumRow(const QString &library, const QString &uuid)
  {
    // The LEFT JOIN keeps albums with no parent row, whose parent uuid then reads as null. Trashed
    // rows are not filtered out, so the emptiness checks after a delete require the row itself to
    // be gone.
    const QList<QVariantList> found =
        rows(library,
             QStringLiteral("SELECT a.ZTITLE, p.ZUUID, a.ZKIND, a.ZTRASHEDSTATE FROM ZGENERICALBUM a LEFT JOIN "
                            "ZGENERICALBUM p ON p.Z_PK = a.ZPARENTFOLDER WHERE a.ZUUID = ?1"),
             {uuid});
    return found.isEmpty() ? QVariantList() : found.first();
  }
  static QString rootFolder(const QString &library)
  {
    const QList<QVariantList> found =
        rows(library, QStringLiteral("SELECT ZUUID FROM ZGENERICALBUM WHERE ZKIND = 3999"));
    // Only the first row of kind 3999 is used as the root folder; the new top-level collections
    // are expected to have it as their parent.
    return found.isEmpty() ? QString() : found.first().value(0).toString();
  }
  static qint64 collectionRows(const QString &library)
  {
    // If the query yields no row, value(0) on an empty list gives a null QVariant and the count
    // reads as 0.
    return rows(library, QStringLiteral("SELECT count(*) FROM ZGENERICALBUM")).value(0).value(0).toLongLong();
  }
  // Caption and title of an asset, as the attribute rows hold them.
  static QVariantList captionAndTitle(const QString &library, const QString &uuid)
  {
    // The description row is LEFT JOINed, so an asset without one yields a null caption rather
    // than no row. An asset with no attribute row yields an empty list.
    return rows(library,
                QStringLiteral("SELECT d.ZLONGDESCRIPTION, aa.ZTITLE FROM ZASSET a JOIN ZADDITIONALASSETATTRIBUTES aa "
                               "ON aa.ZASSET = a.Z_PK LEFT JOIN ZASSETDESCRIPTION d ON d.Z_PK = aa.ZASSETDESCRIPTION "
                               "WHERE a.ZUUID = ?1"),
                {uuid})
        .value(0);
  }
  static QStringList members(const QString &library, const QString &albumUuid)
  {
    // Membership is read through PhotoLibrary and not raw SQL, so the order it returns is the
    // album's own member order.
    auto read = PhotoLibrary::open(library, PhotoLibrary::OpenMode::ReadOnly);
    EXPECT_TRUE(read);
    return read ? (*read)->albumAssetUuids(albumUuid).value_or(QStringList()) : QStringList();
  }

  static Reply make(qint32 pid, DescType kind, const QString &name, const AUDescriptorPtr &at = nullptr)
  {
    // "kocl" carries the class to create and "naME" the name; "atFD" is added only when a
    // container is given, so a null `at` creates at top level.
    QList<QPair<AEKeyword, AUDescriptorPtr>> parameters{{AUCode("kocl"), AUType::typeWithType(kind)},
                                                        {AUCode("naME"), AUString::stringDescWithString(name)}};
    if (at)
      parameters.append({AUCode("atFD"), at});
    return sendEvent(pid, kCore, AUCode("crel"), parameters);
  }
  // The identifier a make reply names, checked to be a unique-id specifier of the class.
  static QString madeId(const Reply &reply, DescType kind)
  {
    EXPECT_EQ(errorOf(reply), 0);
    // A failed reply or a reply that cannot be coerced to an object specifier gives an empty id
    // after the expectations have recorded the failure.
    auto specifier = reply && (*reply)->reply() ? (*reply)->reply()->coerceToObjectSpecifier() : nullptr;
    EXPECT_TRUE(specifier);
    if (!specifier)
      return QString();
    EXPECT_EQ(specifier->keyForm(), AE::formUniqueID);
    EXPECT_EQ(specifier->objectClass(), kind);
    // The unique-id key data is the full identifier string that the other helpers later pass back
    // through byId.
    return specifier->keyData()->coerceToString()->stringValue();
  }
  static AUDescriptorPtr byId(DescType kind, const QString &id, const AUDescriptorPtr &container = nullptr)
  {
    // With a null container the specifier addresses the application's top level; a folder
    // specifier as container makes the lookup go through that folder.
    return AUObjectSpecifier::uniqueIDSpecifierWithContainer(container, kind, id);
  }
  static Reply add(qint32 pid, const QList<AUDescriptorPtr> &items, const AUDescriptorPtr &album)
  {
    // The items go as one list in the direct object and the target album in "toAl", so one event
    // covers all of them.
    return sendEvent(pid, kPhotos, AUCode("addp"),
                     {{AE::keyDirectObject, AUList::listWithDescriptors(items)}, {AUCode("toAl"), album}});
  }
  static Reply remove(qint32 pid, AEEventClass eventClass, const AUDescriptorPtr &object)
  {
    // The event class is a parameter because the application accepts delete under both the core
    // and its own class.
    return sendEvent(pid, eventClass, AUCode("delo"), {{AE::keyDirectObject, object}});
  }
  static AUDescriptorPtr valueOf(qint32 pid, const AUDescriptorPtr &object, DescType code)
  {
    const Reply reply = get(pid, property(object, code));
    EXPECT_EQ(errorOf(reply), 0);
    return reply ? (*reply)->reply() : nullptr;
  }
  // Any failure along the way, from the reply to the coercion, ends in an empty string.
  static QString textOf(qint32 pid, const AUDescriptorPtr &object, DescType code)
  {
    auto value = valueOf(pid, object, code);
    auto text = value ? value->coerceToString() : nullptr;
    return text ? text->stringValue() : QString();
  }

  void newUsersScript(const QString &library)
  {
    const qint32 pid = serve(library);
    const qint64 albumsBefore = countOf(pid, cAlbum);
    const QString album = madeId(make(pid, cAlbum, QStringLiteral("Holiday")), cAlbum);
    // The part after the uuid identifies the class in these ids: albums made here end in "/L0/040"
    // and media items in "/L0/001".
    ASSERT_TRUE(album.endsWith(QStringLiteral("/L0/040"))) << qPrintable(album);
    const QString photo = textOf(pid, AUObjectSpecifier::indexSpecifierWithContainer(nullptr, cMediaItem, 1), pID);
    ASSERT_TRUE(photo.endsWith(QStringLiteral("/L0/001"))) << qPrintable(photo);
    EXPECT_EQ(errorOf(add(pid, {byId(cMediaItem, photo)}, byId(cAlbum, album))), 0);
    EXPECT_EQ(errorOf(set(pid, property(byId(cMediaItem, photo), pDescription),
                          AUString::stringDescWithString(QStringLiteral("At the sea")))),
              0);

    // section(…, 0, 0) keeps the text before the first slash, which is the uuid the database rows
    // store.
    const QString albumUuid = album.section(QLatin1Char('/'), 0, 0);
    const QString photoUuid = photo.section(QLatin1Char('/'), 0, 0);
    const QVariantList row = albumRow(library, albumUuid);
    ASSERT_FALSE(row.isEmpty());
    EXPECT_EQ(row.value(0).toString(), QStringLiteral("Holiday"));
    // An album made with no container is parented to the library's root folder row, not left
    // without a parent.
    EXPECT_EQ(row.value(1).toString(), rootFolder(library));
    EXPECT_EQ(members(library, albumUuid), QStringList{photoUuid});
    EXPECT_EQ(captionAndTitle(library, photoUuid).value(0).toString(), QStringLiteral("At the sea"));
    // The application answers from what it wrote.
    EXPECT_EQ(countOf(pid, cAlbum), albumsBefore + 1);
    EXPECT_EQ(textOf(pid, byId(cMediaItem, photo), pDescription), QStringLiteral("At the sea"));
  }
};

// What a new user tries first: make an album, add a photo to it and give the photo a caption. On a library of the
// builder and on a real one.
TEST_F(PhotoAppScriptingTest, AScriptMakesAnAlbumAddsAPhotoAndSetsItsCaption)
{
  newUsersScript(makeLibrary(QStringLiteral("A")));
}

TEST_F(PhotoAppScriptingTest, AScriptMakesAnAlbumAddsAPhotoAndSetsItsCaptionInARealLibrary)
{
  VELMORA_REQUIRE_FIXTURES();
  // The real library's copy lives in a temporary directory under the harness folder, and both the
  // copy and the directory are dropped when the test ends.
  QTemporaryDir into(harness.folder() + QStringLiteral("/XXXXXX"));
  const QString library = test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), into);
  ASSERT_FALSE(library.isEmpty());
  newUsersScript(library);
}

TEST_F(PhotoAppScriptingTest, MakesAlbumsAndFoldersAlongNestedFolders)
{
  const QString library = makeLibrary(QStringLiteral("A"));
  const qint32 pid = serve(library);
  // Measured after launch so that only the rows the make events add are counted.
  const qint64 rowsBefore = collectionRows(library);
  const QString outer = madeId(make(pid, cFolder, QStringLiteral("Outer")), cFolder);
  ASSERT_TRUE(outer.endsWith(QStringLiteral("/L0/020"))) << qPrintable(outer);
  const QString middle = madeId(make(pid, cFolder, QStringLiteral("Middle"), byId(cFolder, outer)), cFolder);
  // folder > folder > album, as a store's folder path becomes nested specifiers
  auto middleInOuter = byId(cFolder, middle, byId(cFolder, outer));
  const QString deep = madeId(make(pid, cAlbum, QStringLiteral("Deep"), middleInOuter), cAlbum);
  // An empty name is accepted and stored as "Untitled Album".
  const QString untitled = madeId(make(pid, cAlbum, QString()), cAlbum);

  auto uuid = [](const QString &id) { return id.section(QLatin1Char('/'), 0, 0); };
  EXPECT_EQ(albumRow(library, uuid(outer)).value(1).toString(), rootFolder(library));
  EXPECT_EQ(albumRow(library, uuid(outer)).value(2).toInt(), 4000);
  EXPECT_EQ(albumRow(library, uuid(middle)).value(1).toString(), uuid(outer));
  EXPECT_EQ(albumRow(library, uuid(middle)).value(0).toString(), QStringLiteral("Middle"));
  EXPECT_EQ(albumRow(library, uuid(deep)).value(1).toString(), uuid(middle));
  EXPECT_EQ(albumRow(library, uuid(deep)).value(2).toInt(), 2);
  EXPECT_EQ(albumRow(library, uuid(untitled)).value(0).toString(), QStringLiteral("Untitled Album"));
  // Four new rows: the Outer, Middle, Deep and untitled collections.
  EXPECT_EQ(collectionRows(library), rowsBefore + 4);

  // The new objects are found along their path, by id alone, and answer their whole identifier.
  EXPECT_EQ(textOf(pid, byId(cAlbum, deep, middleInOuter), pID), deep);
  EXPECT_EQ(textOf(pid, byId(cAlbum, deep), pName), QStringLiteral("Deep"));
  EXPECT_EQ(textOf(pid, byId(cAlbum, uuid(deep)), pID), deep) << "a bare uuid names it too";
  EXPECT_EQ(countOf(pid, cFolder), 2);
  // Looking an album's id up under the folder class fails, so each class resolves only ids of its
  // own kind.
  EXPECT_EQ(errorOf(get(pid, property(byId(cFolder, deep), pName))), -1728) << "an album is no folder";
  // A real album under a real folder that is not its parent is refused as well; the container is
  // checked, not ignored.
  EXPECT_EQ(errorOf(get(pid, property(byId(cAlbum, deep, byId(cFolder, outer)), pName))), -1728)
      << "not a child of that folder";

  // Refusals change nothing.
  const qint64 rowsAfter = collectionRows(library);
  struct Refusal
  {
    Reply reply;
    qint32 error;
  };
  // Each refusal is sent in the initializer, in order: an unknown folder as container, an album as
  // container, a media item as the class to make, and a make event without its class parameter.
  const QList<Refusal> refusals{
      {make(pid, cAlbum, QStringLiteral("X"), byId(cFolder, QStringLiteral("NOPE/L0/020"))), -1728},
      {make(pid, cAlbum, QStringLiteral("X"), byId(cAlbum, deep)), -1728},
      {make(pid, cMediaItem, QStringLiteral("X")), -10010},
      {sendEvent(pid, kCore, AUCode("crel"), {{AUCode("naME"), AUString::stringDescWithString(QStringLiteral("X"))}}),
       -1715},
  };
  for (const Refusal &refusal : refusals)
    EXPECT_EQ(errorOf(refusal.reply), refusal.error);
  // The row count taken before the refusals is unchanged, so none of them left a partial row
  // behind.
  EXPECT_EQ(collectionRows(library), rowsAfter);
}

TEST_F(PhotoAppScriptingTest, AddsMediaItemsToAnAlbum)
{
  const QString library = makeLibrary(QStringLiteral("A"));
  const qint32 pid = serve(library);
  const QString album = madeId(make(pid, cAlbum, QStringLiteral("Fill")), cAlbum);
  const QString albumUuid = album.section(QLatin1Char('/'), 0, 0);
  QStringList ids;
  // Media items are addressed by 1-based index among all items, and their full ids are read back
  // through pID.
  for (int index = 1; index <= 3; ++index)
    ids.append(textOf(pid, AUObjectSpecifier::indexSpecifierWithContainer(nullptr, cMediaItem, index), pID));
  auto bare = [](const QString &id) { return id.section(QLatin1Char('/'), 0, 0); };

  // By whole identifier and by bare uuid, as the two add operations of the clients send them.
  EXPECT_EQ(errorOf(add(pid, {byId(cMediaItem, ids.at(1)), byId(cMediaItem, bare(ids.at(0)))}, byId(cAlbum, album))),
            0);
  // The members appear in the order they were sent, ids.at(1) before ids.at(0), and not in library
  // order.
  EXPECT_EQ(members(library, albumUuid), (QStringList{bare(ids.at(1)), bare(ids.at(0))}));
  const Reply counted = count(pid, cMediaItem, byId(cAlbum, album));
  ASSERT_OK(counted);
  // Counting media items in an album container counts only that album's members.
  EXPECT_EQ((*counted)->reply()->coerceToLongLong()->longLongValue(), 2);

  // Nothing is added when one item is missing; an empty list adds nothing; only albums take items.
  EXPECT_EQ(errorOf(add(pid, {byId(cMediaItem, ids.at(2)), byId(cMediaItem, QStringLiteral("NOPE/L0/001"))},
                        byId(cAlbum, album))),
            -1728);
  // An empty list is not an error and adds nothing.
  EXPECT_EQ(errorOf(add(pid, {}, byId(cAlbum, album))), 0);
  EXPECT_EQ(members(library, albumUuid).size(), 2);
  const QString folder = madeId(make(pid, cFolder, QStringLiteral("Box")), cFolder);
  EXPECT_EQ(errorOf(add(pid, {byId(cMediaItem, ids.at(2))}, byId(cFolder, folder))), -1728);
  EXPECT_EQ(errorOf(add(pid, {byId(cMediaItem, ids.at(2))}, byId(cAlbum, QStringLiteral("NOPE/L0/040")))), -1728);
  // Without a direct object the add is refused with the missing-parameter error.
  EXPECT_EQ(errorOf(sendEvent(pid, kPhotos, AUCode("addp"), {{AUCode("toAl"), byId(cAlbum, album)}})), -1715);
  // Every media item at once.
  EXPECT_EQ(errorOf(sendEvent(pid, kPhotos, AUCode("addp"),
                              {{AE::keyDirectObject,
                                AUObjectSpecifier::ordinalSpecifierWithContainer(nullptr, cMediaItem, AE::kAEAll)},
                               {AUCode("toAl"), byId(cAlbum, album)}})),
            0);
  // The album ends up with exactly as many members as the library has items, so the two already
  // present were not added twice.
  EXPECT_EQ(members(library, albumUuid).size(), countOf(pid, cMediaItem));
}

TEST_F(PhotoAppScriptingTest, DeletesAlbumsAndFoldersUnderBothEventCodes)
{
  const QString library = makeLibrary(QStringLiteral("A"));
  const qint32 pid = serve(library);
  const QString top = madeId(make(pid, cAlbum, QStringLiteral("Top")), cAlbum);
  const QString outer = madeId(make(pid, cFolder, QStringLiteral("Outer")), cFolder);
  const QString inner = madeId(make(pid, cAlbum, QStringLiteral("Inner"), byId(cFolder, outer)), cAlbum);
  auto uuid = [](const QString &id) { return id.section(QLatin1Char('/'), 0, 0); };
  // The album inside the builder's "Trips" folder, found by folder name and then by index 1 among
  // its albums, is saved before deleting it.
  const QString inside =
      textOf(pid,
             AUObjectSpecifier::indexSpecifierWithContainer(
                 AUObjectSpecifier::nameSpecifierWithContainer(nullptr, cFolder, QStringLiteral("Trips")), cAlbum, 1),
             pID);
  ASSERT_FALSE(inside.isEmpty());

  // Delete under the core event class, addressed by id.
  EXPECT_EQ(errorOf(remove(pid, kCore, byId(cAlbum, top))), 0);
  EXPECT_TRUE(albumRow(library, uuid(top)).isEmpty());
  // The walk of the direct store: a folder by index among the application's folders, then an album by index in it.
  auto trips = AUObjectSpecifier::indexSpecifierWithContainer(nullptr, cFolder, 1);
  ASSERT_EQ(textOf(pid, trips, pName), QStringLiteral("Trips"));
  // Delete under the application's own class, addressed purely by indices, as the direct store
  // walks the tree.
  EXPECT_EQ(errorOf(remove(pid, kPhotos, AUObjectSpecifier::indexSpecifierWithContainer(trips, cAlbum, 1))), 0);
  EXPECT_TRUE(albumRow(library, uuid(inside)).isEmpty());
  // Removing the folder's only album leaves the folder row in place.
  EXPECT_FALSE(albumRow(library, uuid(textOf(pid, trips, pID))).isEmpty()) << "the folder stays";
  // A folder goes with what it holds, also when both are named.
  EXPECT_EQ(
      errorOf(remove(pid, kPhotos,
                     AUList::listWithDescriptors({byId(cFolder, outer), byId(cAlbum, inner, byId(cFolder, outer))}))),
      0);
  EXPECT_TRUE(albumRow(library, uuid(outer)).isEmpty());
  EXPECT_TRUE(albumRow(library, uuid(inner)).isEmpty());

  // Refusals change nothing.
  const qint64 rows = collectionRows(library);
  // A second delete of an album that is already gone gets the unknown-object error.
  EXPECT_EQ(errorOf(remove(pid, kCore, byId(cAlbum, top))), -1728);
  // Media items cannot be deleted through this event, and the refusal has its own error code.
  EXPECT_EQ(errorOf(remove(pid, kPhotos, AUObjectSpecifier::indexSpecifierWithContainer(nullptr, cMediaItem, 1))),
            -10003);
  EXPECT_EQ(errorOf(sendEvent(pid, kCore, AUCode("delo"), {})), -1715);
  EXPECT_EQ(collectionRows(library), rows);
  // The container count asked of the application must agree with what the deletions above have
  // left.
  EXPECT_EQ(countOf(pid, cContainer), 3);
}

TEST_F(PhotoAppScriptingTest, MediaItemPropertiesAreReadAndSet)
{
  const QString library = makeLibrary(QStringLiteral("A"));
  const qint32 pid = serve(library);
  const QString id = textOf(pid, AUObjectSpecifier::indexSpecifierWithContainer(nullptr, cMediaItem, 2), pID);
  const QString uuid = id.section(QLatin1Char('/'), 0, 0);
  auto item = byId(cMediaItem, id);
  // Wraps a UTF-8 literal as a text descriptor for set events.
  auto text = [](const char *value) { return AUString::stringDescWithString(QString::fromUtf8(value)); };

  EXPECT_EQ(errorOf(set(pid, property(item, pDescription), text("A caption"))), 0);
  EXPECT_EQ(captionAndTitle(library, uuid).value(0).toString(), QStringLiteral("A caption"));
  // The comment property reads the same caption that the description property set.
  EXPECT_EQ(textOf(pid, item, pComment), QStringLiteral("A caption"));
  EXPECT_EQ(errorOf(set(pid, property(item, pName), text("A title"))), 0);
  EXPECT_EQ(captionAndTitle(library, uuid).value(1).toString(), QStringLiteral("A title"));
  // Reading by bare uuid finds the same item as the full id does.
  EXPECT_EQ(textOf(pid, byId(cMediaItem, uuid), pName), QStringLiteral("A title"));
  EXPECT_EQ(errorOf(set(pid, property(item, pKeywords), AUList::listWithDescriptors({text("Sea"), text("Dune")}))), 0);
  auto read = PhotoLibrary::open(library, PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(read);
  // Keywords sent as Sea, Dune come back as Dune, Sea, both from the library and from the
  // application, so the order of the list sent is not kept.
  EXPECT_EQ((*read)->asset(uuid)->keywords, (QStringList{QStringLiteral("Dune"), QStringLiteral("Sea")}));
  EXPECT_EQ(valueOf(pid, item, pKeywords)->objectValue().toStringList(),
            (QStringList{QStringLiteral("Dune"), QStringLiteral("Sea")}));

  // The null value clears a caption and a title; an empty list clears the keywords.
  EXPECT_EQ(errorOf(set(pid, property(item, pDescription), AUDescriptor::nullDescriptor())), 0);
  EXPECT_EQ(errorOf(set(pid, property(item, pName), AUDescriptor::nullDescriptor())), 0);
  EXPECT_EQ(errorOf(set(pid, property(item, pKeywords), AUList::listWithDescriptors({}))), 0);
  const QVariantList cleared = captionAndTitle(library, uuid);
  EXPECT_TRUE(cleared.value(0).toString().isEmpty());
  EXPECT_TRUE(cleared.value(1).toString().isEmpty());
  read = PhotoLibrary::open(library, PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(read);
  // A fresh PhotoLibrary is opened so that the cleared values are read from disk and not from the
  // first handle.
  const AssetRecord asset = (*read)->asset(uuid).value();
  EXPECT_TRUE(asset.keywords.isEmpty());
  EXPECT_TRUE(asset.caption.isEmpty());

  // Date: the photo's own wall-clock time; location: {latitude, longitude} or nothing.
  ASSERT_TRUE(asset.dateCreated);
  // The asset's own time-zone offset is used when it has one; otherwise the system zone's offset
  // at that instant is used.
  const qint64 offset = asset.timeZoneOffset.value_or(QTimeZone::systemTimeZone().offsetFromUtc(*asset.dateCreated));
  auto date = valueOf(pid, item, pDate);
  ASSERT_TRUE(date);
  EXPECT_EQ(date->descriptorType(), AE::typeLongDateTime);
  qint64 carbon = 0;
  ASSERT_EQ(date->data().size(), 8);
  std::memcpy(&carbon, date->data().constData(), 8);
  // The date is seconds since 1904-01-01 UTC plus the offset, which gives local wall-clock time: a
  // photo at 01:00 UTC on that day with offset 3600 reads as 7200. memcpy reads the eight bytes in
  // host byte order.
  EXPECT_EQ(carbon, QDateTime(QDate(1904, 1, 1), QTime(0, 0), Qt::UTC).secsTo(*asset.dateCreated) + offset);
  const QVariantList location = valueOf(pid, item, pLocation)->objectValue().toList();
  // Only a photo that has coordinates yields a pair; the test accepts either case for the
  // library's second item.
  if (asset.latitude) {
    ASSERT_EQ(location.size(), 2);
    EXPECT_DOUBLE_EQ(location.at(0).toDouble(), *asset.latitude);
    EXPECT_DOUBLE_EQ(location.at(1).toDouble(), *asset.longitude);
  } else {
    EXPECT_TRUE(location.isEmpty());
  }

  // What cannot be set, or not into that type.
  EXPECT_EQ(errorOf(set(pid, property(item, pDate), date)), -10003);
  EXPECT_EQ(errorOf(set(pid, property(item, pID), text("x"))), -10003);
  // A list holding an object specifier cannot be coerced to keyword text, which is a coercion
  // error and not a write refusal.
  EXPECT_EQ(errorOf(set(pid, property(item, pKeywords), AUList::listWithDescriptors({item}))), -1700);
  EXPECT_EQ(errorOf(set(pid, property(byId(cMediaItem, QStringLiteral("NOPE/L0/001")), pDescription), text("x"))),
            -1728);
}

TEST_F(PhotoAppScriptingTest, MomentsOfARealLibrary)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir into(harness.folder() + QStringLiteral("/XXXXXX"));
  const QString library = test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), into);
  ASSERT_FALSE(library.isEmpty());
  const qint32 pid = serve(library);
  auto read = PhotoLibrary::open(library, PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(read);
  // Only visible assets are expected among a moment's items, so hidden and trashed ones are
  // filtered out here first.
  QSet<QString> visible;
  const QList<AssetRecord> assets = (*read)->assets().value();
  for (const AssetRecord &asset : assets)
    if (asset.isVisible())
      visible.insert(asset.uuid);
  QHash<QString, QStringList> expected;
  // Moments whose assets are all invisible get no entry, so the count check below also requires
  // the application to leave those moments out.
  for (const QVariantList &row : rows(library, QStringLiteral("SELECT m.ZUUID, a.ZUUID FROM ZMOMENT m JOIN ZASSET a ON "
                                                              "a.ZMOMENT = m.Z_PK")))
    if (visible.contains(row.value(1).toString()))
      expected[row.value(0).toString()].append(row.value(1).toString());
  ASSERT_FALSE(expected.isEmpty());
  EXPECT_EQ(countOf(pid, cMoment), expected.size());
  // For each moment the id must read back unchanged, and both its item count and its full item
  // list must match the visible assets.
  for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
    auto moment = byId(cMoment, it.key());
    EXPECT_EQ(textOf(pid, moment, pID), it.key());
    const Reply counted = count(pid, cMediaItem, moment);
    ASSERT_OK(counted);
    EXPECT_EQ((*counted)->reply()->coerceToLongLong()->longLongValue(), it.value().size());
    const Reply photos = get(pid, AUObjectSpecifier::ordinalSpecifierWithContainer(moment, cMediaItem, AE::kAEAll));
    ASSERT_OK(photos);
    QStringList uuids;
    auto list = (*photos)->reply()->coerceToList();
    ASSERT_TRUE(list);
    // Each returned specifier's key is cut down to its uuid before comparing.
    for (qsizetype i = 0; i < list->descriptorCount(); ++i)
      uuids.append(
          list->descriptorAtIndex(i)->coerceToObjectSpecifier()->keyData()->coerceToString()->stringValue().section(
              QLatin1Char('/'), 0, 0));
    // Both lists are sorted, so only the set of members is checked and not the order in which they
    // are returned.
    QStringList want = it.value();
    want.sort();
    uuids.sort();
    EXPECT_EQ(uuids, want);
  }
}

// A request that cannot be decoded gets its error at once instead of leaving the sender to its time-out.
TEST_F(PhotoAppScriptingTest, AnUndecodableRequestIsAnsweredWithTheDecodingError)
{
  // Two photos are enough here, and they let the final count confirm that the application still
  // answers.
  const QString library = makeLibrary(QStringLiteral("A"), 2);
  const qint32 pid = serve(library);
  auto port = AESend::allocatePort();
  ASSERT_TRUE(port);
  // Plain text, a 15-byte payload with embedded zero bytes (hence the explicit length) and an
  // empty payload are each sent raw over the transport, bypassing event encoding.
  for (const QByteArray &payload :
       {QByteArray("not an event"), QByteArray("VAED\x01\x00\x00\x00garbage", 15), QByteArray()}) {
    const auto started = std::chrono::steady_clock::now();
    const RLResult<QByteArray> answered =
        AESend::send(AESend::Target{pid, {}}, *port, 4242, payload, AESend::WaitReply, 20000);
    ASSERT_TRUE(answered) << qPrintable(answered.errorOrNone().longDescription());
    // An answer within five seconds shows that the reply came from the failed decoding and not
    // from any time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    auto decoded = AEDecodeMessage(*answered);
    ASSERT_TRUE(decoded);
    AUAppleEvent reply(std::move(*decoded));
    // The reply decodes as a real event that carries the corrupt-data error and an error string.
    EXPECT_EQ(reply.replyErr(), AE::errAECorruptData);
    EXPECT_FALSE(reply.replyErrorString().isEmpty());
  }
  AESend::deallocatePort(*port);
  // After three bad requests, the application still answers normal events.
  EXPECT_EQ(countOf(pid, cMediaItem), 2) << "and goes on answering";
}

} // namespace
