#pragma once

// First cut of the album-operation interfaces the stores return; the library-change layer fills them in.

namespace velmora {

// Creates an album or folder; its result is the new collection's uuid. An undoable application operation.
class KLCreateAlbumOperationProtocol
{
public:
  virtual ~KLCreateAlbumOperationProtocol() = default;
};

// Deletes albums and folders; no result value. An undoable application operation.
class KLDeleteAlbumsOperationProtocol
{
public:
  virtual ~KLDeleteAlbumsOperationProtocol() = default;
};

} // namespace velmora
