#include "appfoundation/operations/KLOperationPublisher.h"

#include "appfoundation/operations/KLOperation.h"

namespace velmora {

namespace {

class BlockQueueOperation : public RLQueueOperation
{
public:
  explicit BlockQueueOperation(std::function<void()> block) : m_block(std::move(block)) {}
  void main() override { m_block(); }

private:
  std::function<void()> m_block;
};

} // namespace

void KLRunOnSharedQueue(std::function<void()> block)
{
  KLOperation::sharedQueue().addOperation(std::make_shared<BlockQueueOperation>(std::move(block)));
}

} // namespace velmora
