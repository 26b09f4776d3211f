#pragma once

#include "platform/objectgraph/NSManagedObjectContext.h"

#include <memory>
#include <optional>
#include <type_traits>

namespace velmora {

// A managed object held together with the context every read of it runs in; keeps both alive. Made only for an
// object that belongs to a context.
template <class T>
class KLManagedObjectLock
{
public:
  static std::optional<KLManagedObjectLock> make(std::shared_ptr<T> object)
  {
    if (!object)
      return std::nullopt;
    auto context = object->managedObjectContext();
    if (!context)
      return std::nullopt;
    return KLManagedObjectLock(std::move(object), std::move(context));
  }

  const std::shared_ptr<T> &object() const { return m_object; }
  const std::shared_ptr<objectgraph::NSManagedObjectContext> &context() const { return m_context; }

  // Runs `read` with the object on the context's queue and waits for it; what it answers is copied out.
  template <class F>
  auto read(F &&read) const -> std::invoke_result_t<F, T &>
  {
    using R = std::invoke_result_t<F, T &>;
    if constexpr (std::is_void_v<R>) {
      m_context->performAndWait([&] { read(*m_object); });
    } else {
      std::optional<R> result;
      m_context->performAndWait([&] { result.emplace(read(*m_object)); });
      return std::move(*result);
    }
  }

private:
  KLManagedObjectLock(std::shared_ptr<T> object, std::shared_ptr<objectgraph::NSManagedObjectContext> context)
      : m_object(std::move(object)), m_context(std::move(context))
  {}

  std::shared_ptr<T> m_object;
  std::shared_ptr<objectgraph::NSManagedObjectContext> m_context;
};

} // namespace velmora
