#pragma once

#include "foundation/core/RLError.h"
#include "foundation/core/RLResult.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariant>

namespace velmora {

// A key path as a value of components ("a.b.c" is three). Equal when the components are.
class RLKeyPath
{
public:
  RLKeyPath() = default;
  explicit RLKeyPath(QStringList components) : m_components(std::move(components)) {}
  // Split at "."; the empty string has no components.
  static RLKeyPath fromKeyPathString(const QString &keyPath);

  const QStringList &keyPathComponents() const { return m_components; }
  QString keyPathString() const { return m_components.join(QLatin1Char('.')); }
  QString description() const { return keyPathString(); }
  // Without the last component; empty when there are fewer than two.
  RLKeyPath keyPathByDeletingLastPathComponent() const;
  // Null when there are no components.
  QString lastPathComponent() const { return m_components.isEmpty() ? QString() : m_components.last(); }
  bool isEmpty() const { return m_components.isEmpty(); }

  QVariantMap debugDictionary() const;

  friend bool operator==(const RLKeyPath &a, const RLKeyPath &b) { return a.m_components == b.m_components; }
  friend size_t qHash(const RLKeyPath &keyPath, size_t seed = 0)
  {
    return qHashRange(keyPath.m_components.cbegin(), keyPath.m_components.cend(), seed);
  }

private:
  QStringList m_components;
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::RLKeyPath)

namespace velmora {

// Walks the components from `target` (an object, dictionary or list in a QVariant) by key name; an absent value at
// any step answers an invalid QVariant at once; no components answer `target` itself.
QVariant rl_valueForKeyPath(const QVariant &target, const RLKeyPath &keyPath);
// Sets the value for the last component on what the key path without it reaches. Dictionaries and lists along the
// way are values and are changed inside `target`.
RLResult<> rl_setValueForKeyPath(QVariant &target, const RLKeyPath &keyPath, const QVariant &value);
// Stores `value` under the key path, creating the nested dictionaries on the way; an invalid value does nothing.
// A non-dictionary value on the way is replaced by a dictionary.
void rl_addValueForKeyPath(QVariantMap &dictionary, const QVariant &value, const RLKeyPath &keyPath);

// The order of a's and b's values at the key path (RLCompareValues of the collection helpers).
int RLCompareByKeyPath(const QVariant &a, const QVariant &b, const QString &keyPath);

// An index path through a tree whose nodes hold their children under `childKey`.
using RLIndexPath = QList<qint64>;
// The values at `valueKeyPath` of the nodes the index path passes through (null markers for absent values), stopping
// after a missing node.
QVariantList valuePathForIndexPath(const QVariant &root, const RLIndexPath &indexPath, const QString &valueKeyPath,
                                   const QString &childKey);
QList<QVariantList> valuePathsForIndexPaths(const QVariant &root, const QList<RLIndexPath> &indexPaths,
                                            const QString &valueKeyPath, const QString &childKey);
// The index path to the nodes with these values, or nullopt when one is not found.
std::optional<RLIndexPath> indexPathForValues(const QVariant &root, const QVariantList &values,
                                              const QString &valueKeyPath, const QString &childKey);
QList<RLIndexPath> indexPathsForValuePaths(const QVariant &root, const QList<QVariantList> &valuePaths,
                                           const QString &valueKeyPath, const QString &childKey);

} // namespace velmora
