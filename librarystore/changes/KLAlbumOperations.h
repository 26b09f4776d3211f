#pragma once

// First cut of the album-operation interfaces the stores return; the library-change layer fills them in.

#include "foundation/operations/RLUndoableOperation.h"

namespace velmora {

class KLOperationProtocol;

// Creates an album or folder; its result is the new collection's uuid. An undoable application operation.
class KLCreateAlbumOperationProtocol
{
public:
  virtual ~KLCreateAlbumOperationProtocol() = default;
};

// Deletes albums and folders; no result value. An undoable application operation.
class KLDeleteAlbumsOperationProtocol : public RLUndoableOperation
{
public:
  // The application operation that deletes (the object itself), to start, await and cancel it.
  virtual KLOperationProtocol &applicationOperation() = 0;
};

} // namespace velmora
