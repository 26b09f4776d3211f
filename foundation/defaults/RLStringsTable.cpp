/*
 * Reads a strings table into a key-to-text map. parse first sniffs the bytes: a binary or XML
 * property list goes to the property-list reader and must be a dictionary of texts. Anything else
 * is decoded from UTF-8, or from UTF-16 with a byte-order mark, and handed to Parser, a single
 * pass that keeps its position in m_pos and the reason for its failure in m_problem. Every failure
 * becomes one corrupt-data error carrying that reason, and parseFile adds the path.
 */
#include "foundation/defaults/RLStringsTable.h"

#include "foundation/runtime/RLPropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace velmora {

namespace {

// Each instance reads its text once through run, which leaves m_pos at the failure point; fail
// turns that position into a line number.
class Parser
{
public:
  explicit Parser(QString text) : m_text(std::move(text)) {}

  // Each entry is a key, an optional "= value", then ";". A key alone maps to itself, and a
  // repeated key keeps its last value because insert replaces. Example: "a; b = c;" gives {a: a,
  // b: c}.
  std::optional<QMap<QString, QString>> run(QString *problem)
  {
    QMap<QString, QString> table;
    skipSpace();
    bool braced = false;
    // An opening brace counts only as the first non-blank character; after it the closing brace is
    // required and must end the text.
    if (peek() == u'{') {
      braced = true;
      ++m_pos;
    }
    for (;;) {
      if (!skipSpace())
        return fail(problem);
      if (atEnd()) {
        if (braced) {
          m_problem = QStringLiteral("missing closing brace");
          return fail(problem);
        }
        break;
      }
      if (braced && peek() == u'}') {
        ++m_pos;
        if (!skipSpace())
          return fail(problem);
        if (!atEnd()) {
          m_problem = QStringLiteral("text after the closing brace");
          return fail(problem);
        }
        break;
      }
      std::optional<QString> key = readString();
      if (!key)
        return fail(problem);
      if (!skipSpace())
        return fail(problem);
      QString value = *key;
      if (peek() == u'=') {
        ++m_pos;
        if (!skipSpace())
          return fail(problem);
        std::optional<QString> v = readString();
        if (!v)
          return fail(problem);
        value = *v;
        if (!skipSpace())
          return fail(problem);
      }
      if (peek() != u';') {
        m_problem = QStringLiteral("expected “;”");
        return fail(problem);
      }
      ++m_pos;
      table.insert(*key, value);
    }
    return table;
  }

private:
  bool atEnd() const { return m_pos >= m_text.size(); }
  QChar peek() const { return atEnd() ? QChar() : m_text.at(m_pos); }

  std::nullopt_t fail(QString *problem)
  {
    const int line = int(QStringView(m_text).left(qMin(m_pos, m_text.size())).count(u'\n')) + 1;
    *problem = QStringLiteral("%1 on line %2")
                   .arg(m_problem.isEmpty() ? QStringLiteral("unexpected text") : m_problem)
                   .arg(line);
    return std::nullopt;
  }

  // Skips blanks and comments; false on an unterminated block comment.
  bool skipSpace()
  {
    while (!atEnd()) {
      const QChar c = peek();
      if (c.isSpace()) {
        ++m_pos;
      } else if (c == u'/' && m_pos + 1 < m_text.size() && m_text.at(m_pos + 1) == u'*') {
        const qsizetype end = m_text.indexOf(QLatin1String("*/"), m_pos + 2);
        if (end < 0) {
          m_problem = QStringLiteral("unterminated comment");
          return false;
        }
        m_pos = end + 2;
      } else if (c == u'/' && m_pos + 1 < m_text.size() && m_text.at(m_pos + 1) == u'/') {
        // A line comment ends after its newline, or at the end of the text when none follows.
        const qsizetype end = m_text.indexOf(u'\n', m_pos);
        m_pos = end < 0 ? m_text.size() : end + 1;
      } else {
        break;
      }
    }
    return true;
  }

  static bool isUnquotedChar(QChar c)
  {
    // Unquoted words use ASCII letters, digits and _$+/:.-. Because "/" is one of them, a comment
    // start inside a word is part of the word: a//b is one key. Comments are recognised only
    // between tokens.
    return (c.unicode() < 128 && (c.isLetterOrNumber() || QStringView(u"_$+/:.-").contains(c)));
  }

  std::optional<QString> readString()
  {
    if (peek() == u'"')
      return readQuoted();
    const qsizetype start = m_pos;
    while (!atEnd() && isUnquotedChar(peek()))
      ++m_pos;
    // Nothing readable here, such as a stray "}" in an unbraced table, fails and names the
    // offending character.
    if (m_pos == start) {
      m_problem =
          atEnd() ? QStringLiteral("unexpected end of text") : QStringLiteral("unexpected character “%1”").arg(peek());
      return std::nullopt;
    }
    return m_text.mid(start, m_pos - start);
  }

  int hexValue(QChar c) const
  {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
      return u - '0';
    if (u >= 'a' && u <= 'f')
      return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
      return u - 'A' + 10;
    return -1;
  }

  std::optional<QString> readQuoted()
  {
    ++m_pos; // opening quote
    QString out;
    while (!atEnd()) {
      const QChar c = m_text.at(m_pos++);
      if (c == u'"')
        return out;
      if (c != u'\\') {
        out.append(c);
        continue;
      }
      // A backslash as the last character falls through to the unterminated-text failure.
      if (atEnd())
        break;
      const QChar e = m_text.at(m_pos++);
      switch (e.unicode()) {
      case 'n':
        out.append(u'\n');
        break;
      case 't':
        out.append(u'\t');
        break;
      case 'r':
        out.append(u'\r');
        break;
      case 'a':
        out.append(QChar(7));
        break;
      case 'b':
        out.append(QChar(8));
        break;
      case 'f':
        out.append(QChar(12));
        break;
      case 'v':
        out.append(QChar(11));
        break;
      case 'u':
      case 'U': {
        int value = 0, digits = 0;
        while (digits < 4 && !atEnd() && hexValue(peek()) >= 0) {
          value = value * 16 + hexValue(peek());
          ++m_pos;
          ++digits;
        }
        if (digits == 0) {
          m_problem = QStringLiteral("escape \\%1 without hexadecimal digits").arg(e);
          return std::nullopt;
        }
        out.append(QChar(char16_t(value)));
        break;
      }
      default:
        // One to three octal digits are taken, so "\101" gives "A"; the largest, 0777, still fits
        // one UTF-16 unit.
        if (e >= u'0' && e <= u'7') {
          int value = e.unicode() - '0', digits = 1;
          while (digits < 3 && !atEnd() && peek() >= u'0' && peek() <= u'7') {
            value = value * 8 + (peek().unicode() - '0');
            ++m_pos;
            ++digits;
          }
          out.append(QChar(char16_t(value)));
        } else {
          // Any other escaped character, including backslash and both quotes, stands for itself.
          out.append(e);
        }
      }
    }
    m_problem = QStringLiteral("unterminated quoted text");
    return std::nullopt;
  }

  QString m_text;
  qsizetype m_pos = 0;
  QString m_problem;
};

} // namespace

RLResult<QMap<QString, QString>> RLStringsTable::parse(const QByteArray &data)
{
  auto failWith = [](const QString &why) -> RLResult<QMap<QString, QString>> {
    return RLFailure(RLError::cocoaError(RLPropertyListReadCorruptError,
                                         QStringLiteral("The strings table is damaged: %1").arg(why)));
  };

  // Property-list forms.
  const QByteArray head = data.left(64).trimmed();
  // The binary form is recognised on the raw bytes. The XML forms are recognised only in the first
  // 64 bytes after leading and trailing white space is trimmed.
  if (data.startsWith("bplist") || head.startsWith("<?xml") || head.startsWith("<plist") ||
      head.startsWith("<!DOCTYPE")) {
    const RLResult<QVariant> parsed = RLPropertyList::valueFromData(data);
    if (!parsed)
      return failWith(parsed.error().localizedDescription());
    const QVariant &root = *parsed;
    if (root.typeId() != QMetaType::QVariantMap)
      return failWith(QStringLiteral("the root is not a dictionary"));
    QMap<QString, QString> table;
    const QVariantMap map = root.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
      // One value that is not a text refuses the whole table, naming its key.
      if (it.value().typeId() != QMetaType::QString)
        return failWith(QStringLiteral("the value of “%1” is not a text").arg(it.key()));
      table.insert(it.key(), it.value().toString());
    }
    return table;
  }

  QString text;
  if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
    // UTF-16 needs whole two-byte units. The byte-order mark picks the decoder's byte order and is
    // dropped before decoding.
    if (data.size() % 2 != 0)
      return failWith(QStringLiteral("odd length of UTF-16 text"));
    auto decoder = QStringDecoder(data.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                                  QStringDecoder::Flag::Stateless);
    text = decoder(data.mid(2));
    if (decoder.hasError())
      return failWith(QStringLiteral("invalid UTF-16 text"));
  } else {
    // Input without a UTF-16 mark is taken as UTF-8; an invalid sequence refuses the table instead
    // of being replaced.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = decoder(data.startsWith("\xEF\xBB\xBF") ? data.mid(3) : data);
    if (decoder.hasError())
      return failWith(QStringLiteral("invalid UTF-8 text"));
  }
  QString problem;
  auto table = Parser(std::move(text)).run(&problem);
  if (!table)
    return failWith(problem);
  return *table;
}

RLResult<QMap<QString, QString>> RLStringsTable::parseFile(const QString &path)
{
  QFile file(path);
  // A failed open reports no-such-file only when the path does not exist, otherwise an unknown
  // read error; either way Qt's own message is the description.
  if (!file.open(QIODevice::ReadOnly))
    return RLFailure(RLError(NSCocoaErrorDomain,
                             QFileInfo::exists(path) ? RLFileReadUnknownError : RLFileReadNoSuchFileError,
                             {{NSFilePathErrorKey, path}, {NSLocalizedDescriptionKey, file.errorString()}}));
  RLResult<QMap<QString, QString>> table = parse(file.readAll());
  // A parse error keeps its reason and gains the path.
  if (!table)
    return RLFailure(table.error().withUserInfoValue(NSFilePathErrorKey, path));
  return table;
}

} // namespace velmora
