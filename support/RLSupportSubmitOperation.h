#pragma once

// Sends one support request: runs the attachments' preparations, packs every file the request contributes into one
// archive in a private temporary folder, uploads it to cloud storage under a name of its own and files the request
// at the help desk with that name in the message. The archive and its folder are removed on every way out.

#include "foundation/operations/RLAsyncOperation.h"
#include "support/RLSupportAttachment.h"
#include "support/RLSupportEndpoints.h"
#include "support/RLZendeskRequestOperation.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

namespace velmora {

class RLSupportRequest;

class RLSupportSubmitOperation : public RLAsyncOperation, public RLAsyncOperationProtocol<void>
{
public:
  // Takes what it sends from the request at once (call it where the request is edited, the main thread).
  explicit RLSupportSubmitOperation(std::shared_ptr<RLSupportRequest> supportRequest);
  ~RLSupportSubmitOperation() override;

  const std::shared_ptr<RLSupportRequest> &supportRequest() const { return m_supportRequest; }

  void calculateSegmentCosts() override;
  void perform() override;

  // Packs the files into an archive in `folder`, a private folder of the caller, and answers its URL.
  QUrl makeArchive(const QList<QUrl> &files, const QString &folder);
  // Uploads the archive and answers the name it is stored under.
  QString sendArchive(const QUrl &archiveURL);

  // The archive's name in the folder.
  static QString archiveFileName();

private:
  const std::shared_ptr<RLSupportRequest> m_supportRequest;
  // What the help desk is told and what is attached, as they were when the user sent the request.
  const RLZendeskRequestContent m_content;
  const QList<std::shared_ptr<RLSupportAttachment>> m_attachments;
  const RLSupportEndpoints m_endpoints;
};

} // namespace velmora
