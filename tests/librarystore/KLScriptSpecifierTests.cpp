/*
 * Checks the addresses scripts use for libraries, photos and albums. resolve and resolveSent
 * follow a specifier the way the application's scripting lookup would: the specifier is turned
 * into its Apple-event descriptor, read back, compared with the original, and then walked from the
 * library at the top of its container chain down to the element. The tests check that the shared
 * registry holds the library class and its elements, and that each kind of address survives that
 * trip, even after its store is gone and the library is opened again. They also check that
 * malformed definitions and descriptors of the wrong form, class or depth are refused.
 */
#include "appfoundation/library/KLLibraryDescriptor.h"
#include "appleevents/AUObjectSpecifier.h"
#include "librarystore/collections/KLGenericCollection.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLScriptSpecifier.h"
#include "librarystore/scripting/KLScriptingWrappers.h"
#include "librarystore/store/KLLibraryStore.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::fake;

namespace {

// What a specifier names, found the way the application's scripting objects look their elements up: libraries by
// identifier, a library's photos by uuid (burst members not included) and its albums and folders by uuid.
struct Found
{
  KLLibraryStorePtr library;
  KLAssetPtr asset;
  KLCollectionPtr collection;
};

// Recursion reaches the top first: a specifier with no container must be a libraries element named
// by the library identifier. Below that, the container must resolve to a library, and the key
// picks a photo or an album by uuid; any other key, or an element under a photo or album, gives an
// empty Found.
Found resolve(const KLUniqueIDSpecifier &specifier, const QHash<QString, KLLibraryStorePtr> &libraries)
{
  if (!specifier.containerSpecifier())
    return specifier.key() == QLatin1String("libraries") ? Found{libraries.value(specifier.uniqueID())} : Found{};
  const KLLibraryStorePtr library = resolve(*specifier.containerSpecifier(), libraries).library;
  if (!library)
    return {};
  if (specifier.key() == QLatin1String("scriptingAssets"))
    return {nullptr, library->fetchAsset(specifier.uniqueID(), false)};
  if (specifier.key() == QLatin1String("scriptingChildCollections"))
    return {nullptr, nullptr, library->collectionForUuid(specifier.uniqueID())};
  return {};
}

// Resolves the specifier after sending it through its Apple-event form, as a script's reference comes back.
Found resolveSent(const KLScriptObjectSpecifierPtr &specifier, const QHash<QString, KLLibraryStorePtr> &libraries)
{
  // A descriptor that does not read back, or reads back as a different specifier, gives an empty
  // Found, so a lossy trip fails the same expectations as a wrong lookup.
  const KLScriptSuiteRegistry &registry = KLScriptSuiteRegistry::shared();
  if (!specifier)
    return {};
  const KLScriptObjectSpecifierPtr received =
      KLUniqueIDSpecifier::fromDescriptor(specifier->descriptor(registry), registry);
  if (!received || !(*received == *specifier))
    return {};
  return resolve(*received, libraries);
}

// A bare collection whose fetch gives an empty array; only its objectSpecifier is used, so its
// address has to come from its uuid and store rather than from any contents.
class PlainAlbum final : public KLGenericCollection
{
public:
  using KLGenericCollection::KLGenericCollection;
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &, std::optional<PHAssetMediaType>) override
  {
    return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{});
  }
};

// One class of a definition: its four-character code and a map from element key to element class
// name.
QVariantMap classEntry(const QString &code, const QVariantMap &elements = {})
{
  return {{QStringLiteral("code"), code}, {QStringLiteral("elements"), elements}};
}

// Wraps the classes in the single suite "Velmora Suite" under "suites", the shape handed to
// fromPropertyList here.
QVariant definition(const QVariantMap &classes)
{
  return QVariantMap{{QStringLiteral("suites"), QVariantMap{{QStringLiteral("Velmora Suite"), classes}}}};
}

} // namespace

TEST(KLScriptSpecifierTests, TheApplicationsDefinitionHasTheLibraryClassAndItsElements)
{
  const KLScriptSuiteRegistry &registry = KLScriptSuiteRegistry::shared();
  const KLScriptClassDescriptionPtr library = KLLibraryClassDescription();
  ASSERT_TRUE(library) << "ScriptingDefinition.plist was not found in the main bundle";
  // The library description found on its own equals the one the registry lists for the suite.
  EXPECT_EQ(library,
            registry.classDescriptionsInSuite(QStringLiteral("Velmora Suite")).value(QStringLiteral("library")));
  EXPECT_EQ(library->elementClassName(QStringLiteral("scriptingAssets")), QStringLiteral("photo"));
  EXPECT_EQ(library->elementClassName(QStringLiteral("scriptingChildCollections")), QStringLiteral("album"));
  ASSERT_TRUE(registry.classDescription(QStringLiteral("application")));
  EXPECT_EQ(registry.classDescription(QStringLiteral("application"))->elementClassName(QStringLiteral("libraries")),
            QStringLiteral("library"));
}

TEST(KLScriptSpecifierTests, SpecifiersResolveToTheLibraryPhotoAndAlbumTheyName)
{
  // Both samples are made the same way under different identifiers, so P2 exists in both and only
  // the library part of an address tells them apart.
  auto store = FakeLibraryStore::makeSample(QStringLiteral("LIB"));
  auto other = FakeLibraryStore::makeSample(QStringLiteral("OTHER"));
  QHash<QString, KLLibraryStorePtr> libraries{{QStringLiteral("LIB"), store}, {QStringLiteral("OTHER"), other}};

  const KLScriptObjectSpecifierPtr library = KLLibraryScriptObjectSpecifier(*store);
  ASSERT_TRUE(library);
  // description writes the chain from the top, each element as key["identifier"].
  EXPECT_EQ(library->description(), QStringLiteral("libraries[\"LIB\"]"));
  EXPECT_EQ(library->containerClassDescription()->className(), QStringLiteral("application"));
  EXPECT_EQ(resolveSent(library, libraries).library, store);
  // The library's Apple-event form is the one the library list already uses.
  EXPECT_TRUE(library->descriptor(KLScriptSuiteRegistry::shared())
                  ->isEqual(KLLibraryDescriptor::objectSpecifierForLibraryIdentifier(QStringLiteral("LIB"))));

  const KLScriptObjectSpecifierPtr asset = KLAssetObjectSpecifier(*store, QStringLiteral("P2"));
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->description(), QStringLiteral("libraries[\"LIB\"].scriptingAssets[\"P2\"]"));
  EXPECT_EQ(asset->containerClassDescription(), KLLibraryClassDescription());
  // fetchAsset with false is also the lookup resolve uses, so both sides name the same object.
  EXPECT_EQ(resolveSent(asset, libraries).asset, store->fetchAsset(QStringLiteral("P2"), false));
  EXPECT_EQ(resolveSent(KLAssetObjectSpecifier(*other, QStringLiteral("P2")), libraries).asset,
            other->fetchAsset(QStringLiteral("P2"), false));

  // An album inside a folder, the folder, and an album at the top are all found among the library's albums.
  for (const char *uuid : {"ALB-PARTY", "FLD-EVENTS", "ALB-TRIP"}) {
    const auto collection = store->collectionForUuid(QString::fromLatin1(uuid));
    ASSERT_TRUE(collection) << uuid;
    const KLScriptObjectSpecifierPtr specifier = KLCollectionObjectSpecifier(*store, collection->uuid());
    // Even the album inside a folder is addressed directly under the library, never under its
    // folder.
    EXPECT_EQ(specifier->key(), QStringLiteral("scriptingChildCollections")) << uuid;
    EXPECT_EQ(resolveSent(specifier, libraries).collection, collection) << uuid;
    // The wrapper of the album gives the same address.
    EXPECT_EQ(*KLCollectionWrapper(collection).objectSpecifier(), *specifier) << uuid;
  }

  const KLAssetWrapper wrapper(store->fetchAsset(QStringLiteral("V1"), false));
  EXPECT_EQ(resolveSent(wrapper.objectSpecifier(), libraries).asset, wrapper.asset());
  // Built with the uuid and name of the sample's ALB-TRIP and the store, it must resolve to the
  // store's own album of that uuid.
  const auto generic = std::make_shared<PlainAlbum>(QStringLiteral("ALB-TRIP"), QStringLiteral("Trip"),
                                                    KLAlbumTypes::album, nullptr, store);
  EXPECT_EQ(resolveSent(generic->objectSpecifier(), libraries).collection,
            store->collectionForUuid(QStringLiteral("ALB-TRIP")));

  // Objects that outlive their store keep their addresses, which name the same items in the library opened again.
  const KLCollectionWrapper party(store->collectionForUuid(QStringLiteral("ALB-PARTY")));
  // The weak pointer proves that nothing left, including wrapper, party and generic, keeps the
  // store alive; their specifiers name the library by identifier, so they resolve in a new sample
  // opened as LIB.
  std::weak_ptr<FakeLibraryStore> gone = store;
  libraries.clear();
  store.reset();
  ASSERT_TRUE(gone.expired());
  const auto reopened = FakeLibraryStore::makeSample(QStringLiteral("LIB"));
  const QHash<QString, KLLibraryStorePtr> afterwards{{QStringLiteral("LIB"), reopened}};
  EXPECT_EQ(resolveSent(wrapper.objectSpecifier(), afterwards).asset,
            reopened->fetchAsset(QStringLiteral("V1"), false));
  EXPECT_EQ(resolveSent(party.objectSpecifier(), afterwards).collection,
            reopened->collectionForUuid(QStringLiteral("ALB-PARTY")));
  EXPECT_EQ(resolveSent(generic->objectSpecifier(), afterwards).collection,
            reopened->collectionForUuid(QStringLiteral("ALB-TRIP")));
}

TEST(KLScriptSpecifierTests, DefinitionsAndReceivedFormsThatDoNotFitAreRefused)
{
  const QVariantMap photo = classEntry(QStringLiteral("Phot"));
  // Each definition breaks one rule: codes of four Latin-1 characters, each code used once, and
  // element classes that the definition itself defines.
  for (const auto &[what, classes] : std::vector<std::pair<const char *, QVariantMap>>{
           {"code of three characters", {{QStringLiteral("photo"), classEntry(QStringLiteral("Pho"))}}},
           {"code beyond Latin-1", {{QStringLiteral("photo"), classEntry(QStringLiteral("Ph\u0394t"))}}},
           {"code used twice", {{QStringLiteral("photo"), photo}, {QStringLiteral("picture"), photo}}},
           {"element of an unknown class",
            {{QStringLiteral("library"),
              classEntry(QStringLiteral("Libr"), {{QStringLiteral("scriptingAssets"), QStringLiteral("photo")}})}}}})
    EXPECT_FALSE(KLScriptSuiteRegistry::fromPropertyList(definition(classes))) << what;

  // Without the library class, or without the application class, a store has no addresses.
  auto store = FakeLibraryStore::makeSample(QStringLiteral("LIB"));
  // Here libraries holds photos and no library class exists: a library address can still be made,
  // but a photo address cannot.
  const auto noLibrary = KLScriptSuiteRegistry::fromPropertyList(
      definition({{QStringLiteral("application"),
                   classEntry(QStringLiteral("capp"), {{QStringLiteral("libraries"), QStringLiteral("photo")}})},
                  {QStringLiteral("photo"), photo}}));
  ASSERT_TRUE(noLibrary);
  EXPECT_TRUE(KLLibraryScriptObjectSpecifier(*store, &*noLibrary));
  EXPECT_FALSE(KLAssetObjectSpecifier(*store, QStringLiteral("P1"), &*noLibrary));
  // With the library class but no application class, neither the library nor an album inside it
  // gets an address.
  const auto noApplication = KLScriptSuiteRegistry::fromPropertyList(
      definition({{QStringLiteral("library"), classEntry(QStringLiteral("Libr"))}}));
  ASSERT_TRUE(noApplication);
  EXPECT_FALSE(KLLibraryScriptObjectSpecifier(*store, &*noApplication));
  EXPECT_FALSE(KLCollectionObjectSpecifier(*store, QStringLiteral("ALB-TRIP"), &*noApplication));

  // Received forms: only unique identifiers given as text, of classes the container holds.
  const KLScriptSuiteRegistry &registry = KLScriptSuiteRegistry::shared();
  const auto library = KLLibraryDescriptor::objectSpecifierForLibraryIdentifier(QStringLiteral("LIB"));
  // Each form breaks one rule: by name, by index, a numeric identifier, a class code the registry
  // lacks, and a photo directly under the application.
  const std::vector<std::pair<const char *, std::shared_ptr<AUObjectSpecifier>>> refused{
      {"by name", AUObjectSpecifier::nameSpecifierWithContainer(nullptr, AUCode("Libr"), QStringLiteral("LIB"))},
      {"by index", AUObjectSpecifier::indexSpecifierWithContainer(library, AUCode("Phot"), 1)},
      {"number as identifier", AUObjectSpecifier::uniqueIDSpecifierWithContainer(library, AUCode("Phot"), 7)},
      {"unknown class",
       AUObjectSpecifier::uniqueIDSpecifierWithContainer(library, AUCode("Xxxx"), QStringLiteral("P1"))},
      {"photo of the application",
       AUObjectSpecifier::uniqueIDSpecifierWithContainer(nullptr, AUCode("Phot"), QStringLiteral("P1"))}};
  for (const auto &[what, descriptor] : refused)
    EXPECT_FALSE(KLUniqueIDSpecifier::fromDescriptor(descriptor, registry)) << what;

  // A chain deeper than any address of the application is refused rather than followed.
  std::shared_ptr<AUObjectSpecifier> deep = library;
  // Each round wraps the previous specifier as its container, so the outermost one is 40 albums
  // deep under the library.
  for (int i = 0; i < 40; ++i)
    deep = AUObjectSpecifier::uniqueIDSpecifierWithContainer(deep, AUCode("Albm"), QStringLiteral("A%1").arg(i));
  EXPECT_FALSE(KLUniqueIDSpecifier::fromDescriptor(deep, registry));
}
