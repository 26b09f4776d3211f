#include "duplicates/pipeline/KLBKTree.h"

namespace velmora {

std::shared_ptr<KLCacheDirectory> KLBKTreeDebugCacheDirectory()
{
  static const std::shared_ptr<KLCacheDirectory> directory =
      KLCacheDirectory::inCachesDirectory(QStringLiteral("Search Tree"), std::nullopt);
  return directory;
}

} // namespace velmora
