/*
 * Stores the switch in a thread-local flag: each thread starts off and sees only its own value.
 */
#include "appfoundation/operations/KLMockFilesystemSwitch.h"

namespace velmora {

namespace {
thread_local bool t_mockFilesystem = false;
}

bool KLCurrentThreadMockFilesystem()
{
  return t_mockFilesystem;
}

void KLSetCurrentThreadMockFilesystem(bool mock)
{
  t_mockFilesystem = mock;
}

} // namespace velmora
