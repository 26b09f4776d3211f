/*
 * Builds the key-binding table and turns key events into the actions bound to them. A small
 * recursive reader parses old-style property-list text into nested maps, lists and strings. The
 * manager merges dictionaries read from the standard, application and user files into one map,
 * each later key replacing an earlier one. stringForEvent renders a key event as modifier marks
 * followed by characters, and handleKeyEvent looks that string up and sends the bound action to
 * the client only when the entry is a single action name the client responds to. RLHandleKeyEvent
 * prefers an object's own handler over the shared manager.
 */
#include "ui/appkit/RLKeyBindingManager.h"

#include "foundation/defaults/RLBundle.h"
#include "foundation/files/RLStandardPaths.h"
#include "ui/appkit/RLAppKitErrors.h"
#include "ui/appkit/RLAppKitSupport.h"
#include "ui/appkit/RLResponder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>

namespace velmora {

Q_LOGGING_CATEGORY(RLKeyBindingManagerLog, "com.brindlecote.RLAppKit.RLKeyBindingManager")

namespace {

// A small recursive-descent reader; depth is bounded so a hostile file cannot exhaust the stack.
class OldStyleReader
{
public:
  // Positions count UTF-16 units of the decoded text, so failedAt reports a character index in
  // that text, not a byte offset into the file.
  explicit OldStyleReader(const QByteArray &text) : m_text(QString::fromUtf8(text)) {}

  // The value, or none when the text is not one well-formed value; `failedAt` tells where reading stopped.
  std::optional<QVariant> read()
  {
    // One value is read from the start, and after it only whitespace and comments may follow: `{a
    // = b;} x` fails even though the dictionary itself parsed.
    QVariant value = readValue(0);
    skipSpace();
    if (m_failed || m_pos != m_text.size())
      return std::nullopt;
    return value;
  }
  // After a successful read this equals the text length; after a failure it is where reading
  // stopped.
  qsizetype failedAt() const { return m_pos; }

private:
  // Line comments stop at the newline, which the next pass of the loop eats as whitespace; an
  // unterminated block comment consumes the rest of the text.
  void skipSpace()
  {
    while (m_pos < m_text.size()) {
      const QChar c = m_text.at(m_pos);
      if (c.isSpace()) {
        ++m_pos;
      } else if (m_text.mid(m_pos, 2) == QLatin1String("//")) {
        while (m_pos < m_text.size() && m_text.at(m_pos) != QLatin1Char('\n'))
          ++m_pos;
      } else if (m_text.mid(m_pos, 2) == QLatin1String("/*")) {
        const qsizetype end = m_text.indexOf(QLatin1String("*/"), m_pos + 2);
        m_pos = end < 0 ? m_text.size() : end + 2;
      } else {
        return;
      }
    }
  }

  // Failure is sticky: once m_failed is set, every later readValue returns at once, so callers can
  // simply break out of their loops.
  bool expect(QChar c)
  {
    skipSpace();
    if (m_pos < m_text.size() && m_text.at(m_pos) == c) {
      ++m_pos;
      return true;
    }
    m_failed = true;
    return false;
  }

  // Reads either a quoted string with escapes or a bare token of letters, digits and `_ $ : . /
  // -`. An empty bare token fails, so a stray `=` or `;` where a value belongs is an error.
  QString readString()
  {
    skipSpace();
    if (m_pos >= m_text.size()) {
      m_failed = true;
      return {};
    }
    QString out;
    if (m_text.at(m_pos) == QLatin1Char('"')) {
      ++m_pos;
      while (m_pos < m_text.size() && m_text.at(m_pos) != QLatin1Char('"')) {
        QChar c = m_text.at(m_pos++);
        // A backslash that is the last character of the text is kept literally; the loop then
        // finds no closing quote and the read fails.
        if (c == QLatin1Char('\\') && m_pos < m_text.size()) {
          const QChar e = m_text.at(m_pos++);
          if (e == QLatin1Char('n'))
            c = QLatin1Char('\n');
          else if (e == QLatin1Char('t'))
            c = QLatin1Char('\t');
          else if (e == QLatin1Char('r'))
            c = QLatin1Char('\r');
          else if (e == QLatin1Char('U') || e == QLatin1Char('u')) {
            // The four characters after the escape are parsed as hex, so `\U0041` gives 'A'; if
            // they do not parse, the whole read fails.
            bool hexOk = false;
            const uint code = m_text.mid(m_pos, 4).toUInt(&hexOk, 16);
            if (!hexOk) {
              m_failed = true;
              return {};
            }
            m_pos += 4;
            c = QChar(char16_t(code));
          } else if (e >= QLatin1Char('0') && e <= QLatin1Char('7')) {
            // An octal escape takes at most three digits, the first already read: `\101` is 1*64 +
            // 0*8 + 1 = 65, 'A', while `\18` stops at the 8 and gives code 1 followed by a literal
            // '8'.
            int code = e.unicode() - '0';
            for (int n = 0; n < 2 && m_pos < m_text.size() && m_text.at(m_pos) >= QLatin1Char('0') &&
                            m_text.at(m_pos) <= QLatin1Char('7');
                 ++n)
              code = code * 8 + (m_text.at(m_pos++).unicode() - '0');
            c = QChar(char16_t(code));
          } else {
            // Any other escaped character stands for itself, so an escaped quote or backslash
            // gives that character.
            c = e;
          }
        }
        out.append(c);
      }
      // The text ended before a closing quote.
      if (m_pos >= m_text.size()) {
        m_failed = true;
        return {};
      }
      ++m_pos;
      return out;
    }
    while (m_pos < m_text.size()) {
      const QChar c = m_text.at(m_pos);
      if (!(c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c == QLatin1Char(':') ||
            c == QLatin1Char('.') || c == QLatin1Char('/') || c == QLatin1Char('-')))
        break;
      out.append(c);
      ++m_pos;
    }
    if (out.isEmpty())
      m_failed = true;
    return out;
  }

  // Dispatches on the first character: `{` starts a dictionary, `(` an array, anything else a
  // string. The top value is depth 0 and a value at depth 65 fails, so at most 65 levels nest.
  QVariant readValue(int depth)
  {
    skipSpace();
    if (m_failed || m_pos >= m_text.size() || depth > 64) {
      m_failed = true;
      return {};
    }
    const QChar c = m_text.at(m_pos);
    if (c == QLatin1Char('{')) {
      ++m_pos;
      QVariantMap map;
      // Each entry is `key = value;` and the semicolon is required even after the last entry. A
      // repeated key keeps the later value because insert replaces. A failed entry leaves the loop
      // and returns an invalid variant with m_failed set.
      while (!m_failed) {
        skipSpace();
        if (m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char('}')) {
          ++m_pos;
          return map;
        }
        const QString key = readString();
        if (!expect(QLatin1Char('=')))
          break;
        const QVariant value = readValue(depth + 1);
        if (!expect(QLatin1Char(';')))
          break;
        map.insert(key, value);
      }
      return {};
    }
    if (c == QLatin1Char('(')) {
      ++m_pos;
      QVariantList list;
      // The loop checks for `)` before each element, so a trailing comma such as `(a, b,)` is
      // accepted; anything other than a comma or `)` after an element fails.
      while (!m_failed) {
        skipSpace();
        if (m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char(')')) {
          ++m_pos;
          return list;
        }
        list.append(readValue(depth + 1));
        skipSpace();
        if (m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char(','))
          ++m_pos;
        else if (!(m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char(')')))
          m_failed = true;
      }
      return {};
    }
    return readString();
  }

  QString m_text;
  qsizetype m_pos = 0;
  bool m_failed = false;
};

// Maps Qt keys that carry no usable text to the characters the binding format uses: arrows,
// editing and paging keys to private-use characters, Return, Enter, Tab and Space to their own
// characters, and Backtab, Backspace and Escape to control codes. Any other key gives an empty
// string, so the caller falls back to the event's text.
QString privateUseKey(int key)
{
  auto pu = [](char16_t code) { return QString(QChar(code)); };
  switch (key) {
  case Qt::Key_Up:
    return pu(0xF700);
  case Qt::Key_Down:
    return pu(0xF701);
  case Qt::Key_Left:
    return pu(0xF702);
  case Qt::Key_Right:
    return pu(0xF703);
  case Qt::Key_Insert:
    return pu(0xF727);
  case Qt::Key_Delete:
    return pu(0xF728);
  case Qt::Key_Home:
    return pu(0xF729);
  case Qt::Key_End:
    return pu(0xF72B);
  case Qt::Key_PageUp:
    return pu(0xF72C);
  case Qt::Key_PageDown:
    return pu(0xF72D);
  case Qt::Key_Return:
  case Qt::Key_Enter:
    return QStringLiteral("\r");
  case Qt::Key_Tab:
    return QStringLiteral("\t");
  case Qt::Key_Backtab:
    return pu(0x19);
  case Qt::Key_Backspace:
    return pu(0x7F);
  case Qt::Key_Escape:
    return pu(0x1B);
  case Qt::Key_Space:
    return QStringLiteral(" ");
  default:
    // Function keys map consecutively from F1's character: F3 gives 0xF704 + 2 = 0xF706, and so on
    // up to F35.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
      return pu(char16_t(0xF704 + (key - Qt::Key_F1)));
    return {};
  }
}

} // namespace

// On failure the error's description carries the stop position: `{a = b}` fails at character 6,
// the `}` found where the `;` was expected.
RLResult<QVariant> RLParseOldStylePropertyList(const QByteArray &text)
{
  OldStyleReader reader(text);
  if (std::optional<QVariant> value = reader.read())
    return std::move(*value);
  return RLFailure(
      RLError(RLAppKitErrorDomain, RLAppKitUnreadableFileError,
              {{NSLocalizedDescriptionKey,
                QStringLiteral("The text is not a property list (stopped at character %1)").arg(reader.failedAt())}}));
}

// Skips the standard files, so the table starts empty.
RLKeyBindingManager::RLKeyBindingManager(std::nullptr_t)
{}

RLKeyBindingManager::RLKeyBindingManager()
{
  // Files that are missing or unreadable add nothing (the reason is logged).
  for (const QString &path : standardBindingPaths())
    (void)addBindingsFromPath(path);
}

// A function-local static, so the files are read once, on the first call; every later call returns
// the same manager.
RLKeyBindingManager &RLKeyBindingManager::sharedManager()
{
  static RLKeyBindingManager manager;
  return manager;
}

QStringList RLKeyBindingManager::standardBindingPaths()
{
  // The standard bindings are a resource of this library's bundle, the application's own a resource of the main
  // bundle; the user's file lives in the user's configuration folder.
  auto resource = [](const std::shared_ptr<RLBundle> &bundle, const QString &name) {
    // A bundle that cannot be found contributes an empty path in its place, keeping the list at
    // three entries in merge order.
    return bundle ? bundle->pathForResource(name, QStringLiteral("dict")) : QString();
  };
  return {resource(RLBundle::bundleForLibrary(QStringLiteral("RLAppKit")), QStringLiteral("StandardKeyBinding")),
          resource(RLBundle::mainBundle(), QStringLiteral("RLKeyBindings")),
          RLStandardFolderPath(RLStandardFolder::Config) +
              QStringLiteral("/velmora/KeyBindings/DefaultKeyBinding.dict")};
}

RLResult<> RLKeyBindingManager::addBindingsFromPath(const QString &path)
{
  // Only a file that exists but cannot be read is logged; a missing file fails without a log line.
  const RLResult<QVariantMap> dictionary = RLReadPropertyListDictionary(path);
  if (!dictionary) {
    if (QFile::exists(path))
      qCInfo(RLKeyBindingManagerLog) << "Ignoring unreadable key-binding file" << path;
    return RLFailure(dictionary.error());
  }
  addBindingsFromDictionary(*dictionary);
  return {};
}

// Values may be strings, lists or nested dictionaries; all are stored, but handleKeyEvent acts
// only on string values.
void RLKeyBindingManager::addBindingsFromDictionary(const QVariantMap &dictionary)
{
  for (auto it = dictionary.begin(); it != dictionary.end(); ++it)
    m_bindings.insert(it.key(), it.value());
}

void RLKeyBindingManager::addBinding(const QString &eventString, const QString &action)
{
  m_bindings.insert(eventString, action);
}

// Modifier marks always come in the fixed order `@ ^ ~ $`, whatever the press order:
// Command+Shift+Z gives `@$Z`.
QString RLKeyBindingManager::stringForEvent(const QKeyEvent *event)
{
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  QString out;
  if (modifiers & Qt::ControlModifier)
    out += QLatin1Char('@');
  if (modifiers & Qt::MetaModifier)
    out += QLatin1Char('^');
  if (modifiers & Qt::AltModifier)
    out += QLatin1Char('~');
  if (modifiers & Qt::ShiftModifier)
    out += QLatin1Char('$');

  QString characters = privateUseKey(event->key());
  if (characters.isEmpty()) {
    characters = event->text();
    // Control and Command turn letters into control characters in Qt's text; the binding format keeps the letter.
    const bool printable = !characters.isEmpty() && characters.at(0).isPrint();
    // E.g. Command+A arrives with text U+0001; the key code gives 'a', or 'A' when Shift is held.
    if (!printable && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z) {
      const QChar letter(char16_t('a' + (event->key() - Qt::Key_A)));
      characters = (modifiers & Qt::ShiftModifier) ? letter.toUpper() : letter;
    } else if (!printable && event->key() > 0 && event->key() < 0x7F) {
      characters = QChar(char16_t(event->key())).toLower();
    }
  }
  return out + characters;
}

bool RLKeyBindingManager::handleKeyEvent(const QKeyEvent *event, QObject *client, QObject *sender) const
{
  const QString eventString = stringForEvent(event);
  const QVariant entry = m_bindings.value(eventString);
  // A list or dictionary entry is not an action name: it yields an empty selector and the event is
  // declined.
  const bool isAction = entry.metaType() == QMetaType::fromType<QString>();
  const QString selectorString = isAction ? entry.toString() : QString();
  qCDebug(RLKeyBindingManagerLog, "handleKeyEvent client %s sender %s eventString %s selectorString %s",
          client ? client->metaObject()->className() : "(null)", sender ? sender->metaObject()->className() : "(null)",
          qPrintable(eventString), qPrintable(selectorString));
  // Returning false when nothing is bound or the client cannot respond lets the caller go on with
  // its default key handling, as RLOutlineView::keyPressEvent does.
  if (selectorString.isEmpty() || !RLRespondsToAction(client, selectorString))
    return false;
  return RLSendAction(client, selectorString, sender);
}

bool RLHandleKeyEvent(QObject *client, const QKeyEvent *event, QObject *sender)
{
  // RLKeyEventHandler is a plain interface, not a QObject, so it is found with dynamic_cast rather
  // than qobject_cast.
  if (auto *handler = dynamic_cast<RLKeyEventHandler *>(client))
    return handler->handleKeyEvent(event, sender);
  return RLKeyBindingManager::sharedManager().handleKeyEvent(event, client, sender);
}

} // namespace velmora
