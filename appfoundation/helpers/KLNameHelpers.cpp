/*
 * Fits file names under a UTF-16 length limit, splitting off extensions with rl_pathExtension and
 * cutting one user-perceived character at a time through KLDroppingLastCharacter. Also builds URLs
 * for names inside a folder while refusing any that lead out of it, and finds a free name by
 * probing the disk with a caller's formatter. Hex formatting and a keyword-list formatter that
 * sorts with KLLocalizedCompare complete it.
 */
#include "appfoundation/helpers/KLNameHelpers.h"

#include "appfoundation/helpers/KLText.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/files/RLPathUtilities.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace velmora {

namespace {

// The name split into base and extension (empty when there is none).
std::pair<QString, QString> splitExtension(const QString &name)
{
  const QString extension = rl_pathExtension(name);
  if (extension.isEmpty())
    return {name, QString()};
  // Removes the extension and its dot: "photo.jpeg" splits into "photo" and "jpeg".
  return {name.left(name.size() - extension.size() - 1), extension};
}

QString shortenBelow(QString text, qsizetype limit)
{
  // Drops whole characters, so a surrogate pair or combined sequence is never split. Stops once
  // the size is strictly below the limit; a limit of 0 or less empties the text.
  while (!text.isEmpty() && text.size() >= limit)
    text = KLDroppingLastCharacter(text);
  return text;
}

} // namespace

QString KLTruncate(const QString &name, qsizetype maxUTF16Length)
{
  if (name.size() < maxUTF16Length)
    return name;
  const auto [base, extension] = splitExtension(name);
  // Room left for the base beside the dot and extension. For "holiday.jpeg" with a limit of 10: 10
  // − 4 − 1 = 5, the base shrinks to "holi" (4 < 5), and the result is "holi.jpeg" (9 < 10).
  const qsizetype baseLimit = maxUTF16Length - extension.size() - 1;
  if (extension.isEmpty())
    return shortenBelow(name, baseLimit);
  // A base limit of 1 or less would force an empty base, so the full name is cut instead.
  if (baseLimit <= 1) // no base could remain beside the extension
    return shortenBelow(name, maxUTF16Length);
  const QString shortened = shortenBelow(base, baseLimit);
  return shortened + QLatin1Char('.') + extension;
}

QString KLUniqueTruncatedName(const QString &name, qsizetype maxUTF16Length, qint64 appendedCount,
                              const QString &pathExtension)
{
  const QString suffix = QLatin1Char(' ') + QString::number(appendedCount);
  // For a limit of 20, a count of 2 (suffix " 2") and the extension "jpeg": 20 − 4 − 2 = 14, so
  // the name is truncated below 13 before the suffix goes in.
  const qsizetype budget = maxUTF16Length - pathExtension.size() - suffix.size();
  return KLAppendingStringBeforePathExtension(KLTruncate(name, budget - 1), suffix);
}

QString KLAppendingStringBeforePathExtension(const QString &name, const QString &text)
{
  return rl_stringByAppendingStringBeforePathExtension(name, text);
}

QString KLReplacingPathExtension(const QString &name, const QString &pathExtension)
{
  if (name.isEmpty())
    return name;
  const QString base = splitExtension(name).first;
  if (pathExtension.isEmpty())
    return base;
  return base + QLatin1Char('.') + pathExtension;
}

std::optional<QUrl> KLRelativeURLWithFilename(const QUrl &folder, const QString &filename)
{
  // Relative names only, inside a local folder; a NUL is refused outright because paths cannot
  // hold one.
  if (!folder.isLocalFile() || filename.isEmpty() || filename.startsWith(QLatin1Char('/')) ||
      filename.contains(QChar(u'\0')))
    return std::nullopt;
  // Any ".." component is refused, even one like "a/../b" that would stay inside the folder.
  for (const QString &component : filename.split(QLatin1Char('/'))) {
    if (component == QLatin1String(".."))
      return std::nullopt;
  }
  const QString folderPath = QDir::cleanPath(folder.toLocalFile());
  const QString path = QDir::cleanPath(folderPath + QLatin1Char('/') + filename);
  // After cleaning, names such as "." or "./" resolve to the folder itself and are refused. The
  // containment test guards against whatever the component checks miss.
  if (path == folderPath || !rl_containsPath(folderPath, path))
    return std::nullopt;
  return QUrl::fromLocalFile(path);
}

bool KLURLContains(const QUrl &folder, const QUrl &other)
{
  if (!folder.isLocalFile() || !other.isLocalFile())
    return false;
  // Links are resolved before comparing; a missing item gives an empty path, and the answer is
  // then false.
  const QString a = QFileInfo(folder.toLocalFile()).canonicalFilePath();
  const QString b = QFileInfo(other.toLocalFile()).canonicalFilePath();
  if (a.isEmpty() || b.isEmpty())
    return false;
  return a == b || rl_containsPath(a, b);
}

std::optional<QUrl> KLUniqueFileURLForName(const QString &name, const QUrl &folder, const KLNameFormatter &formatter,
                                           qint64 maximumAttempts)
{
  const QString folderPath = folder.toLocalFile();
  // exists() follows links, so a dangling link reads as absent; isSymLink still counts it as
  // taken, so it is never overwritten.
  const auto taken = [&](const QString &candidate) {
    return QFileInfo(folderPath + QLatin1Char('/') + candidate).exists() ||
           QFileInfo(folderPath + QLatin1Char('/') + candidate).isSymLink();
  };
  if (!taken(name))
    return QUrl::fromLocalFile(folderPath + QLatin1Char('/') + name);
  // Numbers run from 2 through maximumAttempts + 1, which is maximumAttempts candidates. A null
  // formatter tries only the name itself.
  for (qint64 number = 2; formatter && number < maximumAttempts + 2; ++number) {
    const QString candidate = formatter(name, number);
    if (!taken(candidate))
      return QUrl::fromLocalFile(folderPath + QLatin1Char('/') + candidate);
  }
  return std::nullopt;
}

QString KLHexString(qint64 value)
{
  // The bits are reinterpreted: -1 gives "0xffffffffffffffff".
  return KLHexString(quint64(value));
}

QString KLHexString(quint64 value)
{
  // Width 16, base 16, zero padding: 255 gives "0x00000000000000ff".
  return QStringLiteral("0x%1").arg(value, 16, 16, QLatin1Char('0'));
}

QString KLHexString(const QByteArray &data)
{
  return hexString(data);
}

std::optional<QString> KLKeywordListFormatter::string(const QStringList &keywords) const
{
  QStringList sorted = keywords;
  // The stable sort keeps keywords the collator calls equal in their input order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const QString &a, const QString &b) { return KLLocalizedCompare(a, b) < 0; });
  return sorted.join(QStringLiteral(", "));
}

std::optional<QString> KLKeywordListFormatter::stringForObjectValue(const QVariant &value) const
{
  if (value.typeId() == QMetaType::QStringList)
    return string(value.toStringList());
  if (value.typeId() == QMetaType::QVariantList) {
    QStringList texts;
    for (const QVariant &element : value.toList()) {
      // One non-text element rejects the whole list.
      if (element.typeId() != QMetaType::QString)
        return std::nullopt;
      texts << element.toString();
    }
    return string(texts);
  }
  // Only an exact QSet<QString> is accepted; its arbitrary iteration order does not matter because
  // string() sorts.
  if (value.canConvert<QSet<QString>>() && value.metaType() == QMetaType::fromType<QSet<QString>>())
    return string(value.value<QSet<QString>>().values());
  return std::nullopt;
}

} // namespace velmora
