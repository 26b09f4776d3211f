#pragma once

#include "appfoundation/library/KLLibraryInfo.h"
#include "foundation/core/RLResult.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmora {

class AUObjectSpecifier;

class KLEncoder;
class KLDecoder;

// The one value that names a photo library: identifier, package URL and display name, with the library info made for
// the URL. Immutable; equal (and hashed alike) when identifier, URL and name are; the library info takes no part.
class KLLibraryDescriptor
{
public:
  KLLibraryDescriptor(QString identifier, QUrl url, QString name);
  // A library still to be made: a fresh upper-case UUID, the photo application's default library location, the name.
  static KLLibraryDescriptor dummy(const QString &name);
  // The scripting specifier of a library of this application: the application's "libraries" by unique id.
  static std::shared_ptr<AUObjectSpecifier> objectSpecifierForLibraryIdentifier(const QString &identifier);

  // Keyed form: "identifier", "url" (the URL's absolute string), "name", in that order.
  static RLResult<KLLibraryDescriptor> decode(KLDecoder &decoder);
  static RLResult<KLLibraryDescriptor> decode(const QVariantMap &archive);
  QVariantMap encode() const;

  const QString &identifier() const { return m_identifier; }
  const QUrl &url() const { return m_url; }
  const QString &name() const { return m_name; }
  const KLLibraryInfo &libraryInfo() const { return *m_libraryInfo; }
  // Reads the disk, by the library info's rules.
  KLPhotoAppType libraryType() const { return m_libraryInfo->libraryType(); }
  const QString &id() const { return m_identifier; }

  // Pretty-printed JSON of the debug dictionary.
  QString description() const;
  // ”NAME”: IDENTIFIER (PATH)
  QString descriptionWithLocale() const;
  QVariantMap debugDictionary() const;
  // {"name", "identifier", "path"}
  QVariantMap breadcrumbData() const;

  friend bool operator==(const KLLibraryDescriptor &a, const KLLibraryDescriptor &b)
  {
    return a.m_identifier == b.m_identifier && a.m_url == b.m_url && a.m_name == b.m_name;
  }
  friend bool operator!=(const KLLibraryDescriptor &a, const KLLibraryDescriptor &b) { return !(a == b); }

private:
  QString m_identifier;
  QUrl m_url;
  QString m_name;
  std::shared_ptr<const KLLibraryInfo> m_libraryInfo;
};

size_t qHash(const KLLibraryDescriptor &descriptor, size_t seed = 0);

// The source libraries and the optional destination of one multi-library task.
struct KLLibraryDescriptorGroup
{
  QList<KLLibraryDescriptor> sourceDescriptors;
  std::optional<KLLibraryDescriptor> destinationDescriptor;

  QSet<QString> sourceLibraryIdentifiers() const;
  QSet<QString> allLibraryIdentifiers() const;
};

} // namespace velmora
