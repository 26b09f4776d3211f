// Predicates of fetches: a small parser of the format texts the system uses and their translation into SQL
// conditions whose values are bound.
#include "platform/photos/PhotosCore_p.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace velmora {

using photos_detail::PredicateNode;

namespace {

// One lexical unit of a format text; `text` keeps the unit as written (an operator, a placeholder
// such as "%@", a word) or, for a quoted string, its contents with quotes and escapes removed.
struct Token
{
  enum class Type {
    End,
    Word,
    Number,
    String,
    Operator,
    Argument,
    KeyArgument,
    Open,
    Close,
    Comma,
    OpenList,
    CloseList
  };
  Type type = Type::End;
  QString text;
};

// Turns a format text and its arguments into a tree of PredicateNode. The tokens are lexed first,
// and then read once, top down. OR binds loosest, then AND, then NOT, then parentheses, constants
// and comparisons. Arguments are taken in the order their placeholders appear.
class Parser
{
public:
  Parser(const QString &format, const QVariantList &arguments) : m_format(format), m_arguments(arguments) {}

  // Fails when lexing fails, when the grammar does not use every token before End, or when the
  // number of placeholders differs from the number of arguments. For example, "a == %@" with two
  // arguments fails with "2 arguments given for 1 placeholders".
  RLResult<std::shared_ptr<const PredicateNode>> parse()
  {
    if (auto lexed = lex(); !lexed)
      return RLFailure(lexed.error());
    auto node = parseOr();
    if (!node)
      return node;
    if (peek().type != Token::Type::End)
      return fail(QStringLiteral("unexpected \"%1\"").arg(peek().text));
    if (m_argument != m_arguments.size())
      return fail(QStringLiteral("%1 arguments given for %2 placeholders").arg(m_arguments.size()).arg(m_argument));
    return node;
  }

private:
  tl::unexpected<RLError> fail(const QString &what) const
  {
    return RLFailure(photos_detail::photosError(
        PHPhotosErrorInternalError, QStringLiteral("The predicate \"%1\" cannot be read: %2").arg(m_format, what)));
  }

  // Scans the format once, left to right, and appends one token per unit. Whitespace only
  // separates tokens. The list always ends with an End token, so peek() at the end of the input
  // sees End rather than running past the list.
  RLResult<> lex()
  {
    const QString &f = m_format;
    qsizetype i = 0;
    while (i < f.size()) {
      const QChar c = f[i];
      if (c.isSpace()) {
        ++i;
        continue;
      }
      if (c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char(',') || c == QLatin1Char('{') ||
          c == QLatin1Char('}')) {
        const Token::Type type = c == QLatin1Char('(')   ? Token::Type::Open
                                 : c == QLatin1Char(')') ? Token::Type::Close
                                 : c == QLatin1Char(',') ? Token::Type::Comma
                                 : c == QLatin1Char('{') ? Token::Type::OpenList
                                                         : Token::Type::CloseList;
        m_tokens.append({type, QString(c)});
        ++i;
        continue;
      }
      if (c == QLatin1Char('%')) {
        // "%K" becomes a KeyArgument, whose argument names the key. Every other specifier becomes
        // an Argument, whose argument is a value. A '%' followed by anything else fails.
        static const char *const specifiers[] = {"%lld", "%ld", "%@", "%d", "%i", "%f", "%K"};
        bool matched = false;
        for (const char *spec : specifiers) {
          const QLatin1String s(spec);
          if (f.mid(i, s.size()) == s) {
            m_tokens.append({s == QLatin1String("%K") ? Token::Type::KeyArgument : Token::Type::Argument, s});
            i += s.size();
            matched = true;
            break;
          }
        }
        if (!matched)
          return fail(QStringLiteral("unknown placeholder at %1").arg(i));
        continue;
      }
      // The closing quote must match the opening one, so "it's" can sit inside double quotes. A
      // backslash keeps the next character, whatever it is, so 'a\'b' gives a'b.
      if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
        QString text;
        qsizetype j = i + 1;
        for (; j < f.size() && f[j] != c; ++j) {
          if (f[j] == QLatin1Char('\\') && j + 1 < f.size())
            ++j;
          text.append(f[j]);
        }
        if (j >= f.size())
          return fail(QStringLiteral("unterminated text"));
        m_tokens.append({Token::Type::String, text});
        i = j + 1;
        continue;
      }
      // A '-' starts a number only when a digit follows it, so "-5" is one Number token. Dots are
      // taken without checking, and a text such as "1.2.3" is only rejected when parseValue
      // converts it.
      if (c.isDigit() || (c == QLatin1Char('-') && i + 1 < f.size() && f[i + 1].isDigit())) {
        qsizetype j = i + 1;
        while (j < f.size() && (f[j].isDigit() || f[j] == QLatin1Char('.')))
          ++j;
        m_tokens.append({Token::Type::Number, f.mid(i, j - i)});
        i = j;
        continue;
      }
      // Words may contain dots and digits after the first character, so a key path such as "a.b"
      // stays one Word.
      if (c.isLetter() || c == QLatin1Char('_')) {
        qsizetype j = i + 1;
        while (j < f.size() && (f[j].isLetterOrNumber() || f[j] == QLatin1Char('_') || f[j] == QLatin1Char('.')))
          ++j;
        m_tokens.append({Token::Type::Word, f.mid(i, j - i)});
        i = j;
        continue;
      }
      // Two-character operators are listed before one-character ones, so "<=" is not lexed as "<"
      // followed by "=".
      static const char *const operators[] = {"==", "!=", "<>", "<=", ">=", "&&", "||", "=", "<", ">", "!"};
      bool matched = false;
      for (const char *op : operators) {
        const QLatin1String s(op);
        if (f.mid(i, s.size()) == s) {
          m_tokens.append({Token::Type::Operator, s});
          i += s.size();
          matched = true;
          break;
        }
      }
      if (!matched)
        return fail(QStringLiteral("unexpected \"%1\"").arg(c));
    }
    m_tokens.append({Token::Type::End, QString()});
    return {};
  }

  // Neither peek() nor next() checks bounds. Each caller stops at the first End or unexpected
  // token it takes.
  const Token &peek() const { return m_tokens[m_position]; }
  Token next() { return m_tokens[m_position++]; }
  // Keywords such as AND, OR, NOT, IN and TRUE match without regard to case.
  bool isWord(const Token &t, const char *word) const
  {
    return t.type == Token::Type::Word && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
  }

  // Builds a binary And or Or node. Loops call it repeatedly, so "a AND b AND c" becomes
  // And(And(a, b), c).
  static std::shared_ptr<const PredicateNode> combine(PredicateNode::Kind kind, std::shared_ptr<const PredicateNode> a,
                                                      std::shared_ptr<const PredicateNode> b)
  {
    auto node = std::make_shared<PredicateNode>();
    node->kind = kind;
    node->children = {std::move(a), std::move(b)};
    return node;
  }

  RLResult<std::shared_ptr<const PredicateNode>> parseOr()
  {
    auto left = parseAnd();
    if (!left)
      return left;
    std::shared_ptr<const PredicateNode> node = *left;
    while (isWord(peek(), "OR") || (peek().type == Token::Type::Operator && peek().text == QLatin1String("||"))) {
      next();
      auto right = parseAnd();
      if (!right)
        return right;
      node = combine(PredicateNode::Kind::Or, node, *right);
    }
    return node;
  }

  RLResult<std::shared_ptr<const PredicateNode>> parseAnd()
  {
    auto left = parseNot();
    if (!left)
      return left;
    std::shared_ptr<const PredicateNode> node = *left;
    while (isWord(peek(), "AND") || (peek().type == Token::Type::Operator && peek().text == QLatin1String("&&"))) {
      next();
      auto right = parseNot();
      if (!right)
        return right;
      node = combine(PredicateNode::Kind::And, node, *right);
    }
    return node;
  }

  RLResult<std::shared_ptr<const PredicateNode>> parseNot()
  {
    // Calls itself for the operand, so "NOT NOT x" nests two Not nodes around x.
    if (isWord(peek(), "NOT") || (peek().type == Token::Type::Operator && peek().text == QLatin1String("!"))) {
      next();
      auto inner = parseNot();
      if (!inner)
        return inner;
      auto node = std::make_shared<PredicateNode>();
      node->kind = PredicateNode::Kind::Not;
      node->children = {*inner};
      return std::shared_ptr<const PredicateNode>(node);
    }
    return parsePrimary();
  }

  RLResult<std::shared_ptr<const PredicateNode>> parsePrimary()
  {
    // A parenthesised group restarts at parseOr, so any expression can sit inside it. No node is
    // made for the parentheses themselves.
    if (peek().type == Token::Type::Open) {
      next();
      auto inner = parseOr();
      if (!inner)
        return inner;
      if (next().type != Token::Type::Close)
        return fail(QStringLiteral("a parenthesis is not closed"));
      return inner;
    }
    // TRUEPREDICATE and FALSEPREDICATE become Constant nodes whose value is true or false.
    for (const char *constant : {"TRUEPREDICATE", "FALSEPREDICATE"}) {
      if (isWord(peek(), constant)) {
        next();
        auto node = std::make_shared<PredicateNode>();
        node->kind = PredicateNode::Kind::Constant;
        node->value = QLatin1String(constant) == QLatin1String("TRUEPREDICATE");
        return std::shared_ptr<const PredicateNode>(node);
      }
    }
    return parseComparison();
  }

  // Hands out the next unused argument and advances the counter. After the parse, parse() compares
  // this counter with the argument count.
  RLResult<QVariant> argument()
  {
    if (m_argument >= m_arguments.size())
      return fail(QStringLiteral("too few arguments"));
    return m_arguments[m_argument++];
  }

  // A comparison is a key, then an operator, then a value. The key is either a word or a %K whose
  // argument gives its text.
  RLResult<std::shared_ptr<const PredicateNode>> parseComparison()
  {
    auto node = std::make_shared<PredicateNode>();
    node->kind = PredicateNode::Kind::Compare;
    const Token key = next();
    if (key.type == Token::Type::KeyArgument) {
      auto value = argument();
      if (!value)
        return RLFailure(value.error());
      node->key = value->toString();
    } else if (key.type == Token::Type::Word) {
      node->key = key.text;
    } else {
      return fail(QStringLiteral("a key is missing"));
    }
    const Token op = next();
    if (op.type == Token::Type::Operator) {
      // Normalises the spellings of each comparison to one: "=" becomes "==" and "<>" becomes
      // "!=". Lexed operators outside this table, such as "&&" or "!", fail here.
      static const QHash<QString, QString> names{
          {QStringLiteral("=="), QStringLiteral("==")}, {QStringLiteral("="), QStringLiteral("==")},
          {QStringLiteral("!="), QStringLiteral("!=")}, {QStringLiteral("<>"), QStringLiteral("!=")},
          {QStringLiteral("<"), QStringLiteral("<")},   {QStringLiteral("<="), QStringLiteral("<=")},
          {QStringLiteral(">"), QStringLiteral(">")},   {QStringLiteral(">="), QStringLiteral(">=")}};
      if (!names.contains(op.text))
        return fail(QStringLiteral("\"%1\" is no comparison").arg(op.text));
      node->op = names.value(op.text);
    } else if (isWord(op, "IN") || isWord(op, "BEGINSWITH") || isWord(op, "CONTAINS")) {
      // Word operators are stored upper-cased, so "beginswith" and "BEGINSWITH" give the same
      // node.
      node->op = op.text.toUpper();
    } else {
      return fail(QStringLiteral("a comparison is missing after \"%1\"").arg(node->key));
    }
    auto value = parseValue();
    if (!value)
      return RLFailure(value.error());
    node->value = *value;
    // The value of IN must be a list. It can come from a {...} literal or from an argument holding
    // a QVariantList or QStringList.
    if (node->op == QLatin1String("IN") && node->value.typeId() != QMetaType::QVariantList &&
        node->value.typeId() != QMetaType::QStringList)
      return fail(QStringLiteral("IN needs a list"));
    return std::shared_ptr<const PredicateNode>(node);
  }

  // Converts one value token. A Number with a dot becomes a double and one without becomes a
  // qint64, so "3" gives 3 and "3.5" gives 3.5. Words give booleans, or an invalid QVariant for
  // NIL or NULL. Braces give a list.
  RLResult<QVariant> parseValue()
  {
    const Token t = next();
    switch (t.type) {
    case Token::Type::Argument:
      return argument();
    case Token::Type::String:
      return QVariant(t.text);
    case Token::Type::Number: {
      bool ok = false;
      if (t.text.contains(QLatin1Char('.'))) {
        const double d = t.text.toDouble(&ok);
        if (ok)
          return QVariant(d);
      } else {
        const qint64 n = t.text.toLongLong(&ok);
        if (ok)
          return QVariant(n);
      }
      return fail(QStringLiteral("\"%1\" is no number").arg(t.text));
    }
    case Token::Type::Word:
      if (isWord(t, "TRUE") || isWord(t, "YES"))
        return QVariant(true);
      if (isWord(t, "FALSE") || isWord(t, "NO"))
        return QVariant(false);
      if (isWord(t, "NIL") || isWord(t, "NULL"))
        return QVariant();
      return fail(QStringLiteral("\"%1\" is no value").arg(t.text));
    // Lists may be empty ("{}") and may nest, since each item is parsed by this same function.
    // "{1, 'a'}" gives a two-item list, and a missing comma or brace fails.
    case Token::Type::OpenList: {
      QVariantList list;
      if (peek().type == Token::Type::CloseList) {
        next();
        return QVariant(list);
      }
      for (;;) {
        auto item = parseValue();
        if (!item)
          return item;
        list.append(*item);
        const Token sep = next();
        if (sep.type == Token::Type::CloseList)
          break;
        if (sep.type != Token::Type::Comma)
          return fail(QStringLiteral("a list is not closed"));
      }
      return QVariant(list);
    }
    default:
      return fail(QStringLiteral("a value is missing"));
    }
  }

  // m_format and m_arguments are the inputs. m_tokens is filled by lex(). m_position is the next
  // token to read, and m_argument is the next argument to hand out.
  QString m_format;
  QVariantList m_arguments;
  QList<Token> m_tokens;
  qsizetype m_position = 0;
  qsizetype m_argument = 0;
};

} // namespace

// Builds a PHPredicate in three steps: bracketed options are stripped, the plain text is parsed,
// and the options are then applied to the tree. The original format is kept as the predicate's
// format.
RLResult<PHPredicate> PHPredicate::predicateWithFormat(const QString &format, const QVariantList &arguments)
{
  // Comparison options ("==[c]", "BEGINSWITH[cd]") are taken off before parsing and kept per comparison.
  QString plain = format;
  QList<bool> caseInsensitive;
  // After a removal the search restarts at the same position, since the text that followed has
  // moved there. For example, "name BEGINSWITH[cd] %@" becomes "name BEGINSWITH %@". Any other
  // option, or a '[' with no ']', fails the whole predicate.
  for (qsizetype at = plain.indexOf(QLatin1Char('[')); at >= 0; at = plain.indexOf(QLatin1Char('['), at)) {
    const qsizetype close = plain.indexOf(QLatin1Char(']'), at);
    const QString options = close > at ? plain.mid(at + 1, close - at - 1) : QString();
    if (close < 0 ||
        !(options == QLatin1String("c") || options == QLatin1String("cd") || options == QLatin1String("d")))
      return RLFailure(photos_detail::photosError(
          PHPhotosErrorInternalError,
          QStringLiteral("The predicate \"%1\" cannot be read: unknown option").arg(format)));
    plain.remove(at, close - at + 1);
  }
  Parser parser(plain, arguments);
  auto root = parser.parse();
  if (!root)
    return RLFailure(root.error());
  // Options apply to every text comparison of the predicate that carried them; the system's predicates carry
  // at most one comparison with options.
  if (plain.size() != format.size()) {
    // Nodes are shared and const, so marking rebuilds the tree. Each node is copied, its children
    // are marked recursively, and every Compare copy gets caseInsensitive set.
    std::function<std::shared_ptr<const PredicateNode>(const std::shared_ptr<const PredicateNode> &)> mark =
        [&](const std::shared_ptr<const PredicateNode> &node) -> std::shared_ptr<const PredicateNode> {
      auto copy = std::make_shared<PredicateNode>(*node);
      if (copy->kind == PredicateNode::Kind::Compare)
        copy->caseInsensitive = true;
      for (auto &child : copy->children)
        child = mark(child);
      return copy;
    };
    *root = mark(*root);
  }
  PHPredicate predicate;
  predicate.m_format = format;
  predicate.m_root = *root;
  return predicate;
}

namespace photos_detail {

namespace {

// Turns a predicate value into the form the key's column stores. Invalid and null values both
// become an invalid QVariant, which compilePredicate turns into IS NULL or IS NOT NULL.
RLResult<QVariant> convertValue(const QVariant &value, PredicateKey::ValueKind kind, const QString &key)
{
  if (!value.isValid() || value.isNull())
    return QVariant();
  auto wrong = [&]() {
    return RLFailure(
        photosError(PHPhotosErrorInternalError,
                    QStringLiteral("The value %1 does not fit the key \"%2\"").arg(value.toString(), key)));
  };
  switch (kind) {
  case PredicateKey::ValueKind::Date: {
    // A QDateTime becomes the library's reference seconds through UTC. Any other value is taken as
    // seconds already in that form and only has to read as a number.
    if (value.typeId() == QMetaType::QDateTime)
      return QVariant(photolibrary::referenceSecondsFromDate(value.toDateTime().toUTC()));
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    if (!ok)
      return wrong();
    return QVariant(seconds);
  }
  case PredicateKey::ValueKind::Boolean:
  case PredicateKey::ValueKind::Number: {
    // Booleans become 0 or 1, and whole doubles become integers (3.0 becomes 3, while 2.5 stays a
    // double). This makes the bound value's type line up with integer columns.
    if (value.typeId() == QMetaType::Bool)
      return QVariant(qint64(value.toBool() ? 1 : 0));
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok)
      return wrong();
    if (number == double(qint64(number)))
      return QVariant(qint64(number));
    return QVariant(number);
  }
  case PredicateKey::ValueKind::Identifier: {
    const auto parsed = parseLocalIdentifier(value.toString());
    // An identifier that is none of ours matches nothing.
    return QVariant(parsed ? parsed->uuid : QStringLiteral("\x01"));
  }
  case PredicateKey::ValueKind::Text:
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QVariantMap)
      return wrong();
    return QVariant(value.toString());
  }
  return wrong();
}

// Escapes LIKE wildcards with a backslash, for use with ESCAPE '\'. The backslash is replaced
// first so the escapes added after it are not doubled. For example, "50%_off" becomes "50\%\_off".
QString escapeLike(QString text)
{
  text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  text.replace(QLatin1Char('%'), QStringLiteral("\\%"));
  text.replace(QLatin1Char('_'), QStringLiteral("\\_"));
  return text;
}

} // namespace

// Walks the tree depth first, left before right, and returns SQL text. Values are appended to
// `bindings` in the same order, so each ?N refers to the N-th binding. Every child of And and Or
// is wrapped in parentheses, so the tree's grouping survives.
RLResult<QString> compilePredicate(const PredicateNode &node, const PredicateKeyMap &keys, QVariantList &bindings)
{
  switch (node.kind) {
  case PredicateNode::Kind::Constant:
    return node.value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
  case PredicateNode::Kind::Not: {
    auto inner = compilePredicate(*node.children.front(), keys, bindings);
    if (!inner)
      return inner;
    return QStringLiteral("NOT (%1)").arg(*inner);
  }
  case PredicateNode::Kind::And:
  case PredicateNode::Kind::Or: {
    auto a = compilePredicate(*node.children[0], keys, bindings);
    if (!a)
      return a;
    auto b = compilePredicate(*node.children[1], keys, bindings);
    if (!b)
      return b;
    return QStringLiteral("(%1) %2 (%3)")
        .arg(*a, node.kind == PredicateNode::Kind::And ? QStringLiteral("AND") : QStringLiteral("OR"), *b);
  }
  case PredicateNode::Kind::Compare:
    break;
  }
  // Only keys that the map resolves can be compared. The map gives the SQL expression and the
  // value kind that conversion uses.
  const auto key = keys(node.key);
  if (!key)
    return RLFailure(photosError(PHPhotosErrorInternalError,
                                 QStringLiteral("A fetch cannot filter by the key \"%1\"").arg(node.key)));
  const QString expression = key->expression;
  // Appends the value and returns its 1-based number. If bindings already holds two values, the
  // new one is "?3".
  auto placeholder = [&](const QVariant &value) {
    bindings.append(value);
    return QStringLiteral("?%1").arg(bindings.size());
  };
  // The whole list is bound as a single JSON array text, and json_each expands it into rows. The
  // SQL therefore has one placeholder however long the list is. Each item goes through the same
  // conversion as a single value.
  if (node.op == QLatin1String("IN")) {
    QJsonArray values;
    for (const QVariant &item : node.value.toList()) {
      auto converted = convertValue(item, key->valueKind, node.key);
      if (!converted)
        return RLFailure(converted.error());
      values.append(QJsonValue::fromVariant(*converted));
    }
    const QString list = placeholder(QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact)));
    return QStringLiteral("%1 IN (SELECT value FROM json_each(%2))").arg(expression, list);
  }
  auto converted = convertValue(node.value, key->valueKind, node.key);
  if (!converted)
    return RLFailure(converted.error());
  // A null value is only allowed with == and !=, which become IS NULL and IS NOT NULL. Ordering
  // against nothing fails.
  if (!converted->isValid()) {
    if (node.op == QLatin1String("=="))
      return QStringLiteral("%1 IS NULL").arg(expression);
    if (node.op == QLatin1String("!="))
      return QStringLiteral("%1 IS NOT NULL").arg(expression);
    return RLFailure(photosError(PHPhotosErrorInternalError,
                                 QStringLiteral("\"%1\" cannot be ordered against nothing").arg(node.key)));
  }
  const bool text = key->valueKind == PredicateKey::ValueKind::Text;
  if (node.op == QLatin1String("BEGINSWITH") || node.op == QLatin1String("CONTAINS")) {
    if (!text)
      return RLFailure(
          photosError(PHPhotosErrorInternalError, QStringLiteral("\"%1\" is not a text to search in").arg(node.key)));
    const QString needle = converted->toString();
    if (node.caseInsensitive) {
      const QString pattern = node.op == QLatin1String("BEGINSWITH")
                                  ? escapeLike(needle) + QLatin1Char('%')
                                  : QLatin1Char('%') + escapeLike(needle) + QLatin1Char('%');
      // LIKE in SQLite ignores case for ASCII letters by default, so options on a text search use
      // a pattern. The pattern is "needle%" for BEGINSWITH and "%needle%" for CONTAINS.
      return QStringLiteral("%1 LIKE %2 ESCAPE '\\'").arg(expression, placeholder(pattern));
    }
    if (node.op == QLatin1String("BEGINSWITH"))
      return QStringLiteral("substr(%1, 1, length(%2)) = %2").arg(expression, placeholder(needle));
    return QStringLiteral("instr(%1, %2) > 0").arg(expression, placeholder(needle));
  }
  const QString op = node.op == QLatin1String("==") ? QStringLiteral("=") : node.op;
  // NOCASE collation is added only for text keys. Options on a number or date comparison have no
  // effect.
  const QString collate = text && node.caseInsensitive ? QStringLiteral(" COLLATE NOCASE") : QString();
  if (op == QLatin1String("!="))
    return QStringLiteral("(%1 IS NULL OR %1 != %2%3)").arg(expression, placeholder(*converted), collate);
  return QStringLiteral("%1 %2 %3%4").arg(expression, op, placeholder(*converted), collate);
}

} // namespace photos_detail
} // namespace velmora
