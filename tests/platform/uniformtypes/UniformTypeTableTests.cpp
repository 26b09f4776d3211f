/*
 * Checks the uniform type table in four ways. Conformance is tested on the shared built-in table,
 * and breadth-first supertype listing on a small hand-built table that has a diamond, a cycle and
 * an undeclared parent. Lookups by extension, MIME type and description are also tested, as is
 * finding the type of real files and folders made in a temporary directory. The last test also
 * installs the shared table with installAsTypeIdentifierResolver and then checks that
 * RLURL::typeIdentifier answers through it.
 */
#include "platform/uniformtypes/UniformTypeTable.h"

#include "foundation/files/RLPathUtilities.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

// Each row states whether `identifier` conforms to `to`. A type conforms to itself and to every
// ancestor up its parent chain, but never to a descendant: public.image against public.jpeg is
// false. An identifier the table does not declare conforms to nothing, not even public.data.
TEST(UniformTypeTable, ConformanceIsReflexiveTransitiveAndClosedToUnknownTypes)
{
  const UniformTypeTable &table = UniformTypeTable::shared();
  struct Case
  {
    const char *identifier;
    const char *to;
    bool conforms;
  };
  const Case cases[] = {
      {"public.jpeg", "public.jpeg", true},
      {"public.jpeg", "public.image", true},
      {"public.jpeg", "public.data", true},
      {"public.jpeg", "public.item", true},
      {"public.heic", "public.image", true},
      {"com.canon.cr2-raw-image", "public.camera-raw-image", true},
      {"com.adobe.raw-image", "public.image", true},
      {"com.apple.quicktime-movie", "public.movie", true},
      {"com.apple.quicktime-movie", "public.audiovisual-content", true},
      {"com.microsoft.waveform-audio", "public.audio", true},
      {"com.microsoft.waveform-audio", "public.movie", false},
      {"com.apple.xml-property-list", "com.apple.property-list", true},
      {"com.apple.xml-property-list", "public.text", true},
      {"com.apple.photos.apple-adjustment-envelope", "com.apple.property-list", true},
      {"com.adobe.pdf", "public.image", false},
      {"com.brindlecote.phasset", "com.apple.package", true},
      {"public.image", "public.jpeg", false},
      {"org.example.unknown", "public.data", false},
  };
  // The streamed pair names the failing row, which the bare loop would not show.
  for (const Case &c : cases)
    EXPECT_EQ(table.conforms(QString::fromLatin1(c.identifier), QString::fromLatin1(c.to)), c.conforms)
        << c.identifier << " -> " << c.to;
}

// Breadth first from the type itself, each type once: a cycle ends, a diamond's top comes once, a parent the table
// does not declare is listed but leads nowhere.
TEST(UniformTypeTable, SupertypesOfAGivenTable)
{
  // Builds a type from only its identifier and its parents, leaving the other three members empty.
  // This table therefore knows no extensions, MIME types or descriptions.
  const auto type = [](const char *identifier, QStringList conformsTo) {
    return UniformType{QString::fromLatin1(identifier), std::move(conformsTo), {}, {}, {}};
  };
  // t.leaf has two parents, t.left and t.right, that share t.top, which makes a diamond. t.right
  // also names t.undeclared, which has no entry of its own. t.a and t.b list each other, which
  // makes a cycle.
  const UniformTypeTable table({type("t.leaf", {"t.left", "t.right"}), type("t.left", {"t.top"}),
                                type("t.right", {"t.top", "t.undeclared"}), type("t.top", {}), type("t.a", {"t.b"}),
                                type("t.b", {"t.a"})});
  // Trace: t.leaf comes first, then its parents in declared order, t.left and t.right. Then t.top
  // is reached through t.left. When t.right names t.top again it is already listed, so only
  // t.undeclared is added.
  EXPECT_EQ(table.supertypes("t.leaf"), (QStringList{"t.leaf", "t.left", "t.right", "t.top", "t.undeclared"}));
  EXPECT_EQ(table.supertypes("t.a"), (QStringList{"t.a", "t.b"}));
  EXPECT_EQ(table.supertypes("t.b"), (QStringList{"t.b", "t.a"}));
  // A type with no entry gets no list at all, not even itself. That is why the reflexive check for
  // it below is false, while the declared t.a conforms to itself.
  EXPECT_TRUE(table.supertypes("t.undeclared").isEmpty());
  // Conformance follows the listing, so a parent reached this way counts even though it is
  // undeclared.
  EXPECT_TRUE(table.conforms("t.leaf", "t.undeclared"));
  EXPECT_TRUE(table.conforms("t.a", "t.a"));
  EXPECT_TRUE(table.conforms("t.b", "t.a"));
  EXPECT_FALSE(table.conforms("t.top", "t.leaf"));
  EXPECT_FALSE(table.conforms("t.undeclared", "t.undeclared"));
}

TEST(UniformTypeTable, ExtensionsMimeTypesAndDescriptions)
{
  const UniformTypeTable &table = UniformTypeTable::shared();
  // Extension lookup ignores case, so "JPG" finds public.jpeg. The preferred extension is "jpeg",
  // so lookup and preferred spelling need not match.
  EXPECT_EQ(table.identifierForExtension("JPG"), "public.jpeg");
  EXPECT_EQ(table.identifierForExtension("cr2"), "com.canon.cr2-raw-image");
  EXPECT_EQ(table.identifierForExtension("mov"), "com.apple.quicktime-movie");
  EXPECT_EQ(table.identifierForExtension("plist"), "com.apple.property-list");
  // The second argument narrows the answer by the type it must fit under. The library extension
  // matches under public.directory, but under public.data it yields no value.
  EXPECT_EQ(table.identifierForExtension("photoslibrary", "public.directory"), "com.apple.photos.library");
  EXPECT_FALSE(table.identifierForExtension("photoslibrary", "public.data").has_value());
  EXPECT_FALSE(table.identifierForExtension("nosuch").has_value());
  EXPECT_EQ(table.identifierForMIMEType("video/quicktime"), "com.apple.quicktime-movie");
  EXPECT_EQ(table.preferredExtension("public.jpeg"), "jpeg");
  EXPECT_EQ(table.preferredMIMEType("public.heic"), "image/heic");
  EXPECT_EQ(table.localizedDescription("public.jpeg"), "JPEG image");
  EXPECT_EQ(table.localizedDescription("com.apple.quicktime-movie"), "QuickTime movie");
  EXPECT_EQ(table.localizedDescription("com.microsoft.waveform-audio"), "WAV audio");
  EXPECT_EQ(table.localizedDescription("com.apple.xml-property-list"), "XML property list");
  // An unknown identifier is its own description rather than an empty string or no value.
  EXPECT_EQ(table.localizedDescription("org.example.unknown"), "org.example.unknown");

  // Every type the table names as a parent is declared in it.
  for (const char *identifier : {"public.jpeg", "com.sony.arw-raw-image", "public.mpeg-4", "public.json"}) {
    // supertypes includes the type itself, so the type and each of its ancestors must be declared.
    for (const QString &parent : table.supertypes(QString::fromLatin1(identifier)))
      EXPECT_TRUE(table.isDeclared(parent)) << parent.toStdString();
  }
}

TEST(UniformTypeTable, TypesOfFilesOnDisk)
{
  QTemporaryDir folder;
  // Returns the full path, so each call can be passed straight to identifierForFile.
  const auto write = [&](const QString &name, const QByteArray &bytes) {
    QFile file(folder.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  };
  // The explicit length of 16 is needed because the literal holds NUL bytes, and the pointer-only
  // QByteArray constructor would stop at the first one.
  const QByteArray pngSignature("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const UniformTypeTable &table = UniformTypeTable::shared();
  // The content "x" is not a JPEG, yet the extension alone decides.
  EXPECT_EQ(table.identifierForFile(write("photo.JPG", "x")), "public.jpeg");
  // With no extension to go on, the content decides.
  EXPECT_EQ(table.identifierForFile(write("no-extension", pngSignature)), "public.png") << "known by its content";
  // An unknown extension with unrecognised bytes still yields public.data. Only a path that does
  // not exist yields no value.
  EXPECT_EQ(table.identifierForFile(write("mystery.zzz", QByteArray(64, '\x01'))), "public.data");
  QDir(folder.path()).mkdir("Trip.photoslibrary");
  QDir(folder.path()).mkdir("Plain");
  // A directory is typed by its extension when that names a package type, and a plain directory
  // gets public.folder.
  EXPECT_EQ(table.identifierForFile(folder.filePath("Trip.photoslibrary")), "com.apple.photos.library");
  EXPECT_EQ(table.identifierForFile(folder.filePath("Plain")), "public.folder");
  EXPECT_FALSE(table.identifierForFile(folder.filePath("missing.jpg")).has_value());

  // Must come before the RLURL::typeIdentifier call, which is expected to answer through this
  // table.
  UniformTypeTable::installAsTypeIdentifierResolver();
  EXPECT_EQ(RLURL::typeIdentifier(QUrl::fromLocalFile(folder.filePath("photo.JPG"))), "public.jpeg");
}
