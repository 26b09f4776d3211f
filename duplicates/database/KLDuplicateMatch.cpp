/*
 * Converts duplicate matches to and from stored text and JSON. An identifier is stored as its
 * escaped uuid, a raw ":" and its escaped library identifier. Because escaping turns every "%",
 * ":" and "|" into %25, %3A and %7C, the single raw colon splits the text unambiguously. Reading
 * decodes only those three codes, in either letter case, and rejects any other "%" sequence.
 * fromJson rebuilds a match from two JSON text fields through the same parser.
 */
#include "duplicates/database/KLDuplicateMatch.h"

#include <QJsonValue>

namespace velmora {

namespace {

// The text is escaped one character at a time, so no code is escaped twice; for example "a:b%"
// becomes "a%3Ab%25".
QString escaped(const QString &piece)
{
  QString text;
  text.reserve(piece.size());
  for (const QChar c : piece) {
    if (c == QLatin1Char('%'))
      text += QStringLiteral("%25");
    else if (c == QLatin1Char(':'))
      text += QStringLiteral("%3A");
    else if (c == QLatin1Char('|'))
      text += QStringLiteral("%7C");
    else
      text += c;
  }
  return text;
}

std::optional<QString> unescaped(const QString &piece)
{
  QString text;
  text.reserve(piece.size());
  for (qsizetype i = 0; i < piece.size(); ++i) {
    if (piece.at(i) != QLatin1Char('%')) {
      text += piece.at(i);
      continue;
    }
    // Near the end of the text mid returns fewer than two characters, so "ab%" or "ab%3" match no
    // code and the whole piece is rejected.
    const QStringView code = QStringView(piece).mid(i + 1, 2);
    if (code.compare(QLatin1String("25"), Qt::CaseInsensitive) == 0)
      text += QLatin1Char('%');
    else if (code.compare(QLatin1String("3A"), Qt::CaseInsensitive) == 0)
      text += QLatin1Char(':');
    else if (code.compare(QLatin1String("7C"), Qt::CaseInsensitive) == 0)
      text += QLatin1Char('|');
    else
      return std::nullopt;
    // Skips the two code characters; the loop's own increment then steps past them.
    i += 2;
  }
  return text;
}

} // namespace

QString KLDuplicateObjectIdentifierText(const KLObjectIdentifier &identifier)
{
  return escaped(identifier.uuid()) + QLatin1Char(':') + escaped(identifier.libraryIdentifier());
}

RLResult<KLObjectIdentifier> KLDuplicateObjectIdentifierFromText(const QString &text)
{
  const auto invalid = [&] {
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Invalid serialized object identifier ") + text));
  };
  const qsizetype colon = text.indexOf(QLatin1Char(':'));
  // A raw colon must appear exactly once and not at either end. "u:lib" passes; ":lib" (colon at
  // 0), "u:", "u:l:x" and a text with no colon (index -1) all fail.
  if (colon <= 0 || colon == text.size() - 1 || text.indexOf(QLatin1Char(':'), colon + 1) >= 0)
    return invalid();
  const auto uuid = unescaped(text.left(colon));
  const auto libraryIdentifier = unescaped(text.mid(colon + 1));
  if (!uuid || !libraryIdentifier)
    return invalid();
  return KLObjectIdentifier(*uuid, *libraryIdentifier);
}

QJsonObject KLDuplicateMatch::toJson() const
{
  QJsonObject object;
  object.insert(QStringLiteral("objectIdentifier"), KLDuplicateObjectIdentifierText(m_objectIdentifier));
  object.insert(QStringLiteral("duplicateGroupIdentifier"), m_duplicateGroupIdentifier);
  return object;
}

RLResult<KLDuplicateMatch> KLDuplicateMatch::fromJson(const QJsonObject &object)
{
  const QJsonValue identifier = object.value(QStringLiteral("objectIdentifier"));
  const QJsonValue group = object.value(QStringLiteral("duplicateGroupIdentifier"));
  // A missing field reads as undefined, which is not a string, so it fails here just like a number
  // or null would.
  if (!identifier.isString() || !group.isString())
    return RLFailure(RLError::errorWithDescription(
        QStringLiteral("A duplicate match needs the texts \"objectIdentifier\" and \"duplicateGroupIdentifier\"")));
  auto objectIdentifier = KLDuplicateObjectIdentifierFromText(identifier.toString());
  if (!objectIdentifier)
    return RLFailure(objectIdentifier.error());
  return KLDuplicateMatch(std::move(*objectIdentifier), group.toString());
}

} // namespace velmora
