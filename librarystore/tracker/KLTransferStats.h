#pragma once

// Counters of one photo transfer, import, export or duplicate action under fixed keys, added together by the list
// items that own several operations, and phrased as sentences from the strings table "KLTransferStats". Keys are
// compared by their text.

#include "foundation/core/RLSynchronized.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmora {

using KLTransferStatKey = QString;

extern const KLTransferStatKey KLTransferStatKeyPhotosImported;
extern const KLTransferStatKey KLTransferStatKeyAlbumsCopied;
extern const KLTransferStatKey KLTransferStatKeyDuplicatesSkipped;
extern const KLTransferStatKey KLTransferStatKeyPhotosImportFailed;
extern const KLTransferStatKey KLTransferStatKeyErrorsLogged;
extern const KLTransferStatKey KLTransferStatKeyPhotosTransferred;
extern const KLTransferStatKey KLTransferStatKeyAlbumsTransferred;
extern const KLTransferStatKey KLTransferStatKeyMoviesImported;
extern const KLTransferStatKey KLTransferStatKeyPhotosExported;
extern const KLTransferStatKey KLTransferStatKeyVideosExported;
extern const KLTransferStatKey KLTransferStatKeyExportsSkipped;
extern const KLTransferStatKey KLTransferStatKeyPhotosAddedToNonkeeperAlbum;
// Photos and videos a transfer moved to their library's trash.
extern const KLTransferStatKey KLTransferStatKeyPhotosMovedToTrash;

class KLTransferStats
{
public:
  // Empty counters; the strings table of the user's localisation (empty when the resource is missing).
  KLTransferStats();

  // The keys that have an entry, in the order their entries were made.
  QList<KLTransferStatKey> allKeys() const;
  // 0 for a key without an entry.
  qint64 count(const KLTransferStatKey &key) const;
  // Stores the sum, also when it is 0 or negative (the entry is made either way).
  void incrementCount(const KLTransferStatKey &key, qint64 amount = 1);
  // A count of 0 removes the key's entry.
  void setCount(const KLTransferStatKey &key, qint64 count);
  // For each key of `keys` (all of the other's keys when none are given), in order: this count plus the other's;
  // a key neither has gets an entry of 0.
  void addCounts(const KLTransferStats &other, const std::optional<QList<KLTransferStatKey>> &keys = std::nullopt);

  QMap<QString, QString> formattingDictionary() const;
  void setFormattingDictionary(const QMap<QString, QString> &dictionary);

  // The table's text under keyText + "-zero", "-singular" (count 1) or "-plural" (any other count); none without one.
  std::optional<QString> localizedFormatString(const QString &keyText, qint64 count) const;
  // None for a zero count; else the table's text under key + "-searchHint", when present.
  std::optional<QString> localizedSearchHint(const KLTransferStatKey &key) const;

  // One line per key of the ordering (all keys when none is given), joined by "\n". A key whose text does not exist
  // or does not take exactly its one integer contributes no line: table texts never reach a formatter unchecked.
  QString localizedCompletionMessage(const std::optional<QList<KLTransferStatKey>> &keyOrdering = std::nullopt) const;
  QString localizedSearchHintMessage(const std::optional<QList<KLTransferStatKey>> &keyOrdering = std::nullopt) const;
  QString localizedDuplicateActionConfirmationMessage(
      const std::optional<QList<KLTransferStatKey>> &keyOrdering = std::nullopt) const;

  // {"__self__": "<KLTransferStats: 0x…>", key: count, …}
  QVariantMap debugDictionary() const;

private:
  struct Counts
  {
    QList<KLTransferStatKey> order;
    QHash<KLTransferStatKey, qint64> values;
  };
  // The formatted line for one key text and count, when the table has a text that fits.
  std::optional<QString> formattedLine(const QString &keyText, qint64 count) const;

  RLSynchronized<Counts> m_counts;
  RLSynchronized<QMap<QString, QString>> m_formattingDictionary;
};

// An object that carries statistics.
class KLTransferStatTracker
{
public:
  virtual ~KLTransferStatTracker() = default;
  virtual std::shared_ptr<KLTransferStats> transferStats() const = 0;
  virtual void setTransferStats(std::shared_ptr<KLTransferStats> stats) = 0;
};

} // namespace velmora
