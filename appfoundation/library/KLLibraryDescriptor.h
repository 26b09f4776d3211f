#pragma once

// Stand-in until the library-information layer lands: the members the library stores use, with the signatures of
// that layer, header-only.

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmora {

// The one value that names a photo library: identifier, package URL and display name.
class KLLibraryDescriptor
{
public:
  KLLibraryDescriptor(QString identifier, QUrl url, QString name)
      : m_identifier(std::move(identifier)), m_url(std::move(url)), m_name(std::move(name))
  {}

  const QString &identifier() const { return m_identifier; }
  const QUrl &url() const { return m_url; }
  const QString &name() const { return m_name; }

  friend bool operator==(const KLLibraryDescriptor &a, const KLLibraryDescriptor &b)
  {
    return a.m_identifier == b.m_identifier && a.m_url == b.m_url && a.m_name == b.m_name;
  }
  friend bool operator!=(const KLLibraryDescriptor &a, const KLLibraryDescriptor &b) { return !(a == b); }

private:
  QString m_identifier;
  QUrl m_url;
  QString m_name;
};

// The source libraries and the optional destination of one multi-library task.
struct KLLibraryDescriptorGroup
{
  QList<KLLibraryDescriptor> sourceDescriptors;
  std::optional<KLLibraryDescriptor> destinationDescriptor;
};

} // namespace velmora
