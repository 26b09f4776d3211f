#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>

namespace velmora {

// File names that must fit the file system's limit on a name's length in UTF-16 units. The extension is the text
// after the last full stop of the last component (a leading full stop starts none), as rl_pathExtension reads it.

// The name shortened, a user-perceived character at a time and keeping its extension, until its UTF-16 length is
// below `maxUTF16Length`. A name already below it is unchanged. When the limit leaves no room for a base beside the
// extension, the whole name is shortened instead (extension included); a limit of 1 or less gives the empty text.
QString KLTruncate(const QString &name, qsizetype maxUTF16Length);
// The name shortened so that " <count>" and `pathExtension` still fit below the limit, with " <count>" inserted
// before its extension.
QString KLUniqueTruncatedName(const QString &name, qsizetype maxUTF16Length, qint64 appendedCount,
                              const QString &pathExtension);
// "a.txt" + " 2" → "a 2.txt"; "a" + " 2" → "a 2".
QString KLAppendingStringBeforePathExtension(const QString &name, const QString &text);
// The name with its extension replaced (or added); the empty name stays empty.
QString KLReplacingPathExtension(const QString &name, const QString &pathExtension);

// The file URL of `filename` (a relative path) inside `folder`. None when the name is empty, absolute, holds a NUL
// or "..", or would otherwise lead out of the folder: names that come from files never reach outside their folder.
std::optional<QUrl> KLRelativeURLWithFilename(const QUrl &folder, const QString &filename);
// True when the folder holds the other item (at any depth) or both are the same item; false when that cannot be
// told.
bool KLURLContains(const QUrl &folder, const QUrl &other);
// The first free file URL in the folder: the name itself, else the names the formatter makes from the name and 2,
// 3, 4, … At most `maximumAttempts` names are tried (the formatter may repeat itself); none when all are taken.
using KLNameFormatter = std::function<QString(const QString &name, qint64 number)>;
std::optional<QUrl> KLUniqueFileURLForName(const QString &name, const QUrl &folder, const KLNameFormatter &formatter,
                                           qint64 maximumAttempts = 10000);

// "0x" and sixteen lower-case hexadecimal digits (two's complement for negative values).
QString KLHexString(qint64 value);
QString KLHexString(quint64 value);
QString KLHexString(const QByteArray &data);

// Shows keywords as one line: a list or set of texts sorted in the current locale's order and joined with ", "
// (duplicates in a list stay). Any other value, a single text included, has no text. It does not parse.
class KLKeywordListFormatter
{
public:
  std::optional<QString> stringForObjectValue(const QVariant &value) const;
  std::optional<QString> string(const QStringList &keywords) const;
};

} // namespace velmora
