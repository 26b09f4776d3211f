#pragma once

#include "appfoundation/operations/KLOperationProtocol.h"
#include "foundation/operations/RLAsyncOperation.h"

namespace velmora {

// The application's base for operations whose body runs as a task (RLAsyncOperation) instead of on a queue
// thread. Same surface as KLOperation; its flags are only stored and reported (no mock-file-system switch, no
// sleep assertion), and it starts in its own task rather than on the shared queue.
//
//   class OpenOperation : public KLAsyncOperation, public RLAsyncOperationProtocol<void>
//   {
//   public:
//     OpenOperation() : KLAsyncOperation("OpenOperation") {}
//     void perform() override;
//   };
class KLAsyncOperation : public RLAsyncOperation, public KLOperationProtocol
{
public:
  explicit KLAsyncOperation(RLTimingName timingName);
  ~KLAsyncOperation() override;
  RL_DECLARE_KEY_TABLE()

  RLOperation &operation() override { return *this; }
  const RLOperation &operation() const override { return *this; }

  void startInBackground() override;

  // Records the description of a failure (never empties it) and writes no debug lines.
  RLResult<std::any> performChangesErased(PHPhotoLibrary &library, const std::function<std::any()> &block) override;

  // Always empty.
  QMap<QString, QString> photoAppUserDefaults() const override;
};

} // namespace velmora
