#pragma once

#include "foundation/core/RLResult.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace velmora {

// Which files can be imported into a photo library, and why one cannot. File types come from the uniform type
// table; the verdict per type is worked out once per process.
class KLImportPathChecker
{
public:
  explicit KLImportPathChecker(std::optional<QUrl> destinationLibraryURL)
      : m_destinationLibraryURL(std::move(destinationLibraryURL))
  {}
  const std::optional<QUrl> &destinationLibraryURL() const { return m_destinationLibraryURL; }

  // The image types our image stack reads (without PICT), the generic movie type and the exported-photo package
  // type, as far as the type table declares them.
  static QStringList typeIdentifiersValidForImport();
  // The file's type conforms to one of those.
  static bool isURLValidForImport(const QUrl &url);
  // Every URL is a folder (not examined further) or an importable file; true for none.
  static bool areAllURLsValidForImport(const QList<QUrl> &urls);

  // KLErrorDomain 1607 no URL, 1602 missing (nothing the system can stat at the path, links followed), 1603 empty,
  // 1604 inside the destination library, 1605 no extension, 1606 type not importable.
  RLResult<> checkPhoto(const std::optional<QUrl> &url) const;

private:
  std::optional<QUrl> m_destinationLibraryURL;
};

} // namespace velmora
