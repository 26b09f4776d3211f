/*
 * Tests for KLDataModelVersion: how it picks a library type from a data-model dictionary, how it
 * compares and orders versions, and what survives archiving and property-list output. The tests
 * also check reading the version file from a database folder and accepting or rejecting library
 * database info dictionaries. Dictionaries are built with the local plist helper, so keys are
 * Latin-1 literals.
 */
#include "appfoundation/library/KLDataModelVersion.h"

#include "foundation/runtime/RLPropertyList.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Builds a QVariantMap from literal pairs; a repeated key keeps the last value because
// QMap::insert replaces.
QVariantMap plist(std::initializer_list<std::pair<const char *, QVariant>> entries)
{
  QVariantMap map;
  for (const auto &[key, value] : entries)
    map.insert(QString::fromLatin1(key), value);
  return map;
}

// The type is decided by isIPhotoLibrary together with LibrarySchemaVersion: a true flag with
// schema 473 gives iPhoto and with 474 gives Photos, so 474 is the first Photos schema; a false
// flag gives Aperture; a missing flag falls back to Photos.
TEST(KLDataModelVersionTest, LibraryTypeFromTheDataModelFile)
{
  struct Case
  {
    const char *name;
    QVariantMap dictionary;
    KLPhotoAppType type;
  };
  const QList<Case> cases{
      {"iPhoto at 473", plist({{"isIPhotoLibrary", true}, {"LibrarySchemaVersion", 473}}), KLPhotoAppType::iPhoto},
      {"Photos from 474", plist({{"isIPhotoLibrary", true}, {"LibrarySchemaVersion", 474}}), KLPhotoAppType::Photos},
      {"Aperture", plist({{"isIPhotoLibrary", false}, {"LibrarySchemaVersion", 300}}), KLPhotoAppType::Aperture},
      {"no flag", plist({{"LibrarySchemaVersion", 100}}), KLPhotoAppType::Photos},
  };
  for (const Case &c : cases)
    EXPECT_EQ(KLDataModelVersion::fromDictionary(c.dictionary).libraryType(), c.type) << c.name;
  // A dictionary without MetaSchemaVersion reads as meta schema 2, while DatabaseVersion is taken
  // as given.
  const KLDataModelVersion missingMeta = KLDataModelVersion::fromDictionary(plist({{"DatabaseVersion", 110}}));
  EXPECT_EQ(missingMeta.metaSchemaVersion(), 2);
  EXPECT_EQ(missingMeta.databaseVersion(), 110);
}

// Equality and order look at different fields: == ignores the photo-framework model version and
// build, but compare() and < use them (18508 before 18509). The library type counts for == and not
// for compare().
TEST(KLDataModelVersionTest, EqualityIgnoresTheModelVersionThatTheOrderUses)
{
  const auto a = KLDataModelVersion::photoKitVersion(18508, QStringLiteral("24E263"));
  const auto b = KLDataModelVersion::photoKitVersion(18509, QStringLiteral("25A1"));
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.compare(b), -1);
  EXPECT_TRUE(a < b);
  // The quadruple decides first; the library type takes no part in the order.
  const KLDataModelVersion iPhoto(KLPhotoAppType::iPhoto, 110, 226, 0);
  const KLDataModelVersion aperture(KLPhotoAppType::Aperture, 110, 226, 0);
  EXPECT_EQ(iPhoto.compare(aperture), 0);
  EXPECT_FALSE(iPhoto == aperture);
  // As the description string below shows, photo-framework versions carry the quadruple {3, 0, 0,
  // 5001}, so an iPhoto quadruple starting with 2 sorts below them.
  EXPECT_TRUE(iPhoto < a);
  EXPECT_TRUE(KLDataModelVersion(KLPhotoAppType::iPhoto, 110, 220, 0) < iPhoto);
}

// An archive round trip keeps the quadruple and library type but resets the model version to 0 and
// drops the build. The plist writes isIPhotoLibrary as 0 or 1, and writes photoKitOSBuildVersion
// only when a build exists.
TEST(KLDataModelVersionTest, ArchivesAndPropertyLists)
{
  const auto photos = KLDataModelVersion::photoKitVersion(17600, QStringLiteral("23G80"));
  const KLDataModelVersion decoded = KLDataModelVersion::decode(photos.encode());
  EXPECT_TRUE(decoded == photos);
  EXPECT_EQ(decoded.photoKitModelVersion(), 0) << "the photo-framework pair is not archived";
  EXPECT_FALSE(decoded.photoKitOSBuildVersion().has_value());

  EXPECT_EQ(KLDataModelVersion(KLPhotoAppType::Aperture, 1, 2, 3)
                .plistRepresentation()
                .value(QStringLiteral("isIPhotoLibrary")),
            0);
  const QVariantMap representation = KLDataModelVersion(KLPhotoAppType::iPhoto, 1, 2, 3).plistRepresentation();
  EXPECT_EQ(representation.value(QStringLiteral("isIPhotoLibrary")), 1);
  EXPECT_FALSE(representation.contains(QStringLiteral("photoKitOSBuildVersion")));
  EXPECT_EQ(photos.plistRepresentation().value(QStringLiteral("photoKitOSBuildVersion")), QStringLiteral("23G80"));

  // The display string shows the quadruple for older libraries and only the model/build pair for
  // photo-framework ones; description() shows all seven values.
  EXPECT_EQ(KLDataModelVersion(KLPhotoAppType::iPhoto, 110, 226, 0).displayVersionString(),
            QStringLiteral("{2, 110, 226, 0}"));
  EXPECT_EQ(photos.displayVersionString(), QStringLiteral("{17600, 23G80}"));
  EXPECT_EQ(photos.description(), QStringLiteral("Data model version {2, 3, 0, 0, 5001, 17600, 23G80}"));
}

// fromDatabaseURL reads DataModelVersion.plist inside the given folder and fails while that file
// is absent.
TEST(KLDataModelVersionTest, FilesAndDatabaseInfo)
{
  QTemporaryDir dir;
  const QUrl database = QUrl::fromLocalFile(dir.path());
  EXPECT_FALSE(KLDataModelVersion::fromDatabaseURL(database)) << "a missing file is an error";
  ASSERT_TRUE(RLPropertyList::writeFile(plist({{"LibrarySchemaVersion", 5001}, {"MetaSchemaVersion", 3}}),
                                        dir.path() + QStringLiteral("/DataModelVersion.plist"),
                                        RLPropertyListFormat::Binary));
  auto read = KLDataModelVersion::fromDatabaseURL(database);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->metaSchemaVersion(), 3);

  // fromInfoDictionary needs a dataModelVersion entry that is a map whose DatabaseVersion is a
  // number: the string "110", a non-map value and an empty dictionary are each rejected.
  EXPECT_TRUE(KLLibraryDatabaseInfo::fromInfoDictionary(
                  {{QStringLiteral("dataModelVersion"), plist({{"DatabaseVersion", 110}, {"isIPhotoLibrary", true}})}})
                  .has_value());
  EXPECT_FALSE(KLLibraryDatabaseInfo::fromInfoDictionary(
                   {{QStringLiteral("dataModelVersion"), plist({{"DatabaseVersion", QStringLiteral("110")}})}})
                   .has_value());
  EXPECT_FALSE(KLLibraryDatabaseInfo::fromInfoDictionary({{QStringLiteral("dataModelVersion"), 3}}).has_value());
  EXPECT_FALSE(KLLibraryDatabaseInfo::fromInfoDictionary({}).has_value());
}

} // namespace
