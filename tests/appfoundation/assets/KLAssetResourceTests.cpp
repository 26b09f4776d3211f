/*
 * Exercises KLAssetResourceData and KLAssetResourceCollection against real files in temporary
 * folders. It covers resources backed by a file or by bytes in memory, their coded dictionary form
 * read through KLDictionaryDecoder, and whole asset folders written with write and read back with
 * fromContentsOfURL. The helpers create and read files and build the dictionary one entry of a
 * resource list holds, so tests can craft folders by hand with KLWritePropertyList instead of
 * through write. The last tests feed folders whose resource names or links lead outside the folder
 * and check that reading fails with a specific message, while a link that stays inside is
 * followed.
 */
#include "appfoundation/assets/KLAssetResourceCollection.h"
#include "appfoundation/helpers/KLPropertyListFiles.h"
#include "foundation/runtime/RLPropertyList.h"
#include "tests/appfoundation/Printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace velmora;

namespace {

// Creates any missing parent folders first, because opening for writing does not create them. A
// failed open is recorded as a test failure, but the name is still returned so the test can go on.
QString writeFile(const QString &path, const QByteArray &bytes)
{
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return file.fileName();
}

// A file that cannot be opened reads as an empty array, so a missing file simply fails the
// comparison instead of aborting the test.
QByteArray readFile(const QString &path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds the dictionary a resource list entry holds: a relative file URL nested under "url", a
// JPEG type identifier, resource type 1 (which the round trip below reads back as
// PHAssetResourceTypePhoto) and useData false. Tests remove or replace single keys to see which of
// them are required.
QVariantMap codedResource(const QString &url, const QString &filename)
{
  return {{"url", QVariantMap{{"relative", QUrl::fromLocalFile(url).toString()}}},
          {"filename", filename},
          {"uniformTypeIdentifier", "public.jpeg"},
          {"resourceType", qint64(1)},
          {"useData", false}};
}

// userInfo is handed to the decoder so a test can supply a KLOriginalFilenameKey name for
// resources whose coded form lacks one.
RLResult<KLAssetResourceDataPtr> decodeResource(const QVariantMap &coded, const QVariantMap &userInfo = {})
{
  KLDictionaryDecoder decoder;
  decoder.userInfo = userInfo;
  return decoder.decode<KLAssetResourceDataPtr>(coded);
}

} // namespace

TEST(KLAssetResources, FileAndMemoryBackedResources)
{
  QTemporaryDir folder;
  const QString photo = writeFile(folder.filePath("source/IMG_1.JPG"), "jpeg bytes");
  const QUrl document = QUrl::fromLocalFile(folder.filePath("export.phasset"));

  // Given a document URL and a file name, the resource's url points at that name inside the
  // document folder instead of at the source file. uniformTypeIdentifier still reports the type of
  // the source file on disk.
  KLAssetResourceData inFolder(QUrl::fromLocalFile(photo), PHAssetResourceTypePhoto, "IMG_1.JPG",
                               QStringLiteral("photo.jpg"), false, std::nullopt, document);
  EXPECT_EQ(inFolder.url(), QUrl::fromLocalFile(folder.filePath("export.phasset/photo.jpg")));
  EXPECT_EQ(inFolder.uniformTypeIdentifier(), "public.jpeg") << "the type of the file on disk";

  // Without a document or a file name, the resource keeps its source URL and filename. The
  // expected size 10 is the byte length of "jpeg bytes".
  KLAssetResourceData plain(QUrl::fromLocalFile(photo), PHAssetResourceTypePhoto, "IMG_1.JPG", std::nullopt, true,
                            std::nullopt, std::nullopt);
  EXPECT_EQ(plain.filename(), "IMG_1.JPG");
  EXPECT_EQ(plain.url(), QUrl::fromLocalFile(photo));
  EXPECT_EQ(plain.dataSize(), 10);
  EXPECT_TRUE(plain.useData());
  EXPECT_EQ(*plain.readData(), "jpeg bytes");
  // Copying to the resource's own location must report success without touching the file.
  EXPECT_TRUE(plain.copyData(QUrl::fromLocalFile(photo))) << "copying onto itself does nothing";

  // A resource whose file does not exist does not fail. It reports no type identifier, prints
  // "UTI: null" at the end of its description and has a size of 0.
  KLAssetResourceData missing(QUrl::fromLocalFile(folder.filePath("nothing.xyz")), PHAssetResourceTypePhoto, "x",
                              std::nullopt, false, std::nullopt, std::nullopt);
  EXPECT_FALSE(missing.uniformTypeIdentifier().has_value());
  EXPECT_TRUE(missing.description().endsWith(", UTI: null")) << missing.description().toStdString();
  EXPECT_EQ(missing.dataSize(), 0);

  // Memory-backed resource: its size is the byte count of "adjustments", 11, and encoded() returns
  // an error for it, so it has no coded form while it holds only bytes.
  KLAssetResourceData memory(QByteArray("adjustments"), PHAssetResourceTypeAdjustmentData, "Adjustments.plist", true,
                             QStringLiteral("com.apple.property-list"));
  EXPECT_EQ(memory.filename(), "Adjustments.plist");
  EXPECT_EQ(memory.dataSize(), 11);
  const auto refused = memory.encoded();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().localizedDescription(), "Encoding data based resources not supported");
  // The first copyData makes the resource file-backed at the destination. A second copy writes the
  // same bytes to another file but leaves url on the first one.
  const QUrl first = QUrl::fromLocalFile(folder.filePath("one.plist"));
  ASSERT_TRUE(memory.copyData(first));
  EXPECT_EQ(memory.url(), first) << "now file-backed";
  ASSERT_TRUE(memory.copyData(QUrl::fromLocalFile(folder.filePath("two.plist"))));
  EXPECT_EQ(readFile(folder.filePath("two.plist")), "adjustments");
  EXPECT_EQ(memory.url(), first) << "a file copy keeps pointing at its file";
  // The description lists type, useData and UTI in that order, with the type spelled out as
  // "Adjustment Data".
  EXPECT_TRUE(
      memory.description().contains("resourceType: Adjustment Data, useData: true, UTI: com.apple.property-list"));
}

TEST(KLAssetResources, CodedFormAndItsFallbacks)
{
  // Without an originalFilename in the coded form, the name comes from KLOriginalFilenameKey in
  // userInfo, and when that is absent too, from the stored filename.
  const QVariantMap coded = codedResource("/data/IMG_1.jpg", "IMG_1.jpg");
  auto resource = decodeResource(coded, {{KLOriginalFilenameKey, "Holiday.jpg"}});
  ASSERT_TRUE(resource) << resource.error().localizedDescription().toStdString();
  EXPECT_EQ((*resource)->originalFilename(), "Holiday.jpg");
  EXPECT_FALSE((*resource)->moveFileURL());
  EXPECT_EQ(decodeResource(coded).value()->originalFilename(), "IMG_1.jpg");

  // An originalFilename stored in the coded form wins over the userInfo name. A stored moveFileURL
  // of true is ignored and always reads back false.
  QVariantMap withName = coded;
  withName.insert("originalFilename", "Own.jpg");
  withName.insert("moveFileURL", true);
  auto named = decodeResource(withName, {{KLOriginalFilenameKey, "Holiday.jpg"}});
  ASSERT_TRUE(named);
  EXPECT_EQ((*named)->originalFilename(), "Own.jpg");
  EXPECT_FALSE((*named)->moveFileURL()) << "a decoded move flag is never taken";

  // useData is required and its absence fails the decode. A missing uniformTypeIdentifier is
  // accepted and reads back as no type, and a url that is not a local file is refused.
  QVariantMap withoutUseData = coded;
  withoutUseData.remove("useData");
  EXPECT_FALSE(decodeResource(withoutUseData));
  QVariantMap withoutType = coded;
  withoutType.remove("uniformTypeIdentifier");
  auto untyped = decodeResource(withoutType);
  ASSERT_TRUE(untyped) << "what is written without a type identifier reads back";
  EXPECT_FALSE((*untyped)->uniformTypeIdentifier().has_value());
  QVariantMap notAFile = coded;
  notAFile.insert("url", QVariantMap{{"relative", "https://example.com/x.jpg"}});
  EXPECT_FALSE(decodeResource(notAFile));

  // The written form reads back as it was.
  auto again = decodeResource(*(*named)->encoded());
  // The round trip keeps the named resource's url, originalFilename and resource type.
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->url(), QUrl::fromLocalFile("/data/IMG_1.jpg"));
  EXPECT_EQ((*again)->originalFilename(), "Own.jpg");
  EXPECT_EQ((*again)->resourceType(), PHAssetResourceTypePhoto);
}

TEST(KLAssetFolders, WrittenAndReadBackWithEmbeddedResources)
{
  QTemporaryDir folder;
  const QString photo = writeFile(folder.filePath("in/IMG_1.jpg"), "photo");
  const QString edited = writeFile(folder.filePath("in/edit/IMG_1.jpg"), "edited");
  // Two file resources share the name IMG_1.jpg, and a third resource holds its adjustments only
  // as bytes in memory.
  auto original = std::make_shared<KLAssetResourceData>(QUrl::fromLocalFile(photo), PHAssetResourceTypePhoto,
                                                        "IMG_1.jpg", std::nullopt, false, std::nullopt, std::nullopt);
  auto rendered = std::make_shared<KLAssetResourceData>(QUrl::fromLocalFile(edited), PHAssetResourceTypeFullSizePhoto,
                                                        "IMG_1.jpg", std::nullopt, false, std::nullopt, std::nullopt);
  auto adjustments =
      std::make_shared<KLAssetResourceData>(QByteArray("<plist/>"), PHAssetResourceTypeAdjustmentData,
                                            "Adjustments.plist", false, QStringLiteral("com.apple.xml-property-list"));
  KLAssetResourceCollection collection({original, rendered, adjustments});
  collection.setMetadata(QVariantMap{{"filename", "IMG_1.jpg"}, {"title", "Beach"}});
  QImage thumbnail(4, 4, QImage::Format_RGB32);
  thumbnail.fill(Qt::yellow);
  collection.setThumbnailImage(thumbnail);
  const QUrl exported = QUrl::fromLocalFile(folder.filePath("out/IMG_1.phasset"));
  // With the second argument true, each resource gets a file inside the folder next to
  // metadata.plist, resources.plist and thumbnail.jpg. The clashing second IMG_1.jpg is stored as
  // "IMG_1 2.jpg".
  ASSERT_TRUE(collection.write(exported, true));

  QDir out(exported.toLocalFile());
  EXPECT_EQ(out.entryList(QDir::Files, QDir::Name), (QStringList{"Adjustments.plist", "IMG_1 2.jpg", "IMG_1.jpg",
                                                                 "metadata.plist", "resources.plist", "thumbnail.jpg"}))
      << "two resources named alike both kept";
  EXPECT_EQ(readFile(out.filePath("IMG_1 2.jpg")), "edited");
  // The thumbnail keeps a .jpg name, yet the test expects its bytes to begin with the PNG
  // signature.
  EXPECT_TRUE(readFile(out.filePath("thumbnail.jpg")).startsWith("\x89PNG"));

  // After reading, every resource points at its own file inside the exported folder, found by its
  // filename.
  auto read = KLAssetResourceCollection::fromContentsOfURL(exported);
  ASSERT_TRUE(read) << read.error().localizedDescription().toStdString();
  ASSERT_EQ((*read)->resources().size(), 3);
  for (const KLAssetResourceDataPtr &resource : (*read)->resources())
    EXPECT_EQ(resource->url(), QUrl::fromLocalFile(out.filePath(resource->filename())));
  // resource(type) looks resources up by their type and returns the first that matches.
  EXPECT_EQ((*read)->resource(PHAssetResourceTypeFullSizePhoto)->filename(), "IMG_1 2.jpg");
  EXPECT_EQ((*read)->resource(PHAssetResourceTypePhoto)->filename(), "IMG_1.jpg") << "the first of its type";
  EXPECT_EQ((*read)->metadata()->value("title"), "Beach");
  // Metadata holding only a filename does not give the collection an originalFilename. The
  // thumbnail written above is not loaded back, so thumbnailImage stays empty.
  EXPECT_FALSE((*read)->originalFilename().has_value()) << "metadata with only a file name has no original name";
  EXPECT_FALSE((*read)->thumbnailImage().has_value());
  EXPECT_EQ((*read)->description().count('\n'), 2);
}

TEST(KLAssetFolders, MinimalFoldersFallbacksAndHostileLists)
{
  QTemporaryDir folder;
  const QString photo = writeFile(folder.filePath("IMG_2.heic"), "heic");
  const QUrl bare = QUrl::fromLocalFile(folder.filePath("bare.phasset"));
  KLAssetResourceCollection minimal(
      {std::make_shared<KLAssetResourceData>(QUrl::fromLocalFile(photo), PHAssetResourceTypePhoto, "IMG_2.heic",
                                             std::nullopt, false, std::nullopt, std::nullopt)});
  // With a single resource and no metadata or thumbnail, write produces only the resource file and
  // resources.plist, and reading back finds no metadata.
  ASSERT_TRUE(minimal.write(bare, true));
  EXPECT_EQ(QDir(bare.toLocalFile()).entryList(QDir::Files, QDir::Name),
            (QStringList{"IMG_2.heic", "resources.plist"}));
  auto readBare = KLAssetResourceCollection::fromContentsOfURL(bare);
  ASSERT_TRUE(readBare);
  EXPECT_FALSE((*readBare)->metadata().has_value());

  // A list without original names takes the metadata's file name as their original name.
  const QUrl fallback = QUrl::fromLocalFile(folder.filePath("fallback.phasset"));
  QDir().mkpath(fallback.toLocalFile());
  // The list is written by hand in binary form under resourcesURL and names /elsewhere/a.jpg.
  // Reading still resolves only the file name a.jpg, inside this folder.
  ASSERT_TRUE(KLWritePropertyList(QVariantList{codedResource("/elsewhere/a.jpg", "a.jpg")},
                                  KLAssetResourceCollection::resourcesURL(fallback), RLPropertyListFormat::Binary));
  // writeMetadata is static and takes the folder URL, so metadata can be placed next to a
  // hand-made list without a collection.
  ASSERT_TRUE(KLAssetResourceCollection::writeMetadata({{"filename", "Sunset.jpg"}}, fallback));
  auto readFallback = KLAssetResourceCollection::fromContentsOfURL(fallback);
  ASSERT_TRUE(readFallback);
  EXPECT_EQ((*readFallback)->resources().first()->originalFilename(), "Sunset.jpg");
  EXPECT_EQ((*readFallback)->resources().first()->url(), QUrl::fromLocalFile(folder.filePath("fallback.phasset/a.jpg")))
      << "the stored location of another folder is not taken";

  // Names that lead out of the folder make it unreadable; a move flag in the list is never taken.
  for (const QString &hostile : {QStringLiteral("../secret.jpg"), QStringLiteral("/home/user/secret.jpg")}) {
    // A relative name climbing out with ".." and an absolute path must both make the folder
    // unreadable, even though the stored url names the same file in both passes.
    const QUrl evil = QUrl::fromLocalFile(folder.filePath("evil.phasset"));
    QDir().mkpath(evil.toLocalFile());
    QVariantMap entry = codedResource("/home/user/secret.jpg", hostile);
    entry.insert("moveFileURL", true);
    ASSERT_TRUE(KLWritePropertyList(QVariantList{entry}, KLAssetResourceCollection::resourcesURL(evil),
                                    RLPropertyListFormat::Binary));
    EXPECT_FALSE(KLAssetResourceCollection::fromContentsOfURL(evil)) << hostile.toStdString();
  }
  // A folder that does not exist cannot be read either.
  EXPECT_FALSE(KLAssetResourceCollection::fromContentsOfURL(QUrl::fromLocalFile(folder.filePath("none.phasset"))));

  // An image that cannot be written is reported.
  const QUrl blocked = QUrl::fromLocalFile(folder.filePath("blocked.phasset"));
  // A directory named thumbnail.jpg occupies the path the thumbnail would be written to, so write
  // has to report failure.
  QDir().mkpath(folder.filePath("blocked.phasset/thumbnail.jpg"));
  QImage image(2, 2, QImage::Format_RGB32);
  image.fill(Qt::red);
  KLAssetResourceCollection withThumbnail({});
  withThumbnail.setThumbnailImage(image);
  EXPECT_FALSE(withThumbnail.write(blocked, false));
  // A memory-backed resource that is not embedded cannot be listed.
  KLAssetResourceCollection unembedded(
      {std::make_shared<KLAssetResourceData>(QByteArray("x"), PHAssetResourceTypePhoto, "x.jpg", false, std::nullopt)});
  // A bytes-only resource with useData false, written with false, makes write fail instead of
  // producing a list without it.
  EXPECT_FALSE(unembedded.write(QUrl::fromLocalFile(folder.filePath("unembedded.phasset")), false));
}

// A crafted folder whose resource is a link, or leads through one, must not hand over a file kept elsewhere.
TEST(KLAssetFolders, ResourcesResolveInsideTheFolderOnly)
{
  QTemporaryDir folder;
  const QString secret = writeFile(folder.filePath("private/secret.jpg"), "secret");
  // The crafted folders are created next to "private", which is why "../private/secret.jpg" from
  // inside one of them reaches the secret file.
  QDir().mkpath(folder.filePath("private/album"));
  // Builds "<name>.phasset" listing one resource named `filename`, after `prepare` made its files.
  const auto craft = [&](const QString &name, const QString &filename, const std::function<void(QDir &)> &prepare) {
    const QUrl url = QUrl::fromLocalFile(folder.filePath(name + ".phasset"));
    QDir().mkpath(url.toLocalFile());
    QDir dir(url.toLocalFile());
    prepare(dir);
    // Every entry stores the secret file as its url. Only the file name and what it resolves to in
    // the folder decide the outcome, so each case expects failure unless that name ends inside the
    // folder.
    EXPECT_TRUE(KLWritePropertyList(QVariantList{codedResource(secret, filename)},
                                    KLAssetResourceCollection::resourcesURL(url), RLPropertyListFormat::Binary));
    return url;
  };

  // One crafted folder: its name, the listed file name, the files made before the list is written,
  // and the expected error text.
  struct Case
  {
    const char *name;
    const char *filename;
    std::function<void(QDir &)> prepare;
    const char *error; // empty: the folder is read
  };
  // The link cases cover an absolute target, a relative target climbing out, a linked subfolder on
  // the path and a link pointing nowhere; each must fail with the links-outside message. "dot-dot"
  // fails on the name alone, and a directory or a FIFO fails as not a regular file.
  const std::vector<Case> cases = {
      {"absolute-link", "a.jpg", [&](QDir &d) { QFile::link(secret, d.filePath("a.jpg")); },
       "Resource file links outside the folder: a.jpg"},
      {"relative-link", "a.jpg", [&](QDir &d) { QFile::link("../private/secret.jpg", d.filePath("a.jpg")); },
       "Resource file links outside the folder: a.jpg"},
      {"linked-subfolder", "sub/secret.jpg",
       [&](QDir &d) { QFile::link(folder.filePath("private"), d.filePath("sub")); },
       "Resource file links outside the folder: sub/secret.jpg"},
      {"dangling-link", "a.jpg", [&](QDir &d) { QFile::link("/nonexistent/a.jpg", d.filePath("a.jpg")); },
       "Resource file links outside the folder: a.jpg"},
      {"dot-dot", "sub/../../private/secret.jpg", [&](QDir &) {},
       "Resource file name leads outside the folder: sub/../../private/secret.jpg"},
      {"directory", "a.jpg", [&](QDir &d) { d.mkpath("a.jpg"); }, "Resource is not a regular file: a.jpg"},
      {"fifo", "a.jpg", [&](QDir &d) { ASSERT_EQ(::mkfifo(QFile::encodeName(d.filePath("a.jpg")), 0600), 0); },
       "Resource is not a regular file: a.jpg"},
      {"inside-link", "a.jpg",
       [&](QDir &d) {
         // The link target real.jpg lies in the same folder, so this is the one case expected to
         // read successfully.
         writeFile(d.filePath("real.jpg"), "photo");
         QFile::link("real.jpg", d.filePath("a.jpg"));
       },
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QUrl url = craft(c.name, c.filename, c.prepare);
    auto read = KLAssetResourceCollection::fromContentsOfURL(url);
    if (*c.error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().localizedDescription(), c.error);
    } else {
      ASSERT_TRUE(read) << read.error().localizedDescription().toStdString();
      // The resource url is the link's target real.jpg rather than a.jpg, and reading it yields
      // the target's bytes.
      EXPECT_EQ((*read)->resources().first()->url(), QUrl::fromLocalFile(QDir(url.toLocalFile()).filePath("real.jpg")))
          << "a link inside the folder is resolved";
      EXPECT_EQ((*read)->resources().first()->readData().value_or(QByteArray()), "photo");
    }
  }
}
