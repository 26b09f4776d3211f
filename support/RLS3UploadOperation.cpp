#include "support/RLS3UploadOperation.h"

namespace velmora {

namespace {
[[noreturn]] void notBuiltYet()
{
  throw RLErrorException(RLError::errorWithDescription(QStringLiteral("The archive upload is not built yet")));
}
} // namespace

struct RLS3UploadOperation::Transfer
{};

QString RLSupportArchiveObjectName(const QString &, const QDateTime &)
{
  notBuiltYet();
}

RLS3UploadOperation::RLS3UploadOperation(RLSupportEndpoints endpoints, QUrl uploadFileURL, QString bucketName,
                                         QString objectName)
    : RLOperation(RLTimingName("RLS3UploadOperation")), m_endpoints(std::move(endpoints)),
      m_uploadFileURL(std::move(uploadFileURL)), m_bucketName(std::move(bucketName)),
      m_objectName(std::move(objectName)), m_uploadFileSize(0)
{}

RLS3UploadOperation::~RLS3UploadOperation() = default;

QString RLS3UploadOperation::localizedUploadObjectName() const
{
  return m_localizedUploadObjectName.get();
}
void RLS3UploadOperation::setLocalizedUploadObjectName(const QString &name)
{
  m_localizedUploadObjectName.write([&](QString &v) { v = name; });
}
void RLS3UploadOperation::perform()
{
  notBuiltYet();
}
void RLS3UploadOperation::cancel()
{
  RLOperation::cancel();
}
void RLS3UploadOperation::transferFile()
{
  notBuiltYet();
}

} // namespace velmora
