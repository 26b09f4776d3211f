// The bitmap comparison service: answers how different the two pictures of each request look. Started by the
// application's connection over a socket pair, never by hand; it listens nowhere else.

#include "duplicates/comparison/VelmoraDuplicateMatcherProtocol.h"
#include "platform/xpc/XPCService.h"
#include "services/duplicatematcher/ComparisonQueue.h"
#include "services/duplicatematcher/VelmoraDuplicateMatcher.h"

#include <cstdlib>
#include <malloc.h>
#include <sys/resource.h>

using namespace velmora;

namespace {

// The decoders read files of any origin; a damaged one must not take the machine's memory. Each of the comparisons
// running at once holds two pictures of at most 8192 pixels a side (256 MiB each) and their converted and scaled
// copies, so the queue's eight need some 10 GiB at worst; the cap leaves room for thread stacks and for the
// allocator's arenas, which are kept few because each reserves address space. An allocation beyond it fails that
// comparison, not the service. The address and thread sanitizers reserve far more address space than they use, so the
// cap is left to builds without them.
void limitMemory()
{
  (void)::mallopt(M_ARENA_MAX, 4);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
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
  ComparisonQueue &queue = ComparisonQueue::shared();
  VelmoraDuplicateMatcher matcher(queue);
  const int status =
      XPCServiceMainAsync(exported, [&matcher](const QString &method, const QVariantList &arguments, XPCReply reply) {
        matcher.handleRequest(method, arguments, std::move(reply));
      });
  // The client is gone: what waits is dropped, and the comparisons still running end before their fetchers' matcher.
  // One that hangs in a decoder would keep the process for ever with nobody to read its answer: the process then
  // ends without running its destructors, which the running comparisons still use.
  if (!queue.stop(std::chrono::seconds(1)))
    std::_Exit(status);
  return status;
}
