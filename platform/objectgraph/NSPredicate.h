#pragma once

#include "foundation/core/RLResult.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

namespace velmora::objectgraph {

class NSEntityDescription;
class NSManagedObjectModel;

// A small predicate tree: comparisons of a key path with a constant, joined by AND, OR and NOT. Constants are
// numbers, texts, booleans, dates, nil, lists (for IN) and object identifiers (NSManagedObjectID) for
// relationships. Turned into SQL with bound values; table and column names come only from the model.
class NSPredicate
{
public:
  enum class Kind { Comparison, And, Or, Not, True, False };
  enum class Operator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, In };
  enum class Modifier { Direct, Any };

  // Parses a format ("uuid == %@", "kind IN %@ AND trashedState == 0", "ANY albums == %@", "asset == %@ &&
  // dataStoreSubtype == 17"). %@, %d, %i, %ld, %lld, %f and %K take the arguments in order; literals are numbers,
  // quoted texts, nil/NULL, TRUE/YES/FALSE/NO and {…} lists.
  static RLResult<std::shared_ptr<const NSPredicate>> withFormat(const QString &format,
                                                                 const QVariantList &arguments = {});
  static std::shared_ptr<const NSPredicate> comparison(const QString &keyPath, Operator op, const QVariant &value,
                                                       Modifier modifier = Modifier::Direct);
  static std::shared_ptr<const NSPredicate> conjunction(QList<std::shared_ptr<const NSPredicate>> parts);
  static std::shared_ptr<const NSPredicate> disjunction(QList<std::shared_ptr<const NSPredicate>> parts);
  static std::shared_ptr<const NSPredicate> negation(std::shared_ptr<const NSPredicate> part);
  static std::shared_ptr<const NSPredicate> constant(bool value);

  Kind kind() const { return m_kind; }
  Operator op() const { return m_op; }
  Modifier modifier() const { return m_modifier; }
  const QString &keyPath() const { return m_keyPath; }
  const QVariant &value() const { return m_value; }
  const QList<std::shared_ptr<const NSPredicate>> &parts() const { return m_parts; }

  // The predicate written back as a format with its constants in place, for logs.
  QString predicateFormat() const;

  // The SQL condition over the entity's table under `alias`, with the values to bind in order. Fails on a key the
  // entity does not have or a shape the translation does not know.
  struct Sql
  {
    QString condition;
    QVariantList bindings;
  };
  RLResult<Sql> sql(const NSManagedObjectModel &model, const NSEntityDescription &entity,
                    const QString &alias = QStringLiteral("t0")) const;

private:
  Kind m_kind = Kind::True;
  Operator m_op = Operator::Equal;
  Modifier m_modifier = Modifier::Direct;
  QString m_keyPath;
  QVariant m_value;
  QList<std::shared_ptr<const NSPredicate>> m_parts;
};

// A quoted SQL identifier, for names the database itself reported.
QString NSQuotedIdentifier(const QString &name);

} // namespace velmora::objectgraph
