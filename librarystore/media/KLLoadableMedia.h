#pragma once

#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/media/KLLoadMediaOperation.h"

#include "appfoundation/values/KLThumbnailSize.h"

#include <memory>
#include <variant>
#include <vector>

namespace velmora {

class KLLoadableMedia;
class KLLoadableMediaState;
class RLOperationQueue;

// Told on the main thread whenever a loadable media object's state changed; the new state is read from the object.
class KLLoadableMediaObserver
{
public:
  virtual ~KLLoadableMediaObserver() = default;
  virtual void loadableMediaDidChangeState(KLLoadableMedia &media, const KLLoadableMediaState &previous) = 0;
};

// Where a loadable media object stands. Two states are equal only when both are unloaded, so that every report of
// a running operation (a new degraded image) tells the observers again.
class KLLoadableMediaState
{
public:
  struct Loading
  {
    std::shared_ptr<KLLoadMediaOperation> operation;
  };
  struct Loaded
  {
    KLLoadableMediaContent content;
  };
  struct Error
  {
    RLError error;
  };
  struct Unloaded
  {};
  struct Cancelled
  {};

  KLLoadableMediaState() : m_value(Unloaded{}) {}
  template <class T>
  KLLoadableMediaState(T value) : m_value(std::move(value))
  {}

  bool isLoading() const { return std::holds_alternative<Loading>(m_value); }
  bool isLoaded() const { return std::holds_alternative<Loaded>(m_value); }
  bool isError() const { return std::holds_alternative<Error>(m_value); }
  bool isUnloaded() const { return std::holds_alternative<Unloaded>(m_value); }
  bool isCancelled() const { return std::holds_alternative<Cancelled>(m_value); }
  const Loading *loading() const { return std::get_if<Loading>(&m_value); }
  const Loaded *loaded() const { return std::get_if<Loaded>(&m_value); }
  const Error *error() const { return std::get_if<Error>(&m_value); }
  // "loading", "loaded", "error", "unloaded" or "cancelled".
  QString description() const;

  friend bool operator==(const KLLoadableMediaState &a, const KLLoadableMediaState &b)
  {
    return a.isUnloaded() && b.isUnloaded();
  }

private:
  std::variant<Loading, Loaded, Error, Unloaded, Cancelled> m_value;
};

// What a view shows of one photo or video: loaded once through the operation the asset hands out, with a
// placeholder while nothing is ready and the operation's low-quality image ahead of the final one. Belongs to the
// main thread; operations report from any thread and their state changes reach it through the main queue.
class KLLoadableMedia : public KLLoadMediaOperationDelegate, public std::enable_shared_from_this<KLLoadableMedia>
{
public:
  using Content = KLLoadableMediaContent;
  using State = KLLoadableMediaState;

  // The asset is only looked at; the operations run on `operationQueue`.
  static std::shared_ptr<KLLoadableMedia> create(const KLAsset &photo, std::shared_ptr<RLOperationQueue> operationQueue,
                                                 KLThumbnailSize preferredThumbnailSize, bool isNetworkAccessAllowed,
                                                 bool loadImageOnly);

  const State &state() const { return m_state; }
  // Stores the state and tells every live observer, in registration order, unless both states are unloaded.
  void setState(State state);
  KLThumbnailSize preferredThumbnailSize() const { return m_preferredThumbnailSize; }
  bool isNetworkAccessAllowed() const { return m_isNetworkAccessAllowed; }
  bool loadImageOnly() const { return m_loadImageOnly; }

  // An observer registered twice is told twice; unobserve removes one registration.
  void observe(const std::shared_ptr<KLLoadableMediaObserver> &observer);
  void unobserve(const std::shared_ptr<KLLoadableMediaObserver> &observer);

  // Starts loading when unloaded or cancelled.
  void startLoading(const KLAsset &asset);
  // The image to draw now; starts loading the given asset when unloaded or cancelled.
  KLLoadableMediaContent::Image imageResult(const KLAsset *startLoadingAsset);
  // Cancels the running operation; the state turns cancelled when its end is reported.
  void cancelLoading();
  // Cancels the running operation and returns to unloaded.
  void reset();

  void loadMediaOperationDidUpdate(KLLoadMediaOperation &operation) override;

  // The load operation this object chooses for an asset.
  std::shared_ptr<KLLoadMediaOperation> loadOperation(const KLAsset &asset) const;

  static KLLoadableMediaContent::Image loadingPlaceholderImage();
  static KLLoadableMediaContent::Image errorPlaceholderImage();

  KLLoadableMedia(std::shared_ptr<RLOperationQueue> operationQueue, KLThumbnailSize preferredThumbnailSize,
                  bool isNetworkAccessAllowed, bool loadImageOnly);

private:
  State m_state;
  const KLThumbnailSize m_preferredThumbnailSize;
  const bool m_isNetworkAccessAllowed;
  const bool m_loadImageOnly;
  std::vector<std::weak_ptr<KLLoadableMediaObserver>> m_observers;
  const std::shared_ptr<RLOperationQueue> m_operationQueue;
};

} // namespace velmora
