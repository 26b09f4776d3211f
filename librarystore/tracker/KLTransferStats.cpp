/*
 * Keeps named counters behind a lock, together with the order in which each key got its first
 * entry, and turns them into localised lines using a strings table loaded once when the object is
 * built. Counter changes go through m_counts.write and reads through m_counts.read. The message
 * builders first take the key list and then look each count up in a separate call. Each format
 * text is found by the key text plus a suffix chosen by the count, and is passed only to
 * RLFormatChecked, so a line appears only when the table has a text for that key and count.
 */
#include "librarystore/tracker/KLTransferStats.h"

#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLFormatter.h"
#include "foundation/defaults/RLStringsTable.h"

namespace velmora {

// These texts also serve as prefixes of the strings table entries, for example
// "photosImported-plural" or "photosImported-searchHint", so a key's table entries must carry the
// same text.
const KLTransferStatKey KLTransferStatKeyPhotosImported = QStringLiteral("photosImported");
const KLTransferStatKey KLTransferStatKeyAlbumsCopied = QStringLiteral("albumsCopied");
const KLTransferStatKey KLTransferStatKeyDuplicatesSkipped = QStringLiteral("duplicatesSkipped");
const KLTransferStatKey KLTransferStatKeyPhotosImportFailed = QStringLiteral("photosImportFailed");
const KLTransferStatKey KLTransferStatKeyErrorsLogged = QStringLiteral("errorsLogged");
const KLTransferStatKey KLTransferStatKeyPhotosTransferred = QStringLiteral("photosTransferred");
const KLTransferStatKey KLTransferStatKeyAlbumsTransferred = QStringLiteral("albumsTransferred");
const KLTransferStatKey KLTransferStatKeyMoviesImported = QStringLiteral("moviesImported");
const KLTransferStatKey KLTransferStatKeyPhotosExported = QStringLiteral("photosExported");
const KLTransferStatKey KLTransferStatKeyVideosExported = QStringLiteral("videosExported");
const KLTransferStatKey KLTransferStatKeyExportsSkipped = QStringLiteral("exportsSkipped");
const KLTransferStatKey KLTransferStatKeyPhotosAddedToNonkeeperAlbum = QStringLiteral("photosAddedToNonkeeperAlbum");
const KLTransferStatKey KLTransferStatKeyPhotosMovedToTrash = QStringLiteral("photosMovedToTrash");

namespace {

// Gives an empty map when the bundle has no KLTransferStats.strings or the parse fails; every
// formatted lookup then yields no line.
QMap<QString, QString> loadStringsTable()
{
  const auto bundle = RLBundle::bundleForLibrary(QStringLiteral("VelmoraLibraryStore"));
  const QString path = bundle->pathForResource(QStringLiteral("KLTransferStats"), QStringLiteral("strings"));
  if (path.isEmpty())
    return {};
  return RLStringsTable::parseFile(path).value_or(QMap<QString, QString>());
}

} // namespace

KLTransferStats::KLTransferStats() : m_formattingDictionary(loadStringsTable())
{}

QList<KLTransferStatKey> KLTransferStats::allKeys() const
{
  return m_counts.read([](const Counts &counts) { return counts.order; });
}

qint64 KLTransferStats::count(const KLTransferStatKey &key) const
{
  // QHash::value gives 0 for a key that has no entry.
  return m_counts.read([&](const Counts &counts) { return counts.values.value(key); });
}

void KLTransferStats::incrementCount(const KLTransferStatKey &key, qint64 amount)
{
  m_counts.write([&](Counts &counts) {
    // A key is appended to order only when it has no entry yet, so order and values hold the same
    // keys; an amount of 0 still creates the entry.
    auto it = counts.values.find(key);
    if (it == counts.values.end()) {
      counts.order << key;
      counts.values.insert(key, amount);
    } else {
      *it += amount;
    }
  });
}

void KLTransferStats::setCount(const KLTransferStatKey &key, qint64 count)
{
  m_counts.write([&](Counts &counts) {
    // A count of 0 removes the entry instead of storing it, so allKeys and the messages skip the
    // key; removeOne runs only when the hash held the key, which keeps order in step with values.
    if (count == 0) {
      if (counts.values.remove(key))
        counts.order.removeOne(key);
      return;
    }
    if (!counts.values.contains(key))
      counts.order << key;
    // insert overwrites an existing value and leaves the key where it already stands in order.
    counts.values.insert(key, count);
  });
}

void KLTransferStats::addCounts(const KLTransferStats &other, const std::optional<QList<KLTransferStatKey>> &keys)
{
  // Read the other first: adding a stats object to itself must not hold one lock twice.
  const QList<KLTransferStatKey> list = keys.value_or(other.allKeys());
  // Because every amount is collected before any increment, adding an object to itself doubles
  // each count once, for example 3 photosImported becomes 6.
  QList<qint64> amounts;
  for (const KLTransferStatKey &key : list)
    amounts << other.count(key);
  for (qsizetype i = 0; i < list.size(); ++i)
    incrementCount(list.at(i), amounts.at(i));
}

QMap<QString, QString> KLTransferStats::formattingDictionary() const
{
  return m_formattingDictionary.get();
}

void KLTransferStats::setFormattingDictionary(const QMap<QString, QString> &dictionary)
{
  m_formattingDictionary.set(dictionary);
}

std::optional<QString> KLTransferStats::localizedFormatString(const QString &keyText, qint64 count) const
{
  // Example: count 1 with key text "photosImported" looks up "photosImported-singular"; a negative
  // count falls through to "-plural".
  const QString suffix = count == 0   ? QStringLiteral("-zero")
                         : count == 1 ? QStringLiteral("-singular")
                                      : QStringLiteral("-plural");
  return m_formattingDictionary.read([&](const QMap<QString, QString> &table) -> std::optional<QString> {
    const auto it = table.constFind(keyText + suffix);
    if (it == table.constEnd())
      return std::nullopt;
    return *it;
  });
}

std::optional<QString> KLTransferStats::localizedSearchHint(const KLTransferStatKey &key) const
{
  // A key with no entry also counts as 0 here, so it gets no hint.
  if (count(key) == 0)
    return std::nullopt;
  return m_formattingDictionary.read([&](const QMap<QString, QString> &table) -> std::optional<QString> {
    const auto it = table.constFind(key + QStringLiteral("-searchHint"));
    if (it == table.constEnd())
      return std::nullopt;
    return *it;
  });
}

std::optional<QString> KLTransferStats::formattedLine(const QString &keyText, qint64 count) const
{
  const auto format = localizedFormatString(keyText, count);
  if (!format)
    return std::nullopt;
  // The count is the single argument; the line is whatever RLFormatChecked returns for that text.
  return RLFormatChecked(*format, {QVariant::fromValue(count)});
}

QString KLTransferStats::localizedCompletionMessage(const std::optional<QList<KLTransferStatKey>> &keyOrdering) const
{
  QStringList lines;
  // The ordering may name keys without an entry; their count is 0, so they produce a line only
  // when the table has a "-zero" text for them.
  for (const KLTransferStatKey &key : keyOrdering.value_or(allKeys()))
    if (auto line = formattedLine(key, count(key)))
      lines << *line;
  return lines.join(QLatin1Char('\n'));
}

QString KLTransferStats::localizedSearchHintMessage(const std::optional<QList<KLTransferStatKey>> &keyOrdering) const
{
  QStringList lines;
  for (const KLTransferStatKey &key : keyOrdering.value_or(allKeys()))
    if (auto hint = localizedSearchHint(key))
      lines << *hint;
  return lines.join(QLatin1Char('\n'));
}

QString KLTransferStats::localizedDuplicateActionConfirmationMessage(
    const std::optional<QList<KLTransferStatKey>> &keyOrdering) const
{
  QStringList lines;
  for (const KLTransferStatKey &key : keyOrdering.value_or(allKeys()))
    if (auto line = formattedLine(key + QStringLiteral("-confirmation"), count(key)))
      lines << *line;
  return lines.join(QLatin1Char('\n'));
}

QVariantMap KLTransferStats::debugDictionary() const
{
  // The object's address in hexadecimal identifies the instance. QVariantMap keeps its keys
  // sorted, so the result lists keys alphabetically rather than in insertion order.
  QVariantMap dictionary{
      {QStringLiteral("__self__"), QStringLiteral("<KLTransferStats: 0x%1>").arg(quintptr(this), 0, 16)}};
  m_counts.read([&](const Counts &counts) {
    for (const KLTransferStatKey &key : counts.order)
      dictionary.insert(key, counts.values.value(key));
  });
  return dictionary;
}

} // namespace velmora
