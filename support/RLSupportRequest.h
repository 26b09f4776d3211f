#pragma once

// The model of one support request: who sends it, what it is about, which files go with it and where it is sent.
// It validates itself, keeps the sender and the case number in the user defaults, runs the submission on a queue of
// its own and tells its delegate the outcome on the main thread. One request lives as long as the support window and
// is reused for every request the user sends; the application derives its own request from it (see the virtual
// members).
//
// Everything is called on the main thread, except that the submission reads the fields and collects the files from
// its own thread; the fields are guarded so that it always reads whole values.

#include "foundation/core/RLError.h"
#include "foundation/core/RLIndexSet.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/dispatch/RLOperationQueue.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/observation/RLObject.h"
#include "support/RLSupportAttachment.h"
#include "support/RLSupportEndpoints.h"

#include <QList>
#include <QMimeType>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QMimeData;

namespace velmora {

class RLSupportRequest;
class RLSupportSubmitOperation;
class RLUserDefaults;

// The code, in RLErrorDomain, of the error the window shows for a failed submission.
inline constexpr qint64 RLSupportRequestFailedError = 83462;
// The code, in RLErrorDomain, of the refusal of a request without a support endpoint.
inline constexpr qint64 RLSupportNoURLConfiguredError = 1008;

// User-defaults keys. The three switches are registered true by every request and written by the interface.
inline const QString RLSupportIncludeOperationLogsKey = QStringLiteral("RLSupportIncludeOperationLogs");
inline const QString RLSupportIncludeCrashLogsKey = QStringLiteral("RLSupportIncludeCrashLogs");
inline const QString RLSupportIncludeiAppCrashLogsKey = QStringLiteral("RLSupportIncludeiAppCrashLogs");
inline const QString RLSupportCaseNumberKey = QStringLiteral("RLSupportCaseNumber");
inline const QString RLSupportUsernameKey = QStringLiteral("RLSupportUsername");
inline const QString RLSupportEmailAddressKey = QStringLiteral("RLSupportEmailAddress");

// A library the user may attach the data of. Observable under "name".
class RLSupportLibraryObject : public RLObject
{
public:
  virtual QString name() const = 0;
  virtual void setName(const QString &name) = 0;
  virtual QString identifier() const = 0;
  virtual QUrl URL() const = 0;
};

using RLSupportLibraryObjectPtr = std::shared_ptr<RLSupportLibraryObject>;

// Told the outcome of a submission, on the main thread.
class RLSupportRequestDelegate
{
public:
  virtual ~RLSupportRequestDelegate() = default;
  virtual void supportRequestDidSucceed(RLSupportRequest &request) = 0;
  virtual void supportRequestDidFail(RLSupportRequest &request, const RLError &error) = 0;
};

class RLSupportRequest : public RLObject
{
public:
  // Made with std::make_shared. Registers the three switches in `defaults` and reads the sender and the case number
  // from it (a stored case number that is not a valid one is ignored).
  explicit RLSupportRequest(RLUserDefaults &defaults);
  RLSupportRequest();
  ~RLSupportRequest() override;
  RLSupportRequest(const RLSupportRequest &) = delete;
  RLSupportRequest &operator=(const RLSupportRequest &) = delete;
  // Observable keys: "libraries" and "attachments" (to-many: each insertion and removal is announced at its
  // indexes), "customerName", "emailAddress", "subject", "message", "caseNumber", "lastScreenshotURL",
  // "submitOperation".
  RL_DECLARE_KEY_TABLE()

  std::shared_ptr<RLSupportRequest> sharedFromThis()
  {
    return std::static_pointer_cast<RLSupportRequest>(shared_from_this());
  }

  // --- Libraries offered for attaching (filled by the application) ---
  // A change at an index beyond the list, or with a count of indexes that differs from the count of libraries, is a
  // programming error (std::out_of_range, std::invalid_argument); a read beyond it answers null.
  QList<RLSupportLibraryObjectPtr> libraries() const;
  // Replaces the contents of the list.
  void setLibraries(const QList<RLSupportLibraryObjectPtr> &libraries);
  qsizetype countOfLibraries() const;
  RLSupportLibraryObjectPtr objectInLibrariesAtIndex(qsizetype index) const;
  void insertObjectInLibrariesAtIndex(const RLSupportLibraryObjectPtr &library, qsizetype index);
  // `indexes` are positions in the list after the insertion, one for each library, in order.
  void insertLibrariesAtIndexes(const QList<RLSupportLibraryObjectPtr> &libraries, const RLIndexSet &indexes);
  void removeObjectFromLibrariesAtIndex(qsizetype index);
  void removeLibrariesAtIndexes(const RLIndexSet &indexes);
  void replaceObjectInLibrariesAtIndex(qsizetype index, const RLSupportLibraryObjectPtr &library);
  void replaceLibrariesAtIndexes(const RLIndexSet &indexes, const QList<RLSupportLibraryObjectPtr> &libraries);

  // --- Fields ---
  RLLoggerPtr logger() const;
  void setLogger(RLLoggerPtr logger);
  QList<RLSupportAttachmentPtr> attachments() const;
  // The persisting setters write the new value to the defaults (a null value removes the key); setting the current
  // value again writes nothing.
  QString customerName() const;
  void setCustomerName(const QString &customerName);
  QString emailAddress() const;
  void setEmailAddress(const QString &emailAddress);
  QString subject() const;
  void setSubject(const QString &subject);
  QString message() const;
  void setMessage(const QString &message);
  // The number of the user's existing case, typed into the case field; only numbers from 1 to
  // RLSupportMaximumCaseNumber are kept (others are dropped).
  std::optional<qint64> caseNumber() const;
  void setCaseNumber(std::optional<qint64> caseNumber);
  // The case number a case field's text holds (RLParseSupportCaseNumber): digits only, within the bounds; none for
  // anything else, an empty text included.
  static std::optional<qint64> caseNumberFromText(const QString &text);
  static constexpr qint64 RLSupportMaximumCaseNumber = 999'999'999'999;
  // The newest screenshot still attached, or an empty URL.
  QUrl lastScreenshotURL() const;
  // The running submission; set exactly while one runs.
  std::shared_ptr<RLSupportSubmitOperation> submitOperation() const;
  std::weak_ptr<RLSupportRequestDelegate> delegate() const;
  void setDelegate(std::weak_ptr<RLSupportRequestDelegate> delegate);
  // Drag types the attachments table accepts besides file URLs.
  QStringList supportedFileTypes() const;
  void setSupportedFileTypes(const QStringList &types);
  // The name crash reports of the application start with; the main bundle's name by default.
  QString appName() const;
  void setAppName(const QString &appName);
  // The photo application's name (the application's own request reads it).
  QString iAppName() const;
  void setIAppName(const QString &name);
  // Further programs whose crash reports are gathered.
  QStringList appLogNames() const;
  void setAppLogNames(const QStringList &names);
  // The support endpoint; a request without one is refused.
  QUrl supportRequestURL() const;
  void setSupportRequestURL(const QUrl &url);
  // Where the submission uploads and files the request (the application loads them from its configuration); setting
  // them also sets supportRequestURL to their help desk.
  RLSupportEndpoints endpoints() const;
  void setEndpoints(const RLSupportEndpoints &endpoints);
  RLOperationQueue &submissionQueue() const { return *m_submissionQueue; }
  // Screenshots added with addScreenshots, oldest first.
  QList<QUrl> screenshotURLs() const;

  // --- Sender ---
  // When the name or the address is missing, takes the user's full name from the account database (there is no
  // address to take), through the persisting setter.
  void getInfoFromAddressBook();

  // --- Attachments and screenshots ---
  // Appends without checking for duplicates.
  void addAttachment(const RLSupportAttachmentPtr &attachment);
  // Attaches a file unless an attachment already has this URL.
  virtual void addFile(const QUrl &url);
  // Attaches the local files of dropped or pasted data; answers whether it carried any.
  virtual bool addAttachmentsFromPasteboard(const QMimeData &data);
  // Also forgets the attachment's screenshot (lastScreenshotURL moves to the newest one left).
  void removeAttachment(const RLSupportAttachmentPtr &attachment);
  void addScreenshots(const QList<QUrl> &urls);
  // Attaches a library's data; nothing here (the application's request does it).
  virtual void addLibrary(const RLSupportLibraryObjectPtr &library);
  // The types of file the screenshot view takes: every image type the image reader reads, then the video types.
  static QList<QMimeType> screenshotTypes();

  // --- Submission ---
  // The first failing check: name, address (missing, then malformed), subject, message; then the missing endpoint.
  // None when the request can be sent.
  RLError validateRequest() const;
  // Validates, then starts the submission on the submission queue; answers the validation error (and starts
  // nothing) or none.
  virtual RLError submitRequest();
  // Called on the main thread when the running submission finished: tells the delegate and clears submitOperation.
  virtual void finishSubmission();
  void succeed();
  void failWithError(const RLError &error);
  // Cancels the running submission and forgets it; its completion then tells no one.
  void cancelSubmission();

  // --- What the submission sends ---
  bool includeOperationLogs() const;
  bool includeCrashLog() const;
  bool includeiAppCrashLog() const;
  // Paths that always go with a request; none here.
  virtual QStringList requiredFilePaths() const;
  // The application's log folder.
  virtual QList<QUrl> operationLogURLs() const;
  // "<name> <version>; Linux <system version> (<build>)"
  virtual QString systemInfoString() const;
  // The files of the archive: the required files; the crash reports of the application and of appLogNames and the
  // operation logs when operation logs are included; then every attachment's files. Blocking; called on the
  // submission's thread.
  virtual QList<QUrl> collectURLsToCompress();
  // The same on a task thread; the completion runs there.
  void collectURLsToCompressWithCompletionHandler(std::function<void(QList<QUrl>)> completion);

  // --- Crash reports ---
  // The user's own crash reports of a program: regular files (never links, never folders) owned by this user, at
  // any depth of the crash-report folders, whose name starts with the program name and "_" or "-"; at most
  // MaximumCrashReportCount of them, newest first, each at most MaximumCrashReportSize bytes.
  static QList<QUrl> crashLogURLs(const QString &appName);
  // The same taken only directly inside the user's folder and only with "_" after the name, as paths.
  static QStringList crashLogPathsForAppName(const QString &appName);
  static constexpr int MaximumCrashReportCount = 20;
  static constexpr qint64 MaximumCrashReportSize = 8 * 1024 * 1024;
  // The folders searched, the user's first: <State>/DiagnosticReports and /var/crash unless set.
  static QStringList crashReportFolderPaths();
  static void setCrashReportFolderPaths(const QStringList &paths);

  // --- Explanatory text of the support window ---
  // The main bundle's "RLSupportRequestDescription.md"; a null string when it is missing.
  QString supportRequestDescriptionPath() const;
  // Its Markdown text; empty when it is missing.
  QString supportRequestDescription() const;

private:
  struct State;
  template <class V>
  void setPersisting(const QString &observedKey, const QString &defaultsKey, V State::*member, const V &value);
  void replaceAttachments(const std::function<void(QList<RLSupportAttachmentPtr> &)> &change, RLKeyValueChangeKind kind,
                          const RLIndexSet &indexes);
  void changeLibraries(RLKeyValueChangeKind kind, const RLIndexSet &indexes,
                       const std::function<void(QList<RLSupportLibraryObjectPtr> &)> &change);

  RLUserDefaults &m_defaults;
  const std::unique_ptr<RLOperationQueue> m_submissionQueue;
  std::unique_ptr<RLSynchronized<State>> m_state;
};

using RLSupportRequestPtr = std::shared_ptr<RLSupportRequest>;

} // namespace velmora
