#pragma once

#include "foundation/observation/RLKeyValueCoding.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <type_traits>

namespace velmora {

// A named notification. `sender` identifies the posting object for matching; `object` is the sender itself when it
// is a key-value-coding object held by a shared pointer (else null).
struct RLNotification
{
  QString name;
  const void *sender = nullptr;
  RLKeyValueCodingPtr object;
  QVariantMap userInfo;

  template <class T>
  std::shared_ptr<T> objectAs() const
  {
    return std::dynamic_pointer_cast<T>(object);
  }
};

using RLNotificationTask = std::function<void(const RLNotification &notification)>;

// Handle of one registration with a centre. Copies name the same registration; destroying a handle does not end
// it (removeObserver does).
class RLNotificationToken
{
public:
  RLNotificationToken() = default;
  bool isValid() const { return m_registration != nullptr; }
  friend bool operator==(const RLNotificationToken &a, const RLNotificationToken &b)
  {
    return a.m_registration == b.m_registration;
  }
  friend size_t qHash(const RLNotificationToken &token, size_t seed = 0)
  {
    return ::qHash(static_cast<const void *>(token.m_registration.get()), seed);
  }

private:
  friend class RLNotificationCenter;
  struct Registration;
  std::shared_ptr<Registration> m_registration;
};

// Delivers posted notifications synchronously, on the posting thread, to the observers registered for their name
// (a null name: every name) and sender (null: any sender), in the order of registration. Any thread may post, add
// and remove; observers are called outside the centre's lock, so they may add and remove observers themselves.
class RLNotificationCenter
{
public:
  RLNotificationCenter();
  ~RLNotificationCenter();
  RLNotificationCenter(const RLNotificationCenter &) = delete;
  RLNotificationCenter &operator=(const RLNotificationCenter &) = delete;

  static const std::shared_ptr<RLNotificationCenter> &defaultCenter();

  RLNotificationToken addObserverForName(const QString &name, const void *sender, RLNotificationTask task);
  // Ends the registration; a token that is not (or no longer) registered is ignored. A removal made while the
  // notification is being delivered on another thread may still see that one delivery.
  void removeObserver(const RLNotificationToken &token);

  void postNotification(const RLNotification &notification);
  void postNotificationName(const QString &name, std::nullptr_t = nullptr, const QVariantMap &userInfo = {})
  {
    postNotification(RLNotification{name, nullptr, nullptr, userInfo});
  }
  template <class T>
  void postNotificationName(const QString &name, const T *sender, const QVariantMap &userInfo = {})
  {
    RLNotification notification{name, sender, nullptr, userInfo};
    if constexpr (std::is_base_of_v<RLKeyValueCoding, T>) {
      if (sender)
        notification.object = std::const_pointer_cast<RLKeyValueCoding>(
            static_cast<const RLKeyValueCoding *>(sender)->weak_from_this().lock());
    }
    postNotification(notification);
  }

private:
  struct Private;
  std::unique_ptr<Private> d;
};

} // namespace velmora
