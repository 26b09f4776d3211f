#pragma once

namespace velmora {

// The mock-file-system switch of the current thread: the file manager of each thread (KLFileManager) answers for
// files recorded in a library's checksum database while it is on. Operations turn it on around their body; a
// thread that was already in mock mode stays in it.
bool KLCurrentThreadMockFilesystem();
void KLSetCurrentThreadMockFilesystem(bool mock);

} // namespace velmora
