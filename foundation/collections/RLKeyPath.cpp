/*
 * Implements key-path values and the walks built on them: reading a value by following components
 * through objects, dictionaries and lists, setting one through the key-value coding layer, and
 * inserting one into nested dictionaries by copying each level and writing it back. It also maps
 * between index paths and value paths in a tree whose nodes keep their children under a child key.
 * valuePathForIndexPath reads values down one path, indexPathForValues finds the matching position
 * at each level, and the plural forms apply them to each path in turn.
 */
#include "foundation/collections/RLKeyPath.h"

#include "foundation/collections/RLCollectionHelpers.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/observation/RLKeyValueCoding.h"

namespace velmora {

namespace {

// Registers the type with Qt's meta-type system when statics are initialized, so RLKeyPath values
// can be stored in a QVariant; fromKeyPathString reads the constant so it stays referenced.
const int kKeyPathMetaTypeId = qRegisterMetaType<RLKeyPath>("RLKeyPath");

} // namespace

RLKeyPath RLKeyPath::fromKeyPathString(const QString &keyPath)
{
  (void)kKeyPathMetaTypeId;
  return RLKeyPath(rl_keyPathComponents(keyPath));
}

RLKeyPath RLKeyPath::keyPathByDeletingLastPathComponent() const
{
  // A single component would leave nothing, so the empty path is answered; e.g. "a.b.c" gives
  // "a.b".
  if (m_components.size() < 2)
    return RLKeyPath();
  return RLKeyPath(m_components.mid(0, m_components.size() - 1));
}

QVariantMap RLKeyPath::debugDictionary() const
{
  // The object's address in hex marks which instance the entry describes.
  return {{QStringLiteral("__self__"), QStringLiteral("<RLKeyPath: 0x%1>").arg(quintptr(this), 0, 16)},
          {QStringLiteral("keyPathComponents"), m_components}};
}

QVariant rl_valueForKeyPath(const QVariant &target, const RLKeyPath &keyPath)
{
  QVariant value = target;
  for (const QString &component : keyPath.keyPathComponents()) {
    // value_or turns a failed lookup into an invalid QVariant, and a null result ends the walk so
    // later components are never looked up on nothing.
    value = RLValueForKey(value, component).value_or(QVariant());
    if (RLIsNullValue(value))
      return QVariant();
  }
  return value;
}

RLResult<> rl_setValueForKeyPath(QVariant &target, const RLKeyPath &keyPath, const QVariant &value)
{
  // An empty path gets an undefined-key error here instead of being passed down as the empty
  // string.
  if (keyPath.isEmpty())
    return RLFailure(RLError(RLKeyValueCodingErrorDomain, RLKeyValueCodingUndefinedKeyError,
                             {{NSLocalizedDescriptionKey, QStringLiteral("An empty key path names no value")}}));
  return RLSetValueForKeyPath(target, keyPath.keyPathString(), value);
}

void rl_addValueForKeyPath(QVariantMap &dictionary, const QVariant &value, const RLKeyPath &keyPath)
{
  if (!value.isValid() || keyPath.isEmpty())
    return;
  const QStringList &components = keyPath.keyPathComponents();
  // Walk down by value, then write the nested dictionaries back up.
  QList<QVariantMap> levels{dictionary};
  for (qsizetype i = 0; i + 1 < components.size(); ++i) {
    const QVariant next = levels.last().value(components[i]);
    // A missing key or any non-dictionary value starts an empty dictionary, which later replaces
    // the old value.
    levels << (next.metaType() == QMetaType::fromType<QVariantMap>() ? next.toMap() : QVariantMap());
  }
  levels.last().insert(components.last(), value);
  // The levels are copies, so each one is inserted back into its parent under the component that
  // led to it, from the deepest up.
  for (qsizetype i = levels.size() - 1; i > 0; --i)
    levels[i - 1].insert(components[i - 1], levels[i]);
  dictionary = levels.first();
}

int RLCompareByKeyPath(const QVariant &a, const QVariant &b, const QString &keyPath)
{
  // The key path is parsed once for each side on every comparison.
  return RLCompareValues(rl_valueForKeyPath(a, RLKeyPath::fromKeyPathString(keyPath)),
                         rl_valueForKeyPath(b, RLKeyPath::fromKeyPathString(keyPath)));
}

QVariantList valuePathForIndexPath(const QVariant &root, const RLIndexPath &indexPath, const QString &valueKeyPath,
                                   const QString &childKey)
{
  QVariantList values;
  // A null root yields an empty list, not a null marker.
  if (RLIsNullValue(root))
    return values;
  const RLKeyPath valuePath = RLKeyPath::fromKeyPathString(valueKeyPath);
  QVariant node = root;
  for (qint64 index : indexPath) {
    const QVariantList children = rl_objectAsArray(rl_valueForKeyPath(node, RLKeyPath::fromKeyPathString(childKey)));
    // Negative or out-of-range indexes count as missing, like a null child.
    const bool present = index >= 0 && index < children.size() && !RLIsNullValue(children[index]);
    node = present ? children[index] : QVariant();
    const QVariant value = present ? rl_valueForKeyPath(node, valuePath) : QVariant();
    // Each step reached adds one entry; e.g. index path [0, 5] where node 0 has two children gives
    // [value of node 0, null], then stops.
    values << (RLIsNullValue(value) ? RLNullValue() : value);
    if (!present)
      break;
  }
  return values;
}

QList<QVariantList> valuePathsForIndexPaths(const QVariant &root, const QList<RLIndexPath> &indexPaths,
                                            const QString &valueKeyPath, const QString &childKey)
{
  QList<QVariantList> paths;
  for (const RLIndexPath &indexPath : indexPaths)
    paths << valuePathForIndexPath(root, indexPath, valueKeyPath, childKey);
  return paths;
}

std::optional<RLIndexPath> indexPathForValues(const QVariant &root, const QVariantList &values,
                                              const QString &valueKeyPath, const QString &childKey)
{
  RLIndexPath indexPath;
  QVariant node = root;
  for (const QVariant &value : values) {
    const QVariant childValue = rl_valueForKeyPath(node, RLKeyPath::fromKeyPathString(childKey));
    // A null children value counts as no children, so any value at that level is not found.
    const QVariantList children = RLIsNullValue(childValue) ? QVariantList() : rl_objectAsArray(childValue);
    const qsizetype found = rl_indexOfObjectMatchingValue(children, value, valueKeyPath);
    // One unmatched value fails the whole path rather than answering a shorter one.
    if (found == RLNotFound)
      return std::nullopt;
    indexPath << found;
    node = children[found];
  }
  return indexPath;
}

QList<RLIndexPath> indexPathsForValuePaths(const QVariant &root, const QList<QVariantList> &valuePaths,
                                           const QString &valueKeyPath, const QString &childKey)
{
  QList<RLIndexPath> indexPaths;
  for (const QVariantList &values : valuePaths) {
    // Paths that fail are dropped, so the result can be shorter than valuePaths and its positions
    // need not line up with them.
    if (const std::optional<RLIndexPath> indexPath = indexPathForValues(root, values, valueKeyPath, childKey))
      indexPaths << *indexPath;
  }
  return indexPaths;
}

} // namespace velmora
