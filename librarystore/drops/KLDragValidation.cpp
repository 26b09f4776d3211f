/*
 * Classifies dropped file URLs into photo-library packages and plain files and decides whether a
 * drop may copy or merge them. KLValidateURLDrop answers while the user drags and KLAcceptURLDrop
 * when the drop lands; both separate the URLs the same way and refuse files from inside the target
 * library. KLDragValidator sends a reply to whichever of its two callbacks it was built with.
 */
#include "librarystore/drops/KLDragValidation.h"

#include "appfoundation/helpers/KLNameHelpers.h"
#include "librarystore/drops/KLImportPathChecker.h"
#include "librarystore/pasteboard/KLPasteboard.h"
#include "librarystore/store/KLLibraryStoreQueries.h"
#include "platform/uniformtypes/UniformTypeTable.h"

#include <QFileInfo>

namespace velmora {

namespace {

// Only an existing local folder can be a package; its type must conform to one of the three
// library package types listed below.
bool isLibraryPackage(const QUrl &url)
{
  if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isDir())
    return false;
  const UniformTypeTable &types = UniformTypeTable::shared();
  const std::optional<QString> type = types.identifierForFile(url.toLocalFile());
  if (!type)
    return false;
  for (const char *library : {"com.apple.photos.library", "com.apple.iphoto.library", "com.apple.aperture.library"})
    if (types.conforms(*type, QString::fromLatin1(library)))
      return true;
  return false;
}

// True when any dropped file is the target library or lies inside it. Every file is checked: one from inside the
// package among others would otherwise be imported into its own library.
bool anyInsideLibrary(const QList<QUrl> &files, const QUrl &libraryURL)
{
  // Stops at the first file the library URL contains.
  for (const QUrl &file : files)
    if (KLURLContains(libraryURL, file))
      return true;
  return false;
}

} // namespace

void KLDragValidator::deny() const
{
  // The validation callback takes priority: when it is set, the acceptance callback is never
  // called.
  if (m_validate)
    m_validate(KLDragOperationNone, std::nullopt);
  else if (m_accept)
    m_accept(false);
}

void KLDragValidator::acceptAsCopyOperation(const CopyHandler &copyHandler) const
{
  if (m_validate) {
    m_validate(KLDragOperationCopy, std::nullopt);
  } else if (m_accept) {
    m_accept(true);
    // The handler runs only after an accepted reply; a refusal gives no copy.
    if (copyHandler)
      copyHandler();
  }
}

void KLDragValidator::accept(KLDragOperation operation, const std::optional<KLDropTarget> &dropTarget,
                             const CopyHandler &copyHandler) const
{
  if (m_validate) {
    m_validate(operation, dropTarget);
  } else if (m_accept) {
    // Any operation other than none counts as accepted, for example KLDragOperationGeneric.
    m_accept(operation != KLDragOperationNone);
    if (copyHandler)
      copyHandler();
  }
}

KLDragValidator KLDragValidator::passthroughValidator() const
{
  if (m_validate) {
    // The callback is copied into the closure, so the new validator outlives this one.
    ValidateCallback forward = m_validate;
    return validate([forward](KLDragOperation operation, const std::optional<KLDropTarget> &target) {
      forward(operation, target);
    });
  }
  AcceptCallback forward = m_accept;
  return accept([forward](bool accepted) {
    // An empty acceptance callback makes the forwarded reply a no-op.
    if (forward)
      forward(accepted);
  });
}

std::pair<QList<QUrl>, QList<QUrl>> KLSeparateIntoLibrariesAndFiles(const QList<QUrl> &urls,
                                                                    const std::function<bool(const QUrl &)> &isLibrary)
{
  std::pair<QList<QUrl>, QList<QUrl>> separated;
  for (const QUrl &url : urls)
    ((isLibrary ? isLibrary(url) : isLibraryPackage(url)) ? separated.first : separated.second).append(url);
  return separated;
}

KLDragOperation KLValidateURLDrop(const KLPasteboard &pasteboard, const QUrl &libraryURL, bool acceptLibraries,
                                  const std::function<bool(const QUrl &)> &isLibrary)
{
  const QList<QUrl> &urls = pasteboard.fileURLs();
  if (urls.isEmpty())
    return KLDragOperationNone;
  const auto [libraries, files] = KLSeparateIntoLibrariesAndFiles(urls, isLibrary);
  if (!libraries.isEmpty()) {
    // Examples: two libraries, or one library dropped with a photo, are refused.
    if (!files.isEmpty() || !acceptLibraries || libraries.size() > 1)
      return KLDragOperationNone;
    // Dropping the target library onto itself is refused.
    return KLIsSameLibraryLocation(libraries.first(), libraryURL) ? KLDragOperationNone : KLDragOperationCopy;
  }
  if (anyInsideLibrary(files, libraryURL))
    return KLDragOperationNone;
  // With no libraries, urls holds exactly the files, so every dropped item is checked for
  // importability.
  return KLImportPathChecker::areAllURLsValidForImport(urls) ? KLDragOperationCopy : KLDragOperationNone;
}

std::pair<std::optional<QList<QUrl>>, bool> KLAcceptURLDrop(const KLPasteboard &pasteboard, const QUrl &libraryURL,
                                                            const std::function<bool(const QUrl &)> &isLibrary)
{
  const QList<QUrl> &urls = pasteboard.fileURLs();
  if (urls.isEmpty())
    return {std::nullopt, false};
  const auto [libraries, files] = KLSeparateIntoLibrariesAndFiles(urls, isLibrary);
  // Acceptance repeats the containment check but not the importability check that validation made.
  if (libraries.isEmpty()) {
    if (anyInsideLibrary(files, libraryURL))
      return {std::nullopt, false};
    return {urls, false};
  }
  if (!files.isEmpty())
    return {std::nullopt, false};
  // Unlike validation, several libraries are allowed here: dropping the target with two others
  // returns those two and true.
  QList<QUrl> others;
  for (const QUrl &library : libraries)
    if (!KLIsSameLibraryLocation(library, libraryURL))
      others.append(library);
  if (others.isEmpty())
    return {std::nullopt, false};
  return {others, true};
}

} // namespace velmora
