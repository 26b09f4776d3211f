#pragma once

// Switches for tests of the framework and of its callers: the authorisation answers and injected failures of
// change blocks. Not for use outside tests.

#include "foundation/core/RLResult.h"
#include "platform/photos/PHTypes.h"

#include <functional>

namespace velmora {

class PHPhotoLibrary;

namespace photos_testing {

// The status PHPhotoLibrary::authorizationStatus answers (Authorized until set), and the status a request for
// access moves a NotDetermined status to (Authorized until set).
void setAuthorizationStatus(PHAuthorizationStatus status);
void setAuthorizationRequestAnswer(PHAuthorizationStatus status);

// Where a change block of the library stands when the hook is called:
//   BeforeWrite: the block has run; nothing is written yet (the files of new assets are not staged yet);
//   FileStaged: the file of new asset number `step` has been staged under a temporary name in the library;
//   DuringWrite: request number `step` (from 0, in the order applied) has been written in the open transaction;
//   AfterWrite: every request is written; the transaction is not committed yet;
//   Committed: the transaction is committed; the staged files are not in place yet.
// A failure answered at any phase but Committed fails the change block, which then changes nothing; the answer
// at Committed is ignored (it is a place for a test to stop the process).
enum class ChangePhase { BeforeWrite, FileStaged, DuringWrite, AfterWrite, Committed };
using ChangeHook = std::function<RLResult<>(ChangePhase phase, int step)>;
void setChangeHook(PHPhotoLibrary &library, ChangeHook hook);

} // namespace photos_testing
} // namespace velmora
