/*
 * Keeps a search as a tree: compound groups combine their children with all or any, and single
 * criteria pair a search type with an operator and up to two values. Each setter changes its value
 * through setValueNotifying and registers an undo step on the tree's root; parents are held
 * weakly, and the compound's childPredicatesDidChange keeps the child-to-parent links in step with
 * its list. whereClause walks the tree and joins the children's clauses with AND or OR, and record
 * and decode convert the tree to and from nested maps, limiting nesting depth and refusing
 * operators the search type does not offer. KLSearchPredicateReference carries a predicate's id as
 * a small JSON object.
 */
#include "librarystore/search/KLSearchPredicate.h"

#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/dispatch/RLUndoManager.h"
#include "foundation/operations/RLUndoableOperation.h"
#include "librarystore/search/KLSearchQuery.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velmora {

namespace {

RLError decodingError(const QString &text)
{
  return kl_coding_detail::decodingError(text);
}

// A raw member of a stored record, or an error when the record is not a dictionary.
RLResult<KLKeyedDecodingContainer> recordContainer(const QVariant &record)
{
  // Fails when the record cannot be read as a keyed container.
  return KLDecoder(record, {}).container();
}

// Treats an absent key as a decoding error, unlike optionalValue.
RLResult<QVariant> rawMember(const KLKeyedDecodingContainer &container, const QString &key)
{
  if (!container.contains(key))
    return RLFailure(decodingError(QStringLiteral("Tried to decode nil value for key ") + key));
  return container.decode<QVariant>(key);
}

// An absent key, an invalid variant or an empty map all mean no value; anything else must decode
// as a KLSearchValue, and a failure there fails the whole record.
RLResult<std::optional<KLSearchValue>> optionalValue(const KLKeyedDecodingContainer &container, const QString &key)
{
  if (!container.contains(key))
    return std::optional<KLSearchValue>();
  RLResult<QVariant> raw = container.decode<QVariant>(key);
  if (!raw)
    return RLFailure(raw.error());
  if (!raw->isValid() || (raw->typeId() == QMetaType::QVariantMap && raw->toMap().isEmpty()))
    return std::optional<KLSearchValue>();
  KLDecoder decoder(*raw, {});
  RLResult<KLSearchValue> value = KLSearchValue::decode(decoder);
  if (!value)
    return RLFailure(value.error());
  return std::optional<KLSearchValue>(*value);
}

// One user edit that changes several properties is one undo step. Undo and redo collect what they register by
// themselves, so the bracket stays out of their way.
class UndoGroup
{
public:
  // Brackets only user edits: with no manager, or while the manager is undoing or redoing, it
  // opens no group.
  explicit UndoGroup(const std::shared_ptr<RLUndoManager> &undoManager)
      : m_undoManager(undoManager && !undoManager->isUndoing() && !undoManager->isRedoing() ? undoManager : nullptr)
  {
    if (m_undoManager)
      m_undoManager->beginUndoGrouping();
  }
  // Closes the group when the scope ends, so every return path of the enclosing setter closes it.
  ~UndoGroup()
  {
    if (m_undoManager)
      m_undoManager->endUndoGrouping();
  }
  // Copying would close the same group twice.
  UndoGroup(const UndoGroup &) = delete;
  UndoGroup &operator=(const UndoGroup &) = delete;

private:
  std::shared_ptr<RLUndoManager> m_undoManager;
};

} // namespace

QString KLCompoundPredicateTypeRawValue(KLCompoundPredicateType type)
{
  // Anything other than all is written as "any".
  return type == KLCompoundPredicateType::all ? QStringLiteral("all") : QStringLiteral("any");
}

std::optional<KLCompoundPredicateType> KLCompoundPredicateTypeFromRawValue(const QString &rawValue)
{
  if (rawValue == QLatin1String("all"))
    return KLCompoundPredicateType::all;
  if (rawValue == QLatin1String("any"))
    return KLCompoundPredicateType::any;
  return std::nullopt;
}

QString KLCompoundPredicateTypeName(KLCompoundPredicateType type)
{
  return type == KLCompoundPredicateType::all ? QStringLiteral("All") : QStringLiteral("Any");
}

// The SQL joiner compound whereClause puts between its children's clauses.
QString KLCompoundPredicateTypeQueryString(KLCompoundPredicateType type)
{
  return type == KLCompoundPredicateType::all ? QStringLiteral("AND") : QStringLiteral("OR");
}

// KLSearchPredicate

KLSearchPredicate::KLSearchPredicate(std::optional<QString> id) : m_id(id ? std::move(*id) : UUIDString())
{}

KLSearchPredicate::~KLSearchPredicate() = default;

// Recovers the owning shared_ptr through the key-value-coding base and casts away const; it is
// empty while no shared_ptr owns the object, for example inside a constructor.
KLSearchPredicate::Ptr KLSearchPredicate::self() const
{
  return std::static_pointer_cast<KLSearchPredicate>(
      std::const_pointer_cast<RLKeyValueCoding>(weak_from_this().lock()));
}

// The link is weak, so a child never keeps its parent alive; it reads as null once the parent is
// gone.
std::shared_ptr<KLCompoundSearchPredicate> KLSearchPredicate::parentPredicate() const
{
  return m_parentPredicate.lock();
}

// Notifies observers around the change; setting a parent registers no undo step.
void KLSearchPredicate::setParentPredicate(const std::shared_ptr<KLCompoundSearchPredicate> &parent)
{
  willChangeValueForKey(QStringLiteral("parentPredicate"));
  m_parentPredicate = parent;
  didChangeValueForKey(QStringLiteral("parentPredicate"));
}

// Keeps the old list so childPredicatesDidChange can register the undo step and compare children;
// nullopt means the predicate has no child list.
void KLSearchPredicate::setChildPredicates(std::optional<List> children)
{
  std::optional<List> old = m_childPredicates;
  setValueNotifying(QStringLiteral("childPredicates"), m_childPredicates, std::move(children));
  childPredicatesDidChange(old);
}

void KLSearchPredicate::childPredicatesDidChange(const std::optional<List> &old)
{
  // Undo goes through setChildPredicates itself, so undoing a list change registers the matching
  // redo step.
  registerUndo(rootPredicate(), [old](KLSearchPredicate &predicate) { predicate.setChildPredicates(old); });
  // New children take this predicate's undo manager, so their edits register undo steps too.
  if (m_childPredicates) {
    for (const Ptr &child : *m_childPredicates)
      child->setUndoManager(m_undoManager);
  }
}

// Passes the manager down the whole subtree.
void KLSearchPredicate::setUndoManager(const std::shared_ptr<RLUndoManager> &undoManager)
{
  m_undoManager = undoManager;
  if (m_childPredicates) {
    for (const Ptr &child : *m_childPredicates)
      child->setUndoManager(undoManager);
  }
}

// Returns false, registering nothing, when the predicate is not in a tree with a root or has no
// undo manager. The step holds the predicate weakly and does nothing once it has been destroyed,
// and it is registered against the root.
bool KLSearchPredicate::registerUndo(const std::shared_ptr<KLCompoundSearchPredicate> &root,
                                     std::function<void(KLSearchPredicate &)> restore)
{
  if (!root || !m_undoManager)
    return false;
  std::weak_ptr<KLSearchPredicate> weak = self();
  RLRegisterUndoOnMainThread(*m_undoManager, root.get(), [weak, restore = std::move(restore)] {
    if (Ptr predicate = weak.lock())
      restore(*predicate);
  });
  return true;
}

// Copies the list and assigns the copy, so the change notifies and registers undo like any other
// list change; a predicate without a child list ignores the call.
void KLSearchPredicate::appendChildPredicate(const Ptr &child)
{
  if (!m_childPredicates)
    return;
  List list = *m_childPredicates;
  list.append(child);
  setChildPredicates(std::move(list));
}

void KLSearchPredicate::insertChildPredicate(const Ptr &child, qsizetype index)
{
  if (!m_childPredicates)
    return;
  List list = *m_childPredicates;
  // Clamps the index: 10 in a three-element list appends at 3, and -1 inserts at 0.
  list.insert(std::clamp<qsizetype>(index, 0, list.size()), child);
  setChildPredicates(std::move(list));
}

// The index is a position in the list before the move: moving A of A,B,C,D to index 3 removes it,
// shifts the target to 2 and gives B,C,A,D. The child's position is read from its own parent's
// list.
void KLSearchPredicate::moveChildPredicate(const Ptr &child, qsizetype index)
{
  const std::optional<qsizetype> from = child->indexInParent();
  if (!m_childPredicates || !from || *from == index)
    return;
  List removed = *m_childPredicates;
  if (*from >= removed.size())
    return;
  // The removal and the insertion are two list assignments; the group makes them one undo step.
  UndoGroup group(m_undoManager);
  removed.removeAt(*from);
  setChildPredicates(removed);
  const qsizetype to = *from > index ? index : index - 1;
  List inserted = *m_childPredicates;
  inserted.insert(std::clamp<qsizetype>(to, 0, inserted.size()), child);
  setChildPredicates(std::move(inserted));
}

void KLSearchPredicate::removeChildPredicate(const Ptr &child)
{
  if (!m_childPredicates)
    return;
  List list = *m_childPredicates;
  // Matches by id, so every element sharing the child's id is removed.
  list.removeIf([&](const Ptr &element) { return element->id() == child->id(); });
  setChildPredicates(std::move(list));
}

// Finds the position by id in the parent's current list; nullopt without a parent, without a list,
// or when the id is absent.
std::optional<qsizetype> KLSearchPredicate::indexInParent() const
{
  std::shared_ptr<KLCompoundSearchPredicate> parent = parentPredicate();
  if (!parent || !parent->childPredicates())
    return std::nullopt;
  const List &siblings = *parent->childPredicates();
  for (qsizetype index = 0; index < siblings.size(); ++index) {
    if (siblings[index]->id() == m_id)
      return index;
  }
  return std::nullopt;
}

std::shared_ptr<KLCompoundSearchPredicate> KLSearchPredicate::rootPredicate() const
{
  std::shared_ptr<KLCompoundSearchPredicate> parent = parentPredicate();
  // A predicate that is not a compound is never a root itself; without a parent it has none.
  return parent ? parent->rootPredicate() : nullptr;
}

// Searches depth first, checking this predicate before its children in list order.
KLSearchPredicate::Ptr KLSearchPredicate::findPredicate(const QString &id)
{
  if (m_id == id)
    return self();
  for (const Ptr &child : concreteChildPredicates()) {
    if (Ptr found = child->findPredicate(id))
      return found;
  }
  return nullptr;
}

KLSearchPredicate::List KLSearchPredicate::concreteChildPredicates() const
{
  // Gives an empty list when there is no child list, so loops need no nullopt check.
  return m_childPredicates.value_or(List());
}

bool KLSearchPredicate::isLastChild() const
{
  std::shared_ptr<KLCompoundSearchPredicate> parent = parentPredicate();
  if (!parent || !parent->childPredicates() || parent->childPredicates()->isEmpty())
    return false;
  // Compares by id with the parent's final element.
  return parent->childPredicates()->last()->id() == m_id;
}

std::optional<QString> KLSearchPredicate::firstEditablePredicateId() const
{
  return std::nullopt;
}

namespace {

// The position of `predicate` in `parent`'s list, by id.
std::optional<qsizetype> positionIn(const KLSearchPredicate &parent, const KLSearchPredicate &predicate)
{
  const KLSearchPredicate::List siblings = parent.concreteChildPredicates();
  for (qsizetype index = 0; index < siblings.size(); ++index) {
    if (siblings[index]->id() == predicate.id())
      return index;
  }
  return std::nullopt;
}

} // namespace

// Climbs from predicate through its ancestors until one of them has a following sibling and
// returns that sibling: in root[G[a,b],c], starting at G gives c. Returns null at the top or when
// a predicate is missing from its parent's list.
KLSearchPredicate::Ptr KLSearchPredicate::findParentWithPredicatesAfter(const Ptr &predicate) const
{
  Ptr current = predicate;
  while (current) {
    std::shared_ptr<KLCompoundSearchPredicate> parent = current->parentPredicate();
    if (!parent)
      return nullptr;
    const std::optional<qsizetype> position = positionIn(*parent, *current);
    if (!position)
      return nullptr;
    const List siblings = parent->concreteChildPredicates();
    if (*position + 1 < siblings.size())
      return siblings[*position + 1];
    current = parent;
  }
  return nullptr;
}

// The next predicate in depth-first order: the first child, else the next sibling, else the next
// sibling of the nearest ancestor that has one; null after the last.
KLSearchPredicate::Ptr KLSearchPredicate::predicateBelow()
{
  if (m_childPredicates && !m_childPredicates->isEmpty())
    return m_childPredicates->first();
  std::shared_ptr<KLCompoundSearchPredicate> parent = parentPredicate();
  if (!parent)
    return nullptr;
  const std::optional<qsizetype> position = positionIn(*parent, *this);
  if (!position)
    return nullptr;
  const List siblings = parent->concreteChildPredicates();
  if (*position + 1 < siblings.size())
    return siblings[*position + 1];
  return findParentWithPredicatesAfter(parent);
}

void KLSearchPredicate::trackChangesRecursively(std::function<void()> onChange)
{
  // Reads every trackable value of the tree inside the tracking call, so those reads decide which
  // changes reach onChange.
  withMainThreadObservationTracking([this] { touchTrackableValues(); }, std::move(onChange));
}

QSet<KLSearchJoinClause> KLSearchPredicate::joinClauses() const
{
  return {};
}

RLResult<KLSearchQuery> KLSearchPredicate::whereClause(KLSearchQueryBuilder &) const
{
  // Only subclasses that override this produce a condition; anything else fails with its class
  // name.
  return RLFailure(
      RLError::errorWithDescription(QStringLiteral("No where clause provided by search predicate ") + className()));
}

void KLSearchPredicate::writeBaseKeys(QVariantMap &record) const
{
  record.insert(QStringLiteral("id"), m_id);
  const std::optional<KLSearchPredicateType> type = predicateType();
  // The type is stored as its integer value, or as an invalid variant when there is none.
  record.insert(QStringLiteral("predicateType"), type ? QVariant::fromValue(qint64(*type)) : QVariant());
}

QVariantMap KLSearchPredicate::record() const
{
  QVariantMap result;
  writeBaseKeys(result);
  return result;
}

// Dispatches on the stored predicateType; only compounds recurse, so only they get the depth.
RLResult<KLSearchPredicate::Ptr> KLSearchPredicate::decode(const QVariant &record, int depth)
{
  RLResult<KLKeyedDecodingContainer> container = recordContainer(record);
  if (!container)
    return RLFailure(container.error());
  RLResult<qint64> type = container->decode<qint64>(QStringLiteral("predicateType"));
  if (!type)
    return RLFailure(type.error());
  if (*type == qint64(KLSearchPredicateType::single)) {
    RLResult<std::shared_ptr<KLSingleSearchPredicate>> single = KLSingleSearchPredicate::decodeSingle(record);
    if (!single)
      return RLFailure(single.error());
    return Ptr(*single);
  }
  if (*type == qint64(KLSearchPredicateType::compound)) {
    RLResult<std::shared_ptr<KLCompoundSearchPredicate>> compound =
        KLCompoundSearchPredicate::decodeCompound(record, depth);
    if (!compound)
      return RLFailure(compound.error());
    return Ptr(*compound);
  }
  return RLFailure(decodingError(QStringLiteral("Cannot initialize KLSearchPredicateType from invalid Int value ") +
                                 QString::number(*type)));
}

// KLCompoundSearchPredicate

const RLKeyTable &KLCompoundSearchPredicate::staticKeyTable()
{
  // Exposes computed values for observation: childPredicates as the child count and
  // parentPredicate as whether a parent exists.
  static const RLKeyTable table =
      RLKeyTable(&RLObservable::staticKeyTable())
          .computed<KLCompoundSearchPredicate>(
              QStringLiteral("type"),
              [](const KLCompoundSearchPredicate &p) { return QVariant(KLCompoundPredicateTypeRawValue(p.type())); })
          .computed<KLCompoundSearchPredicate>(QStringLiteral("childPredicates"),
                                               [](const KLCompoundSearchPredicate &p) {
                                                 return QVariant::fromValue(p.concreteChildPredicates().size());
                                               })
          .computed<KLCompoundSearchPredicate>(
              QStringLiteral("parentPredicate"),
              [](const KLCompoundSearchPredicate &p) { return QVariant(bool(p.parentPredicate())); });
  return table;
}

KLCompoundSearchPredicate::KLCompoundSearchPredicate(KLCompoundPredicateType type, std::optional<QString> id)
    : KLSearchPredicate(std::move(id)), m_type(type)
{}

std::shared_ptr<KLCompoundSearchPredicate> KLCompoundSearchPredicate::create(KLCompoundPredicateType type,
                                                                             List children)
{
  // The children are set after make_shared because childPredicatesDidChange needs self(), which is
  // empty inside the constructor.
  auto compound = std::make_shared<KLCompoundSearchPredicate>(type);
  compound->setChildPredicates(std::move(children));
  return compound;
}

void KLCompoundSearchPredicate::setType(KLCompoundPredicateType type)
{
  const KLCompoundPredicateType old = m_type;
  setValueNotifying(QStringLiteral("type"), m_type, type);
  // Registered after the change; undo sets the old type back through setType, which registers the
  // redo step.
  registerUndo(rootPredicate(), [old](KLSearchPredicate &predicate) {
    static_cast<KLCompoundSearchPredicate &>(predicate).setType(old);
  });
}

// A list assigned by undo brings its children back with their parent, and children that leave lose it, so a
// restored criterion still finds its root (and keeps registering undo steps).
void KLCompoundSearchPredicate::childPredicatesDidChange(const std::optional<List> &old)
{
  KLSearchPredicate::childPredicatesDidChange(old);
  auto me = std::static_pointer_cast<KLCompoundSearchPredicate>(self());
  const List current = concreteChildPredicates();
  if (old) {
    for (const Ptr &child : *old) {
      // Compares by pointer identity, and clears the parent only when it still points here, so a
      // child already moved to another group keeps its new parent.
      const bool stays =
          std::any_of(current.begin(), current.end(), [&](const Ptr &c) { return c.get() == child.get(); });
      if (!stays && child->parentPredicate().get() == this)
        child->setParentPredicate(nullptr);
    }
  }
  // Without an owning shared_ptr no parent links can be set.
  if (me) {
    for (const Ptr &child : current) {
      if (child->parentPredicate() != me)
        child->setParentPredicate(me);
    }
  }
}

void KLCompoundSearchPredicate::appendChildPredicate(const Ptr &child)
{
  KLSearchPredicate::appendChildPredicate(child);
  // Sets the parent again after the list change, which already linked the child when self() was
  // available.
  child->setParentPredicate(std::static_pointer_cast<KLCompoundSearchPredicate>(self()));
}

void KLCompoundSearchPredicate::insertChildPredicate(const Ptr &child, qsizetype index)
{
  KLSearchPredicate::insertChildPredicate(child, index);
  child->setParentPredicate(std::static_pointer_cast<KLCompoundSearchPredicate>(self()));
}

void KLCompoundSearchPredicate::removeChildPredicate(const Ptr &child)
{
  KLSearchPredicate::removeChildPredicate(child);
  // Clears the parent of the child passed in, even if its id matched no element of the list.
  child->setParentPredicate(nullptr);
}

// Climbs to the topmost group; with no parent this group is the root.
std::shared_ptr<KLCompoundSearchPredicate> KLCompoundSearchPredicate::rootPredicate() const
{
  std::shared_ptr<KLCompoundSearchPredicate> parent = parentPredicate();
  if (parent)
    return parent->rootPredicate();
  return std::static_pointer_cast<KLCompoundSearchPredicate>(self());
}

// Returns the first id any child reports, in depth-first order.
std::optional<QString> KLCompoundSearchPredicate::firstEditablePredicateId() const
{
  for (const Ptr &child : concreteChildPredicates()) {
    if (std::optional<QString> found = child->firstEditablePredicateId())
      return found;
  }
  return std::nullopt;
}

// all_of is true for no children and any_of false, so an empty all-group counts as always true and
// an empty any-group does not.
bool KLCompoundSearchPredicate::isAlwaysTrue() const
{
  const List children = concreteChildPredicates();
  if (m_type == KLCompoundPredicateType::all)
    return std::all_of(children.begin(), children.end(), [](const Ptr &c) { return c->isAlwaysTrue(); });
  return std::any_of(children.begin(), children.end(), [](const Ptr &c) { return c->isAlwaysTrue(); });
}

void KLCompoundSearchPredicate::touchTrackableValues() const
{
  (void)valueForKey(QStringLiteral("type"));
  (void)valueForKey(QStringLiteral("childPredicates"));
  // Recursing makes one tracking call cover the whole subtree.
  for (const Ptr &child : concreteChildPredicates())
    child->touchTrackableValues();
}

QSet<KLSearchJoinClause> KLCompoundSearchPredicate::joinClauses() const
{
  QSet<KLSearchJoinClause> clauses;
  for (const Ptr &child : concreteChildPredicates())
    clauses.unite(child->joinClauses());
  return clauses;
}

// A group without children has the empty text, which the query builder reads as "no condition"; nested inside
// another group it stands for its truth value instead, since "()" is not SQL.
RLResult<KLSearchQuery> KLCompoundSearchPredicate::whereClause(KLSearchQueryBuilder &builder) const
{
  QStringList parts;
  KLSearchQuery result;
  for (const Ptr &child : concreteChildPredicates()) {
    RLResult<KLSearchQuery> clause = child->whereClause(builder);
    if (!clause)
      return RLFailure(clause.error());
    QString text = clause->query;
    // An empty child clause becomes "1" or "0" from the child's isAlwaysTrue, so an empty
    // all-group inside another group turns into "(1)".
    if (text.isEmpty())
      text = child->isAlwaysTrue() ? QStringLiteral("1") : QStringLiteral("0");
    parts.append(QLatin1Char('(') + text + QLatin1Char(')'));
    // Argument names come from the one shared builder, so they do not collide; when a name
    // repeats, the first value is kept.
    for (auto it = clause->arguments.cbegin(); it != clause->arguments.cend(); ++it) {
      if (!result.arguments.contains(it.key()))
        result.arguments.insert(it.key(), it.value());
    }
  }
  // For all with two children gives "(x) AND (y)"; with no children the join gives the empty text.
  result.query = parts.join(QLatin1Char(' ') + KLCompoundPredicateTypeQueryString(m_type) + QLatin1Char(' '));
  return result;
}

QVariantMap KLCompoundSearchPredicate::record() const
{
  QVariantMap result;
  result.insert(QStringLiteral("compoundPredicateType"), KLCompoundPredicateTypeRawValue(m_type));
  QVariantList children;
  // Children are stored as nested records in list order.
  for (const Ptr &child : concreteChildPredicates())
    children.append(child->record());
  result.insert(QStringLiteral("childPredicates"), children);
  writeBaseKeys(result);
  return result;
}

RLResult<std::shared_ptr<KLCompoundSearchPredicate>> KLCompoundSearchPredicate::decodeCompound(const QVariant &record,
                                                                                               int depth)
{
  // Checked before reading anything; each nesting level adds one to depth, so a tree deeper than
  // maximumDecodingDepth fails as a whole.
  if (depth >= maximumDecodingDepth)
    return RLFailure(decodingError(
        QStringLiteral("Search predicates are nested more than %1 levels deep").arg(maximumDecodingDepth)));
  RLResult<KLKeyedDecodingContainer> container = recordContainer(record);
  if (!container)
    return RLFailure(container.error());
  RLResult<QString> typeText = container->decode<QString>(QStringLiteral("compoundPredicateType"));
  if (!typeText)
    return RLFailure(typeText.error());
  const std::optional<KLCompoundPredicateType> type = KLCompoundPredicateTypeFromRawValue(*typeText);
  if (!type)
    return RLFailure(decodingError(
        QStringLiteral("Cannot initialize CompoundPredicateType from invalid String value ") + *typeText));
  RLResult<QString> id = container->decode<QString>(QStringLiteral("id"));
  if (!id)
    return RLFailure(id.error());
  RLResult<QVariant> rawChildren = rawMember(*container, QStringLiteral("childPredicates"));
  if (!rawChildren)
    return RLFailure(rawChildren.error());
  // The children must be a list; any other value fails instead of being read as no children.
  if (rawChildren->typeId() != QMetaType::QVariantList)
    return RLFailure(decodingError(QStringLiteral("Tried to decode non-array value for key childPredicates")));
  List children;
  for (const QVariant &element : rawChildren->toList()) {
    // The first child that fails to decode fails the whole group.
    RLResult<Ptr> child = KLSearchPredicate::decode(element, depth + 1);
    if (!child)
      return RLFailure(child.error());
    children.append(*child);
  }
  // Keeps the stored id; setChildPredicates then links each child back to this group.
  auto compound = std::make_shared<KLCompoundSearchPredicate>(*type, *id);
  compound->setChildPredicates(std::move(children));
  return compound;
}

// KLSingleSearchPredicate

const RLKeyTable &KLSingleSearchPredicate::staticKeyTable()
{
  using P = KLSingleSearchPredicate;
  // Exposes the operator by its id, the values through value() and childPredicates as always
  // invalid, since a single criterion has no children.
  static const RLKeyTable table =
      RLKeyTable(&RLObservable::staticKeyTable())
          .computed<P>(QStringLiteral("searchType"),
                       [](const P &p) { return QVariant(KLSearchTypes::rawValue(p.searchType())); })
          .computed<P>(QStringLiteral("searchOperator"), [](const P &p) { return QVariant(p.searchOperator().id()); })
          .computed<P>(QStringLiteral("firstSearchValue"),
                       [](const P &p) { return p.firstSearchValue() ? p.firstSearchValue()->value() : QVariant(); })
          .computed<P>(QStringLiteral("secondSearchValue"),
                       [](const P &p) { return p.secondSearchValue() ? p.secondSearchValue()->value() : QVariant(); })
          .computed<P>(QStringLiteral("childPredicates"), [](const P &) { return QVariant(); })
          .computed<P>(QStringLiteral("parentPredicate"),
                       [](const P &p) { return QVariant(bool(p.parentPredicate())); });
  return table;
}

KLSingleSearchPredicate::KLSingleSearchPredicate(KLSearchType searchType, KLSearchOperator searchOperator,
                                                 std::optional<KLSearchValue> firstSearchValue,
                                                 std::optional<KLSearchValue> secondSearchValue,
                                                 std::optional<QString> id)
    : KLSearchPredicate(std::move(id)), m_searchType(searchType), m_searchOperator(std::move(searchOperator)),
      m_firstSearchValue(std::move(firstSearchValue)), m_secondSearchValue(std::move(secondSearchValue))
{}

std::shared_ptr<KLSingleSearchPredicate> KLSingleSearchPredicate::create(KLSearchType searchType,
                                                                         KLSearchOperator searchOperator,
                                                                         std::optional<KLSearchValue> firstSearchValue,
                                                                         std::optional<KLSearchValue> secondSearchValue)
{
  return std::make_shared<KLSingleSearchPredicate>(searchType, std::move(searchOperator), std::move(firstSearchValue),
                                                   std::move(secondSearchValue));
}

std::shared_ptr<KLSingleSearchPredicate> KLSingleSearchPredicate::create(const KLSearchPrototype &prototype,
                                                                         std::optional<KLSearchValue> firstSearchValue,
                                                                         std::optional<KLSearchValue> secondSearchValue)
{
  // A value passed in wins; nullopt takes the prototype's default.
  return create(prototype.searchType, prototype.defaultOperator,
                firstSearchValue ? firstSearchValue : prototype.defaultFirstSearchValue,
                secondSearchValue ? secondSearchValue : prototype.defaultSecondSearchValue);
}

namespace {

// The root used for undo steps; with no parent it is null, and registerUndo then registers
// nothing.
std::shared_ptr<KLCompoundSearchPredicate> rootOfParent(const KLSearchPredicate &predicate)
{
  std::shared_ptr<KLCompoundSearchPredicate> parent = predicate.parentPredicate();
  return parent ? parent->rootPredicate() : nullptr;
}

} // namespace

void KLSingleSearchPredicate::setSearchType(KLSearchType type)
{
  // The type change and the operator and value changes it causes are one undo step.
  UndoGroup group(undoManager());
  const KLSearchType old = m_searchType;
  setValueNotifying(QStringLiteral("searchType"), m_searchType, type);
  // Registered even when the type is unchanged, before the early return below.
  registerUndo(rootOfParent(*this), [old](KLSearchPredicate &predicate) {
    static_cast<KLSingleSearchPredicate &>(predicate).setSearchType(old);
  });
  if (old == type)
    return;
  const KLSearchPrototype prototype = KLSearchTypes::prototype(type);
  KLSearchOperator chosen = prototype.defaultOperator;
  // Keeps the same kind of test if the new type offers it, taking that type's version bound to its
  // own columns; otherwise the type's default operator.
  for (const KLSearchOperator &candidate : prototype.operators) {
    if (candidate.matchesOperatorBase(m_searchOperator)) {
      chosen = candidate;
      break;
    }
  }
  // Computed while m_searchOperator is still the old operator, because setSearchOperator below
  // replaces it.
  std::optional<KLSearchValue> first =
      KLSearchTypes::newFirstSearchValue(type, m_firstSearchValue, m_searchOperator, chosen);
  // setSearchOperator also adjusts the values; the two calls after it then set the values chosen
  // here.
  setSearchOperator(chosen);
  setFirstSearchValue(std::move(first));
  setSecondSearchValue(prototype.defaultSecondSearchValue);
}

void KLSingleSearchPredicate::setSearchOperator(KLSearchOperator op)
{
  UndoGroup group(undoManager());
  const KLSearchOperator old = m_searchOperator;
  setValueNotifying(QStringLiteral("searchOperator"), m_searchOperator, std::move(op));
  // The values are converted from the old operator to the new one after the change.
  setFirstSearchValue(KLSearchTypes::newFirstSearchValue(m_searchType, m_firstSearchValue, old, m_searchOperator));
  setSecondSearchValue(KLSearchTypes::newSecondSearchValue(m_searchType, m_secondSearchValue, old, m_searchOperator));
  registerUndo(rootOfParent(*this), [old](KLSearchPredicate &predicate) {
    static_cast<KLSingleSearchPredicate &>(predicate).setSearchOperator(old);
  });
}

void KLSingleSearchPredicate::setFirstSearchValue(std::optional<KLSearchValue> value)
{
  const std::optional<KLSearchValue> old = m_firstSearchValue;
  setValueNotifying(QStringLiteral("firstSearchValue"), m_firstSearchValue, std::move(value));
  // Names the undo action only when a step was registered, which also means undoManager() is set.
  if (registerUndo(rootOfParent(*this), [old](KLSearchPredicate &predicate) {
        static_cast<KLSingleSearchPredicate &>(predicate).setFirstSearchValue(old);
      }))
    undoManager()->setActionName(RLLocalizedStringFromTable(QStringLiteral("Change Search"), QStringLiteral("Search"),
                                                            QStringLiteral("Undo action name")));
}

void KLSingleSearchPredicate::setSecondSearchValue(std::optional<KLSearchValue> value)
{
  const std::optional<KLSearchValue> old = m_secondSearchValue;
  setValueNotifying(QStringLiteral("secondSearchValue"), m_secondSearchValue, std::move(value));
  registerUndo(rootOfParent(*this), [old](KLSearchPredicate &predicate) {
    static_cast<KLSingleSearchPredicate &>(predicate).setSecondSearchValue(old);
  });
}

bool KLSingleSearchPredicate::isAlwaysTrue() const
{
  // Without a first value the criterion is never treated as always true.
  if (!m_firstSearchValue)
    return false;
  // Album and keyword criteria with empty text count as always true whatever the operator;
  // caption, filename and title only with contains.
  const bool emptyText = m_firstSearchValue->stringValue().isEmpty();
  switch (m_searchType) {
  case KLSearchType::album:
  case KLSearchType::keyword:
    return emptyText;
  case KLSearchType::caption:
  case KLSearchType::filename:
  case KLSearchType::title:
    return emptyText && m_searchOperator.kind() == KLSearchOperator::Kind::contains;
  default:
    return false;
  }
}

void KLSingleSearchPredicate::touchTrackableValues() const
{
  (void)valueForKey(QStringLiteral("searchType"));
  (void)valueForKey(QStringLiteral("searchOperator"));
  (void)valueForKey(QStringLiteral("firstSearchValue"));
  (void)valueForKey(QStringLiteral("secondSearchValue"));
}

RLResult<KLSearchQuery> KLSingleSearchPredicate::whereClause(KLSearchQueryBuilder &builder) const
{
  // The operator checks the values and builds the clause; this predicate adds nothing.
  return m_searchOperator.whereClause(builder, m_firstSearchValue, m_secondSearchValue);
}

QVariantMap KLSingleSearchPredicate::record() const
{
  QVariantMap result;
  writeBaseKeys(result);
  result.insert(QStringLiteral("searchType"), KLSearchTypes::rawValue(m_searchType));
  result.insert(QStringLiteral("searchOperator"), m_searchOperator.record());
  // Absent values are left out of the record, and decodeSingle reads an absent key as no value.
  if (m_firstSearchValue)
    result.insert(QStringLiteral("firstSearchValue"), m_firstSearchValue->record());
  if (m_secondSearchValue)
    result.insert(QStringLiteral("secondSearchValue"), m_secondSearchValue->record());
  return result;
}

RLResult<std::shared_ptr<KLSingleSearchPredicate>> KLSingleSearchPredicate::decodeSingle(const QVariant &record)
{
  RLResult<KLKeyedDecodingContainer> container = recordContainer(record);
  if (!container)
    return RLFailure(container.error());
  RLResult<QString> typeText = container->decode<QString>(QStringLiteral("searchType"));
  if (!typeText)
    return RLFailure(typeText.error());
  const std::optional<KLSearchType> type = KLSearchTypes::fromRawValue(*typeText);
  if (!type)
    return RLFailure(
        decodingError(QStringLiteral("Cannot initialize KLSearchType from invalid String value ") + *typeText));
  RLResult<QVariant> rawOperator = rawMember(*container, QStringLiteral("searchOperator"));
  if (!rawOperator)
    return RLFailure(rawOperator.error());
  KLDecoder operatorDecoder(*rawOperator, {});
  // decode already refuses unsearchable columns and non-positive multipliers.
  RLResult<KLSearchOperator> op = KLSearchOperator::decode(operatorDecoder);
  if (!op)
    return RLFailure(op.error());
  // Only the operators the search type itself offers, bound to its own columns, may come from a stored search.
  if (!KLSearchTypes::operators(*type).contains(*op))
    return RLFailure(decodingError(QStringLiteral("Search type ") + *typeText +
                                   QStringLiteral(" does not offer the operator ") + op->id()));
  // Values are read only after the operator has been accepted.
  RLResult<std::optional<KLSearchValue>> first = optionalValue(*container, QStringLiteral("firstSearchValue"));
  if (!first)
    return RLFailure(first.error());
  RLResult<std::optional<KLSearchValue>> second = optionalValue(*container, QStringLiteral("secondSearchValue"));
  if (!second)
    return RLFailure(second.error());
  RLResult<QString> id = container->decode<QString>(QStringLiteral("id"));
  if (!id)
    return RLFailure(id.error());
  // The stored id is kept, so ids survive a round trip through record and decode.
  return std::make_shared<KLSingleSearchPredicate>(*type, *op, *first, *second, *id);
}

// KLSearchPredicateReference

QString KLSearchPredicateReference::typeIdentifier()
{
  return QStringLiteral("com.brindlecote.vl-search-predicate");
}

QByteArray KLSearchPredicateReference::data() const
{
  // Writes only the id, as compact JSON.
  return QJsonDocument(QJsonObject{{QStringLiteral("id"), id}}).toJson(QJsonDocument::Compact);
}

RLResult<KLSearchPredicateReference> KLSearchPredicateReference::fromData(const QByteArray &data)
{
  // The size is checked before any parsing.
  if (data.size() > maximumDataSize)
    return RLFailure(decodingError(QStringLiteral("Search predicate reference is too large")));
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject())
    return RLFailure(decodingError(QStringLiteral("Search predicate reference is not a JSON object")));
  // Other keys are ignored; only a string id is accepted.
  const QJsonValue id = document.object().value(QStringLiteral("id"));
  if (!id.isString())
    return RLFailure(decodingError(QStringLiteral("Tried to decode nil value for key id")));
  return KLSearchPredicateReference{id.toString()};
}

} // namespace velmora
