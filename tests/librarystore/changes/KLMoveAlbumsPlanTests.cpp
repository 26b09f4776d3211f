// Planning a drag of albums: every drag of up to seven albums inside one folder, in every drag order and to every
// drop position, gives the arrangement the user made, and the undo changes bring the folder back.

#include "librarystore/changes/KLAlbumChanges.h"
#include "librarystore/changes/KLMoveAlbumsOperation.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velmora;

namespace {

const QString kFolder = QStringLiteral("F");

// Applies the changes in the order KLAlbumChangesInApplicationOrder gives, which need not be the
// list's own order. It stops at the first failure and returns it; an empty list succeeds.
RLResult<> applyAll(KLAlbumChildrenModel &model, const QList<KLAlbumChange> &changes)
{
  for (const KLAlbumChange &change : KLAlbumChangesInApplicationOrder(changes))
    if (RLResult<> applied = KLApplyAlbumChange(model, change); !applied)
      return applied;
  return {};
}

// The dragged albums leave the folder and land together at the drop point, in the folder's order.
QStringList expectedArrangement(const QStringList &children, const QList<qsizetype> &dragged, qsizetype drop)
{
  // Worked through: children a0 to a4, dragged {3, 1} and drop 3 give kept a0 a2 a4 and moved a1
  // a3. The loop walks the folder, so drag order is ignored. Only index 1 lies before the drop, so
  // the moved albums go in at 3 - 1 = 2, giving a0 a2 a1 a3 a4.
  QStringList kept;
  QStringList moved;
  qsizetype before = 0;
  for (qsizetype i = 0; i < children.size(); ++i) {
    if (std::find(dragged.begin(), dragged.end(), i) != dragged.end()) {
      moved.append(children[i]);
      // The drop counts places in the folder before the drag. Each dragged album ahead of it moves
      // the insertion point one place left once the dragged albums are taken out.
      before += i < drop ? 1 : 0;
    } else {
      kept.append(children[i]);
    }
  }
  for (qsizetype k = 0; k < moved.size(); ++k)
    kept.insert(drop - before + k, moved[k]);
  return kept;
}

TEST(KLMoveAlbumsPlanTest, EveryDragWithinAFolderGivesTheUsersArrangementAndItsUndoRestoresTheFolder)
{
  int cases = 0;
  for (int n = 1; n <= 7; ++n) {
    QStringList children;
    for (int i = 0; i < n; ++i)
      children.append(QStringLiteral("a%1").arg(i));
    // Bit i of the mask marks album ai as dragged, so masks 1 to 2^n - 1 cover each non-empty set
    // once.
    for (int mask = 1; mask < (1 << n); ++mask) {
      // Built in ascending order, which is the first permutation, so next_permutation below visits
      // every order before returning false.
      QList<qsizetype> dragged;
      for (int i = 0; i < n; ++i)
        if (mask & (1 << i))
          dragged.append(i);
      // Every drag order up to six albums; of seven, the folder's order and its reverse.
      const bool everyOrder = n <= 6;
      int orders = 0;
      do {
        // With seven albums, the first pass leaves the order as it is and sets the counter to 1.
        // The second pass reverses it and sets the counter to 2, and the loop condition then
        // stops. With fewer albums the short-circuit never touches the counter.
        if (!everyOrder && orders++ > 0)
          std::reverse(dragged.begin(), dragged.end());
        for (qsizetype drop = 0; drop <= n; ++drop) {
          QList<KLCollectionLocation> locations;
          for (qsizetype i : dragged)
            locations.append({kFolder, children[i]});
          // Answers the one folder with its original children for any location, since every
          // dragged album comes from it.
          const auto changes =
              KLMoveAlbumsChanges(kFolder, {kFolder, children}, locations, drop, [&](const KLCollectionLocation &) {
                return std::optional<KLFolderChildren>({kFolder, children});
              });
          ASSERT_TRUE(changes) << qPrintable(changes.error().localizedDescription());
          // A drag that stays in one folder is planned as a single change.
          ASSERT_EQ(changes->size(), 1);
          KLAlbumChildrenModel model{{kFolder, children}};
          ASSERT_TRUE(applyAll(model, *changes)) << n << " " << mask << " " << drop;
          ASSERT_EQ(model[kFolder], expectedArrangement(children, dragged, drop)) << n << " " << mask << " " << drop;
          ASSERT_TRUE(applyAll(model, KLUndoAlbumChanges(*changes)));
          ASSERT_EQ(model[kFolder], children) << "undo of " << n << " " << mask << " " << drop;
          ++cases;
        }
      } while (everyOrder ? std::next_permutation(dragged.begin(), dragged.end()) : orders < 2);
    }
  }
  // A floor on the case count, so enumeration loops that ran no cases would fail the test.
  EXPECT_GT(cases, 15000);
}

TEST(KLMoveAlbumsPlanTest, TheWorkedExamplesOfTheAlbumList)
{
  QStringList a;
  for (int i = 0; i < 8; ++i)
    a.append(QStringLiteral("a%1").arg(i));
  const auto plan = [&](const QStringList &dragged, qint64 drop) {
    QList<KLCollectionLocation> locations;
    for (const QString &uuid : dragged)
      locations.append({kFolder, uuid});
    auto changes = KLMoveAlbumsChanges(kFolder, {kFolder, a}, locations, drop, [&](const KLCollectionLocation &) {
      return std::optional<KLFolderChildren>({kFolder, a});
    });
    EXPECT_TRUE(changes);
    return changes ? *changes : QList<KLAlbumChange>();
  };
  // The target counts places in the folder after the moved set is taken out, as the examples below
  // show.
  const auto move = [](RLIndexSet set, qint64 target) {
    return KLAlbumChange{kFolder, kFolder, KLAlbumChange::Move{std::move(set), target}, {}};
  };
  // One dragged album lies before place 5, so the target is 5 - 1 = 4.
  EXPECT_EQ(plan({QStringLiteral("a2")}, 5), QList<KLAlbumChange>{move({2}, 4)});
  // Both albums lie before place 7, so the target is 5. Applying it leaves a0 a1 a3 a4 a6 a2 a5
  // a7, with a2 at 5 and a5 at 6, which is why the inverse below moves 5 back to 2 and then 6 to
  // 5.
  EXPECT_EQ(plan({QStringLiteral("a2"), QStringLiteral("a5")}, 7), QList<KLAlbumChange>{move({2, 5}, 5)});
  // The index set holds folder positions, so dragging a5 before a2 plans the same change as the
  // reverse.
  EXPECT_EQ(plan({QStringLiteral("a5"), QStringLiteral("a2")}, 0), QList<KLAlbumChange>{move({2, 5}, 0)});
  // Dropping an album on its own place still gives one change, with target 3, since nothing
  // dragged lies before it.
  EXPECT_EQ(plan({QStringLiteral("a3")}, 3), QList<KLAlbumChange>{move({3}, 3)});

  // The inverse of {2, 5} to 5 is {5} to 2 then {6} to 5.
  EXPECT_EQ(move({2, 5}, 5).inverseChanges(), (QList<KLAlbumChange>{move({5}, 2), move({6}, 5)}));
}

TEST(KLMoveAlbumsPlanTest, DragsFromOtherFoldersInsertInDragOrderAndMixedDragsUndo)
{
  const QStringList d{QStringLiteral("d0"), QStringLiteral("d1"), QStringLiteral("d2")};
  KLAlbumChildrenModel folders{
      {QStringLiteral("D"), d},
      {QStringLiteral("F"), {QStringLiteral("f0"), QStringLiteral("f1"), QStringLiteral("f2")}},
      {QStringLiteral("G"), {QStringLiteral("g0")}}};
  // Answers a folder's current children from the model, or nothing for a folder the model lacks;
  // the X case below relies on that.
  const auto lookup = [&](const KLCollectionLocation &location) -> std::optional<KLFolderChildren> {
    if (!folders.contains(*location.parentCollectionListUuid))
      return std::nullopt;
    return KLFolderChildren{*location.parentCollectionListUuid, folders[*location.parentCollectionListUuid]};
  };
  struct Case
  {
    QList<KLCollectionLocation> drag;
    qint64 drop;
    QStringList expected;
    qsizetype changeCount;
  };
  // The first case drags from F and G to the start of D in two changes. The second mixes f1 and f2
  // with d2 of D itself at drop 1 in three changes, and they land together after d0 in drag order.
  const QList<Case> cases{
      {{{QStringLiteral("F"), QStringLiteral("f0")},
        {QStringLiteral("F"), QStringLiteral("f2")},
        {QStringLiteral("G"), QStringLiteral("g0")}},
       0,
       {QStringLiteral("f0"), QStringLiteral("f2"), QStringLiteral("g0"), QStringLiteral("d0"), QStringLiteral("d1"),
        QStringLiteral("d2")},
       2},
      {{{QStringLiteral("F"), QStringLiteral("f1")},
        {QStringLiteral("D"), QStringLiteral("d2")},
        {QStringLiteral("F"), QStringLiteral("f2")}},
       1,
       {QStringLiteral("d0"), QStringLiteral("f1"), QStringLiteral("d2"), QStringLiteral("f2"), QStringLiteral("d1")},
       3},
  };
  for (const Case &c : cases) {
    const auto changes = KLMoveAlbumsChanges(QStringLiteral("D"), {QStringLiteral("D"), d}, c.drag, c.drop, lookup);
    ASSERT_TRUE(changes) << qPrintable(changes.error().localizedDescription());
    EXPECT_EQ(changes->size(), c.changeCount);
    // Applied to a copy, so the undo can be compared with the untouched folders, source folders
    // included.
    KLAlbumChildrenModel model = folders;
    ASSERT_TRUE(applyAll(model, *changes));
    EXPECT_EQ(model[QStringLiteral("D")], c.expected);
    ASSERT_TRUE(applyAll(model, KLUndoAlbumChanges(*changes)));
    EXPECT_EQ(model, folders);
  }

  // An album no longer in its folder, a folder that cannot be fetched and a drop outside the folder fail cleanly.
  EXPECT_FALSE(KLMoveAlbumsChanges(QStringLiteral("D"), {QStringLiteral("D"), d},
                                   {{QStringLiteral("F"), QStringLiteral("gone")}}, 0, lookup));
  // X is not in the model, so the lookup answers nothing and the plan fails with this description.
  const auto missingFolder = KLMoveAlbumsChanges(QStringLiteral("D"), {QStringLiteral("D"), d},
                                                 {{QStringLiteral("X"), QStringLiteral("x")}}, 0, lookup);
  ASSERT_FALSE(missingFolder);
  EXPECT_TRUE(missingFolder.error().localizedDescription().startsWith(
      QStringLiteral("Couldn't fetch source collection list parent KLCollectionLocation(parentCollectionListUuid: "
                     "Optional(\"X\")")));
  // D holds three albums, so drops run from 0 to 3.
  EXPECT_FALSE(KLMoveAlbumsChanges(QStringLiteral("D"), {QStringLiteral("D"), d},
                                   {{QStringLiteral("D"), QStringLiteral("d0")}}, 4, lookup));
}

} // namespace
