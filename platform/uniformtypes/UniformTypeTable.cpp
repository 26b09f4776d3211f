/*
 * Builds a read-only table of uniform type identifiers from the bundled property list and answers
 * lookups on it. typesFromResource turns the resource's array of dictionaries into UniformType
 * values. The constructor indexes them by identifier, by lower-cased extension and by MIME type,
 * and works out each type's conformance closure once. conforms, supertypes and the extension
 * lookups then only read those indexes. identifierForFile combines the indexes with Qt's MIME
 * database to type an item on disk, and installAsTypeIdentifierResolver routes RLURL's type
 * queries to the shared table.
 */
#include "platform/uniformtypes/UniformTypeTable.h"

#include "foundation/files/RLPathUtilities.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>

namespace velmora {

namespace {

// A resource that is missing, unparsable or not an array gives an empty list, so the shared table
// then declares no types and every lookup answers none or its fallback.
QList<UniformType> typesFromResource()
{
  QFile file(QStringLiteral(":/uniformtypes/UniformTypes.plist"));
  if (!file.open(QIODevice::ReadOnly))
    return {};
  const QVariant root = RLPropertyList::valueFromData(file.readAll()).value_or(QVariant());
  QList<UniformType> types;
  for (const QVariant &entry : root.toList()) {
    const QVariantMap map = entry.toMap();
    UniformType type;
    type.identifier = map.value(QStringLiteral("identifier")).toString();
    // Entries without an identifier are dropped, since the identifier is the key of every index.
    if (type.identifier.isEmpty())
      continue;
    type.conformsTo = map.value(QStringLiteral("conformsTo")).toStringList();
    type.extensions = map.value(QStringLiteral("extensions")).toStringList();
    type.mimeTypes = map.value(QStringLiteral("mimeTypes")).toStringList();
    type.description = map.value(QStringLiteral("description")).toString();
    types.append(type);
  }
  return types;
}

} // namespace

UniformTypeTable::UniformTypeTable(const QList<UniformType> &types)
{
  for (const UniformType &type : types) {
    // A later type with the same identifier replaces the earlier one here, while its extensions
    // and MIME types are still added to the other indexes.
    m_types.insert(type.identifier, type);
    for (const QString &extension : type.extensions) {
      const QString key = extension.toLower();
      // Every declarer of an extension is kept in declaration order, so a filtered
      // identifierForExtension can look past the first one; m_byExtension keeps only that first
      // one.
      m_allByExtension[key].append(type.identifier);
      if (!m_byExtension.contains(key))
        m_byExtension.insert(key, type.identifier);
    }
    for (const QString &mime : type.mimeTypes) {
      // The first declarer of a MIME type wins; MIME types are not lower-cased, so lookups must
      // match their case.
      if (!m_byMIMEType.contains(mime))
        m_byMIMEType.insert(mime, type.identifier);
    }
  }
  // Conformance is asked for every file a folder holds; the table never changes, so each type's closure is worked
  // out here once, breadth first from the type itself.
  for (auto type = m_types.cbegin(); type != m_types.cend(); ++type) {
    // order is both the queue and the result: the type itself, then its direct parents, then
    // theirs. seen keeps cycles and diamonds from listing a type twice. A parent the table does
    // not declare is listed but adds nothing, because value() of a missing key has an empty
    // conformsTo. With jpeg conforming to image and image to data, jpeg gives [jpeg, image, data].
    QStringList order{type.key()};
    QSet<QString> seen{type.key()};
    for (qsizetype next = 0; next < order.size(); ++next) {
      for (const QString &parent : m_types.value(order.at(next)).conformsTo) {
        if (!seen.contains(parent)) {
          seen.insert(parent);
          order.append(parent);
        }
      }
    }
    m_supertypes.insert(type.key(), order);
  }
}

const UniformTypeTable &UniformTypeTable::shared()
{
  // A function-local static is built once, on the first call, even with concurrent first callers;
  // it is never changed afterwards.
  static const UniformTypeTable table(typesFromResource());
  return table;
}

std::optional<UniformType> UniformTypeTable::type(const QString &identifier) const
{
  const auto found = m_types.constFind(identifier);
  if (found == m_types.constEnd())
    return std::nullopt;
  return found.value();
}

QStringList UniformTypeTable::supertypes(const QString &identifier) const
{
  // An unknown identifier gives an empty list, without even itself in it.
  return m_supertypes.value(identifier);
}

bool UniformTypeTable::conforms(const QString &identifier, const QString &to) const
{
  const auto found = m_supertypes.constFind(identifier);
  // Reflexivity comes from each closure starting with the type itself.
  return found != m_supertypes.constEnd() && found->contains(to);
}

std::optional<QString> UniformTypeTable::identifierForExtension(const QString &extension,
                                                                const QString &conformingTo) const
{
  const QString key = extension.toLower();
  // Without a filter the first declarer wins. With a filter, the declarers are tried in
  // declaration order and the first one conforming to the filter is taken.
  if (conformingTo.isEmpty()) {
    const auto found = m_byExtension.constFind(key);
    if (found == m_byExtension.constEnd())
      return std::nullopt;
    return found.value();
  }
  for (const QString &identifier : m_allByExtension.value(key)) {
    if (conforms(identifier, conformingTo))
      return identifier;
  }
  return std::nullopt;
}

std::optional<QString> UniformTypeTable::identifierForMIMEType(const QString &mimeType) const
{
  const auto found = m_byMIMEType.constFind(mimeType);
  if (found == m_byMIMEType.constEnd())
    return std::nullopt;
  return found.value();
}

QString UniformTypeTable::preferredExtension(const QString &identifier) const
{
  // value(0) gives an empty string for an unknown type or one that declares no extension.
  return m_types.value(identifier).extensions.value(0);
}

QString UniformTypeTable::preferredMIMEType(const QString &identifier) const
{
  return m_types.value(identifier).mimeTypes.value(0);
}

QString UniformTypeTable::localizedDescription(const QString &identifier) const
{
  const auto found = m_types.constFind(identifier);
  return found == m_types.constEnd() ? identifier : found->description;
}

std::optional<QString> UniformTypeTable::identifierForFile(const QString &path) const
{
  const QFileInfo info(path);
  if (!info.exists())
    return std::nullopt;
  const QString extension = rl_pathExtension(info.fileName());
  // A folder counts as a package only if some type for its extension conforms to public.directory;
  // otherwise, and when there is no extension, it is a plain folder.
  if (info.isDir()) {
    if (!extension.isEmpty()) {
      if (std::optional<QString> package = identifierForExtension(extension, QStringLiteral("public.directory")))
        return package;
    }
    return QStringLiteral("public.folder");
  }
  if (!extension.isEmpty()) {
    // Restricting to public.data keeps a directory type that shares the extension from being
    // returned for a regular file.
    if (std::optional<QString> byExtension = identifierForExtension(extension, QStringLiteral("public.data")))
      return byExtension;
  }
  static const QMimeDatabase database;
  // MatchContent lets Qt look at the file's bytes as well as its name, so a file with an
  // undeclared extension can still be recognised.
  const QMimeType mime = database.mimeTypeForFile(info, QMimeDatabase::MatchContent);
  if (mime.isValid()) {
    if (std::optional<QString> byContent = identifierForMIMEType(mime.name()))
      return byContent;
    // Aliases are tried only after the canonical MIME name finds no type.
    for (const QString &alias : mime.aliases()) {
      if (std::optional<QString> byAlias = identifierForMIMEType(alias))
        return byAlias;
    }
  }
  return QStringLiteral("public.data");
}

void UniformTypeTable::installAsTypeIdentifierResolver()
{
  // The lambda calls shared() on each query, so the table is built on the first resolved path if
  // not before.
  RLURL::setTypeIdentifierResolver([](const QString &path) { return shared().identifierForFile(path); });
}

} // namespace velmora
