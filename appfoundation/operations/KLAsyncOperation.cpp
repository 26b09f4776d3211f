#include "appfoundation/operations/KLAsyncOperation.h"

namespace velmora {

KLAsyncOperation::KLAsyncOperation(RLTimingName timingName) : RLAsyncOperation(timingName)
{}

KLAsyncOperation::~KLAsyncOperation() = default;

const RLKeyTable &KLAsyncOperation::staticKeyTable()
{
  static const RLKeyTable table = [] {
    RLKeyTable keys(&RLAsyncOperation::staticKeyTable());
    return addProtocolKeys<KLAsyncOperation>(keys);
  }();
  return table;
}

void KLAsyncOperation::startInBackground()
{
  RLAsyncOperation::startInBackground();
}

QMap<QString, QString> KLAsyncOperation::photoAppUserDefaults() const
{
  return {};
}

} // namespace velmora
