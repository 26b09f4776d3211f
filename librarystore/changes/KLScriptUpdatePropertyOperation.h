#pragma once

// Sets one property of one photo through the photo application's scripting interface.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "appfoundation/operations/KLAsyncOperation.h"
#include "foundation/core/RLResult.h"

#include <QVariant>

#include <memory>

namespace velmora {

class AUAddress;
class AUAppleEvent;
class AUDescriptor;

// Makes the photo application open the photo's library, then sends it one set-data event: set the property with
// the four-character code of the media item whose id is the asset's uuid to the value. An invalid QVariant (no
// value) sets the null value. Keeps no undo: callers that need one record the old value themselves.
class KLScriptUpdatePropertyOperation final : public KLAsyncOperation, public RLAsyncOperationProtocol<void>
{
public:
  KLScriptUpdatePropertyOperation(KLLibraryDescriptor libraryDescriptor, QString assetUuid,
                                  quint32 propertyAppleEventCode, QVariant propertyValue);

  const KLLibraryDescriptor &libraryDescriptor() const { return m_libraryDescriptor; }
  const QString &assetUuid() const { return m_assetUuid; }
  quint32 propertyAppleEventCode() const { return m_propertyAppleEventCode; }
  const QVariant &propertyValue() const { return m_propertyValue; }

  // The value's descriptor: the null descriptor for no value; fails, naming the value, when it has no conversion.
  static RLResult<std::shared_ptr<AUDescriptor>> valueDescriptor(const QVariant &value);
  // The set event for the property of the media item with the id, addressed to `address`.
  static std::shared_ptr<AUAppleEvent> setPropertyEvent(const std::shared_ptr<AUAddress> &address,
                                                        const QString &assetUuid, quint32 propertyAppleEventCode,
                                                        const std::shared_ptr<AUDescriptor> &value);

  // The conversion fails before anything else, so a value without one opens no library and sends no event.
  void perform() override;

private:
  const KLLibraryDescriptor m_libraryDescriptor;
  const QString m_assetUuid;
  const quint32 m_propertyAppleEventCode;
  const QVariant m_propertyValue;
};

} // namespace velmora
