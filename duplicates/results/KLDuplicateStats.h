#pragma once

#include "foundation/core/RLSynchronized.h"
#include "foundation/observation/RLObject.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

class KLDuplicatePhoto;

// The four counts of one duplicate analysis that users and logs see. Readable (and the stored four writable) by
// key name. The counts are read and written under one lock, because the rule evaluation writes them on its thread
// while views read them on theirs.
class KLDuplicateStats : public RLObservable, public RLDebugDictionary
{
public:
  struct Counts
  {
    qint64 numKeepers = 0;
    qint64 numTrash = 0;
    qint64 totalSavedSize = 0;
    qint64 numDuplicateGroups = 0;
    // One more group, with its keepers, its photos to trash and their resource sizes.
    void addGroup(const std::vector<std::shared_ptr<KLDuplicatePhoto>> &photos);
    friend bool operator==(const Counts &, const Counts &) = default;
  };

  KLDuplicateStats() = default;
  RL_DECLARE_KEY_TABLE()

  qint64 numKeepers() const { return counts().numKeepers; }
  void setNumKeepers(qint64 value);
  qint64 numTrash() const { return counts().numTrash; }
  void setNumTrash(qint64 value);
  qint64 totalSavedSize() const { return counts().totalSavedSize; }
  void setTotalSavedSize(qint64 value);
  qint64 numDuplicateGroups() const { return counts().numDuplicateGroups; }
  void setNumDuplicateGroups(qint64 value);
  qint64 numDuplicatePhotos() const;

  // All four, read or replaced together.
  Counts counts() const { return m_counts.get(); }
  void setCounts(const Counts &counts);

  // Adjusts the counts for one photo whose keeper flag changes to `isKeeper`: the photo's resource size moves
  // between kept and saved.
  void noteKeeperChange(const KLDuplicatePhoto &photo, bool isKeeper);

  // "%lld found in %lld, %lld and %lld, saving %@" with the photos, groups, keepers, trash and the saved size. The
  // locale does not change the text.
  QString localizedSummary(const QLocale *locale = nullptr) const;

  QVariantMap debugDictionary() const override;
  QString description() const { return jsonDescription(); }

private:
  void change(const QStringList &keys, const std::function<void(Counts &)> &block);
  RLSynchronized<Counts> m_counts;
};

} // namespace velmora
