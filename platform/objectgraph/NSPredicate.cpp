/*
 * Parses predicate format strings into immutable NSPredicate trees, and turns a tree into an
 * SQLite condition on one entity's table. Parser first scans the whole format into tokens,
 * substituting % arguments in order. It then descends by precedence: OR, then AND, then NOT and
 * parentheses, then single comparisons. SqlWriter walks the tree depth first, resolving each key
 * path through the model's attributes and relationships. Each relationship hop becomes an EXISTS
 * subquery with fresh aliases, and each bound value is appended in the order its "?" appears in
 * the text. predicateFormat renders a tree back to text for logs.
 */
#include "platform/objectgraph/NSPredicate.h"

#include "foundation/core/RLReferenceDate.h"
#include "platform/objectgraph/NSManagedObjectID.h"
#include "platform/objectgraph/NSManagedObjectModel.h"
#include "platform/objectgraph/NSObjectGraphErrors.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace velmora::objectgraph {

// Double quotes inside the name are doubled, e.g. a"b becomes "a""b".
QString NSQuotedIdentifier(const QString &name)
{
  QString inner = name;
  inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + inner + QLatin1Char('"');
}

namespace {

RLError predicateError(const QString &description)
{
  return NSObjectGraphError(NSObjectGraphErrorPredicate, description);
}

// ---- parsing

struct Token
{
  enum Type { End, Identifier, Number, String, Symbol, Argument } type = End;
  QString text;
  QVariant value;
};

class Parser
{
public:
  Parser(const QString &format, const QVariantList &arguments) : m_text(format), m_arguments(arguments) {}

  // The whole text is tokenised before parsing. Any token left after the top-level expression is
  // an error, e.g. the ")" of "a == 1 )".
  RLResult<std::shared_ptr<const NSPredicate>> parse()
  {
    if (auto scanned = scan(); !scanned)
      return RLFailure(scanned.error());
    auto result = parseOr();
    if (!result)
      return result;
    if (peek().type != Token::End)
      return RLFailure(
          predicateError(QStringLiteral("Unexpected \"%1\" in predicate \"%2\"").arg(peek().text, m_text)));
    return result;
  }

private:
  // Identifiers may contain '.', so a key path such as "album.title" is one token. A '-' starts a
  // number only when a digit follows it.
  RLResult<> scan()
  {
    qsizetype i = 0;
    qsizetype nextArgument = 0;
    const qsizetype n = m_text.size();
    while (i < n) {
      const QChar c = m_text[i];
      if (c.isSpace()) {
        ++i;
        continue;
      }
      Token t;
      if (c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('$')) {
        const qsizetype start = i;
        while (i < n && (m_text[i].isLetterOrNumber() || m_text[i] == QLatin1Char('_') ||
                         m_text[i] == QLatin1Char('.') || m_text[i] == QLatin1Char('$')))
          ++i;
        t.type = Token::Identifier;
        t.text = m_text.mid(start, i - start);
      } else if (c.isDigit() || (c == QLatin1Char('-') && i + 1 < n && m_text[i + 1].isDigit())) {
        const qsizetype start = i++;
        while (i < n && (m_text[i].isDigit() || m_text[i] == QLatin1Char('.')))
          ++i;
        t.type = Token::Number;
        t.text = m_text.mid(start, i - start);
        bool ok = false;
        // The text becomes an integer when all of it parses as a qint64, and a double otherwise,
        // e.g. "1.5" gives 1.5. Text such as "1.2.3" fails both and is an error.
        const qint64 whole = t.text.toLongLong(&ok);
        t.value = ok ? QVariant(whole) : QVariant(t.text.toDouble(&ok));
        if (!ok)
          return RLFailure(predicateError(QStringLiteral("Bad number \"%1\" in predicate").arg(t.text)));
      } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
        QString s;
        ++i;
        // A backslash makes the next character literal, so 'a\'b' gives a'b. No escape such as \n
        // is translated.
        while (i < n && m_text[i] != c) {
          if (m_text[i] == QLatin1Char('\\') && i + 1 < n)
            ++i;
          s += m_text[i++];
        }
        if (i >= n)
          return RLFailure(predicateError(QStringLiteral("Unterminated text in predicate \"%1\"").arg(m_text)));
        ++i;
        t.type = Token::String;
        t.text = s;
        t.value = s;
      } else if (c == QLatin1Char('%')) {
        qsizetype j = i + 1;
        // Length modifiers are skipped, so "%lld" reads as 'd'.
        while (j < n && (m_text[j] == QLatin1Char('l') || m_text[j] == QLatin1Char('q')))
          ++j;
        if (j >= n)
          return RLFailure(predicateError(QStringLiteral("Incomplete format specifier in \"%1\"").arg(m_text)));
        const QChar spec = m_text[j];
        if (!QStringLiteral("@dijufK").contains(spec))
          return RLFailure(predicateError(QStringLiteral("Unknown format specifier in \"%1\"").arg(m_text)));
        if (nextArgument >= m_arguments.size())
          return RLFailure(predicateError(QStringLiteral("Too few arguments for predicate \"%1\"").arg(m_text)));
        QVariant v = m_arguments[nextArgument++];
        // %K puts the argument into the text as a key name. Every other specifier makes it a
        // value: d, i and u become qint64, f becomes double, and @ passes it unchanged.
        if (spec == QLatin1Char('K')) {
          t.type = Token::Identifier;
          t.text = v.toString();
        } else {
          t.type = Token::Argument;
          t.text = m_text.mid(i, j + 1 - i);
          if (spec == QLatin1Char('d') || spec == QLatin1Char('i') || spec == QLatin1Char('u'))
            v = QVariant(v.toLongLong());
          else if (spec == QLatin1Char('f'))
            v = QVariant(v.toDouble());
          t.value = v;
        }
        i = j + 1;
      } else {
        // Two-character symbols come before one-character ones, so "<=" is never read as "<"
        // followed by "=".
        static const QStringList symbols{QStringLiteral("=="), QStringLiteral("!="), QStringLiteral("<>"),
                                         QStringLiteral("<="), QStringLiteral(">="), QStringLiteral("=<"),
                                         QStringLiteral("=>"), QStringLiteral("&&"), QStringLiteral("||"),
                                         QStringLiteral("="),  QStringLiteral("<"),  QStringLiteral(">"),
                                         QStringLiteral("!"),  QStringLiteral("("),  QStringLiteral(")"),
                                         QStringLiteral("{"),  QStringLiteral("}"),  QStringLiteral(",")};
        bool found = false;
        for (const QString &s : symbols)
          if (QStringView(m_text).mid(i, s.size()) == s) {
            t.type = Token::Symbol;
            t.text = s;
            i += s.size();
            found = true;
            break;
          }
        if (!found)
          return RLFailure(predicateError(QStringLiteral("Unexpected \"%1\" in predicate \"%2\"").arg(c).arg(m_text)));
      }
      m_tokens.append(t);
    }
    // Every argument must be used. The trailing End token lets peek look one token past the last
    // real one.
    if (nextArgument != m_arguments.size())
      return RLFailure(predicateError(QStringLiteral("Too many arguments for predicate \"%1\"").arg(m_text)));
    m_tokens.append(Token());
    return {};
  }

  const Token &peek() const { return m_tokens[m_position]; }
  Token take() { return m_tokens[m_position++]; }
  bool isWord(const Token &t, const char *word) const
  {
    return t.type == Token::Identifier && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
  }
  bool isSymbol(const Token &t, const char *symbol) const
  {
    return t.type == Token::Symbol && t.text == QLatin1String(symbol);
  }

  RLResult<std::shared_ptr<const NSPredicate>> parseOr()
  {
    auto first = parseAnd();
    if (!first)
      return first;
    QList<std::shared_ptr<const NSPredicate>> parts{*first};
    // A chain such as "a OR b OR c" becomes one disjunction of three parts, not nested pairs.
    while (isWord(peek(), "OR") || isSymbol(peek(), "||")) {
      take();
      auto next = parseAnd();
      if (!next)
        return next;
      parts.append(*next);
    }
    return parts.size() == 1 ? parts.first() : NSPredicate::disjunction(parts);
  }

  RLResult<std::shared_ptr<const NSPredicate>> parseAnd()
  {
    auto first = parseUnary();
    if (!first)
      return first;
    QList<std::shared_ptr<const NSPredicate>> parts{*first};
    while (isWord(peek(), "AND") || isSymbol(peek(), "&&")) {
      take();
      auto next = parseUnary();
      if (!next)
        return next;
      parts.append(*next);
    }
    return parts.size() == 1 ? parts.first() : NSPredicate::conjunction(parts);
  }

  RLResult<std::shared_ptr<const NSPredicate>> parseUnary()
  {
    // NOT recurses, so "NOT NOT a" gives two negations. It binds tighter than AND and OR.
    if (isWord(peek(), "NOT") || isSymbol(peek(), "!")) {
      take();
      auto inner = parseUnary();
      if (!inner)
        return inner;
      return NSPredicate::negation(*inner);
    }
    if (isSymbol(peek(), "(")) {
      take();
      auto inner = parseOr();
      if (!inner)
        return inner;
      if (!isSymbol(take(), ")"))
        return RLFailure(predicateError(QStringLiteral("Missing \")\" in predicate \"%1\"").arg(m_text)));
      return inner;
    }
    if (isWord(peek(), "TRUEPREDICATE") || isWord(peek(), "FALSEPREDICATE"))
      return NSPredicate::constant(isWord(take(), "TRUEPREDICATE"));
    return parseComparison();
  }

  // A value must be a literal, an argument or a {…} list. A bare identifier other than nil, NULL,
  // TRUE, YES, FALSE or NO is an error, so a key path cannot stand on the right.
  RLResult<QVariant> parseValue()
  {
    const Token t = take();
    switch (t.type) {
    case Token::Number:
    case Token::String:
    case Token::Argument:
      return t.value;
    case Token::Identifier:
      if (isWord(t, "nil") || isWord(t, "NULL"))
        return QVariant::fromValue(nullptr);
      if (isWord(t, "TRUE") || isWord(t, "YES"))
        return QVariant(true);
      if (isWord(t, "FALSE") || isWord(t, "NO"))
        return QVariant(false);
      break;
    case Token::Symbol:
      if (t.text == QLatin1String("{")) {
        QVariantList list;
        // A trailing comma is accepted, so "{1,}" gives [1]. Elements without a comma between them
        // stop the loop, and the missing "}" is then reported.
        while (!isSymbol(peek(), "}")) {
          auto element = parseValue();
          if (!element)
            return element;
          list.append(*element);
          if (isSymbol(peek(), ","))
            take();
          else if (!isSymbol(peek(), "}"))
            break;
        }
        if (!isSymbol(take(), "}"))
          return RLFailure(predicateError(QStringLiteral("Missing \"}\" in predicate \"%1\"").arg(m_text)));
        return QVariant(list);
      }
      break;
    case Token::End:
      break;
    }
    return RLFailure(predicateError(QStringLiteral("Expected a value in predicate \"%1\"").arg(m_text)));
  }

  RLResult<std::shared_ptr<const NSPredicate>> parseComparison()
  {
    NSPredicate::Modifier modifier = NSPredicate::Modifier::Direct;
    // The modifier is only kept on the predicate. A to-many comparison already matches when any
    // related row matches.
    if (isWord(peek(), "ANY") || isWord(peek(), "SOME")) {
      take();
      modifier = NSPredicate::Modifier::Any;
    }
    const Token key = take();
    if (key.type != Token::Identifier)
      return RLFailure(predicateError(QStringLiteral("Expected a key in predicate \"%1\"").arg(m_text)));
    const Token op = take();
    NSPredicate::Operator o;
    if (isSymbol(op, "==") || isSymbol(op, "="))
      o = NSPredicate::Operator::Equal;
    else if (isSymbol(op, "!=") || isSymbol(op, "<>"))
      o = NSPredicate::Operator::NotEqual;
    else if (isSymbol(op, "<"))
      o = NSPredicate::Operator::Less;
    else if (isSymbol(op, "<=") || isSymbol(op, "=<"))
      o = NSPredicate::Operator::LessOrEqual;
    else if (isSymbol(op, ">"))
      o = NSPredicate::Operator::Greater;
    else if (isSymbol(op, ">=") || isSymbol(op, "=>"))
      o = NSPredicate::Operator::GreaterOrEqual;
    else if (isWord(op, "IN"))
      o = NSPredicate::Operator::In;
    else
      return RLFailure(predicateError(
          QStringLiteral("Expected an operator after \"%1\" in predicate \"%2\"").arg(key.text, m_text)));
    auto value = parseValue();
    if (!value)
      return RLFailure(value.error());
    return NSPredicate::comparison(key.text, o, *value, modifier);
  }

  QString m_text;
  QVariantList m_arguments;
  QList<Token> m_tokens;
  qsizetype m_position = 0;
};

bool isList(const QVariant &v)
{
  const int type = v.metaType().id();
  return type == QMetaType::QVariantList || type == QMetaType::QStringList;
}

bool isNil(const QVariant &v)
{
  // Covers an unset variant, a null value and the nullptr that the nil literal produces.
  return !v.isValid() || v.isNull() || v.metaType().id() == QMetaType::Nullptr;
}

// A constant as SQLite stores it: booleans as integers, dates as reference seconds, objects as their row.
QVariant storedValue(const QVariant &v)
{
  if (isNil(v))
    return {};
  // An object identifier is compared by its primary key alone; its entity number is dropped.
  if (v.canConvert<NSManagedObjectID>() && v.metaType() == QMetaType::fromType<NSManagedObjectID>())
    return QVariant(v.value<NSManagedObjectID>().pk);
  switch (v.metaType().id()) {
  case QMetaType::Bool:
    // true becomes 1 and false becomes 0.
    return QVariant(qint64(v.toBool() ? 1 : 0));
  case QMetaType::QDateTime:
    return QVariant(RLReferenceSecondsFromDate(v.toDateTime()));
  default:
    return v;
  }
}

QString describeValue(const QVariant &v)
{
  if (isNil(v))
    return QStringLiteral("nil");
  if (v.metaType() == QMetaType::fromType<NSManagedObjectID>())
    return v.value<NSManagedObjectID>().description();
  if (isList(v)) {
    QStringList parts;
    for (const QVariant &e : v.toList())
      parts.append(describeValue(e));
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
  }
  if (v.metaType().id() == QMetaType::QString)
    return QLatin1Char('"') + v.toString() + QLatin1Char('"');
  return v.toString();
}

const char *operatorText(NSPredicate::Operator op)
{
  switch (op) {
  case NSPredicate::Operator::Equal:
    return "==";
  case NSPredicate::Operator::NotEqual:
    return "!=";
  case NSPredicate::Operator::Less:
    return "<";
  case NSPredicate::Operator::LessOrEqual:
    return "<=";
  case NSPredicate::Operator::Greater:
    return ">";
  case NSPredicate::Operator::GreaterOrEqual:
    return ">=";
  case NSPredicate::Operator::In:
    return "IN";
  }
  return "==";
}

// ---- SQL

class SqlWriter
{
public:
  SqlWriter(const NSManagedObjectModel &model) : m_model(model) {}

  // Each part of AND or OR is parenthesised, e.g. "(t0.\"ZA\" = ?) AND (t0.\"ZB\" = ?)". A NOT
  // wraps its single part.
  RLResult<QString> write(const NSPredicate &p, const NSEntityDescription &entity, const QString &alias)
  {
    switch (p.kind()) {
    case NSPredicate::Kind::True:
      return QStringLiteral("1");
    case NSPredicate::Kind::False:
      return QStringLiteral("0");
    case NSPredicate::Kind::Not: {
      auto inner = write(*p.parts().first(), entity, alias);
      if (!inner)
        return inner;
      return QStringLiteral("NOT (%1)").arg(*inner);
    }
    case NSPredicate::Kind::And:
    case NSPredicate::Kind::Or: {
      QStringList parts;
      for (const auto &part : p.parts()) {
        auto inner = write(*part, entity, alias);
        if (!inner)
          return inner;
        parts.append(QLatin1Char('(') + *inner + QLatin1Char(')'));
      }
      return parts.join(p.kind() == NSPredicate::Kind::And ? QStringLiteral(" AND ") : QStringLiteral(" OR "));
    }
    case NSPredicate::Kind::Comparison:
      return comparison(p, entity, alias, p.keyPath().split(QLatin1Char('.')));
    }
    return QStringLiteral("0");
  }

  // Values in the order of their "?" placeholders in the written text, because parts are written
  // left to right and each comparison appends its own value.
  QVariantList bindings;

private:
  // Aliases run t1, t2 and on, and are unique within one writer.
  QString nextAlias() { return QStringLiteral("t%1").arg(++m_aliases); }

  QString compare(const QString &lhs, const NSPredicate &p)
  {
    const QVariant &v = p.value();
    // An IN list is bound as one JSON array text and read back through json_each, e.g. {1, 2}
    // binds "[1,2]". A nil value gives an empty list, "[]", which matches nothing.
    if (p.op() == NSPredicate::Operator::In) {
      QJsonArray array;
      for (const QVariant &e : v.toList())
        array.append(QJsonValue::fromVariant(storedValue(e)));
      bindings.append(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
      return QStringLiteral("%1 IN (SELECT value FROM json_each(?))").arg(lhs);
    }
    // Against nil only == and != mean anything; any other operator gives the always-false "0".
    if (isNil(v)) {
      if (p.op() == NSPredicate::Operator::Equal)
        return lhs + QStringLiteral(" IS NULL");
      if (p.op() == NSPredicate::Operator::NotEqual)
        return lhs + QStringLiteral(" IS NOT NULL");
      return QStringLiteral("0");
    }
    bindings.append(storedValue(v));
    // A missing value differs from every constant, as it does in memory.
    const QString op = p.op() == NSPredicate::Operator::NotEqual ? QStringLiteral("IS NOT")
                       : p.op() == NSPredicate::Operator::Equal  ? QStringLiteral("=")
                                                                 : QLatin1String(operatorText(p.op()));
    return QStringLiteral("%1 %2 ?").arg(lhs, op);
  }

  RLResult<QString> comparison(const NSPredicate &p, const NSEntityDescription &entity, const QString &alias,
                               QStringList path)
  {
    // The first key of the path is resolved on this entity; the rest is resolved on the
    // destination entity in a nested subquery.
    const QString key = path.takeFirst();
    const QString pk = alias + QStringLiteral(".Z_PK");
    // "self" compares the row's own Z_PK, e.g. with an object identifier value.
    if (key.compare(QLatin1String("self"), Qt::CaseInsensitive) == 0 && path.isEmpty())
      return compare(pk, p);
    if (const NSAttributeDescription *a = entity.attribute(key)) {
      if (!path.isEmpty())
        return RLFailure(predicateError(QStringLiteral("Key path \"%1\" goes through the attribute \"%2\" of %3")
                                            .arg(p.keyPath(), key, entity.name)));
      // An attribute with no column compares the literal NULL, so "== nil" matches every row and
      // "== 5" matches none.
      return compare(
          a->column.isEmpty() ? QStringLiteral("NULL") : alias + QLatin1Char('.') + NSQuotedIdentifier(a->column), p);
    }
    const NSRelationshipDescription *r = entity.relationship(key);
    const NSEntityDescription *destination = r ? m_model.entity(r->destination) : nullptr;
    // An unknown key, or a destination without a table, is an error. A known relationship the file
    // keeps no rows for gives "0" instead.
    if (!r || !destination || destination->table.isEmpty())
      return RLFailure(
          predicateError(QStringLiteral("%1 has no key \"%2\" (in \"%3\")").arg(entity.name, key, p.keyPath())));
    if (!r->isResolved())
      return QStringLiteral("0"); // the database keeps no rows for this relationship: nothing is related
    const QString d = nextAlias();
    const QString destinationTable = NSQuotedIdentifier(destination->table) + QLatin1Char(' ') + d;
    const QString dpk = d + QStringLiteral(".Z_PK");

    // A to-one with its own key column compares that column directly at the end of the path.
    // Otherwise it checks the destination row that key points to, e.g. "album.title" on t0 gives
    // EXISTS (SELECT 1 FROM "ZALBUM" t1 WHERE t1.Z_PK = t0."ZALBUM" AND …).
    if (!r->toMany && !r->column.isEmpty()) {
      const QString fk = alias + QLatin1Char('.') + NSQuotedIdentifier(r->column);
      if (path.isEmpty())
        return compare(fk, p);
      auto rest = comparison(p, *destination, d, path);
      if (!rest)
        return rest;
      return QStringLiteral("EXISTS (SELECT 1 FROM %1 WHERE %2 = %3 AND %4)").arg(destinationTable, dpk, fk, *rest);
    }

    // Rows found from the other side: a to-many (ANY), or a to-one whose key the destination keeps.
    QString from;
    QString link;
    // The join row links to this row's Z_PK. At the end of the path, its destination column is
    // compared without reading the destination table. Note that d was allocated before j, so the
    // destination is t1 and the join is t2 on a fresh writer.
    if (!r->joinTable.isEmpty()) {
      const QString j = nextAlias();
      from = NSQuotedIdentifier(r->joinTable) + QLatin1Char(' ') + j;
      link = j + QLatin1Char('.') + NSQuotedIdentifier(r->joinSourceColumn) + QStringLiteral(" = ") + pk;
      if (path.isEmpty()) {
        const QString member = j + QLatin1Char('.') + NSQuotedIdentifier(r->joinDestinationColumn);
        return exists(from, link, member, p);
      }
      from += QStringLiteral(" JOIN %1 ON %2 = %3.%4")
                  .arg(destinationTable, dpk, j, NSQuotedIdentifier(r->joinDestinationColumn));
    } else {
      // Without a join table, the destination's inverse key column links the rows and the
      // destination's own Z_PK is the member compared.
      from = destinationTable;
      link = d + QLatin1Char('.') + NSQuotedIdentifier(r->inverseColumn) + QStringLiteral(" = ") + pk;
      if (path.isEmpty())
        return exists(from, link, dpk, p);
    }
    auto rest = comparison(p, *destination, d, path);
    if (!rest)
      return rest;
    return QStringLiteral("EXISTS (SELECT 1 FROM %1 WHERE %2 AND %3)").arg(from, link, *rest);
  }

  // A relationship compared with an object (or nil): "any related row is that one", "no related row" for nil.
  QString exists(const QString &from, const QString &link, const QString &member, const NSPredicate &p)
  {
    // "== nil" means no related row, and "!= nil" means at least one.
    if (isNil(p.value())) {
      const QString none = QStringLiteral("NOT EXISTS (SELECT 1 FROM %1 WHERE %2)").arg(from, link);
      return p.op() == NSPredicate::Operator::NotEqual ? QStringLiteral("NOT (%1)").arg(none) : none;
    }
    // "!= X" therefore holds when some related row differs from X, not when no related row is X.
    return QStringLiteral("EXISTS (SELECT 1 FROM %1 WHERE %2 AND %3)").arg(from, link, compare(member, p));
  }

  const NSManagedObjectModel &m_model;
  int m_aliases = 0;
};

} // namespace

RLResult<std::shared_ptr<const NSPredicate>> NSPredicate::withFormat(const QString &format,
                                                                     const QVariantList &arguments)
{
  return Parser(format, arguments).parse();
}

std::shared_ptr<const NSPredicate> NSPredicate::comparison(const QString &keyPath, Operator op, const QVariant &value,
                                                           Modifier modifier)
{
  auto p = std::make_shared<NSPredicate>();
  p->m_kind = Kind::Comparison;
  p->m_keyPath = keyPath;
  p->m_op = op;
  // A single value given to IN becomes a one-element list. A nil value is left as it is.
  p->m_value = op == Operator::In && !isList(value) && !isNil(value) ? QVariant(QVariantList{value}) : value;
  p->m_modifier = modifier;
  return p;
}

std::shared_ptr<const NSPredicate> NSPredicate::conjunction(QList<std::shared_ptr<const NSPredicate>> parts)
{
  auto p = std::make_shared<NSPredicate>();
  p->m_kind = Kind::And;
  p->m_parts = std::move(parts);
  return p;
}

std::shared_ptr<const NSPredicate> NSPredicate::disjunction(QList<std::shared_ptr<const NSPredicate>> parts)
{
  auto p = std::make_shared<NSPredicate>();
  p->m_kind = Kind::Or;
  p->m_parts = std::move(parts);
  return p;
}

std::shared_ptr<const NSPredicate> NSPredicate::negation(std::shared_ptr<const NSPredicate> part)
{
  auto p = std::make_shared<NSPredicate>();
  p->m_kind = Kind::Not;
  p->m_parts = {std::move(part)};
  return p;
}

std::shared_ptr<const NSPredicate> NSPredicate::constant(bool value)
{
  auto p = std::make_shared<NSPredicate>();
  p->m_kind = value ? Kind::True : Kind::False;
  return p;
}

QString NSPredicate::predicateFormat() const
{
  switch (m_kind) {
  case Kind::True:
    return QStringLiteral("TRUEPREDICATE");
  case Kind::False:
    return QStringLiteral("FALSEPREDICATE");
  case Kind::Not:
    return QStringLiteral("NOT (%1)").arg(m_parts.first()->predicateFormat());
  case Kind::And:
  case Kind::Or: {
    QStringList parts;
    for (const auto &part : m_parts)
      parts.append(part->kind() == Kind::And || part->kind() == Kind::Or
                       ? QLatin1Char('(') + part->predicateFormat() + QLatin1Char(')')
                       : part->predicateFormat());
    return parts.join(m_kind == Kind::And ? QStringLiteral(" AND ") : QStringLiteral(" OR "));
  }
  case Kind::Comparison:
    return QStringLiteral("%1%2 %3 %4")
        .arg(m_modifier == Modifier::Any ? QStringLiteral("ANY ") : QString(), m_keyPath,
             QLatin1String(operatorText(m_op)), describeValue(m_value));
  }
  return {};
}

RLResult<NSPredicate::Sql> NSPredicate::sql(const NSManagedObjectModel &model, const NSEntityDescription &entity,
                                            const QString &alias) const
{
  // A fresh writer per call starts its aliases at t1 and its bindings empty.
  SqlWriter writer(model);
  auto condition = writer.write(*this, entity, alias);
  if (!condition)
    return RLFailure(condition.error());
  return Sql{*condition, writer.bindings};
}

} // namespace velmora::objectgraph
