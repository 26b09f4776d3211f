// The XML property-list format, read with Qt's stream reader (no recursion of its own, no entity expansion: a
// document declaring entities is refused) and written directly. Integers keep the range from the smallest signed to
// the largest unsigned 64-bit value, dates every year from 1 to 9999, and keys never hold NUL.

#include "foundation/runtime/RLPropertyList.h"
#include "foundation/runtime/RLPropertyList_p.h"

#include <QDateTime>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>

namespace velmora::plistcodec {

namespace {

// Pulls events from the stream reader. value() dispatches on the element name, and array() and
// dictionary() call it again with depth + 1. The first failure is stored in *m_problem, and every
// step stops once that string is non-empty.
class XmlReader
{
public:
  XmlReader(const QByteArray &data, QString *problem) : m_xml(data), m_problem(problem) {}

  QVariant read()
  {
    // The first element is <plist> holding one value, or the value itself.
    if (!nextElement())
      return fail(QStringLiteral("the XML property list holds no value"));
    QVariant root;
    // The plist wrapper is optional, and its attributes are not checked.
    if (m_xml.name() == QLatin1String("plist")) {
      if (!nextElement())
        return fail(QStringLiteral("the XML property list holds no value"));
      root = value(0);
      // nextElement returns false on </plist>; a second start element inside it is refused.
      if (m_problem->isEmpty() && nextElement())
        return fail(QStringLiteral("the XML property list holds more than one value"));
    } else {
      root = value(0);
    }
    if (!m_problem->isEmpty())
      return {};
    // Reading on to the end lets errors after the value, such as bad markup, be caught.
    while (!m_xml.atEnd())
      m_xml.readNext();
    if (m_xml.hasError())
      return fail(QStringLiteral("the XML property list is damaged: %1").arg(m_xml.errorString()));
    return root;
  }

private:
  QVariant fail(const QString &why)
  {
    if (m_problem->isEmpty())
      *m_problem = why;
    return {};
  }

  // Moves to the next start element inside the current one; false at its end, at the end or on an error.
  bool nextElement()
  {
    // Skips whitespace, comments, processing instructions and the document header, stopping at the
    // next start or end element.
    while (!m_xml.atEnd()) {
      switch (m_xml.readNext()) {
      case QXmlStreamReader::StartElement:
        return true;
      case QXmlStreamReader::EndElement:
        return false;
      case QXmlStreamReader::DTD:
        // A DTD event with entity declarations is refused; the standard DOCTYPE line declares none
        // and passes.
        if (!m_xml.entityDeclarations().isEmpty()) {
          fail(QStringLiteral("the XML property list declares entities"));
          return false;
        }
        break;
      case QXmlStreamReader::Characters:
        if (!m_xml.isWhitespace()) {
          fail(QStringLiteral("the XML property list holds text outside a value"));
          return false;
        }
        break;
      default:
        break;
      }
    }
    // The loop ends at the end of the document or on a reader error; only the error is reported.
    if (m_xml.hasError())
      fail(QStringLiteral("the XML property list is damaged: %1").arg(m_xml.errorString()));
    return false;
  }

  // The text of a value element, which must hold no element.
  bool text(QString *out)
  {
    *out = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    if (m_xml.hasError()) {
      fail(QStringLiteral("the XML property list is damaged: %1").arg(m_xml.errorString()));
      return false;
    }
    return true;
  }

  // The value whose start element the reader is on; leaves the reader on its end element.
  QVariant value(int depth)
  {
    // Every value counts, containers included, so the whole document holds at most MaximumNodes
    // values.
    if (++m_nodes > MaximumNodes)
      return fail(QStringLiteral("the XML property list holds too many values"));
    const QStringView name = m_xml.name();
    if (name == QLatin1String("dict") || name == QLatin1String("array")) {
      // Depth is limited only at containers, counting from 0 at the root.
      if (depth >= RLPropertyList::MaximumDepth)
        return fail(QStringLiteral("nesting deeper than %1 levels").arg(RLPropertyList::MaximumDepth));
      return name == QLatin1String("dict") ? dictionary(depth) : array(depth);
    }
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
      const bool truth = name == QLatin1String("true");
      QString body;
      if (!text(&body))
        return {};
      // <true/> and <false/> may hold whitespace only.
      if (!body.trimmed().isEmpty())
        return fail(QStringLiteral("a boolean holds text"));
      return truth;
    }
    // The element name is copied before text() moves the reader on.
    const QString element = name.toString();
    QString body;
    if (!text(&body))
      return {};
    if (element == QLatin1String("string"))
      return body;
    if (element == QLatin1String("integer"))
      return integer(body.trimmed());
    if (element == QLatin1String("real"))
      return real(body.trimmed());
    if (element == QLatin1String("date")) {
      const QString trimmed = body.trimmed();
      const QDateTime date = QDateTime::fromString(trimmed, Qt::ISODate);
      // Only UTC times ending in Z are accepted, and the result is converted to UTC.
      if (!date.isValid() || !trimmed.endsWith(QLatin1Char('Z')))
        return fail(QStringLiteral("“%1” is not a date").arg(trimmed.left(40)));
      return date.toUTC();
    }
    if (element == QLatin1String("data")) {
      QByteArray base64 = body.toLatin1();
      // Whitespace is removed first so line-wrapped base-64 passes the strict decoder.
      base64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
      auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
      if (!decoded)
        return fail(QStringLiteral("a data element is not base-64"));
      return *decoded;
    }
    return fail(QStringLiteral("<%1> is not a property-list element").arg(element.left(40)));
  }

  QVariant integer(const QString &text)
  {
    // Accepts an optional sign and an optional 0x prefix in either case. For example, "-0x10"
    // gives base 16 and magnitude 16, so the result is -16.
    QStringView digits(text);
    const bool negative = digits.startsWith(QLatin1Char('-'));
    if (negative || digits.startsWith(QLatin1Char('+')))
      digits = digits.mid(1);
    int base = 10;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
      base = 16;
      digits = digits.mid(2);
    }
    // The first character left must be a letter or digit, so a second sign or a space after the
    // prefix is refused.
    bool ok = !digits.isEmpty() && digits.front().isLetterOrNumber();
    const quint64 magnitude = ok ? digits.toULongLong(&ok, base) : 0;
    if (!ok)
      return fail(QStringLiteral("“%1” is not an integer in range").arg(text.left(40)));
    // Positive values above the signed range come back as quint64, matching the writer's output
    // for those values.
    if (!negative)
      return magnitude > quint64(std::numeric_limits<qint64>::max()) ? QVariant::fromValue<quint64>(magnitude)
                                                                     : QVariant::fromValue<qint64>(qint64(magnitude));
    // A magnitude of exactly 2^63 is allowed. The unsigned negation below turns it into the
    // smallest qint64.
    if (magnitude > quint64(std::numeric_limits<qint64>::max()) + 1)
      return fail(QStringLiteral("“%1” is not an integer in range").arg(text.left(40)));
    return QVariant::fromValue<qint64>(qint64(0 - magnitude));
  }

  QVariant real(const QString &text)
  {
    // The words for NaN and the infinities are matched case-insensitively.
    const QString lower = text.toLower();
    if (lower == QLatin1String("nan"))
      return std::numeric_limits<double>::quiet_NaN();
    if (lower == QLatin1String("+infinity") || lower == QLatin1String("infinity") || lower == QLatin1String("inf") ||
        lower == QLatin1String("+inf"))
      return std::numeric_limits<double>::infinity();
    if (lower == QLatin1String("-infinity") || lower == QLatin1String("-inf"))
      return -std::numeric_limits<double>::infinity();
    bool ok = false;
    const double d = text.toDouble(&ok);
    if (!ok)
      return fail(QStringLiteral("“%1” is not a number").arg(text.left(40)));
    return d;
  }

  QVariant array(int depth)
  {
    QVariantList list;
    // nextElement returns false at </array> and also on a failure; the problem string tells the
    // two apart.
    while (nextElement()) {
      list.append(value(depth + 1));
      if (!m_problem->isEmpty())
        return {};
    }
    return m_problem->isEmpty() ? QVariant(list) : QVariant();
  }

  QVariant dictionary(int depth)
  {
    QVariantMap map;
    while (nextElement()) {
      // Each entry must be a <key> element followed by one value element.
      if (m_xml.name() != QLatin1String("key"))
        return fail(QStringLiteral("a dictionary holds <%1> where a key belongs").arg(m_xml.name().left(40)));
      QString key;
      if (!text(&key))
        return {};
      if (key.contains(QChar(0)))
        return fail(QStringLiteral("a dictionary key holds a NUL character"));
      if (!nextElement())
        return fail(QStringLiteral("the key “%1” has no value").arg(key.left(40)));
      QVariant item = value(depth + 1);
      if (!m_problem->isEmpty())
        return {};
      // With a repeated key, the later value replaces the earlier one.
      map.insert(key, item);
    }
    return m_problem->isEmpty() ? QVariant(map) : QVariant();
  }

  QXmlStreamReader m_xml;
  QString *m_problem;
  quint64 m_nodes = 0;
};

// --- writing -----------------------------------------------------------------------------------------------------

bool isXmlCharacter(char32_t c)
{
  // The characters the XML 1.0 character set allows.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

class XmlWriter
{
public:
  explicit XmlWriter(QString *problem) : m_problem(problem) {}

  QByteArray write(const QVariant &root)
  {
    // The root value is written at depth 0 inside <plist>.
    m_out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n";
    value(root, 0);
    if (!m_problem->isEmpty())
      return {};
    m_out += "</plist>\n";
    return m_out;
  }

private:
  void indent(int depth) { m_out.append(QByteArray(depth, '\t')); }

  // Escaped UTF-8; characters XML cannot hold (NUL, most controls, lone surrogates) are an error.
  bool appendText(const QString &text)
  {
    // Every code point is checked before anything is appended, so text that fails leaves no
    // partial escape.
    const auto ucs4 = text.toUcs4();
    for (char32_t c : ucs4) {
      if (!isXmlCharacter(c)) {
        *m_problem = QStringLiteral("the text “%1” holds a character XML cannot hold (U+%2)")
                         .arg(text.left(40))
                         .arg(quint32(c), 4, 16, QLatin1Char('0'));
        return false;
      }
    }
    QByteArray utf8 = text.toUtf8();
    // & is replaced first so the entities added next are not escaped again. Escaping &, < and > is
    // enough for element content.
    utf8.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
    m_out += utf8;
    return true;
  }

  void element(const char *name, const QByteArray &body, int depth)
  {
    indent(depth);
    // Bodies passed here are numbers, base-64 or dates, which need no escaping.
    m_out += '<' + QByteArray(name) + '>' + body + "</" + QByteArray(name) + ">\n";
  }

  void value(const QVariant &v, int depth)
  {
    switch (v.typeId()) {
    case QMetaType::Bool:
      indent(depth);
      m_out += v.toBool() ? "<true/>\n" : "<false/>\n";
      return;
    case QMetaType::LongLong:
      // Numbers are written in decimal, which XmlReader::integer reads back to the same type.
      element("integer", QByteArray::number(v.toLongLong()), depth);
      return;
    case QMetaType::ULongLong:
      element("integer", QByteArray::number(v.toULongLong()), depth);
      return;
    case QMetaType::Double: {
      const double d = v.toDouble();
      // NaN and the infinities are written as words that real() accepts; any other value uses the
      // shortest form that reads back to the same double.
      element("real",
              std::isnan(d)   ? QByteArray("nan")
              : std::isinf(d) ? QByteArray(d > 0 ? "+infinity" : "-infinity")
                              : QByteArray::number(d, 'g', QLocale::FloatingPointShortest),
              depth);
      return;
    }
    case QMetaType::QDateTime: {
      const QDateTime date = v.toDateTime().toUTC();
      if (date.date().year() < 1 || date.date().year() > 9999) {
        *m_problem = QStringLiteral("XML holds dates of the years 1 to 9999 only");
        return;
      }
      // The format has four-digit years and whole seconds, so sub-second parts are dropped.
      element("date", date.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toLatin1(), depth);
      return;
    }
    case QMetaType::QByteArray:
      // Base-64 is written on one line.
      element("data", v.toByteArray().toBase64(), depth);
      return;
    case QMetaType::QString:
      indent(depth);
      m_out += "<string>";
      // On failure the problem is set, and write() discards the partly built output.
      if (!appendText(v.toString()))
        return;
      m_out += "</string>\n";
      return;
    case QMetaType::QVariantList: {
      const QVariantList list = v.toList();
      indent(depth);
      // An empty array is written as <array/>; an empty dictionary still gets an opening and a
      // closing tag.
      if (list.isEmpty()) {
        m_out += "<array/>\n";
        return;
      }
      m_out += "<array>\n";
      for (const QVariant &item : list) {
        if (!item.isValid()) {
          *m_problem = QStringLiteral("arrays cannot hold null");
          return;
        }
        value(item, depth + 1);
        if (!m_problem->isEmpty())
          return;
      }
      indent(depth);
      m_out += "</array>\n";
      return;
    }
    case QMetaType::QVariantMap: {
      const QVariantMap map = v.toMap();
      indent(depth);
      m_out += "<dict>\n";
      for (auto it = map.begin(); it != map.end(); ++it) {
        // Null values are left out of dictionaries, as the header describes.
        if (!it.value().isValid())
          continue;
        indent(depth + 1);
        m_out += "<key>";
        // Keys go through the same check as strings, so a NUL (not an XML character) in a key is
        // refused.
        if (!appendText(it.key()))
          return;
        m_out += "</key>\n";
        value(it.value(), depth + 1);
        if (!m_problem->isEmpty())
          return;
      }
      indent(depth);
      m_out += "</dict>\n";
      return;
    }
    default:
      *m_problem = unsupportedValueProblem(v);
      return;
    }
  }

  QString *m_problem;
  QByteArray m_out;
};

} // namespace

QVariant readXml(const QByteArray &data, QString *problem)
{
  return XmlReader(data, problem).read();
}

QByteArray writeXml(const QVariant &value, QString *problem)
{
  return XmlWriter(problem).write(value);
}

} // namespace velmora::plistcodec
