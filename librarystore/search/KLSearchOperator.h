#pragma once

#include "foundation/core/RLResult.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace velmora {

class KLDecoder;
class KLSearchQueryBuilder;
class KLSearchValue;
struct KLSearchQuery;

// The test one criterion applies, bound to the index column (or, for the products, the two columns and the
// multiplier) it tests. An immutable value.
class KLSearchOperator
{
public:
  // In declaration order; the ordinal feeds the hash.
  enum class Kind {
    contains,
    doesntContain,
    equals,
    notEqual,
    startsWith,
    endsWith,
    greaterThan,
    greaterThanOrEqual,
    lessThan,
    lessThanOrEqual,
    isEmpty,
    isNotEmpty,
    greaterThanProduct,
    lessThanProduct,
    isTrue,
    isFalse,
    isAssigned,
    isNotAssigned,
    dateIsOn,
    dateIsNotOn,
    dateIsBefore,
    dateIsAfter,
    dateInLast,
    dateNotInLast,
    dateInRange,
    toManyEquals,
    toManyNotEqual,
    toManyContains,
    toManyDoesntContain,
    isAny,
    isNotAny,
    mediaTypeMatch,
    mediaTypeNoMatch,
  };
  static constexpr int kindCount = 33;

  // A one-column alternative.
  KLSearchOperator(Kind kind, QString column);
  // greaterThanProduct or lessThanProduct.
  static KLSearchOperator product(Kind kind, QString firstColumn, QString secondColumn, qint64 multiplier);
  // mediaTypeMatch or mediaTypeNoMatch.
  static KLSearchOperator media(Kind kind);

  Kind kind() const { return m_kind; }
  const QString &column() const { return m_column; }
  const QString &secondColumn() const { return m_secondColumn; }
  qint64 multiplier() const { return m_multiplier; }
  bool isProduct() const { return m_kind == Kind::greaterThanProduct || m_kind == Kind::lessThanProduct; }
  bool isMedia() const { return m_kind == Kind::mediaTypeMatch || m_kind == Kind::mediaTypeNoMatch; }

  // "contains<filename>", "greaterThan<pixelWidth,pixelHeight,1048576>", "mediaTypeMatch".
  QString id() const;
  // The title key ("Contains", "Is on", ...).
  QString name() const;
  // The alternative's name, also its coding key.
  static QString kindName(Kind kind);
  static std::optional<Kind> kindFromName(const QString &name);
  bool matchesOperatorBase(const KLSearchOperator &other) const { return m_kind == other.m_kind; }
  bool shouldNegate() const;
  // Whether every column the operator names is one the index lets criteria search (and a product's multiplier is
  // positive): what a stored operator must satisfy before it may build SQL.
  bool namesSearchableColumns() const;

  // The SQL condition and its arguments for this operator and the criterion's values. Values only ever reach the
  // query as bound arguments; a failure takes no argument name from the builder.
  RLResult<KLSearchQuery> whereClause(KLSearchQueryBuilder &builder, const std::optional<KLSearchValue> &first,
                                      const std::optional<KLSearchValue> &second) const;

  // {"<alternative>": {"_0": column}}, products {"_0", "_1", "_2"}, media alternatives an empty record.
  QVariantMap record() const;
  // Refuses columns outside the index's searchable set and non-positive multipliers.
  static RLResult<KLSearchOperator> decode(KLDecoder &decoder);

  static QList<KLSearchOperator> dateOperators(const QString &column);
  static QList<KLSearchOperator> optionalTextOperators(const QString &column);

  friend bool operator==(const KLSearchOperator &, const KLSearchOperator &) = default;
  // Found by argument-dependent lookup only, so it hides no other qHash of the namespace.
  friend size_t qHash(const KLSearchOperator &op, size_t seed = 0) { return op.hash(seed); }

private:
  KLSearchOperator(Kind kind, QString column, QString secondColumn, qint64 multiplier);
  size_t hash(size_t seed) const;

  Kind m_kind;
  QString m_column;
  QString m_secondColumn;
  qint64 m_multiplier = 0;
};

} // namespace velmora
