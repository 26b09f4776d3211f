#pragma once

#include "appfoundation/operations/KLOperation.h"
#include "foundation/core/RLResult.h"

#include <QUrl>

namespace velmora {

// Makes a library the one the photo application opens at its next launch, without launching it: the library's own
// copy of the photo application's preferences (made with the defaults when it has none), pointed at the library,
// becomes the photo application's whole preferences. Refused while that application runs; nothing is written when
// any preferences cannot be read, so the application's preferences are never replaced by an empty set.
class KLActivateLibaryOperation : public KLOperation, public RLSyncOperationProtocol<void>
{
public:
  explicit KLActivateLibaryOperation(QUrl libraryURL);
  static RLResult<> activateLibraryURLSync(const QUrl &libraryURL);

  const QUrl &libraryURL() const { return m_libraryURL; }
  void perform() override;

private:
  const QUrl m_libraryURL;
};

} // namespace velmora
