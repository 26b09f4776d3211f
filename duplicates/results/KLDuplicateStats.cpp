/*
 * Keeps four counters in one synchronized Counts and derives the photo count as keepers plus
 * trash. Every write goes through change(). It announces will-change for each affected key,
 * applies the block under the lock, then announces did-change in reverse order. noteKeeperChange
 * moves one photo between keepers and trash. Counts::addGroup accumulates groups into a plain
 * Counts. setCounts replaces all four at once, which is also how a failed keeper update restores
 * the counts.
 */
#include "duplicates/results/KLDuplicateStats.h"

#include "duplicates/results/KLDuplicateGroup.h"
#include "duplicates/results/KLDuplicatesStrings.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/formats/KLLocaleFormatting.h"

namespace velmora {

namespace {

const QString kNumKeepers = QStringLiteral("numKeepers");
const QString kNumTrash = QStringLiteral("numTrash");
const QString kTotalSavedSize = QStringLiteral("totalSavedSize");
const QString kNumDuplicateGroups = QStringLiteral("numDuplicateGroups");
const QString kNumDuplicatePhotos = QStringLiteral("numDuplicatePhotos");

} // namespace

const RLKeyTable &KLDuplicateStats::staticKeyTable()
{
  static const RLKeyTable table = [] {
    RLKeyTable t(&RLObservable::staticKeyTable());
    t.property(kNumKeepers, &KLDuplicateStats::numKeepers, &KLDuplicateStats::setNumKeepers);
    t.property(kNumTrash, &KLDuplicateStats::numTrash, &KLDuplicateStats::setNumTrash);
    t.property(kTotalSavedSize, &KLDuplicateStats::totalSavedSize, &KLDuplicateStats::setTotalSavedSize);
    t.property(kNumDuplicateGroups, &KLDuplicateStats::numDuplicateGroups, &KLDuplicateStats::setNumDuplicateGroups);
    t.property(kNumDuplicatePhotos, &KLDuplicateStats::numDuplicatePhotos);
    // Observers of the derived count hear about changes to either of its two parts; it has no
    // setter of its own.
    t.dependsOn(kNumDuplicatePhotos, {kNumKeepers, kNumTrash});
    return t;
  }();
  return table;
}

void KLDuplicateStats::change(const QStringList &keys, const std::function<void(Counts &)> &block)
{
  for (const QString &key : keys)
    willChangeValueForKey(key);
  m_counts.write(block);
  // Reverse order, so each did-change closes the will-change opened last.
  for (auto key = keys.crbegin(); key != keys.crend(); ++key)
    didChangeValueForKey(*key);
}

void KLDuplicateStats::setNumKeepers(qint64 value)
{
  change({kNumKeepers}, [&](Counts &counts) { counts.numKeepers = value; });
}

void KLDuplicateStats::setNumTrash(qint64 value)
{
  change({kNumTrash}, [&](Counts &counts) { counts.numTrash = value; });
}

void KLDuplicateStats::setTotalSavedSize(qint64 value)
{
  change({kTotalSavedSize}, [&](Counts &counts) { counts.totalSavedSize = value; });
}

void KLDuplicateStats::setNumDuplicateGroups(qint64 value)
{
  change({kNumDuplicateGroups}, [&](Counts &counts) { counts.numDuplicateGroups = value; });
}

void KLDuplicateStats::setCounts(const Counts &newCounts)
{
  // All four keys are announced, even those whose value stays the same.
  change({kNumKeepers, kNumTrash, kTotalSavedSize, kNumDuplicateGroups}, [&](Counts &counts) { counts = newCounts; });
}

void KLDuplicateStats::Counts::addGroup(const std::vector<std::shared_ptr<KLDuplicatePhoto>> &photos)
{
  for (const std::shared_ptr<KLDuplicatePhoto> &photo : photos) {
    if (photo->isKeeper()) {
      ++numKeepers;
    } else {
      ++numTrash;
      // Only photos to trash add to the saved size; keepers count but save nothing.
      totalSavedSize += KLTotalAssetResourceSize(*photo->photo());
    }
  }
  // Counted even when the list is empty.
  ++numDuplicateGroups;
}

qint64 KLDuplicateStats::numDuplicatePhotos() const
{
  const Counts c = counts();
  return c.numKeepers + c.numTrash;
}

void KLDuplicateStats::noteKeeperChange(const KLDuplicatePhoto &photo, bool isKeeper)
{
  // The size is read outside the lock. Example: a 5,000,000-byte photo turning non-keeper gives
  // sign -1, so keepers drop by 1, trash rises by 1 and the saved size grows by 5,000,000. Nothing
  // checks the photo's current flag, so callers must call only on a real change, as updateIsKeeper
  // does.
  const qint64 size = KLTotalAssetResourceSize(*photo.photo());
  const qint64 sign = isKeeper ? 1 : -1;
  change({kNumKeepers, kNumTrash, kTotalSavedSize}, [&](Counts &counts) {
    counts.numKeepers += sign;
    counts.numTrash -= sign;
    counts.totalSavedSize -= sign * size;
  });
}

QString KLDuplicateStats::localizedSummary(const QLocale * /*locale*/) const
{
  const Counts c = counts();
  // Arguments in order: total photos, groups, keepers, trash, then the saved size as file-style
  // byte text.
  const QString text = KLDuplicatesLocalizedString(
      QStringLiteral("%lld found in %lld, %lld and %lld, saving %@"), QString(), c.numKeepers + c.numTrash,
      c.numDuplicateGroups, c.numKeepers, c.numTrash, KLByteCountString(c.totalSavedSize, KLByteCountStyle::file));
  // A translation may double its percent signs for a second formatting pass.
  return RLFormatString(text, {});
}

QVariantMap KLDuplicateStats::debugDictionary() const
{
  const Counts c = counts();
  // The derived photo count is left out, being keepers plus trash.
  return {{QStringLiteral("__self__"), QStringLiteral("<KLDuplicateStats: 0x%1>").arg(quintptr(this), 0, 16)},
          {kNumKeepers, c.numKeepers},
          {kNumTrash, c.numTrash},
          {kTotalSavedSize, c.totalSavedSize},
          {kNumDuplicateGroups, c.numDuplicateGroups}};
}

} // namespace velmora
