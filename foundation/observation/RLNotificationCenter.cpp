#include "foundation/observation/RLNotificationCenter.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace velmora {

struct RLNotificationToken::Registration
{
  QString name;
  const void *sender = nullptr;
  RLNotificationTask task;
  std::atomic<bool> active{true};
};

struct RLNotificationCenter::Private
{
  std::mutex mutex;
  std::vector<std::shared_ptr<RLNotificationToken::Registration>> registrations;
};

RLNotificationCenter::RLNotificationCenter() : d(std::make_unique<Private>())
{}

RLNotificationCenter::~RLNotificationCenter() = default;

const std::shared_ptr<RLNotificationCenter> &RLNotificationCenter::defaultCenter()
{
  static const std::shared_ptr<RLNotificationCenter> center = std::make_shared<RLNotificationCenter>();
  return center;
}

RLNotificationToken RLNotificationCenter::addObserverForName(const QString &name, const void *sender,
                                                             RLNotificationTask task)
{
  auto registration = std::make_shared<RLNotificationToken::Registration>();
  registration->name = name;
  registration->sender = sender;
  registration->task = std::move(task);
  {
    std::lock_guard lock(d->mutex);
    d->registrations.push_back(registration);
  }
  RLNotificationToken token;
  token.m_registration = std::move(registration);
  return token;
}

void RLNotificationCenter::removeObserver(const RLNotificationToken &token)
{
  if (!token.m_registration)
    return;
  token.m_registration->active = false;
  std::lock_guard lock(d->mutex);
  std::erase(d->registrations, token.m_registration);
}

void RLNotificationCenter::postNotification(const RLNotification &notification)
{
  std::vector<std::shared_ptr<RLNotificationToken::Registration>> matching;
  {
    std::lock_guard lock(d->mutex);
    for (const auto &registration : d->registrations) {
      if (!registration->name.isNull() && registration->name != notification.name)
        continue;
      if (registration->sender && registration->sender != notification.sender)
        continue;
      matching.push_back(registration);
    }
  }
  for (const auto &registration : matching) {
    // An observer removed by an earlier one during this delivery is not called.
    if (registration->active && registration->task)
      registration->task(notification);
  }
}

} // namespace velmora
