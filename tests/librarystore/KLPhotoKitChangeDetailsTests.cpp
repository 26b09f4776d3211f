// The photo framework's change details of a real library, taken over as change details that lists, tables and
// outlines apply one step after the other; reports that do not fit are refused.
#include "foundation/core/RLSynchronized.h"
#include "librarystore/fetch/KLPhotoKitChangeDetails.h"
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photos/PHChangeRequest.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tests/support/TestSupport.h"

#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Keeps every change the library reports, in arrival order; the list is touched only through
// RLSynchronized's read and write, so the observer callback and the test's polling go through the
// same guard.
class Recorder : public PHPhotoLibraryChangeObserver
{
public:
  void photoLibraryDidChange(const PHChange &change) override
  {
    changes.write([&](QList<PHChange> &list) { list.append(change); });
  }
  qsizetype count() const
  {
    return changes.read([](const QList<PHChange> &list) { return list.size(); });
  }
  PHChange last() const
  {
    // changeAndWait calls this only after the count has grown past its earlier value.
    return changes.read([](const QList<PHChange> &list) { return list.last(); });
  }
  RLSynchronized<QList<PHChange>> changes;
};

// A new row shows its content once the updates end, read from the list after the change at the row it ends at.
void fillNewRows(QStringList &rows, const QStringList &newRows)
{
  // Inserted rows are null strings; each takes the new list's string at its own position, or "?"
  // past its end, so a row inserted at the wrong place leaves a mismatch. Rows {a, null, c} with
  // new rows {a, x, c} become {a, x, c}.
  for (qsizetype row = 0; row < rows.size(); ++row)
    if (rows[row].isNull())
      rows[row] = newRows.value(row, QStringLiteral("?"));
}

// A table whose rows are a list: every call changes the list as the view would change its rows.
struct ListTable final : KLTableViewUpdating
{
  QStringList rows, newRows;
  bool reloaded = false;
  void reloadData() override { reloaded = true; }
  void beginUpdates() override {}
  void endUpdates() override { fillNewRows(rows, newRows); }
  qint64 numberOfColumns() const override { return 1; }
  void removeRows(const RLIndexSet &indexes, KLRowAnimation) override
  {
    // Removal indexes name positions in the list before any removal, so they are taken out from
    // the highest down: removing {1, 3} from a b c d e gives a c e, whereas ascending order would
    // remove b and then e.
    const auto positions = indexes.toVector();
    for (auto it = positions.rbegin(); it != positions.rend(); ++it)
      rows.removeAt(qsizetype(*it));
  }
  void insertRows(const RLIndexSet &indexes, KLRowAnimation) override
  {
    // Insertion indexes name positions in the list after all insertions and are applied in
    // ascending order: {0, 3} into a b c gives _ a b _ c.
    for (const qint64 position : indexes)
      rows.insert(qsizetype(position), QString());
  }
  void reloadRows(const RLIndexSet &, const RLIndexSet &) override {}
  // Each move takes the row out at from and puts it in at to at once, so a later move sees the
  // list the earlier one left.
  void moveRow(qint64 from, qint64 to) override { rows.move(qsizetype(from), qsizetype(to)); }
};

// The same for the children of the one shown item of an outline.
struct ListOutline final : KLOutlineViewUpdating
{
  QStringList children, newChildren;
  // The outline shows one item, so every parent lookup answers row 0 and the parent arguments are
  // ignored.
  qint64 rowForItem(const QVariant &) const override { return 0; }
  void beginUpdates() override {}
  void endUpdates() override { fillNewRows(children, newChildren); }
  void removeChildren(const RLIndexSet &indexes, const QVariant &, KLRowAnimation) override
  {
    const auto positions = indexes.toVector();
    for (auto it = positions.rbegin(); it != positions.rend(); ++it)
      children.removeAt(qsizetype(*it));
  }
  void insertChildren(const RLIndexSet &indexes, const QVariant &, KLRowAnimation) override
  {
    for (const qint64 position : indexes)
      children.insert(qsizetype(position), QString());
  }
  void moveChild(qint64 from, const QVariant &, qint64 to, const QVariant &) override
  {
    children.move(qsizetype(from), qsizetype(to));
  }
};

// Each test gets a new empty library in its own temporary folder, plus seven small JPEGs of
// distinct hues added as assets and an empty album titled A, all in one change; ids keeps the
// assets' identifiers in creation order.
class PhotoKitChangeDetails : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("Changes.photoslibrary"));
    const RLResult<> created = photolibrary::LibraryBuilder::createEmpty(path, QStringLiteral("15.4.1"));
    ASSERT_TRUE(created) << created.errorOrNone().localizedDescription().toStdString();
    library = PHPhotoLibrary::initWithPhotoLibraryURL(path);
    ASSERT_FALSE(library->unavailabilityReason().has_value());
    options = PHFetchOptions(library);
    QStringList files;
    // Seven photos: the album is reset to the first five, and 5 and 6 are left for insertions.
    for (int i = 0; i < 7; ++i) {
      QImage image(8, 6, QImage::Format_RGB32);
      image.fill(QColor::fromHsv(i * 40, 200, 200));
      files << folder.filePath(QStringLiteral("p%1.jpg").arg(i));
      ASSERT_TRUE(image.save(files.last(), "JPEG"));
    }
    ASSERT_TRUE(library->performChangesAndWait([&] {
      for (const QString &file : files) {
        auto request = PHAssetCreationRequest::creationRequestForAsset();
        request->addResourceWithType(PHAssetResourceTypePhoto, file);
        ids << request->placeholderForCreatedAsset()->localIdentifier();
      }
      albumId = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("A"))
                    ->placeholderForCreatedAssetCollection()
                    ->localIdentifier();
    }));
    // The recorder is registered after the setup change, and changeAndWait counts from whatever
    // has arrived before each change instead of from zero.
    recorder = std::make_shared<Recorder>();
    library->registerChangeObserver(recorder);
  }
  void TearDown() override
  {
    // An ASSERT in SetUp can return before the library or the recorder exists.
    if (library && recorder)
      library->unregisterChangeObserver(recorder.get());
  }

  PHAssetCollectionPtr album() const
  {
    // Fetched anew on each call, so the album reflects the latest performed change.
    return PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({albumId}, options).firstObject();
  }
  PHFetchResult<PHAsset> albumAssets() const { return PHAsset::fetchAssetsInAssetCollection(*album(), options); }
  PHObjectList assets(const QList<int> &which) const
  {
    QStringList chosen;
    for (const int i : which)
      chosen << ids[i];
    return PHObjects(PHAsset::fetchAssetsWithLocalIdentifiers(chosen, options));
  }
  // Performs the block, then waits until the observer holds more changes than before and returns
  // the newest; after a failed wait the EXPECT fails and an earlier change comes back.
  PHChange changeAndWait(const std::function<void()> &block)
  {
    const qsizetype before = recorder->count();
    const auto done = library->performChangesAndWait(block);
    EXPECT_TRUE(done) << (done ? std::string() : done.error().localizedDescription().toStdString());
    EXPECT_TRUE(test::waitUntil([&] { return recorder->count() > before; }));
    return recorder->last();
  }

  QTemporaryDir folder;
  std::shared_ptr<PHPhotoLibrary> library;
  PHFetchOptions options;
  QStringList ids;
  QString albumId;
  std::shared_ptr<Recorder> recorder;
};

} // namespace

// The framework's moves are placements over the whole list; applied one after the other, as every receiver here
// applies moves, they would scramble it. Taken over, they turn the album before into the album after in an array,
// a table and an outline alike.
TEST_F(PhotoKitChangeDetails, RealChangesRebuildTheAlbumInListsTablesAndOutlines)
{
  struct Case
  {
    const char *name;
    std::function<void(PHAssetCollectionChangeRequest &)> change;
    bool expectMoves;
  };
  const Case cases[] = {
      {"first to last", [](auto &r) { r.moveAssetsAtIndexes(RLIndexSet{0}, 4); }, true},
      {"two forward",
       [](auto &r) {
         r.moveAssetsAtIndexes(RLIndexSet{0, 1}, 3);
       },
       true},
      {"everything at once",
       [&](auto &r) {
         // Mixes a removal, insertions of assets 5 and 6, a move and a favorite change of asset 2
         // in one request, so one report carries every kind of step.
         r.removeAssetsAtIndexes(RLIndexSet{1});
         r.insertAssets(assets({5, 6}), RLIndexSet{0, 3});
         r.moveAssetsAtIndexes(RLIndexSet{5}, 1);
         PHAssetChangeRequest::changeRequestForAsset(
             *PHAsset::fetchAssetsWithLocalIdentifiers({ids[2]}, options).firstObject())
             ->setFavorite(true);
       },
       true},
      {"removals only",
       [](auto &r) {
         // Removing positions 0 and 4 leaves the rest in order, so no moves are expected.
         r.removeAssetsAtIndexes(RLIndexSet{0, 4});
       },
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case first resets the album to assets 0 to 4 in order, none of them favorites, in its
    // own awaited change, so it starts from the same list whatever the case before did.
    changeAndWait([&] {
      auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(*album());
      request->removeAssets(PHObjects(albumAssets()));
      request->addAssets(assets({0, 1, 2, 3, 4}));
      for (const PHAssetPtr &asset : PHAsset::fetchAssetsWithOptions(options))
        PHAssetChangeRequest::changeRequestForAsset(*asset)->setFavorite(false);
    });
    const PHFetchResult<PHAsset> before = albumAssets();
    const PHChange change =
        changeAndWait([&] { c.change(*PHAssetCollectionChangeRequest::changeRequestForAssetCollection(*album())); });
    // The framework's details are taken relative to the snapshot from just before the case's
    // change.
    const auto photoKit = change.changeDetailsForFetchResult(before);
    ASSERT_TRUE(photoKit.has_value());
    EXPECT_EQ(photoKit->hasMoves(), c.expectMoves);
    const QStringList oldIds = before.allLocalIdentifiers();
    const QStringList newIds = albumAssets().allLocalIdentifiers();
    ASSERT_EQ(photoKit->fetchResultAfterChanges().allLocalIdentifiers(), newIds);

    // Only the moves are converted; the inserted, removed and changed sets must come through as
    // the framework gave them.
    const auto details = KLFetchResultChangeDetailsFromPhotoKit(*photoKit);
    ASSERT_TRUE(details.has_value()) << photoKit->description().toStdString();
    EXPECT_EQ(details->insertedIndexes(), photoKit->insertedIndexes());
    EXPECT_EQ(details->removedIndexes(), photoKit->removedIndexes());
    EXPECT_EQ(details->changedIndexes(), photoKit->changedIndexes());
    EXPECT_TRUE(details->checkIndexBounds(oldIds.size(), newIds.size())) << details->description().toStdString();

    const std::vector<QString> array(oldIds.begin(), oldIds.end());
    // apply rebuilds the array from the old identifiers and asks the callback for each inserted
    // element by its new position, so the result must equal the album after the change.
    const auto applied =
        details->apply<QString>(array, [&](qint64 position) { return newIds.at(qsizetype(position)); });
    ASSERT_TRUE(applied) << details->description().toStdString();
    EXPECT_EQ(QStringList(applied->begin(), applied->end()), newIds) << details->description().toStdString();

    ListTable table;
    table.rows = oldIds;
    table.newRows = newIds;
    KLPerformTableUpdates(table, details);
    // The table must be updated step by step, not reloaded.
    EXPECT_FALSE(table.reloaded);
    EXPECT_EQ(table.rows, newIds);

    ListOutline outline;
    outline.children = oldIds;
    outline.newChildren = newIds;
    // "folder" is passed as the parent item; ListOutline ignores it.
    KLPerformOutlineUpdates(outline, details, QStringLiteral("folder"));
    EXPECT_EQ(outline.children, newIds);
  }
}

// Reports from outside can name positions that no longer exist; such a report gives no details (receivers reload)
// and never reaches a list, whatever its positions.
TEST(PhotoKitChangeReports, ReportsThatDoNotFitTheirListsGiveNoDetails)
{
  struct Case
  {
    const char *name;
    KLPhotoKitChangeReport report;
  };
  // 2^40 lies far beyond any list length here and beyond the range of a 32-bit int.
  const qint64 huge = qint64(1) << 40;
  // As the case names read them, each report gives the leading flag, the inserted, changed and
  // removed sets (nullopt where absent), the move pairs, and the lengths before and after.
  const Case refused[] = {
      {"removal at the old length", {true, RLIndexSet{}, std::nullopt, RLIndexSet{5}, {}, 5, 4}},
      {"insertion at the new length", {true, RLIndexSet{6}, std::nullopt, RLIndexSet{}, {}, 5, 6}},
      {"change at the new length", {true, std::nullopt, RLIndexSet{5}, std::nullopt, {}, 5, 5}},
      {"negative removal", {true, RLIndexSet{}, std::nullopt, RLIndexSet{-1}, {}, 5, 4}},
      {"lengths that removals and insertions do not explain",
       {true, RLIndexSet{}, std::nullopt, RLIndexSet{0}, {}, 5, 5}},
      {"move to the new length", {true, std::nullopt, std::nullopt, std::nullopt, {{0, 5}, {5, 0}}, 5, 5}},
      {"move far beyond the list", {true, std::nullopt, std::nullopt, std::nullopt, {{0, huge}, {huge, 0}}, 5, 5}},
      {"negative move", {true, std::nullopt, std::nullopt, std::nullopt, {{-1, 0}, {0, -1}}, 5, 5}},
      {"a lone placement", {true, std::nullopt, std::nullopt, std::nullopt, {{3, 1}}, 5, 5}},
      {"two elements placed at one position",
       {true, std::nullopt, std::nullopt, std::nullopt, {{0, 2}, {1, 2}, {2, 0}}, 5, 5}},
      {"not described step by step", {false, std::nullopt, std::nullopt, std::nullopt, {}, 5, 2}},
  };
  // A report with a single bad part is refused as a whole; in "lengths that removals and
  // insertions do not explain", 5 - 1 + 0 = 4 differs from the stated 5.
  for (const Case &c : refused)
    EXPECT_FALSE(KLFetchResultChangeDetailsFromPhotoKit(c.report).has_value()) << c.name;

  // A report that fits: remove a, insert x at the end, swap the places of the second and third elements.
  const KLPhotoKitChangeReport fitting{true, RLIndexSet{4}, RLIndexSet{1}, RLIndexSet{0}, {{1, 2}, {2, 1}}, 5, 5};
  // Traced: a b c d e less position 0 is b c d e; swapping positions 1 and 2 gives b d c e;
  // inserting x at 4 gives b d c e x, while the changed set {1} is kept as given.
  const auto details = KLFetchResultChangeDetailsFromPhotoKit(fitting);
  ASSERT_TRUE(details.has_value());
  EXPECT_EQ(details->changedIndexes(), RLIndexSet{1});
  const auto applied = details->apply<QString>({"a", "b", "c", "d", "e"}, [](qint64) { return QStringLiteral("x"); });
  EXPECT_EQ(applied.value(), (std::vector<QString>{"b", "d", "c", "e", "x"}));

  // Absent sets stay absent; placements that keep every element where it is give no moves.
  const auto unmoved =
      KLFetchResultChangeDetailsFromPhotoKit({true, std::nullopt, std::nullopt, std::nullopt, {{0, 0}, {2, 2}}, 3, 3});
  ASSERT_TRUE(unmoved.has_value());
  // The sets given as nullopt must stay absent rather than become empty sets, which the || over
  // the three optionals checks.
  EXPECT_FALSE(unmoved->insertedIndexes() || unmoved->removedIndexes() || unmoved->changedIndexes());
  EXPECT_TRUE(unmoved->moves().empty());
}

// Outlines apply moves as tables do, so details from identifier lists with several moves rebuild the children too.
TEST(PhotoKitChangeReports, OutlinesApplyMovesOneAfterTheOther)
{
  // In the third case A is dropped, x is inserted and the rest is reversed, so the details hold a
  // removal, an insertion and several moves at once.
  const std::pair<QString, QString> cases[] = {{"ABCD", "BADC"}, {"ABCDE", "ECABD"}, {"ABCDEF", "FxEDCB"}};
  for (const auto &[from, to] : cases) {
    // Splits a string into one-letter strings, used alike as the identifiers' uuids and as the
    // outline's children.
    auto letters = [](const QString &text) {
      QStringList list;
      for (const QChar letter : text)
        list << QString(letter);
      return list;
    };
    std::vector<KLObjectIdentifier> oldIds, newIds;
    for (const QString &letter : letters(from))
      oldIds.emplace_back(letter, QStringLiteral("L"));
    for (const QString &letter : letters(to))
      newIds.emplace_back(letter, QStringLiteral("L"));
    // fromIdentifiers derives the details from the two identifier lists, each letter an identifier
    // in library L.
    const auto details = KLFetchResultChangeDetails::fromIdentifiers(oldIds, newIds);
    ListOutline outline;
    outline.children = letters(from);
    outline.newChildren = letters(to);
    KLPerformOutlineUpdates(outline, details, QStringLiteral("folder"));
    EXPECT_EQ(outline.children, letters(to)) << details.description().toStdString();
  }
}
