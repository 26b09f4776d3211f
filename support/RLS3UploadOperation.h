#pragma once

// Uploads one file, the packed support archive, into the storage bucket: anonymous credentials from the identity
// pool, then one signed PUT streamed from the file. Progress is reported in percent; idle and transfer time-outs
// apply and a cancel stops the transfer at once.

#include "foundation/operations/RLOperation.h"
#include "support/RLSupportEndpoints.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

namespace velmora {

// The storage key of a sender's archive: the name lower-cased without blanks and punctuation, "-", the local time
// as "yyyy-MM-dd-HHmmss", "-", a random part, ".tar.bz2". The random part keeps two senders of the same name (or
// of none) in the same second from overwriting each other.
QString RLSupportArchiveObjectName(const QString &customerName, const QDateTime &time = QDateTime::currentDateTime());

class RLS3UploadOperation : public RLOperation, public RLSyncOperationProtocol<void>
{
public:
  RLS3UploadOperation(RLSupportEndpoints endpoints, QUrl uploadFileURL, QString bucketName, QString objectName);
  ~RLS3UploadOperation() override;

  const QUrl &uploadFileURL() const { return m_uploadFileURL; }
  const QString &bucketName() const { return m_bucketName; }
  const QString &objectName() const { return m_objectName; }
  // 0 when the size cannot be read.
  qint64 uploadFileSize() const { return m_uploadFileSize; }

  // What is sent, for the progress texts; "attachments" until set.
  QString localizedUploadObjectName() const;
  void setLocalizedUploadObjectName(const QString &name);

  void perform() override;
  // Also aborts the transfer in flight.
  void cancel() override;

  // Fetches credentials, then uploads; throws the first failure.
  void transferFile();

private:
  struct Transfer;

  const RLSupportEndpoints m_endpoints;
  const QUrl m_uploadFileURL;
  const QString m_bucketName;
  const QString m_objectName;
  const qint64 m_uploadFileSize;
  // Null until set or first read.
  mutable RLSynchronized<QString> m_localizedUploadObjectName;
  std::unique_ptr<Transfer> m_transfer;
};

} // namespace velmora
