/*
 * Keeps a locked list of registrations and delivers each posted notification to the registrations
 * whose name and sender filters match it. A registration is a name filter, a sender filter, a task
 * and an active flag. Adding one returns a token whose cancel action clears the flag and erases
 * the registration. Posting copies the matching registrations under the read lock and calls their
 * tasks after the lock is released, so a task can add or cancel registrations without deadlocking.
 */
#include "foundation/observation/RLNotificationCenter.h"

#include "foundation/core/RLSynchronized.h"

#include <atomic>
#include <vector>

namespace velmora {

// Shared between the centre's list and a post's snapshot. `active` is atomic because a cancel on
// one thread can race a delivery on another.
struct RLNotificationCenter::Registration
{
  QString name;
  const void *sender = nullptr;
  RLNotificationTask task;
  std::atomic<bool> active{true};
};

struct RLNotificationCenter::Private
{
  RLSynchronized<std::vector<std::shared_ptr<RLNotificationCenter::Registration>>> registrations;
};

RLNotificationCenter::RLNotificationCenter() : d(std::make_shared<Private>())
{}

RLNotificationCenter::~RLNotificationCenter() = default;

const std::shared_ptr<RLNotificationCenter> &RLNotificationCenter::defaultCenter()
{
  // A function-local static, created on first use and shared by every caller.
  static const std::shared_ptr<RLNotificationCenter> center = std::make_shared<RLNotificationCenter>();
  return center;
}

RLObservationToken RLNotificationCenter::addObserverForName(const QString &name, const void *sender,
                                                            RLNotificationTask task)
{
  auto registration = std::make_shared<Registration>();
  registration->name = name;
  registration->sender = sender;
  registration->task = std::move(task);
  // Appended at the end, so delivery follows registration order.
  d->registrations.writeLocked()->push_back(registration);
  return RLObservationToken(
      [weakCenter = std::weak_ptr<Private>(d), weakRegistration = std::weak_ptr<Registration>(registration)] {
        auto registration = weakRegistration.lock();
        if (!registration)
          return;
        // Cleared before the erase, so a post that has already copied this registration but not
        // yet reached it skips it.
        registration->active = false;
        if (auto center = weakCenter.lock())
          std::erase(*center->registrations.writeLocked(), registration);
      });
}

void RLNotificationCenter::postNotification(const RLNotification &notification)
{
  std::vector<std::shared_ptr<RLNotificationCenter::Registration>> matching;
  {
    const auto registrations = d->registrations.readLocked();
    for (const auto &registration : *registrations) {
      // A null name matches every notification; an empty but non-null name matches only empty
      // names.
      if (!registration->name.isNull() && registration->name != notification.name)
        continue;
      if (registration->sender && registration->sender != notification.sender)
        continue;
      // The copied shared pointers keep each registration alive even if it is erased while tasks
      // run.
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
