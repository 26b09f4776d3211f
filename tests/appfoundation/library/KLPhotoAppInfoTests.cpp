/*
 * Tests KLPhotoAppInfo, which turns an application dictionary into a chain of per-version records
 * and answers lookups by OS build, data-model version, app version, app build and album type. The
 * free helpers build the dictionaries: photosVersion makes one version entry, databaseInfo the
 * nested dataModelVersion map, and app the outer application map. Each version in the chain can
 * fall back on the version before it for values it lacks, such as the default library extension or
 * the album type list. The ProductBuildVersion fact decides which build make adds for the running
 * system, and the fixture clears it after each test.
 */
#include "appfoundation/library/KLPhotoAppInfo.h"

#include "foundation/runtime/RLPropertyList.h"
#include "platform/systemfacts/SystemFacts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Uses the same string as the app version and the OS version, and makes the app build the OS build
// prefixed with build-. Entries in more are inserted last, so they override any standard key with
// the same name.
QVariantMap photosVersion(const QString &version, const QString &build, qint64 model, const QVariantMap &more = {})
{
  QVariantMap dictionary{{QStringLiteral("version"), version},
                         {QStringLiteral("osVersion"), version},
                         {QStringLiteral("osBuildVersion"), build},
                         {QStringLiteral("photoKitModelVersionNumber"), model},
                         {QStringLiteral("appBuildVersion"), QStringLiteral("build-") + build}};
  for (auto it = more.cbegin(); it != more.cend(); ++it)
    dictionary.insert(it.key(), it.value());
  return dictionary;
}

// Wraps the four numbers and the iPhoto flag in a dataModelVersion map, the shape stored under a
// version's databaseInfo key.
QVariantMap databaseInfo(qint64 database, qint64 minor, qint64 schema, qint64 meta, bool iPhoto)
{
  return {{QStringLiteral("dataModelVersion"), QVariantMap{{QStringLiteral("DatabaseVersion"), database},
                                                           {QStringLiteral("DatabaseMinorVersion"), minor},
                                                           {QStringLiteral("LibrarySchemaVersion"), schema},
                                                           {QStringLiteral("MetaSchemaVersion"), meta},
                                                           {QStringLiteral("isIPhotoLibrary"), iPhoto}}}};
}

// The identifier also serves as the localized name. The versions are stored in the order given.
QVariantMap app(const QString &identifier, const QVariantList &versions)
{
  return {{QStringLiteral("bundleIdentifier"), identifier},
          {QStringLiteral("signature"), QStringLiteral("Phts")},
          {QStringLiteral("localizedAppName"), identifier},
          {QStringLiteral("defaultLibraryName"), QStringLiteral("Library")},
          {QStringLiteral("versionInfos"), versions}};
}

// Photos 7, 8, 9 of builds 21A, 22A, 23A; only the first says which extension new libraries get.
QVariantMap threePhotosVersions()
{
  // Only Photos 7 carries the extension and the database info, so every later or inserted version
  // gets them only by inheriting along the chain.
  const QVariantMap firstMore{{QStringLiteral("defaultLibraryExtension"), QStringLiteral("photoslibrary")},
                              {QStringLiteral("databaseInfo"), databaseInfo(0, 0, 5001, 3, false)}};
  return app(QStringLiteral("com.apple.Photos"),
             {photosVersion(QStringLiteral("7.0"), QStringLiteral("21A"), 15000, firstMore),
              photosVersion(QStringLiteral("8.0"), QStringLiteral("22A"), 16000),
              photosVersion(QStringLiteral("9.0"), QStringLiteral("23A"), 17000)});
}

class KLPhotoAppInfoTest : public ::testing::Test
{
protected:
  // Cleared because make adds a version for whatever build this fact names. A value left from one
  // test would otherwise change the chain built in the next.
  void TearDown() override { (void)systemfacts::setFact(QStringLiteral("ProductBuildVersion"), QVariant()); }

  // Lists each version's OS build in chain order and writes - for a version without one, so a
  // missing build shows up in the comparison.
  static QStringList builds(const std::shared_ptr<KLPhotoAppInfo> &info)
  {
    QStringList result;
    for (const auto &version : info->versionInfos())
      result << version->osBuildVersion().value_or(QStringLiteral("-"));
    return result;
  }
};

// make places the running build among the known builds in order and adds nothing when the build is
// already listed. 22C lands between 22A and 23A, 24A at the end, and 20A first.
TEST_F(KLPhotoAppInfoTest, TheRunningSystemsVersionIsAddedWhereItsBuildBelongs)
{
  struct Case
  {
    const char *running;
    QStringList builds;
    std::optional<QString> inheritedExtension;
  };
  // The inserted version inherits the extension from its predecessor. 20A has no predecessor, so
  // it gets no extension, no previous version and no data-model version.
  const QList<Case> cases{
      {"22C", {"21A", "22A", "22C", "23A"}, QStringLiteral("photoslibrary")},
      {"24A", {"21A", "22A", "23A", "24A"}, QStringLiteral("photoslibrary")},
      {"22A", {"21A", "22A", "23A"}, QStringLiteral("photoslibrary")},
      {"20A", {"20A", "21A", "22A", "23A"}, std::nullopt},
  };
  for (const Case &c : cases) {
    // The fact must be set before make, which reads it while building the chain.
    ASSERT_TRUE(systemfacts::setFact(QStringLiteral("ProductBuildVersion"), QString::fromLatin1(c.running)));
    const auto info = KLPhotoAppInfo::make(KLPhotoAppType::Photos, threePhotosVersions());
    EXPECT_EQ(builds(info), c.builds) << c.running;
    // The running build is found by its build string whether it was inserted or was already known.
    const auto running = info->infoForOSBuildVersionString(QString::fromLatin1(c.running));
    ASSERT_TRUE(running) << c.running;
    EXPECT_EQ(running->defaultLibraryExtension(), c.inheritedExtension) << c.running;
    if (c.running == QLatin1String("20A")) {
      EXPECT_FALSE(running->previousVersionInfo());
      EXPECT_FALSE(running->dataModelVersion().has_value());
    }
  }
}

TEST_F(KLPhotoAppInfoTest, DataModelVersionsMatchTheNewestKnownVersionNotAboveThem)
{
  // Build 21A is already in the list built below, so make inserts nothing and the chain stays at
  // five versions.
  ASSERT_TRUE(systemfacts::setFact(QStringLiteral("ProductBuildVersion"), QStringLiteral("21A")));
  QVariantList versions;
  // Version i is (5+i).0 with build (19+i)A and model 13000+1000·i. For example, i=1 gives 6.0,
  // 20A and 14000. Only the first version has database info.
  for (int i = 0; i < 5; ++i)
    versions << photosVersion(QStringLiteral("%1.0").arg(5 + i), QStringLiteral("%1A").arg(19 + i), 13000 + 1000 * i,
                              i == 0 ? QVariantMap{{QStringLiteral("databaseInfo"), databaseInfo(0, 0, 5001, 3, false)}}
                                     : QVariantMap());
  const auto info = KLPhotoAppInfo::make(KLPhotoAppType::Photos, app(QStringLiteral("com.apple.Photos"), versions));
  struct Case
  {
    qint64 model;
    std::optional<QString> version;
    bool beta;
  };
  // The lookup picks the newest version whose model is not above the one asked for. 14500 lies
  // between 6.0 (14000) and 7.0 (15000), so it matches 6.0 and is flagged beta. 14000 matches 6.0
  // exactly. 99999 is above every model and gets 9.0 without beta. 12000 is below 5.0 (13000), so
  // there is no match.
  const QList<Case> cases{{14500, QStringLiteral("6.0"), true},
                          {14000, QStringLiteral("6.0"), false},
                          {99999, QStringLiteral("9.0"), false},
                          {12000, std::nullopt, false}};
  for (const Case &c : cases) {
    // beta starts as the opposite of the expected value, so each case proves the lookup wrote it,
    // including the case with no match.
    bool beta = !c.beta;
    const auto match = info->infoForDataModelVersion(KLDataModelVersion::photoKitVersion(c.model, {}), &beta);
    EXPECT_EQ(match && match->versionNumber() ? std::optional<QString>(match->versionNumber()->versionString())
                                              : std::nullopt,
              c.version)
        << c.model;
    EXPECT_EQ(beta, c.beta) << c.model;
  }
  // For 12.0, above every version, passing true yields nothing and passing false falls back to the
  // newest, 9.0. With the default argument, 6.5 maps to 6.0, the newest version not above it.
  EXPECT_FALSE(info->infoForVersion(*RLVersionNumber::versionWithString(QStringLiteral("12.0")), true));
  EXPECT_EQ(info->infoForVersion(*RLVersionNumber::versionWithString(QStringLiteral("12.0")), false)->versionNumber(),
            RLVersionNumber::versionWithString(QStringLiteral("9.0")));
  EXPECT_EQ(info->infoForVersion(*RLVersionNumber::versionWithString(QStringLiteral("6.5")))->versionNumber(),
            RLVersionNumber::versionWithString(QStringLiteral("6.0")));
  // An unknown app build falls back to the last known version.
  EXPECT_EQ(info->infoForAppBuildVersion(QStringLiteral("unknown")), info->lastKnownVersionInfo());
}

TEST_F(KLPhotoAppInfoTest, ApertureVersionsInheritFromTheNewestIPhotoTheyRequire)
{
  const QVariantList iPhoto{QVariantMap{{QStringLiteral("version"), QStringLiteral("9.0")},
                                        {QStringLiteral("defaultLibraryExtension"), QStringLiteral("a")}},
                            QVariantMap{{QStringLiteral("version"), QStringLiteral("9.4")},
                                        {QStringLiteral("defaultLibraryExtension"), QStringLiteral("b")}},
                            QVariantMap{{QStringLiteral("version"), QStringLiteral("9.6")},
                                        {QStringLiteral("defaultLibraryExtension"), QStringLiteral("c")}}};
  // 3.0 and 3.1 have an empty iPhoto requirement, while 3.5 names 9.5.
  const QVariantList aperture{QVariantMap{{QStringLiteral("version"), QStringLiteral("3.0")},
                                          {QStringLiteral("iPhotoRequiredVersion"), QString()},
                                          {QStringLiteral("defaultLibraryExtension"), QStringLiteral("aplibrary")}},
                              QVariantMap{{QStringLiteral("version"), QStringLiteral("3.1")},
                                          {QStringLiteral("iPhotoRequiredVersion"), QString()}},
                              QVariantMap{{QStringLiteral("version"), QStringLiteral("3.5")},
                                          {QStringLiteral("iPhotoRequiredVersion"), QStringLiteral("9.5")}}};
  // Both applications are built in one call, in the given order, so the Aperture versions can link
  // to iPhoto versions.
  const auto infos = KLPhotoAppInfo::appInfosWithDictionaries(
      {app(QStringLiteral("com.apple.iPhoto"), iPhoto), app(QStringLiteral("com.apple.Aperture"), aperture)});
  ASSERT_EQ(infos.size(), 2);
  const auto &versions = infos.at(1)->versionInfos();
  // An empty requirement links 3.1 to 3.0, from which it inherits aplibrary.
  EXPECT_EQ(versions.at(1)->previousVersionInfo(), versions.at(0)) << "an empty requirement keeps the Aperture chain";
  EXPECT_EQ(versions.at(1)->defaultLibraryExtension(), QStringLiteral("aplibrary"));
  // iPhoto 9.6 is above the 9.5 requirement, so 9.4 is the link, and 3.5 inherits its extension b.
  EXPECT_EQ(versions.at(2)->previousVersionInfo(), infos.at(0)->versionInfos().at(1))
      << "9.4: the newest not above 9.5";
  EXPECT_EQ(versions.at(2)->defaultLibraryExtension(), QStringLiteral("b"));
  // 4.2 is above every Aperture version, so the newest, 3.5, is returned.
  EXPECT_EQ(infos.at(1)->infoForVersion(*RLVersionNumber::versionWithString(QStringLiteral("4.2"))), versions.at(2));
}

TEST_F(KLPhotoAppInfoTest, AlbumTypesAreLookedUpInTheNearestListUpTheChain)
{
  // Packs the four characters big-endian into one integer and stores it under albumType. Each byte
  // passes through quint8 first so it cannot sign-extend. For example, a, b, c, d would give
  // 0x61626364.
  auto entry = [](const char *code, QVariantMap more) {
    const QByteArray bytes(code);
    more.insert(QStringLiteral("albumType"),
                qint64((quint32(quint8(bytes[0])) << 24) | (quint32(quint8(bytes[1])) << 16) |
                       (quint32(quint8(bytes[2])) << 8) | quint32(quint8(bytes[3]))));
    return more;
  };
  const QVariantList list{
      entry("smrt", {{QStringLiteral("assetCollectionType"), 2},
                     {QStringLiteral("assetCollectionSubtype"), 200},
                     {QStringLiteral("entity"), QStringLiteral("IPSmartAlbum")},
                     {QStringLiteral("orderNumber"), 5}}),
      entry("dltd", {{QStringLiteral("assetCollectionType"), 2}, {QStringLiteral("assetCollectionSubtype"), 201}}),
      entry("fldr", {{QStringLiteral("collectionListType"), 2},
                     {QStringLiteral("collectionListSubtype"), 100},
                     {QStringLiteral("entity"), QStringLiteral("NoSuchEntity")}}),
      entry("albm", {{QStringLiteral("albumClass"), 1},
                     {QStringLiteral("albumSubclass"), 3},
                     {QStringLiteral("customName"), QStringLiteral("Album")}}),
      entry("aral", {{QStringLiteral("uuid"), QStringLiteral("allPhotosAlbum")}}),
      QVariantMap{{QStringLiteral("uuid"), QStringLiteral("no type")}},
  };
  // Only version 1.0 has the list, so 2.0 must find it by walking up the chain.
  const auto info = KLPhotoAppInfo::make(
      KLPhotoAppType::Photos,
      app(QStringLiteral("com.apple.Photos"),
          {photosVersion(QStringLiteral("1.0"), QStringLiteral("1A"), 1, {{QStringLiteral("albumTypeInfoList"), list}}),
           photosVersion(QStringLiteral("2.0"), QStringLiteral("2A"), 2)}));
  const auto later = info->versionInfos().at(1);
  ASSERT_TRUE(later->albumTypeInfoList().has_value());
  EXPECT_EQ(later->albumTypeInfoList()->size(), 5) << "the entry without a type is skipped";

  using Kind = KLCollectionKind::Kind;
  auto typeOf = [&](const KLCollectionKind &collection) {
    const auto found = later->albumTypeInfoForCollection(collection);
    // Returns the matched entry's four-character code, or none when nothing matches.
    return found ? found->albumType().description() : QStringLiteral("none");
  };
  EXPECT_EQ(typeOf({Kind::AssetCollection, 7, 1000000204}), QStringLiteral("smrt"));
  EXPECT_EQ(typeOf({Kind::AssetCollection, 2, 1000000201}), QStringLiteral("dltd"));
  EXPECT_EQ(typeOf({Kind::AssetCollection, 2, 1000000000}), QStringLiteral("none"));
  EXPECT_EQ(typeOf({Kind::CollectionList, 2, 100}), QStringLiteral("fldr"));
  // CollectionList with 2 and 100 finds fldr, but Other with the same numbers finds nothing, so
  // the kind decides which entry fields are compared.
  EXPECT_EQ(typeOf({Kind::Other, 2, 100}), QStringLiteral("none"));

  EXPECT_EQ(later->albumTypeForAlbumDict({{QStringLiteral("uuid"), QStringLiteral("allPhotosAlbum")}}).description(),
            QStringLiteral("aral"));
  // An unknown uuid with albumType 1 gives aluk. Adding albumSubclass 3 finds the custom name of
  // the entry with albumClass 1 and albumSubclass 3.
  EXPECT_EQ(
      later->albumTypeForAlbumDict({{QStringLiteral("uuid"), QStringLiteral("x")}, {QStringLiteral("albumType"), 1}})
          .description(),
      QStringLiteral("aluk"));
  EXPECT_EQ(later->customNameForAlbumDict({{QStringLiteral("uuid"), QStringLiteral("x")},
                                           {QStringLiteral("albumType"), 1},
                                           {QStringLiteral("albumSubclass"), 3}}),
            QStringLiteral("Album"));
  const KLAlbumType folder = *KLAlbumType::fromCode(QStringLiteral("fldr"));
  EXPECT_EQ(later->entityNameForAlbumType(folder), QStringLiteral("IPAlbum")) << "an unknown entity name is the album";
  // The entity name smrt's entry gives is returned as it is.
  EXPECT_EQ(later->entityNameForAlbumType(*KLAlbumType::fromCode(QStringLiteral("smrt"))),
            QStringLiteral("IPSmartAlbum"));
  EXPECT_EQ(later->orderNumberForAlbumType(*KLAlbumType::fromCode(QStringLiteral("smrt"))), 5);
  // A type missing from the list gets order number 0.
  EXPECT_EQ(later->orderNumberForAlbumType(*KLAlbumType::fromCode(QStringLiteral("zzzz"))), 0);
}

TEST_F(KLPhotoAppInfoTest, TheShippedCatalogueKnowsTheStandInAndTheFixtureFormats)
{
  const auto photos = KLPhotoAppInfo::photosAppInfo();
  ASSERT_TRUE(photos);
  ASSERT_TRUE(KLPhotoAppInfo::iPhotoAppInfo());
  ASSERT_TRUE(KLPhotoAppInfo::apertureAppInfo());
  EXPECT_TRUE(photos->isSandboxed());
  // The stand-in photo application is the catalogue's version for the emulated system.
  const QVariantMap standIn = RLPropertyList::readFile(QCoreApplication::applicationDirPath() +
                                                       QStringLiteral("/../Applications/Photos.app/Info.plist"))
                                  .value_or(QVariant())
                                  .toMap();
  ASSERT_FALSE(standIn.isEmpty());
  // The installed version's build, short version, model version, and defaults key path and data
  // type must all equal the plist's own values.
  const auto installed = photos->infoForInstalledVersion();
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->appBuildVersion(), standIn.value(QStringLiteral("CFBundleVersion")).toString());
  EXPECT_EQ(installed->versionNumber()->versionString(),
            standIn.value(QStringLiteral("CFBundleShortVersionString")).toString());
  EXPECT_EQ(installed->photoKitModelVersion(),
            standIn.value(QStringLiteral("VLPhotoLibraryModelVersion")).toLongLong());
  ASSERT_TRUE(installed->activeLibraryDefaultsSpec().has_value());
  EXPECT_EQ(installed->activeLibraryDefaultsSpec()->defaultsKeyPath().keyPathComponents(),
            standIn.value(QStringLiteral("VLActiveLibraryDefaultsKeyPath")).toStringList());
  EXPECT_EQ(qint64(installed->activeLibraryDefaultsSpec()->dataType()),
            standIn.value(QStringLiteral("VLActiveLibraryDefaultsDataType")).toLongLong());
  // Every model version seen in the fixture libraries, and those their neighbours imply, has a version.
  for (qint64 model : {13537, 13703, 15323, 16320, 17600, 18508, 19063}) {
    // beta starts true, so the false expectation proves each lookup cleared it. Each model must
    // also come back as itself, not as a neighbouring version.
    bool beta = true;
    const auto match =
        KLPhotoAppInfo::infoForDataModelVersionInCatalogue(KLDataModelVersion::photoKitVersion(model, {}), &beta);
    ASSERT_TRUE(match) << model;
    EXPECT_EQ(match->photoKitModelVersion(), model);
    EXPECT_FALSE(beta);
  }
  // The same numbers are looked up once as iPhoto and once as Aperture, and each lookup returns a
  // version of the application it names.
  const auto iPhoto =
      KLPhotoAppInfo::infoForDataModelVersionInCatalogue(KLDataModelVersion(KLPhotoAppType::iPhoto, 110, 226, 0));
  ASSERT_TRUE(iPhoto);
  EXPECT_EQ(iPhoto->photoAppInfo(), KLPhotoAppInfo::iPhotoAppInfo());
  const auto aperture =
      KLPhotoAppInfo::infoForDataModelVersionInCatalogue(KLDataModelVersion(KLPhotoAppType::Aperture, 110, 226, 0));
  ASSERT_TRUE(aperture);
  EXPECT_EQ(aperture->photoAppInfo(), KLPhotoAppInfo::apertureAppInfo()) << "the library's own application wins a tie";
}

TEST_F(KLPhotoAppInfoTest, DefaultLibraryLocation)
{
  const auto photos = KLPhotoAppInfo::photosAppInfo();
  ASSERT_TRUE(photos);
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  const QString plain = pictures + QStringLiteral("/Photos Library");
  // Options 1, 3 and 4 give the default library without an extension, and 0 and 2 give it with
  // .photoslibrary.
  for (int option : {1, 3, 4})
    EXPECT_EQ(photos->defaultLibraryURLForExtensionOptions(option).toLocalFile(), plain) << option;
  for (int option : {0, 2})
    EXPECT_EQ(photos->defaultLibraryURLForExtensionOptions(option).toLocalFile(),
              plain + QStringLiteral(".photoslibrary"));
  EXPECT_TRUE(photos->isDefaultLibraryURL(QUrl::fromLocalFile(plain)));
  EXPECT_TRUE(photos->isDefaultLibraryURL(QUrl::fromLocalFile(plain + QStringLiteral(".photoslibrary"))));
  // Both forms count as the default, but a name differing only in letter case does not.
  EXPECT_FALSE(
      photos->isDefaultLibraryURL(QUrl::fromLocalFile(pictures + QStringLiteral("/photos library.photoslibrary"))));
}

} // namespace
