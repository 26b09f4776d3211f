/*
 * Keeps one shared index per library identifier for the whole process. Each index is created on
 * first request, under the map's lock, so callers asking at the same time get the same object.
 * Resetting an index goes through the same lookup.
 */
#include "librarystore/index/KLLibraryIndexRegistry.h"

#include "librarystore/index/KLLibraryIndex.h"

namespace velmora {

KLLibraryIndexRegistry &KLLibraryIndexRegistry::shared()
{
  static KLLibraryIndexRegistry registry;
  return registry;
}

RLResult<std::shared_ptr<KLLibraryIndex>>
KLLibraryIndexRegistry::libraryIndex(const KLLibraryDescriptor &libraryDescriptor)
{
  // The lookup, the descriptor update and the insertion all run inside one locked call, so two
  // callers for a new identifier cannot both create an index.
  return m_libraryIndexes.withValue(
      [&](QHash<QString, std::shared_ptr<KLLibraryIndex>> &indexes) -> RLResult<std::shared_ptr<KLLibraryIndex>> {
        if (const auto found = indexes.value(libraryDescriptor.identifier())) {
          // A moved library: its store must be made from where it is now, not where it was first indexed.
          if (found->libraryDescriptor().url() != libraryDescriptor.url())
            found->setLibraryDescriptor(libraryDescriptor);
          return found;
        }
        auto created = KLLibraryIndex::create(libraryDescriptor, false);
        if (!created)
          return RLFailure(created.error());
        indexes.insert(libraryDescriptor.identifier(), *created);
        return *created;
      });
}

RLResult<> KLLibraryIndexRegistry::resetIndex(const KLLibraryDescriptor &libraryDescriptor)
{
  auto index = libraryIndex(libraryDescriptor);
  if (!index)
    return RLFailure(index.error());
  return (*index)->reset();
}

void KLLibraryIndexRegistry::removeAllForTesting()
{
  m_libraryIndexes.set({});
}

} // namespace velmora
