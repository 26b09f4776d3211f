// The bitmap comparison service: answers how different the two pictures of each request look. Started by the
// application's connection over a socket pair, never by hand; it listens nowhere else.

#include "duplicates/comparison/VelmoraDuplicateMatcherProtocol.h"
#include "platform/xpc/XPCService.h"
#include "services/duplicatematcher/VelmoraDuplicateMatcher.h"

#include <malloc.h>
#include <sys/resource.h>

using namespace velmora;

namespace {

// The decoders read files of any origin; a damaged one must not take the machine's memory. Two pictures of at most
// 8192 pixels a side and their scaled copies need well under 2 GiB; the cap leaves room for thread stacks and for
// the allocator's arenas, which are kept few because each reserves address space. Address sanitizer reserves far
// more address space than it uses, so the cap is left to builds without it.
void limitMemory()
{
  (void)::mallopt(M_ARENA_MAX, 4);
#if !defined(__SANITIZE_ADDRESS__)
  constexpr rlim_t limit = rlim_t(16) * 1024 * 1024 * 1024;
  rlimit current{};
  if (::getrlimit(RLIMIT_AS, &current) == 0 && (current.rlim_cur == RLIM_INFINITY || current.rlim_cur > limit)) {
    current.rlim_cur = limit;
    (void)::setrlimit(RLIMIT_AS, &current);
  }
#endif
}

} // namespace

int main()
{
  limitMemory();
  XPCInterface exported = VelmoraDuplicateMatcherProtocol::interface();
  VelmoraDuplicateMatcher matcher;
  return XPCServiceMain(exported, [&matcher](const QString &method, const QVariantList &arguments) {
    return matcher.handleRequest(method, arguments);
  });
}
