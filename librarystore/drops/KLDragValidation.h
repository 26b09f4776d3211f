#pragma once

// Drops are handled in two phases, validation while the user drags and acceptance when the drop is let go, and
// the same decision code answers both through a KLDragValidator. File drops onto libraries and albums follow
// the rules below; a Qt view hands its QDropEvent's mime data in as a KLPasteboard.

#include <QList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>

namespace velmora {

class KLPasteboard;

// Drag operations, as bits.
enum KLDragOperation : quint32 {
  KLDragOperationNone = 0,
  KLDragOperationCopy = 1,
  KLDragOperationGeneric = 4,
};

// Where in an outline a drop lands: onto an item (child index -1) or between its children; no item for the root.
struct KLDropTarget
{
  QVariant item;
  qint64 childIndex = -1;
  static KLDropTarget none() { return {}; }
};

// The reply of the current phase.
class KLDragValidator
{
public:
  using ValidateCallback = std::function<void(KLDragOperation, const std::optional<KLDropTarget> &)>;
  using AcceptCallback = std::function<void(bool)>;
  using CopyHandler = std::function<void()>;

  static KLDragValidator validate(ValidateCallback callback) { return KLDragValidator(std::move(callback), {}); }
  static KLDragValidator accept(AcceptCallback callback) { return KLDragValidator({}, std::move(callback)); }
  bool isValidation() const { return bool(m_validate); }

  // Validation: none and no target; acceptance: false.
  void deny() const;
  // Validation: copy and no target; acceptance: true, then the handler.
  void acceptAsCopyOperation(const CopyHandler &copyHandler = {}) const;
  // Validation: the operation and target; acceptance: whether the operation is not none, then the handler (run
  // whatever the operation). The handler never runs while validating.
  void accept(KLDragOperation operation, const std::optional<KLDropTarget> &dropTarget,
              const CopyHandler &copyHandler = {}) const;
  // A validator of the same phase that forwards every reply unchanged to this one's callback.
  KLDragValidator passthroughValidator() const;

private:
  KLDragValidator(ValidateCallback validate, AcceptCallback accept)
      : m_validate(std::move(validate)), m_accept(std::move(accept))
  {}
  ValidateCallback m_validate;
  AcceptCallback m_accept;
};

// The handler of drops onto one view.
class KLDragDestination
{
public:
  virtual ~KLDragDestination() = default;
  virtual void handleDrag(const KLPasteboard &pasteboard, const std::optional<KLDropTarget> &dropTarget,
                          const KLDragValidator &validator) = 0;
};

// Refuses every drop.
class KLNoopDragDestination final : public KLDragDestination
{
public:
  void handleDrag(const KLPasteboard &, const std::optional<KLDropTarget> &, const KLDragValidator &validator) override
  {
    validator.deny();
  }
};

// Libraries and other files, each in the given order. `isLibrary` tells a library package (by default: a folder
// whose type conforms to one of the photo library package types).
std::pair<QList<QUrl>, QList<QUrl>>
KLSeparateIntoLibrariesAndFiles(const QList<QUrl> &urls, const std::function<bool(const QUrl &)> &isLibrary = {});
// Copy for one library other than the target (when libraries are accepted), or for files that are all importable
// and of which none lies inside the target library; none otherwise.
KLDragOperation KLValidateURLDrop(const KLPasteboard &pasteboard, const QUrl &libraryURL, bool acceptLibraries,
                                  const std::function<bool(const QUrl &)> &isLibrary = {});
// The files to import (none when one lies inside the target library), or the libraries other than the target to
// merge (the flag set); nothing for a mix.
std::pair<std::optional<QList<QUrl>>, bool> KLAcceptURLDrop(const KLPasteboard &pasteboard, const QUrl &libraryURL,
                                                            const std::function<bool(const QUrl &)> &isLibrary = {});

} // namespace velmora
