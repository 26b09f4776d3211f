#pragma once

// One search index per library in the process, so that every user of a library's index shares its database, its
// update lock, its progress and its running update.

#include "appfoundation/values/KLLockedValue.h"
#include "foundation/core/RLResult.h"

#include <QHash>
#include <QString>

#include <memory>

namespace velmora {

class KLLibraryDescriptor;
class KLLibraryIndex;

class KLLibraryIndexRegistry
{
public:
  static KLLibraryIndexRegistry &shared();

  // The library's index, opened on first use. A library that moved (same identifier, new location) keeps its index,
  // which from then on follows the descriptor passed here. A failed open is not remembered.
  RLResult<std::shared_ptr<KLLibraryIndex>> libraryIndex(const KLLibraryDescriptor &libraryDescriptor);
  // Recreates the library's index database once its running update or search has finished.
  RLResult<> resetIndex(const KLLibraryDescriptor &libraryDescriptor);

  // For tests: forgets every index (indexes still held elsewhere stay open).
  void removeAllForTesting();

private:
  KLLockedValue<QHash<QString, std::shared_ptr<KLLibraryIndex>>> m_libraryIndexes;
};

} // namespace velmora
