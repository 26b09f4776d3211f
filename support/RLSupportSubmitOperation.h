#pragma once

// Sends one support request: runs the attachments' preparations, packs every file the request contributes into one
// archive in a private temporary folder, uploads it to cloud storage under a name of its own and files the request
// at the help desk with that name in the message. The archive and its folder are removed on every way out.

#include "foundation/operations/RLAsyncOperation.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

namespace velmora {

class RLSupportRequest;

class RLSupportSubmitOperation : public RLAsyncOperation, public RLAsyncOperationProtocol<void>
{
public:
  explicit RLSupportSubmitOperation(std::shared_ptr<RLSupportRequest> supportRequest);
  ~RLSupportSubmitOperation() override;

  const std::shared_ptr<RLSupportRequest> &supportRequest() const { return m_supportRequest; }

  void calculateSegmentCosts() override;
  void perform() override;

  // Packs the files into an archive in `folder` and answers its URL.
  QUrl makeArchive(const QList<QUrl> &files, const QString &folder);
  // Uploads the archive and answers the name it is stored under.
  QString sendArchive(const QUrl &archiveURL);

  // The name an archive of `customerName` is stored under: the name in lower case without blanks and punctuation,
  // "-", the local time as "yyyy-MM-dd-HHmmss", "-", a random part, ".tar.bz2".
  static QString objectNameForCustomerName(const QString &customerName, const QDateTime &date);

private:
  const std::shared_ptr<RLSupportRequest> m_supportRequest;
};

} // namespace velmora
