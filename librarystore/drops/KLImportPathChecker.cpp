/*
 * Decides which files can be imported into a photo library and explains a refusal with a numbered
 * error. A file's type comes from the shared uniform type table, and whether a type conforms to
 * one of the importable types is cached per process. checkPhoto runs its checks in a fixed order
 * and reports only the first that fails, so an empty file with no extension yields 1603, not 1605.
 */
#include "librarystore/drops/KLImportPathChecker.h"

#include "appfoundation/errors/RLRecoverableError.h"
#include "appfoundation/helpers/KLNameHelpers.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLFormatter.h"
#include "foundation/files/RLPathUtilities.h"
#include "platform/uniformtypes/UniformTypeTable.h"

#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

namespace velmora {

namespace {

// Each type that has been checked lands in exactly one of the two sets; the sets only grow.
struct CheckedTypeIdentifiers
{
  QSet<QString> knownInvalidIdentifiers;
  QSet<QString> knownValidIdentifiers;
};

RLSynchronized<CheckedTypeIdentifiers> &checkedTypeIdentifiers()
{
  static RLSynchronized<CheckedTypeIdentifiers> shared;
  return shared;
}

bool isImportableType(const QString &identifier)
{
  const UniformTypeTable &types = UniformTypeTable::shared();
  // Undeclared types are refused without being cached.
  if (!types.isDeclared(identifier))
    return false;
  // Worked out under the lock, once per new type: the table never calls back.
  return checkedTypeIdentifiers().write([&](CheckedTypeIdentifiers &checked) {
    if (checked.knownInvalidIdentifiers.contains(identifier))
      return false;
    if (checked.knownValidIdentifiers.contains(identifier))
      return true;
    // Conformance is tried against each importable type until the first match; only a type seen
    // for the first time pays for this.
    for (const QString &valid : KLImportPathChecker::typeIdentifiersValidForImport())
      if (types.conforms(identifier, valid)) {
        checked.knownValidIdentifiers.insert(identifier);
        return true;
      }
    checked.knownInvalidIdentifiers.insert(identifier);
    return false;
  });
}

std::optional<QString> typeOfFile(const QUrl &url)
{
  // Remote URLs have no type and are never importable.
  if (!url.isLocalFile())
    return std::nullopt;
  return UniformTypeTable::shared().identifierForFile(url.toLocalFile());
}

// The type of a file that is known to be there: a file's declared extension needs no second look at the disk.
bool isImportableFile(const QString &path, const struct stat &status)
{
  const UniformTypeTable &types = UniformTypeTable::shared();
  std::optional<QString> type;
  // Folders, and files without an extension, fall back to looking up the path itself.
  if (!S_ISDIR(status.st_mode))
    if (const QString extension = rl_pathExtension(QFileInfo(path).fileName()); !extension.isEmpty())
      type = types.identifierForExtension(extension, QStringLiteral("public.data"));
  if (!type)
    type = types.identifierForFile(path);
  return type && isImportableType(*type);
}

RLError checkError(qint64 code, const QString &description)
{
  return RLError::errorWithDomain(KLErrorDomain, code, description);
}

QString localized(const QString &key)
{
  return RLBundle::bundleForLibrary(QStringLiteral("VelmoraLibraryStore"))->localizedStringForKey(key, QString());
}

} // namespace

QStringList KLImportPathChecker::typeIdentifiersValidForImport()
{
  // Image types are kept only when the table declares them, while the movie and package types are
  // appended without that check.
  static const QStringList readableImages{QStringLiteral("public.jpeg"),
                                          QStringLiteral("public.png"),
                                          QStringLiteral("public.tiff"),
                                          QStringLiteral("com.compuserve.gif"),
                                          QStringLiteral("public.heic"),
                                          QStringLiteral("public.heif"),
                                          QStringLiteral("public.avif"),
                                          QStringLiteral("org.webmproject.webp"),
                                          QStringLiteral("com.microsoft.bmp"),
                                          QStringLiteral("public.jpeg-2000"),
                                          QStringLiteral("com.adobe.photoshop-image"),
                                          QStringLiteral("public.camera-raw-image"),
                                          QStringLiteral("com.apple.pict")};
  const UniformTypeTable &types = UniformTypeTable::shared();
  QStringList valid;
  for (const QString &identifier : readableImages)
    if (types.isDeclared(identifier))
      valid.append(identifier);
  valid.append(QStringLiteral("public.movie"));
  valid.removeAll(QStringLiteral("com.apple.pict"));
  valid.append(QStringLiteral("com.brindlecote.phasset"));
  return valid;
}

bool KLImportPathChecker::isURLValidForImport(const QUrl &url)
{
  const std::optional<QString> type = typeOfFile(url);
  return type && isImportableType(*type);
}

bool KLImportPathChecker::areAllURLsValidForImport(const QList<QUrl> &urls)
{
  // An empty list passes.
  for (const QUrl &url : urls) {
    // Folders, packages included, are not examined here: their contents are checked when the folder is loaded.
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir())
      continue;
    if (!isURLValidForImport(url))
      return false;
  }
  return true;
}

RLResult<> KLImportPathChecker::checkPhoto(const std::optional<QUrl> &url) const
{
  // A URL that is not a local file gets the same error as no URL.
  if (!url || !url->isLocalFile())
    return RLFailure(checkError(1607, localized(QStringLiteral("The photo has no valid file path"))));
  const QString path = url->toLocalFile();
  // One stat (links followed) answers whether the file is there, its size and whether it is a folder.
  struct stat status
  {};
  // A dangling link fails here, because stat follows links.
  if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
    const QString format =
        RLBundle::mainBundle()->localizedStringForKey(QStringLiteral("KLPhoto.unmodifiedPhoto.imageFileMissingError"),
                                                      QStringLiteral("The image file is missing from %@"));
    return RLFailure(checkError(1602, RLFormat(format, path)));
  }
  // Only regular files are checked for size, so an empty folder passes this step.
  if (S_ISREG(status.st_mode) && status.st_size == 0)
    return RLFailure(
        checkError(1603, RLFormat(localized(QStringLiteral("The file at %@ contains 0 bytes of data")), path)));
  // A file counts as inside the library only when its canonical path differs from the library's
  // own, so the library folder itself passes this check.
  if (m_destinationLibraryURL && KLURLContains(*m_destinationLibraryURL, *url) &&
      QFileInfo(m_destinationLibraryURL->toLocalFile()).canonicalFilePath() != QFileInfo(path).canonicalFilePath())
    return RLFailure(checkError(
        1604,
        RLFormat(localized(QStringLiteral("The file at %@ cannot be copied to the library \u201C%@\u201D because it is "
                                          "already inside that library")),
                 path, m_destinationLibraryURL->toLocalFile())));
  // The suffix is the text after the last dot; "photo." has none and fails here.
  const QString extension = QFileInfo(path).suffix();
  if (extension.isEmpty())
    return RLFailure(checkError(
        1605, RLFormat(localized(QStringLiteral("The file at %@ cannot be imported because it has no file extension")),
                       path)));
  // The stat result is reused, so a folder's type is read from the path and never from its
  // extension.
  if (!isImportableFile(path, status))
    return RLFailure(checkError(
        1606,
        RLFormat(localized(QStringLiteral("The file at %@ cannot be imported because the file type \u201C%@\u201D "
                                          "is not supported by the installed version of Photos")),
                 path, extension)));
  return {};
}

} // namespace velmora
