#pragma once

#include "foundation/core/RLError.h"

#include <QString>
#include <QUrl>

namespace velmora {

// The places whose files need the user's consent on the other platform, in the order they are searched.
enum class KLSecurityFolder { desktop, downloads, documents, iCloudDrive, removableVolume, networkVolume, noop };

// Explains an error about a library that could not be read: names the protected place that holds it and offers to
// open the matching page of the privacy settings.
class KLSecurityErrorAnnotator
{
public:
  explicit KLSecurityErrorAnnotator(const QUrl &url);

  const QUrl &url() const { return m_url; }
  KLSecurityFolder folder() const { return m_folder; }

  // The error unchanged for no protected place; otherwise the same error with a second paragraph naming the place
  // and, where there is one, the option "Open System Preferences".
  RLError annotate(const RLError &error) const;

  // The first place that holds the URL ("contains": the folder itself is not inside itself).
  static KLSecurityFolder folderForURL(const QUrl &url);
  static QString localizedDescription(KLSecurityFolder folder);
  static QString settingsURL(KLSecurityFolder folder);

private:
  QUrl m_url;
  KLSecurityFolder m_folder;
};

} // namespace velmora
