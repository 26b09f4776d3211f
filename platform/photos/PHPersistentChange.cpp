// The persistent change history: tokens and the changes after a token.
#include "platform/photos/PhotosCore_p.h"

#include "foundation/runtime/RLPropertyList.h"

namespace velmora {

using namespace photos_detail;

QByteArray PHPersistentChangeToken::archivedData() const
{
  const QVariantMap map{{QStringLiteral("store"), m_storeIdentifier}, {QStringLiteral("transaction"), m_transaction}};
  return RLPropertyList::dataFromValue(map, RLPropertyListFormat::Binary);
}

RLResult<PHPersistentChangeToken> PHPersistentChangeToken::tokenWithArchivedData(const QByteArray &data)
{
  RLPropertyListFormat format = RLPropertyListFormat::XML;
  RLError readError;
  const QVariant value = RLPropertyList::valueFromData(data, &format, &readError);
  const QVariantMap map = value.toMap();
  const QVariant store = map.value(QStringLiteral("store"));
  const QVariant transaction = map.value(QStringLiteral("transaction"));
  if (!readError.isNull() || format != RLPropertyListFormat::Binary || value.typeId() != QMetaType::QVariantMap ||
      map.size() != 2 || store.typeId() != QMetaType::QString || store.toString().isEmpty() ||
      transaction.typeId() != QMetaType::LongLong || transaction.toLongLong() < 0)
    return RLFailure(photosError(PHPhotosErrorInternalError,
                                 QStringLiteral("The data is not a persistent change token"), readError));
  return PHPersistentChangeToken(store.toString(), transaction.toLongLong());
}

QString PHPersistentChangeToken::description() const
{
  return QStringLiteral("<PHPersistentChangeToken store=%1 transaction=%2>").arg(m_storeIdentifier).arg(m_transaction);
}

PHPersistentChangeToken PHPhotoLibrary::currentChangeToken() const
{
  qint64 transaction = 0;
  if (auto reader = m_core->reader()) {
    auto token = viaLayer([&](RLError *e) { return (*reader)->currentHistoryToken(e); });
    if (token)
      transaction = *token;
  }
  return PHPersistentChangeToken(m_core->storeIdentifier(), transaction);
}

} // namespace velmora
