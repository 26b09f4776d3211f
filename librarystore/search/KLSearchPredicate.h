#pragma once

#include "foundation/core/RLResult.h"
#include "foundation/observation/RLObservable.h"
#include "librarystore/search/KLSearchOperator.h"
#include "librarystore/search/KLSearchQuery.h"
#include "librarystore/search/KLSearchType.h"
#include "librarystore/search/KLSearchValue.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class RLUndoManager;
class KLCompoundSearchPredicate;

// The kind written into a predicate's record.
enum class KLSearchPredicateType : qint64 {
  single = 0,
  compound = 1,
};

// How a group combines its children.
enum class KLCompoundPredicateType {
  all,
  any,
};
// "all", "any"
QString KLCompoundPredicateTypeRawValue(KLCompoundPredicateType type);
std::optional<KLCompoundPredicateType> KLCompoundPredicateTypeFromRawValue(const QString &rawValue);
// "All", "Any"
QString KLCompoundPredicateTypeName(KLCompoundPredicateType type);
// "AND", "OR"
QString KLCompoundPredicateTypeQueryString(KLCompoundPredicateType type);

// A node of a search's predicate tree: a group (KLCompoundSearchPredicate) or a criterion
// (KLSingleSearchPredicate). Nodes are shared and edited on the main thread; a child is owned by its parent's list
// and refers to its parent weakly. Identity is the id: two predicates with one id are equal.
class KLSearchPredicate : public RLObservable
{
public:
  using Ptr = std::shared_ptr<KLSearchPredicate>;
  using List = QList<Ptr>;

  // Nesting of stored trees beyond this is refused, so a crafted saved search cannot exhaust the stack.
  static constexpr int maximumDecodingDepth = 32;

  ~KLSearchPredicate() override;

  const QString &id() const { return m_id; }

  std::shared_ptr<KLCompoundSearchPredicate> parentPredicate() const;
  void setParentPredicate(const std::shared_ptr<KLCompoundSearchPredicate> &parent);

  // Absent for criteria. Every assignment registers its undo step with the root and hands the undo manager down.
  const std::optional<List> &childPredicates() const { return m_childPredicates; }
  void setChildPredicates(std::optional<List> children);

  const std::shared_ptr<RLUndoManager> &undoManager() const { return m_undoManager; }
  // Hands the manager down the whole subtree.
  void setUndoManager(const std::shared_ptr<RLUndoManager> &undoManager);

  virtual std::optional<KLSearchPredicateType> predicateType() const { return std::nullopt; }

  // Tree edits; without a child list they change nothing.
  virtual void appendChildPredicate(const Ptr &child);
  virtual void insertChildPredicate(const Ptr &child, qsizetype index);
  // `index` counts positions of the list before the child is taken out.
  void moveChildPredicate(const Ptr &child, qsizetype index);
  virtual void removeChildPredicate(const Ptr &child);

  std::optional<qsizetype> indexInParent() const;
  virtual std::shared_ptr<KLCompoundSearchPredicate> rootPredicate() const;
  Ptr findPredicate(const QString &id);
  List concreteChildPredicates() const;
  bool isLastChild() const;
  virtual std::optional<QString> firstEditablePredicateId() const;
  virtual bool isAlwaysTrue() const { return false; }
  Ptr findParentWithPredicatesAfter(const Ptr &predicate) const;
  // The next row of the tree in pre-order.
  Ptr predicateBelow();

  // Reads every tracked value of the subtree (so that tracking notices their changes).
  virtual void touchTrackableValues() const {}
  // Calls `onChange` once, on the main thread, at the first later change of a tracked value of the subtree.
  void trackChangesRecursively(std::function<void()> onChange);

  virtual QSet<KLSearchJoinClause> joinClauses() const;
  virtual RLResult<KLSearchQuery> whereClause(KLSearchQueryBuilder &builder) const;

  // The predicate's keyed record: base and kind keys side by side in one record.
  virtual QVariantMap record() const;
  // A record of either kind, by its "predicateType".
  static RLResult<Ptr> decode(const QVariant &record, int depth = 0);

  friend bool operator==(const KLSearchPredicate &a, const KLSearchPredicate &b) { return a.m_id == b.m_id; }
  friend size_t qHash(const KLSearchPredicate &predicate, size_t seed = 0) { return qHash(predicate.m_id, seed); }

protected:
  // A new id (upper-case UUID) or a stored one.
  explicit KLSearchPredicate(std::optional<QString> id);

  Ptr self() const;
  // The undo action of an edit: registered on the undo manager with `root` as target when there is a root and an
  // undo manager. Answers whether it was registered.
  bool registerUndo(const std::shared_ptr<KLCompoundSearchPredicate> &root,
                    std::function<void(KLSearchPredicate &)> restore);
  // After the child list changed; the group also keeps its children's parent references right.
  virtual void childPredicatesDidChange(const std::optional<List> &old);
  void writeBaseKeys(QVariantMap &record) const;

private:
  QString m_id;
  std::weak_ptr<KLCompoundSearchPredicate> m_parentPredicate;
  std::optional<List> m_childPredicates;
  std::shared_ptr<RLUndoManager> m_undoManager;
};

// An all/any group.
class KLCompoundSearchPredicate final : public KLSearchPredicate
{
public:
  RL_DECLARE_KEY_TABLE()

  static std::shared_ptr<KLCompoundSearchPredicate> create(KLCompoundPredicateType type, List children);
  // The root of a stored search is always a group.
  static RLResult<std::shared_ptr<KLCompoundSearchPredicate>> decodeCompound(const QVariant &record, int depth = 0);

  KLCompoundPredicateType type() const { return m_type; }
  // Registers its undo step with the root.
  void setType(KLCompoundPredicateType type);

  std::optional<KLSearchPredicateType> predicateType() const override { return KLSearchPredicateType::compound; }
  void appendChildPredicate(const Ptr &child) override;
  void insertChildPredicate(const Ptr &child, qsizetype index) override;
  void removeChildPredicate(const Ptr &child) override;
  std::shared_ptr<KLCompoundSearchPredicate> rootPredicate() const override;
  std::optional<QString> firstEditablePredicateId() const override;
  bool isAlwaysTrue() const override;
  void touchTrackableValues() const override;
  QSet<KLSearchJoinClause> joinClauses() const override;
  RLResult<KLSearchQuery> whereClause(KLSearchQueryBuilder &builder) const override;
  QVariantMap record() const override;

  explicit KLCompoundSearchPredicate(KLCompoundPredicateType type, std::optional<QString> id = std::nullopt);

protected:
  void childPredicatesDidChange(const std::optional<List> &old) override;

private:
  KLCompoundPredicateType m_type;
};

// One criterion: an attribute, an operator bound to its column, and up to two values.
class KLSingleSearchPredicate final : public KLSearchPredicate
{
public:
  RL_DECLARE_KEY_TABLE()

  static std::shared_ptr<KLSingleSearchPredicate> create(KLSearchType searchType, KLSearchOperator searchOperator,
                                                         std::optional<KLSearchValue> firstSearchValue,
                                                         std::optional<KLSearchValue> secondSearchValue);
  // Values not given are the prototype's defaults.
  static std::shared_ptr<KLSingleSearchPredicate> create(const KLSearchPrototype &prototype,
                                                         std::optional<KLSearchValue> firstSearchValue = std::nullopt,
                                                         std::optional<KLSearchValue> secondSearchValue = std::nullopt);
  // Refuses an operator its search type does not offer: stored searches are outside input.
  static RLResult<std::shared_ptr<KLSingleSearchPredicate>> decodeSingle(const QVariant &record);

  KLSearchType searchType() const { return m_searchType; }
  const KLSearchOperator &searchOperator() const { return m_searchOperator; }
  const std::optional<KLSearchValue> &firstSearchValue() const { return m_firstSearchValue; }
  const std::optional<KLSearchValue> &secondSearchValue() const { return m_secondSearchValue; }

  // Each setter keeps the operator and values consistent with the type and registers its undo steps.
  void setSearchType(KLSearchType type);
  void setSearchOperator(KLSearchOperator op);
  void setFirstSearchValue(std::optional<KLSearchValue> value);
  void setSecondSearchValue(std::optional<KLSearchValue> value);

  std::optional<KLSearchPredicateType> predicateType() const override { return KLSearchPredicateType::single; }
  std::optional<QString> firstEditablePredicateId() const override { return id(); }
  bool isAlwaysTrue() const override;
  void touchTrackableValues() const override;
  RLResult<KLSearchQuery> whereClause(KLSearchQueryBuilder &builder) const override;
  QVariantMap record() const override;

  KLSingleSearchPredicate(KLSearchType searchType, KLSearchOperator searchOperator,
                          std::optional<KLSearchValue> firstSearchValue, std::optional<KLSearchValue> secondSearchValue,
                          std::optional<QString> id = std::nullopt);

private:
  KLSearchType m_searchType;
  KLSearchOperator m_searchOperator;
  std::optional<KLSearchValue> m_firstSearchValue;
  std::optional<KLSearchValue> m_secondSearchValue;
};

// What a dragged criterion row carries: the id of a predicate, resolved by the receiver with findPredicate.
struct KLSearchPredicateReference
{
  QString id;

  // The pasteboard type of a dragged criterion.
  static QString typeIdentifier();
  // Larger pasteboard data is refused before it is parsed.
  static constexpr qsizetype maximumDataSize = 4096;

  // A JSON object whose only member is "id".
  QByteArray data() const;
  static RLResult<KLSearchPredicateReference> fromData(const QByteArray &data);
};

} // namespace velmora
