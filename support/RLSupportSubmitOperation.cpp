/*
 * Runs a support submission as a chain of weighted progress segments: attachment preflights, then
 * compression into a private temporary folder and an upload, then the help desk request. The
 * constructor takes copies of the content, attachments and endpoints, so perform() works from
 * those; only collectURLsToCompress() reads the request again. perform() checks the help desk
 * settings first, gathers files from the preflights and the request, and drops paths that no
 * longer exist. Only when files remain does it check the upload settings, build the archive and
 * upload it. The help desk request runs in every case and carries the uploaded name when there is
 * one.
 */
#include "support/RLSupportSubmitOperation.h"

#include "foundation/defaults/RLBundle.h"
#include "foundation/files/RLStandardPaths.h"
#include "support/RLCompressFilesOperation.h"
#include "support/RLS3UploadOperation.h"
#include "support/RLSupportClientText_p.h"
#include "support/RLSupportRequest.h"

#include <QFileInfo>
#include <QTemporaryDir>

namespace velmora {

namespace {

// These names tie calculateSegmentCosts to performSegment and performSubOperation, so the strings
// must match on both sides.
constexpr RLProgressSegmentName EvaluateFileSpecsSegment("evaluateFileSpecs");
constexpr RLProgressSegmentName CompressFilesSegment("compressFiles");
constexpr RLProgressSegmentName UploadArchiveSegment("uploadArchive");
constexpr RLProgressSegmentName SendRequestSegment("sendRequest");

// Copies the fields the help desk needs, so later edits to the request do not change what is sent.
RLZendeskRequestContent contentOf(const RLSupportRequest &request)
{
  RLZendeskRequestContent content;
  content.customerName = request.customerName();
  content.emailAddress = request.emailAddress();
  content.subject = request.subject();
  content.message = request.message();
  content.systemInfoString = request.systemInfoString();
  content.caseNumber = request.caseNumber();
  content.screenshotURLs = request.screenshotURLs();
  return content;
}

} // namespace

// The request must be non-null, because it is dereferenced at once. It is moved in before the
// other members read it, which works because m_supportRequest is declared before them.
RLSupportSubmitOperation::RLSupportSubmitOperation(std::shared_ptr<RLSupportRequest> supportRequest)
    : RLAsyncOperation(RLTimingName("RLSupportSubmitOperation")), m_supportRequest(std::move(supportRequest)),
      m_content(contentOf(*m_supportRequest)), m_attachments(m_supportRequest->attachments()),
      m_endpoints(m_supportRequest->endpoints())
{}

RLSupportSubmitOperation::~RLSupportSubmitOperation() = default;

void RLSupportSubmitOperation::calculateSegmentCosts()
{
  // The weights sum to 75, and the upload carries 50 of them.
  setCost(EvaluateFileSpecsSegment, 5);
  setCost(CompressFilesSegment, 10);
  setCost(UploadArchiveSegment, 50);
  setCost(SendRequestSegment, 10);
}

// Falls back to the bundle name when the identifier is empty; an identifier "org.example.App"
// gives "org.example.App.support_request_archive.tar.bz2".
QString RLSupportSubmitOperation::archiveFileName()
{
  QString identifier = RLBundle::mainBundle()->bundleIdentifier();
  if (identifier.isEmpty())
    identifier = RLBundle::mainBundle()->bundleName();
  return identifier + QStringLiteral(".support_request_archive.tar.bz2");
}

void RLSupportSubmitOperation::perform()
{
  // Settings that cannot work fail the request before anything is gathered or packed.
  if (const RLError error = m_endpoints.helpDeskConfigurationError())
    throw RLErrorException(error);
  QList<QUrl> files;
  // Progress counts one unit per attachment, whether it has no preflight, succeeds or fails.
  performSegment(
      EvaluateFileSpecsSegment, qint64(m_attachments.size()), [&](const std::shared_ptr<RLProgressNode> &progress) {
        updateLocalizedDescription(RLSupportClientText(QStringLiteral("Gathering files…"),
                                                       QStringLiteral("Support submission progress message")));
        qint64 handled = 0;
        for (const RLSupportAttachmentPtr &attachment : m_attachments) {
          checkForCancellationAsync();
          if (const auto preflight = attachment->createPreflightOperation()) {
            try {
              // The preflight's returned URLs are appended to the files to pack.
              files += performSubOperation(preflight, qint64(0));
            } catch (const RLErrorException &exception) {
              // A cancel ends the submission; any other failure only leaves this attachment's files out.
              checkForCancellationAsync();
              logInfoString(RLSupportClientText(QStringLiteral("Error when preflighting attachment %@: %@"),
                                                QStringLiteral("Support submission log message"),
                                                attachment->description(), exception.error().localizedDescription()));
            }
          }
          progress->setCompletedUnitCount(++handled);
        }
      });
  checkForCancellationAsync();

  files += m_supportRequest->collectURLsToCompress();
  // Also drops non-file URLs, whose toLocalFile() is empty and so never exists.
  files.removeIf([](const QUrl &url) { return !QFileInfo::exists(url.toLocalFile()); });
  checkForCancellationAsync();

  // The archive lives in a folder of its own that only this user may enter, removed with everything in it on every
  // way out: it holds logs and the user's files.
  std::optional<QTemporaryDir> folder;
  std::optional<QString> objectName;
  // With no files, the upload settings are not checked and no archive is made. objectName stays
  // empty, so the help desk comment names no archive.
  if (!files.isEmpty()) {
    if (const RLError error = m_endpoints.uploadConfigurationError())
      throw RLErrorException(error);
    // QTemporaryDir replaces XXXXXX with random characters and creates the folder here. The folder
    // is removed when it is destroyed at the end of perform(), including when an exception leaves
    // perform().
    folder.emplace(RLStandardFolderPath(RLStandardFolder::Temporary) + QStringLiteral("/") +
                   RLBundle::mainBundle()->bundleName() + QStringLiteral("-support-XXXXXX"));
    if (!folder->isValid())
      throw RLErrorException(RLError::errorWithDescription(folder->errorString()));
    const QUrl archiveURL = makeArchive(files, folder->path());
    objectName = sendArchive(archiveURL);
  }

  // Runs whether or not an archive was sent.
  auto helpDesk = std::make_shared<RLZendeskRequestOperation>(m_content, objectName, m_endpoints);
  performSubOperation(helpDesk, SendRequestSegment);
}

QUrl RLSupportSubmitOperation::makeArchive(const QList<QUrl> &files, const QString &folder)
{
  // The file name comes from the main bundle, not from the request.
  const QUrl archiveURL = QUrl::fromLocalFile(folder + QStringLiteral("/") + archiveFileName());
  updateLocalizedDescription(
      RLSupportClientText(QStringLiteral("Compressing files…"), QStringLiteral("Support submission progress message")));
  auto compress = std::make_shared<RLCompressFilesOperation>(files, archiveURL);
  performSubOperation(compress, CompressFilesSegment);
  return archiveURL;
}

QString RLSupportSubmitOperation::sendArchive(const QUrl &archiveURL)
{
  // The stored name is derived from the customer's name and returned so that the help desk comment
  // can cite it.
  const QString objectName = RLSupportArchiveObjectName(m_content.customerName);
  auto upload = std::make_shared<RLS3UploadOperation>(m_endpoints, archiveURL, m_endpoints.bucketName, objectName);
  // Labels the upload "logs" when the request has no attachments and "attachments" otherwise.
  const QString sent =
      m_attachments.isEmpty()
          ? RLSupportClientText(QStringLiteral("logs"), QStringLiteral("Support upload operation object name"))
          : RLSupportClientText(QStringLiteral("attachments"), QStringLiteral("Support upload operation object name"));
  upload->setLocalizedUploadObjectName(sent);
  logInfoString(
      RLSupportClientText(QStringLiteral("Sending %@…"), QStringLiteral("Support submit operation log message"), sent));
  performSubOperation(upload, UploadArchiveSegment);
  return objectName;
}

} // namespace velmora
