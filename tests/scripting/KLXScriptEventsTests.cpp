// The events of the make, add and delete operations as they are built, the reading of a make reply, and the proxies
// of a store's albums and folders; no photo application is involved.

#include "scripting/KLXCreateContainerOperation.h"
#include "scripting/KLXScriptObject.h"

#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appfoundation/values/KLAlbumType.h"
#include "appleevents/AUAppleEvent.h"
#include "appleevents/CUAppleEventOperation.h"
#include "foundation/core/RLCarbonTypes.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"
#include "tests/support/TestSupport.h"

using namespace velmora;

namespace {

// Returns the key of a unique-ID object specifier as text; a null descriptor, one that does not
// coerce to a specifier, a specifier without key data, or a key that is not text each give a null
// QString, so a missing parameter fails the comparison instead of dereferencing null.
QString keyText(const AUDescriptorPtr &descriptor)
{
  auto specifier = descriptor ? descriptor->coerceToObjectSpecifier() : nullptr;
  auto data = specifier ? specifier->keyData() : nullptr;
  auto text = data ? data->coerceToString() : nullptr;
  return text ? text->stringValue() : QString();
}

// A null descriptor, or one that is not an AUType, gives 0 instead of a crash, so the checks below
// can compare an absent "kocl" parameter directly.
OSType typeCode(const AUDescriptorPtr &descriptor)
{
  auto type = AUCast<AUType>(descriptor);
  return type ? type->type() : 0;
}

// The album is made without a parent and the folder with one, so the event is checked both with
// and without the "atFD" parameter.
TEST(KLXScriptEvents, TheMakeEventCarriesClassNameAndOnlyAGivenParent)
{
  auto album = KLXScriptApplication::operationToCreateAlbum(QStringLiteral("Summer"), nullptr);
  EXPECT_EQ(album->containerClass(), KLXScriptClass::Album);
  auto event = album->makeEvent();
  EXPECT_EQ(event->eventClass(), AUCode("core"));
  EXPECT_EQ(event->eventID(), AUCode("crel"));
  EXPECT_EQ(typeCode(event->parameterForKeyword(AUCode("kocl"))), KLXScriptClass::Album);
  EXPECT_EQ(event->parameterForKeyword(AUCode("naME"))->coerceToString()->stringValue(), QStringLiteral("Summer"));
  // With a null parent the "atFD" parameter is left out entirely, not sent empty.
  EXPECT_FALSE(event->parameterForKeyword(AUCode("atFD")));

  auto parent = KLXScriptFolder::withUuid(QStringLiteral("P/L0/020"), nullptr);
  auto folder = KLXScriptApplication::operationToCreateFolder(QString(), parent);
  event = folder->makeEvent();
  EXPECT_EQ(typeCode(event->parameterForKeyword(AUCode("kocl"))), KLXScriptClass::Folder);
  // An empty name travels as an empty text: the photo application names the folder.
  auto name = event->parameterForKeyword(AUCode("naME"));
  // ASSERT rather than EXPECT, because the next line dereferences the parameter.
  ASSERT_TRUE(name);
  EXPECT_EQ(name->coerceToString()->stringValue(), QString());
  auto at = event->parameterForKeyword(AUCode("atFD"));
  EXPECT_EQ(keyText(at), QStringLiteral("P/L0/020"));
  // The parent specifier keeps the Folder class that withUuid gave the proxy.
  EXPECT_EQ(at->coerceToObjectSpecifier()->objectClass(), KLXScriptClass::Folder);
}

TEST(KLXScriptEvents, AddAndDeleteAddressTheAlbumAndTheItemsInOrder)
{
  auto album = KLXScriptAlbum::withUuid(QStringLiteral("A/L0/040"),
                                        KLXScriptFolder::withUuid(QStringLiteral("F/L0/020"), nullptr));
  // The items go in as M2 then M1, against their sorted order, so indexes 0 and 1 show that the
  // list keeps the caller's order; "M1" has no suffix and its key stays as given.
  auto add = album->operationToAdd(
      {KLXScriptMediaItem::withUuid(QStringLiteral("M2/L0/001")), KLXScriptMediaItem::withUuid(QStringLiteral("M1"))});
  auto event = add->appleEvent();
  EXPECT_EQ(event->eventClass(), AUCode("IPXS"));
  EXPECT_EQ(event->eventID(), AUCode("addp"));
  auto list = event->directObject()->coerceToList();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->descriptorCount(), 2);
  EXPECT_EQ(keyText(list->descriptorAtIndex(0)), QStringLiteral("M2/L0/001"));
  EXPECT_EQ(keyText(list->descriptorAtIndex(1)), QStringLiteral("M1"));
  // isEqual compares the whole specifier, so the "toAl" target includes the album's folder
  // container "F/L0/020".
  EXPECT_TRUE(event->parameterForKeyword(AUCode("toAl"))->isEqual(album->specifier()));

  // No items: an empty list, not a missing direct object.
  auto empty = album->operationToAdd({})->appleEvent()->directObject();
  // Both conditions in one ASSERT, so the next line's coerceToList cannot be null.
  ASSERT_TRUE(empty && empty->coerceToList());
  EXPECT_EQ(empty->coerceToList()->descriptorCount(), 0);

  // Unlike add, delete names the album as the direct object and carries no items.
  event = album->operationToDelete()->appleEvent();
  EXPECT_EQ(event->eventClass(), AUCode("core"));
  EXPECT_EQ(event->eventID(), AUCode("delo"));
  EXPECT_TRUE(event->directObject()->isEqual(album->specifier()));
}

// The reply event gets a direct object only when one is given, so a null argument models a reply
// that returned nothing.
std::shared_ptr<AUAppleEvent> replyWith(const AUDescriptorPtr &directObject)
{
  auto reply = AUAppleEvent::eventWithEventClass(AUCode("aevt"), AUCode("ansr"), nullptr);
  if (directObject)
    reply->setParameter(AE::keyDirectObject, directObject);
  return reply;
}

TEST(KLXScriptEvents, AMakeReplyBecomesTheProxyOfItsClassOrFails)
{
  auto made =
      AUObjectSpecifier::uniqueIDSpecifierWithContainer(nullptr, KLXScriptClass::Folder, QStringLiteral("N/L0/020"));
  // The class passed in picks the proxy type, and the specifier's key text "N/L0/020" becomes its
  // uuid.
  auto folder = KLXCreateContainerOperation::containerFromReply(*replyWith(made), KLXScriptClass::Folder);
  ASSERT_OK(folder);
  EXPECT_TRUE(std::dynamic_pointer_cast<KLXScriptFolder>(*folder));
  EXPECT_EQ((*folder)->uuid(), QStringLiteral("N/L0/020"));

  // Each row gives the reply's direct object, the class asked for and the exact error text; every
  // row expects code -1.
  const struct
  {
    AUDescriptorPtr directObject;
    OSType containerClass;
    QString text;
  } failures[] = {
      {nullptr, KLXScriptClass::Album, QStringLiteral("Make event reply did not return object specifier null")},
      // A value that is no specifier is described as the reply holds it.
      {AUNumber::numberDescWithInt(7), KLXScriptClass::Album,
       QStringLiteral("Make event reply did not return object specifier ") +
           replyWith(AUNumber::numberDescWithInt(7))->reply()->description()},
      // A class the model gives no container proxy: a media item, or a code it does not know at all.
      {made, KLXScriptClass::MediaItem,
       QStringLiteral("Unexpected return type from container creation event ") + made->description()},
      {made, AUCode("xxxx"),
       QStringLiteral("Unexpected return type from container creation event ") + made->description()},
  };
  // ASSERT_FALSE ends the test at the first row that unexpectedly succeeds and prints its expected
  // text; descriptions are compared as std::string so a mismatch prints both texts.
  for (const auto &failure : failures) {
    auto result =
        KLXCreateContainerOperation::containerFromReply(*replyWith(failure.directObject), failure.containerClass);
    ASSERT_FALSE(result) << qPrintable(failure.text);
    EXPECT_EQ(result.error().code(), -1);
    EXPECT_EQ(result.error().localizedDescription().toStdString(), failure.text.toStdString());
  }
}

// The fake's version with the top-level list marked as the root album, as the photo application's versions mark it.
KLVersionInfoPtr versionWithRootAlbum()
{
  QVariantMap topLevel{{QStringLiteral("albumType"), qint64(KLFourCharCode("topa"))},
                       {QStringLiteral("uuid"), QStringLiteral("TopLevelAlbums")},
                       {QStringLiteral("isRootAlbum"), true}};
  return std::make_shared<KLVersionInfo>(
      QVariantMap{{kKLVersionAlbumTypeInfoList, QVariantList{topLevel}}, {kKLVersionRequiresDirectStoreNumber, false}});
}

// The chain of specifiers from the object up: class and key text of each level.
QStringList chain(std::shared_ptr<AUObjectSpecifier> specifier)
{
  // Walks container() until it is null, so the object comes first and the outermost level last; a
  // level whose key is not text shows its class code followed by a space and nothing else.
  QStringList levels;
  for (; specifier; specifier = specifier->container())
    levels << stringWithOSType(specifier->objectClass()) + QLatin1Char(' ') + keyText(specifier);
  return levels;
}

// Store collections become proxies whose identifiers are the store uuid plus "/L0/040" for albums
// or "/L0/020" for folders; the list marked as root album never appears as a level.
TEST(KLXScriptEvents, StoreCollectionsBecomeProxiesAlongTheirFolderPath)
{
  auto store = fake::FakeLibraryStore::make(QStringLiteral("LIB"), QStringLiteral("Fake"), KLAssetCachePolicy::strong,
                                            versionWithRootAlbum());
  auto outer = store->addFolder(QStringLiteral("OUTER"), QStringLiteral("Outer"));
  store->addFolder(QStringLiteral("INNER"), QStringLiteral("Inner"), QStringLiteral("OUTER"));
  auto deep = store->addAlbum(QStringLiteral("DEEP"), QStringLiteral("Deep"), {}, QStringLiteral("INNER"));
  auto top = store->addAlbum(QStringLiteral("TOP"), QStringLiteral("Top"), {});

  auto album = KLXScriptAlbum::withCollection(*deep);
  // Three levels: OUTER, added without a parent, sits in the root-marked top-level list and so
  // ends the chain with no container.
  EXPECT_EQ(chain(album->specifier()), (QStringList{"IPal DEEP/L0/040", "IPfd INNER/L0/020", "IPfd OUTER/L0/020"}));
  EXPECT_EQ(album->uuid(), QStringLiteral("DEEP/L0/040"));
  ASSERT_TRUE(album->parentFolder());
  EXPECT_EQ(album->parentFolder()->uuid(), QStringLiteral("INNER/L0/020"));
  EXPECT_EQ(album->parentFolder()->parentFolder()->uuid(), QStringLiteral("OUTER/L0/020"));
  // The proxy's parentFolder chain matches the specifier chain and stops at the same point.
  EXPECT_FALSE(album->parentFolder()->parentFolder()->parentFolder());

  // Directly below the root album: in the application.
  EXPECT_EQ(chain(KLXScriptAlbum::withCollection(*top)->specifier()), QStringList{"IPal TOP/L0/040"});
  // A folder at the top level also gets a specifier with no container.
  EXPECT_EQ(chain(KLXScriptFolder::withCollectionList(*outer)->specifier()), QStringList{"IPfd OUTER/L0/020"});

  // A parent list without album-type information is a folder of the path.
  auto plain = fake::FakeLibraryStore::make(QStringLiteral("LIB2"), QStringLiteral("Fake"), KLAssetCachePolicy::strong,
                                            std::make_shared<KLVersionInfo>(QVariantMap{}));
  // This store's version map is empty, so no entry marks the top-level list as root and the
  // album's parent list becomes a second level; only its class prefix is checked, because its key
  // text comes from the fake store.
  auto lone = plain->addAlbum(QStringLiteral("LONE"), QStringLiteral("Lone"), {});
  const QStringList levels = chain(KLXScriptAlbum::withCollection(*lone)->specifier());
  ASSERT_EQ(levels.size(), 2);
  EXPECT_EQ(levels.first(), QStringLiteral("IPal LONE/L0/040"));
  EXPECT_TRUE(levels.last().startsWith(QStringLiteral("IPfd "))) << qPrintable(levels.last());
}

} // namespace
