/*
 * Tests how a photo library handles drops: import path checks, validating and accepting URL drops,
 * the two phases of the drag validator, and drag rules per album type. Files builds a temporary
 * folder of sample files, and its drop helper wraps chosen names as file URLs in a pasteboard.
 * Album is a minimal collection whose fetch returns no assets, so only its type and its store
 * affect the rules. photosFrom builds pasteboards of asset items that carry a library identifier,
 * which lets the tests compare same-library and other-library drags. Each test builds its own
 * fixture, and most loop over a case table and print the input when a check fails.
 */
#include "librarystore/collections/KLCollectionDragRules.h"
#include "librarystore/collections/KLGenericCollection.h"
#include "librarystore/drops/KLDragValidation.h"
#include "librarystore/drops/KLImportPathChecker.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/pasteboard/KLPasteboard.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::fake;

namespace {

// A folder of sample files: pictures, a movie, a PICT, an empty file, one without extension, a plain folder and
// two library packages (the fake store's library is Target.photoslibrary here).
struct Files
{
  // QTemporaryDir deletes the folder and everything in it when the fixture is destroyed, so each
  // test starts from fresh files.
  QTemporaryDir folder;
  Files()
  {
    // The nested name makes write create Target.photoslibrary first. That puts a real file inside
    // the package the checkers are given as the target library.
    for (const char *name : {"a.jpg", "b.heic", "c.mov", "d.pict", "noextension", "Target.photoslibrary/inside.jpg"})
      write(QString::fromLatin1(name), "data");
    // empty.jpg has zero bytes but a valid extension, so it reaches the empty-file case and no
    // type case.
    write(QStringLiteral("empty.jpg"), "");
    QDir().mkpath(path(QStringLiteral("folder")));
    // Other.photoslibrary is only an empty directory. It stands for a second library package,
    // which is not the target.
    QDir().mkpath(path(QStringLiteral("Other.photoslibrary")));
  }
  QString path(const QString &name) const { return folder.filePath(name); }
  QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }
  void write(const QString &name, const QByteArray &data) const
  {
    // The parent directory is created first so names with a slash, like the file inside the target
    // package, can be written.
    QDir().mkpath(QFileInfo(path(name)).absolutePath());
    QFile file(path(name));
    file.open(QIODevice::WriteOnly);
    file.write(data);
  }
  // Builds a pasteboard with no typed items and only file URLs, in the order of names. An empty
  // list gives a pasteboard with no URLs.
  KLPasteboard drop(const QStringList &names) const
  {
    QList<QUrl> urls;
    for (const QString &name : names)
      urls.append(url(name));
    return KLPasteboard({}, urls);
  }
};

// Inherits the base constructors. The override ignores the sort and media-type arguments and
// always returns an empty array result.
class Album final : public KLGenericCollection
{
public:
  using KLGenericCollection::KLGenericCollection;
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &, std::optional<PHAssetMediaType>) override
  {
    return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{});
  }
};

// All three items share one property list for asset "P" in the given library. The middle item is
// typed as an album, so only the first and third count as photos. This is why the rules test
// expects two accepted photos.
KLPasteboard photosFrom(const QString &library)
{
  const QVariant item =
      KLAssetPasteboardItem(KLObjectIdentifier(QStringLiteral("P"), library), std::nullopt).pasteboardPropertyList();
  return KLPasteboard(
      {{{NSPasteboardTypePhoto, item}}, {{NSPasteboardTypeAlbum, item}}, {{NSPasteboardTypePhoto, item}}});
}

} // namespace

// Each case gives a path, or none, and the error code checkPhoto must return, with 0 meaning
// success. Every failure must also come from KLErrorDomain.
TEST(KLImportPathCheckerTests, ChecksInOrder)
{
  Files f;
  ASSERT_TRUE(f.folder.isValid());
  const KLImportPathChecker checker(f.url(QStringLiteral("Target.photoslibrary")));
  // A missing name means checkPhoto is called with no URL at all, not with a URL of a missing
  // file.
  const struct
  {
    std::optional<QString> name;
    qint64 code;
  } cases[] = {
      {std::nullopt, 1607},
      {QStringLiteral("missing.jpg"), 1602},
      {QStringLiteral("empty.jpg"), 1603},
      {QStringLiteral("Target.photoslibrary/inside.jpg"), 1604},
      {QStringLiteral("noextension"), 1605},
      {QStringLiteral("d.pict"), 1606},
      {QStringLiteral("a.jpg"), 0},
      {QStringLiteral("b.heic"), 0},
      {QStringLiteral("c.mov"), 0},
  };
  for (const auto &c : cases) {
    // The name becomes a URL only when present, so the nullopt case really passes an empty
    // optional.
    const RLResult<> result = checker.checkPhoto(c.name ? std::optional(f.url(*c.name)) : std::nullopt);
    // Success maps to 0 so success and error codes share one comparison. The name, or "none", is
    // printed when it fails.
    EXPECT_EQ(result ? 0 : result.error().code(), c.code) << c.name.value_or("none").toStdString();
    if (!result) {
      EXPECT_EQ(result.error().domain(), QStringLiteral("KLErrorDomain"));
    }
  }
  // Without a target library the inside-the-target case cannot apply, so the same file that fails
  // above passes here.
  EXPECT_TRUE(KLImportPathChecker(std::nullopt).checkPhoto(f.url(QStringLiteral("Target.photoslibrary/inside.jpg"))));
  const RLResult<> missing = checker.checkPhoto(f.url(QStringLiteral("missing.jpg")));
  // The error text for a missing file must name its full path, not just the file name.
  EXPECT_TRUE(missing.error().localizedDescription().contains(f.path(QStringLiteral("missing.jpg"))));

  // An empty list passes because no URL is there to fail.
  EXPECT_TRUE(KLImportPathChecker::areAllURLsValidForImport({}));
  // A plain folder passes the list check without any type test.
  EXPECT_TRUE(KLImportPathChecker::areAllURLsValidForImport({f.url(QStringLiteral("folder"))}));
  EXPECT_TRUE(
      KLImportPathChecker::areAllURLsValidForImport({f.url(QStringLiteral("folder")), f.url(QStringLiteral("a.jpg"))}));
  // One PICT file makes the whole list fail, even next to a valid picture.
  EXPECT_FALSE(
      KLImportPathChecker::areAllURLsValidForImport({f.url(QStringLiteral("a.jpg")), f.url(QStringLiteral("d.pict"))}));
  // A package is a folder too: passed without a type test, its contents are checked when it is loaded.
  EXPECT_FALSE(KLImportPathChecker::isURLValidForImport(f.url(QStringLiteral("Other.photoslibrary"))));
  // The same package that fails alone passes inside a list. The list check treats directories
  // apart from the single-URL type test.
  EXPECT_TRUE(KLImportPathChecker::areAllURLsValidForImport(
      {f.url(QStringLiteral("Other.photoslibrary")), f.url(QStringLiteral("a.jpg"))}));
  // The allowed type list leaves PICT out, which is consistent with d.pict failing above.
  EXPECT_FALSE(KLImportPathChecker::typeIdentifiersValidForImport().contains(QStringLiteral("com.apple.pict")));
}

// For each case, KLValidateURLDrop must give the expected operation for the target library.
// KLAcceptURLDrop must give the accepted URLs, or nullopt for a refused drop, and whether they are
// libraries.
TEST(KLDragValidationTests, FileAndLibraryDrops)
{
  Files f;
  const QUrl target = f.url(QStringLiteral("Target.photoslibrary"));
  using L = QStringList;
  // accepted is nullopt when the drop is refused as a whole. libraries tells whether the accepted
  // URLs were treated as library packages.
  const struct
  {
    QStringList names;
    bool acceptLibraries;
    KLDragOperation validated;
    std::optional<QStringList> accepted;
    bool libraries;
  } cases[] = {
      {L{"Other.photoslibrary"}, true, KLDragOperationCopy, L{"Other.photoslibrary"}, true},
      {L{"Target.photoslibrary"}, true, KLDragOperationNone, std::nullopt, false},
      {L{"Other.photoslibrary", "Target.photoslibrary"}, true, KLDragOperationNone, L{"Other.photoslibrary"}, true},
      {L{"Other.photoslibrary", "a.jpg"}, true, KLDragOperationNone, std::nullopt, false},
      {L{"Other.photoslibrary"}, false, KLDragOperationNone, L{"Other.photoslibrary"}, true},
      {L{"folder", "a.jpg"}, true, KLDragOperationCopy, L{"folder", "a.jpg"}, false},
      {L{"a.jpg", "d.pict"}, true, KLDragOperationNone, L{"a.jpg", "d.pict"}, false},
      // Every file is checked for lying inside the target, not only the first.
      {L{"Target.photoslibrary/inside.jpg", "a.jpg"}, true, KLDragOperationNone, std::nullopt, false},
      {L{"a.jpg", "Target.photoslibrary/inside.jpg"}, true, KLDragOperationNone, std::nullopt, false},
      {L{}, true, KLDragOperationNone, std::nullopt, false},
  };
  for (const auto &c : cases) {
    const KLPasteboard pasteboard = f.drop(c.names);
    // Only validation takes acceptLibraries. This is why the case with acceptLibraries false still
    // expects acceptance to return the library.
    EXPECT_EQ(KLValidateURLDrop(pasteboard, target, c.acceptLibraries), c.validated) << c.names.join(' ').toStdString();
    // The result destructures into the URL list and the libraries flag. Acceptance can keep part
    // of a drop even when validation says None, as with Other plus Target.
    const auto [urls, libraries] = KLAcceptURLDrop(pasteboard, target);
    // The expected value stays nullopt when the case expects a refusal. Otherwise it lists the
    // file URLs in the case's order, which is the order acceptance must keep.
    std::optional<QList<QUrl>> expected;
    if (c.accepted) {
      expected.emplace();
      for (const QString &name : *c.accepted)
        expected->append(f.url(name));
    }
    EXPECT_EQ(urls, expected) << c.names.join(' ').toStdString();
    EXPECT_EQ(libraries, c.libraries);
  }
}

// validate() builds a validator that reports the operation and whether a drop target was given.
// accept() builds one that reports only a yes or no. The recorded vectors show which phase each
// call reached.
TEST(KLDragValidationTests, ValidatorPhases)
{
  std::vector<std::pair<KLDragOperation, bool>> validated;
  std::vector<bool> accepted;
  int copies = 0;
  const auto validator = KLDragValidator::validate(
      [&](KLDragOperation op, const std::optional<KLDropTarget> &target) { validated.emplace_back(op, bool(target)); });
  const auto acceptor = KLDragValidator::accept([&](bool ok) { accepted.push_back(ok); });
  const auto copy = [&] { ++copies; };

  // A no-op destination must report None with no target to a validator, and false to an acceptor.
  KLNoopDragDestination().handleDrag(KLPasteboard(), std::nullopt, validator);
  KLNoopDragDestination().handleDrag(KLPasteboard(), std::nullopt, acceptor);
  // On the validator this records Copy with no target and must not run the copy closure. On the
  // acceptor it records true and runs it.
  validator.acceptAsCopyOperation(copy);
  acceptor.acceptAsCopyOperation(copy);
  // KLDropTarget::none() still fills the optional, so this records Generic with a target present.
  validator.accept(KLDragOperationGeneric, KLDropTarget::none(), copy);
  acceptor.accept(KLDragOperationNone, std::nullopt, copy); // reports false, still copies
  // Passthrough validators take no closure: deny records None and no target, and the acceptor's
  // copy records true without touching copies.
  validator.passthroughValidator().deny();
  acceptor.passthroughValidator().acceptAsCopyOperation();

  EXPECT_EQ(validated, (std::vector<std::pair<KLDragOperation, bool>>{{KLDragOperationNone, false},
                                                                      {KLDragOperationCopy, false},
                                                                      {KLDragOperationGeneric, true},
                                                                      {KLDragOperationNone, false}}));
  EXPECT_EQ(accepted, (std::vector<bool>{false, true, false, true}));
  // The two copies come from the acceptor's acceptAsCopyOperation and its accept with None.
  EXPECT_EQ(copies, 2); // never while validating
}

// Five albums share one fake store and differ only by type code. The test checks the move rules,
// which drags each type takes, and how the store's import switch changes them.
TEST(KLCollectionDragRulesTests, RulesByAlbumTypeStoreAndPasteboard)
{
  Files f;
  auto store = FakeLibraryStore::make(QStringLiteral("LIB"), QStringLiteral("Target"));
  // The parameter is a four-character literal plus its terminator, so any code of another length
  // fails to compile.
  const auto make = [&](const char(&code)[5]) {
    return std::make_shared<Album>(QStringLiteral("U"), QStringLiteral("N"), KLAlbumType(KLFourCharCode(code)), nullptr,
                                   store);
  };
  const auto album = make("albm"), folder = make("fldr"), smart = make("smrt"), top = make("topa"), all = make("aral");
  EXPECT_TRUE(KLCollectionCanBeMoved(*smart) && KLCollectionCanBeMoved(*folder) && KLCollectionCanBeMoved(*album));
  EXPECT_FALSE(KLCollectionCanBeMoved(*top));
  EXPECT_TRUE(KLCollectionCanMoveChildren(*top));
  EXPECT_FALSE(KLCollectionAcceptsPhotoDrags(*smart) || KLCollectionAcceptsAlbumDrags(*smart));
  EXPECT_TRUE(KLCollectionAcceptsAlbumDrags(*top));

  // The store was made with library "LIB", so same is a drag from this library and other is a drag
  // from another one.
  const KLPasteboard same = photosFrom(QStringLiteral("LIB"));
  const KLPasteboard other = photosFrom(QStringLiteral("ELSEWHERE"));
  // The "aral" album refuses photos from its own library, but takes them from another library as
  // Generic plus Copy.
  EXPECT_EQ(KLValidateCollectionDrop(*all, same, KLDragOperationCopy), quint32(KLDragOperationNone));
  EXPECT_EQ(KLValidateCollectionDrop(*all, other, KLDragOperationCopy),
            quint32(KLDragOperationGeneric | KLDragOperationCopy));
  // With no requested operation, photos from the same library dropped on a plain album come back
  // as Generic.
  EXPECT_EQ(KLValidateCollectionDrop(*album, same, KLDragOperationNone), quint32(KLDragOperationGeneric));
  EXPECT_EQ(KLAcceptedPhotosFromDrag(*album, same).size(), 2u); // the middle item carries no photo
  // Nothing is accepted into "aral" from its own library, which matches the None validation above.
  EXPECT_TRUE(KLAcceptedPhotosFromDrag(*all, same).empty());
  // A single album item with an empty property map is enough for the album-drag rules.
  const KLPasteboard albums({{{NSPasteboardTypeAlbum, QVariantMap{}}}});
  EXPECT_EQ(KLValidateCollectionDrop(*folder, albums, 0), quint32(KLDragOperationGeneric)); // move only
  EXPECT_EQ(KLValidateCollectionDrop(*album, albums, KLDragOperationCopy), quint32(KLDragOperationNone));

  const KLPasteboard files = f.drop({QStringLiteral("a.jpg")});
  // A file drop on a plain album is validated as Copy even when no operation is requested.
  EXPECT_EQ(KLValidateCollectionDrop(*album, files, 0), quint32(KLDragOperationCopy));
  EXPECT_EQ(KLAcceptedURLsFromDrag(*album, files), QList<QUrl>{f.url(QStringLiteral("a.jpg"))});
  // A library package is refused as a file import on an album, alone or mixed with a picture.
  EXPECT_EQ(KLAcceptedURLsFromDrag(*album, f.drop({QStringLiteral("Other.photoslibrary")})), std::nullopt);
  EXPECT_EQ(KLAcceptedURLsFromDrag(*album, f.drop({QStringLiteral("Other.photoslibrary"), QStringLiteral("a.jpg")})),
            std::nullopt);

  store->setCanImportAssets(false); // a store that cannot import accepts nothing, but moves still work
  // Every case that needs an import is now refused. The move rules checked below only depend on
  // the album type.
  EXPECT_EQ(KLValidateCollectionDrop(*album, files, KLDragOperationCopy), quint32(KLDragOperationNone));
  EXPECT_EQ(KLValidateCollectionDrop(*all, other, KLDragOperationCopy), quint32(KLDragOperationNone));
  EXPECT_EQ(KLValidateCollectionDrop(*top, albums, KLDragOperationCopy), quint32(KLDragOperationNone));
  EXPECT_TRUE(KLCollectionCanBeMoved(*folder) && KLCollectionCanMoveChildren(*folder));
}
