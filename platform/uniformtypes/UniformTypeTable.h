#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// One uniform type identifier: what it conforms to directly, its file-name extensions (the first is preferred),
// its MIME types and its description.
struct UniformType
{
  QString identifier;
  QStringList conformsTo;
  QStringList extensions;
  QStringList mimeTypes;
  QString description;
};

// The one type table of the system, read from its resource (UniformTypes.plist). Immutable once made; safe from any
// thread.
class UniformTypeTable
{
public:
  // The table of the resource, made once.
  static const UniformTypeTable &shared();
  // A table of the given types (tests); conformance is resolved within them.
  explicit UniformTypeTable(const QList<UniformType> &types);

  std::optional<UniformType> type(const QString &identifier) const;
  bool isDeclared(const QString &identifier) const { return m_types.contains(identifier); }
  // Reflexive and transitive; false for an identifier the table does not know.
  bool conforms(const QString &identifier, const QString &to) const;
  // Every type the identifier conforms to, itself included.
  QStringList supertypes(const QString &identifier) const;

  // The type of a file-name extension (any case), optionally only among types conforming to `conformingTo`.
  std::optional<QString> identifierForExtension(const QString &extension, const QString &conformingTo = {}) const;
  std::optional<QString> identifierForMIMEType(const QString &mimeType) const;
  QString preferredExtension(const QString &identifier) const;
  QString preferredMIMEType(const QString &identifier) const;
  // The description, or the identifier itself for a type the table does not know.
  QString localizedDescription(const QString &identifier) const;

  // The type of the item at a path: a folder is its package type by extension or "public.folder"; a file is its
  // type by extension, else by its content's MIME type, else "public.data". None when nothing is there.
  std::optional<QString> identifierForFile(const QString &path) const;

  // Makes RLURL::typeIdentifier answer from this table.
  static void installAsTypeIdentifierResolver();

private:
  QHash<QString, UniformType> m_types;
  QHash<QString, QString> m_byExtension; // lower-case extension -> first type declaring it
  QHash<QString, QStringList> m_allByExtension;
  QHash<QString, QString> m_byMIMEType;
  QHash<QString, QStringList> m_supertypes; // every declared type -> itself and all it conforms to
};

} // namespace velmora
