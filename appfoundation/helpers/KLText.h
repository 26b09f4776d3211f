#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// Locale-aware text operations of the application foundation, through ICU. "The current locale" is the default
// QLocale.

// Fills an ICU message pattern that takes one argument named "count" with `count`; none when ICU refuses the
// pattern.
std::optional<QString> KLFormatPluralPattern(const QString &pattern, qint64 count);

// The items joined as the current locale writes a list ("a, b and c" in English); one item stands alone, none
// gives the empty text.
QString KLFormatList(const QStringList &items);

// Every word with its first letter upper-case ("2 photos and 1 video" → "2 Photos And 1 Video").
QString KLCapitalizedString(const QString &text);

// The order the file browser shows names in: case-insensitive, digits by numeric value (-1, 0, 1).
int KLLocalizedStandardCompare(const QString &a, const QString &b);
// The current locale's order, case a secondary difference (-1, 0, 1).
int KLLocalizedCompare(const QString &a, const QString &b);

// The number of user-perceived characters (grapheme clusters).
qsizetype KLCharacterCount(const QString &text);
// The first `count` user-perceived characters (all of them when there are fewer).
QString KLFirstCharacters(const QString &text, qsizetype count);
// The text without its last user-perceived character (the empty text stays empty).
QString KLDroppingLastCharacter(const QString &text);

} // namespace velmora
