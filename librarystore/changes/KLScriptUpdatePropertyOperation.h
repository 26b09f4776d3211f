#pragma once

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "appfoundation/operations/KLAsyncOperation.h"

#include <QVariant>

#include <optional>

namespace velmora {

// Sets one property of one photo through the photo application's scripting: makes the application open the photo's
// library, then sends it the set-data event for the property (a four-character code) of the media item with the
// photo's uuid. No value sets the property to the null value.
class KLScriptUpdatePropertyOperation : public KLAsyncOperation, public RLAsyncOperationProtocol<void>
{
public:
  KLScriptUpdatePropertyOperation(KLLibraryDescriptor libraryDescriptor, QString assetUuid,
                                  quint32 propertyAppleEventCode, std::optional<QVariant> propertyValue);

  const KLLibraryDescriptor &libraryDescriptor() const { return m_libraryDescriptor; }
  const QString &assetUuid() const { return m_assetUuid; }
  quint32 propertyAppleEventCode() const { return m_propertyAppleEventCode; }
  const std::optional<QVariant> &propertyValue() const { return m_propertyValue; }

  // Throws: a value without a descriptor conversion (before the application is touched), the opening's error, the
  // event's error.
  void perform() override;

private:
  const KLLibraryDescriptor m_libraryDescriptor;
  const QString m_assetUuid;
  const quint32 m_propertyAppleEventCode;
  const std::optional<QVariant> m_propertyValue;
};

} // namespace velmora
