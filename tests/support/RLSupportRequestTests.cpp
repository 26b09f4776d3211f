/*
 * Tests the support request model: validation of the sender and message, and persistence of sender
 * fields and the case number in user defaults. Also tests attachments and screenshots with their
 * change notifications, crash-report discovery, the list of files to archive, and the texts used
 * for support. The fixture gives each test its own defaults store in a temporary folder. It also
 * restores the static crash-report folder list after each test, because several tests replace that
 * list.
 */
#include "foundation/defaults/RLBundle.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "support/RLSupportAttachment.h"
#include "support/RLSupportRequest.h"
#include "support/RLSupportStrings.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>

#include <sys/stat.h>
#include <utime.h>

using namespace velmora;
using namespace velmora::test;

namespace {

class SupportRequestTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_temporary.isValid());
    // A defaults store on a file in the temporary folder, so values written by one test never
    // reach another.
    m_defaults = std::make_unique<RLUserDefaults>(QStringLiteral("com.brindlecote.SupportTests"),
                                                  m_temporary.filePath(QStringLiteral("preferences")));
  }
  // The crash-report folder list is static, so it is put back after every test.
  void TearDown() override { RLSupportRequest::setCrashReportFolderPaths(m_originalCrashFolders); }

  RLSupportRequestPtr makeRequest() { return std::make_shared<RLSupportRequest>(*m_defaults); }

  QString path(const QString &relative) const { return m_temporary.filePath(relative); }
  // Writes the file and answers its URL. EXPECT is used because gtest's ASSERT cannot appear in a
  // function that returns a value.
  QUrl file(const QString &relative, const QByteArray &contents = "x") const
  {
    EXPECT_TRUE(writeFileBytes(path(relative), contents));
    return QUrl::fromLocalFile(path(relative));
  }

  static QStringList attachmentNames(const RLSupportRequest &request)
  {
    QStringList names;
    for (const auto &attachment : request.attachments())
      names << attachment->name();
    return names;
  }

  QTemporaryDir m_temporary;
  std::unique_ptr<RLUserDefaults> m_defaults;
  // Captured when the fixture is built, before the test body can change the list.
  const QStringList m_originalCrashFolders = RLSupportRequest::crashReportFolderPaths();
};

// --- Validation

struct ValidationCase
{
  const char *label;
  QString name;
  QString address;
  QString subject;
  QString message;
  bool endpoint;
  // Empty: no error expected.
  QString expectedDescription;
};

TEST_F(SupportRequestTest, ValidationReportsTheFirstFailingCheckThenTheMissingEndpoint)
{
  const QString ok = QStringLiteral("ok");
  const QString address = QStringLiteral("someone@example.com");
  const QString invalid = QStringLiteral("“%1” is not a valid email address");
  // Each case breaks one field. The case with both the name and the endpoint missing shows that
  // the field check is reported before the missing endpoint. The address must be the whole string,
  // with a top-level domain of at least two letters; case does not matter.
  const QList<ValidationCase> cases = {
      {"complete", ok, address, ok, ok, true, {}},
      {"capitals", ok, QStringLiteral("SOME.ONE+X@EXAMPLE.CO.UK"), ok, ok, true, {}},
      {"name missing, endpoint missing", {}, address, ok, ok, false, QStringLiteral("Please enter your name.")},
      {"empty name", QStringLiteral(""), address, ok, ok, true, QStringLiteral("Please enter your name.")},
      {"address missing", ok, {}, ok, ok, true, QStringLiteral("Please enter an e-mail address.")},
      {"text before the address", ok, QStringLiteral("junk text a@b.cc"), ok, ok, true,
       invalid.arg(QStringLiteral("junk text a@b.cc"))},
      {"line break after the address", ok, QStringLiteral("a@b.cc\n"), ok, ok, true,
       invalid.arg(QStringLiteral("a@b.cc\n"))},
      {"one-letter top-level domain", ok, QStringLiteral("a@b.c"), ok, ok, true, invalid.arg(QStringLiteral("a@b.c"))},
      {"subject missing", ok, address, {}, ok, true, QStringLiteral("Please enter a subject for your message.")},
      {"message missing", ok, address, ok, QStringLiteral(""), true,
       QStringLiteral("Please enter a message describing your problem.")},
  };
  for (const ValidationCase &test : cases) {
    SCOPED_TRACE(test.label);
    // Stored sender fields are removed, so the new request does not load values left by the
    // previous case.
    m_defaults->removeObjectForKey(RLSupportUsernameKey);
    m_defaults->removeObjectForKey(RLSupportEmailAddressKey);
    auto request = makeRequest();
    request->setCustomerName(test.name);
    request->setEmailAddress(test.address);
    request->setSubject(test.subject);
    request->setMessage(test.message);
    if (test.endpoint)
      request->setSupportRequestURL(QUrl(QStringLiteral("https://help.example.test")));
    const RLError error = request->validateRequest();
    if (test.expectedDescription.isEmpty()) {
      EXPECT_FALSE(error) << qPrintable(error.localizedDescription());
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error.localizedDescription(), test.expectedDescription);
    // Every failing case here gives code -1 in the main bundle's domain.
    EXPECT_EQ(error.code(), -1);
    EXPECT_EQ(error.domain(), RLBundle::mainBundle()->bundleIdentifier());
  }
}

TEST_F(SupportRequestTest, ACompleteRequestWithoutEndpointIsAConfigurationErrorAndStartsNothing)
{
  auto request = makeRequest();
  request->setCustomerName(QStringLiteral("Zoë O'Brien"));
  request->setEmailAddress(QStringLiteral("zoe@example.com"));
  request->setSubject(QStringLiteral("Subject"));
  request->setMessage(QStringLiteral("Message"));
  // submitRequest validates first. With every field filled, the missing endpoint is what remains,
  // and it is reported as a configuration error in RLErrorDomain.
  const RLError error = request->submitRequest();
  ASSERT_TRUE(error);
  EXPECT_EQ(error.domain(), RLErrorDomain);
  EXPECT_EQ(error.code(), RLSupportNoURLConfiguredError);
  EXPECT_EQ(error.localizedDescription(), QStringLiteral("Configuration error"));
  EXPECT_EQ(error.localizedRecoverySuggestion(), RLSupportStrings::noURLConfiguredRecoverySuggestion());
  EXPECT_TRUE(error.localizedRecoverySuggestion().contains(RLSupportStrings::supportEmailAddress()));
  // No submit operation is created when the request is refused.
  EXPECT_EQ(request->submitOperation(), nullptr);
}

// --- Persistence

TEST_F(SupportRequestTest, SenderAndCaseNumberPersistAndLoadIntoTheNextRequest)
{
  {
    // The request is destroyed at the end of this block. By then the setters have already written
    // the sender and the case number, but not the subject.
    auto request = makeRequest();
    request->setCustomerName(QStringLiteral("Ada Lovelace"));
    request->setEmailAddress(QStringLiteral("ada@example.com"));
    request->setCaseNumber(4521);
    request->setSubject(QStringLiteral("not persisted"));
  }
  EXPECT_EQ(m_defaults->objectForKey(RLSupportUsernameKey).toString(), QStringLiteral("Ada Lovelace"));
  EXPECT_EQ(m_defaults->objectForKey(RLSupportCaseNumberKey).toLongLong(), 4521);

  // Another store over the same file: what a later run of the program reads.
  RLUserDefaults reread(QStringLiteral("com.brindlecote.SupportTests"), path(QStringLiteral("preferences")));
  RLSupportRequest next(reread);
  EXPECT_EQ(next.customerName(), QStringLiteral("Ada Lovelace"));
  EXPECT_EQ(next.emailAddress(), QStringLiteral("ada@example.com"));
  EXPECT_EQ(next.caseNumber(), std::optional<qint64>(4521));
  EXPECT_TRUE(next.subject().isEmpty());

  // Clearing a value removes its key from the store instead of storing an empty value.
  next.setCaseNumber(std::nullopt);
  next.setCustomerName(QString());
  EXPECT_FALSE(reread.objectForKey(RLSupportCaseNumberKey).isValid());
  EXPECT_FALSE(reread.objectForKey(RLSupportUsernameKey).isValid());
}

TEST_F(SupportRequestTest, SettingTheCurrentValueAgainWritesNothing)
{
  auto request = makeRequest();
  request->setEmailAddress(QStringLiteral("a@example.com"));
  // The store is changed behind the request's back. Setting the address the request already holds
  // must not write it again, so the outside value stays.
  ASSERT_OK(m_defaults->setObjectForKey(RLSupportEmailAddressKey, QStringLiteral("changed@example.com")));
  request->setEmailAddress(QStringLiteral("a@example.com"));
  EXPECT_EQ(m_defaults->stringForKey(RLSupportEmailAddressKey), QStringLiteral("changed@example.com"));
}

TEST_F(SupportRequestTest, CaseNumbersOutsideTheBoundsAreNeverKept)
{
  auto request = makeRequest();
  // Zero, a negative number and one past the maximum are each refused and leave nothing stored.
  for (qint64 refused : {qint64(0), qint64(-3), RLSupportRequest::RLSupportMaximumCaseNumber + 1}) {
    request->setCaseNumber(refused);
    EXPECT_EQ(request->caseNumber(), std::nullopt) << refused;
    EXPECT_FALSE(m_defaults->objectForKey(RLSupportCaseNumberKey).isValid()) << refused;
  }
  request->setCaseNumber(RLSupportRequest::RLSupportMaximumCaseNumber);
  EXPECT_EQ(request->caseNumber(), RLSupportRequest::RLSupportMaximumCaseNumber);

  // Stored values of another kind or out of range are ignored when a request loads.
  for (const QVariant &stored : {QVariant(QStringLiteral("12")), QVariant::fromValue(qint64(-5)),
                                 QVariant::fromValue(std::numeric_limits<qint64>::max())}) {
    // A string, a negative number and the largest qint64 are each written directly. A fresh
    // request must then load no case number.
    ASSERT_OK(m_defaults->setObjectForKey(RLSupportCaseNumberKey, stored));
    EXPECT_EQ(makeRequest()->caseNumber(), std::nullopt) << qPrintable(stored.toString());
  }
}

TEST_F(SupportRequestTest, TheSubjectNeverSetsTheCaseNumber)
{
  auto request = makeRequest();
  request->setCustomerName(QStringLiteral("n"));
  request->setEmailAddress(QStringLiteral("n@example.com"));
  // A subject that mentions a case number must not be parsed into one.
  request->setSubject(QStringLiteral("In case 2 photos are missing, see case #4521"));
  request->setMessage(QStringLiteral("m"));
  EXPECT_TRUE(request->submitRequest()); // refused: no endpoint
  EXPECT_EQ(request->caseNumber(), std::nullopt);
  EXPECT_FALSE(m_defaults->objectForKey(RLSupportCaseNumberKey).isValid());
}

TEST_F(SupportRequestTest, TheIncludeSwitchesAreRegisteredNotStored)
{
  auto request = makeRequest();
  EXPECT_TRUE(request->includeOperationLogs());
  EXPECT_TRUE(request->includeCrashLog());
  EXPECT_TRUE(request->includeiAppCrashLog());
  // The switches answer true with no entry in the persistent domain, so their defaults are
  // registered, not written.
  EXPECT_FALSE(m_defaults->persistentDomainForName(m_defaults->domainName()).contains(RLSupportIncludeCrashLogsKey));
  // A stored value then takes over from the registered default.
  m_defaults->setBoolForKey(RLSupportIncludeOperationLogsKey, false);
  EXPECT_FALSE(request->includeOperationLogs());
}

// --- Attachments and screenshots

TEST_F(SupportRequestTest, AFileIsAttachedOnceAndObserversSeeEachInsertionAndRemoval)
{
  auto request = makeRequest();
  QList<std::pair<RLKeyValueChangeKind, qint64>> changes;
  const RLObservationToken token =
      request->observeKeyPath(QStringLiteral("attachments"), RLKeyValueObservingOptionNew,
                              [&](RLObservable *, const RLKeyValueChangeRecord &change) {
                                // Records each change's kind and first index, or -1 when the
                                // change carries no indexes.
                                changes.append({change.kind, change.indexes ? *change.indexes->first() : -1});
                              });
  const QUrl a = file(QStringLiteral("a.txt"));
  const QUrl b = file(QStringLiteral("b.txt"));
  request->addFile(a);
  request->addFile(b);
  // Adding a file that is already attached changes nothing and sends no notification, as the
  // expected changes show.
  request->addFile(a);
  EXPECT_EQ(attachmentNames(*request), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
  EXPECT_EQ(request->attachments().first()->type(), RLSupportFileURLPasteboardType);

  request->removeAttachment(request->attachments().first());
  // An attachment that is not the request's changes nothing.
  request->removeAttachment(std::make_shared<RLSupportAttachment>(RLSupportFileURLPasteboardType, b, "b.txt"));
  EXPECT_EQ(attachmentNames(*request), QStringList{QStringLiteral("b.txt")});
  // Two insertions, at 0 and 1, then one removal at 0. The repeated add and the foreign removal
  // produce no change records.
  const QList<std::pair<RLKeyValueChangeKind, qint64>> expected = {
      {RLKeyValueChangeInsertion, 0}, {RLKeyValueChangeInsertion, 1}, {RLKeyValueChangeRemoval, 0}};
  EXPECT_EQ(changes, expected);
}

TEST_F(SupportRequestTest, PastedDataAttachesOnlyLocalFiles)
{
  auto request = makeRequest();
  QMimeData noURLs;
  // Plain text that looks like a path is not a URL and attaches nothing.
  noURLs.setText(QStringLiteral("/etc/passwd"));
  EXPECT_FALSE(request->addAttachmentsFromPasteboard(noURLs));

  QMimeData data;
  // The remote URL is skipped and only the local file is attached; the call answers true because
  // something was added.
  data.setUrls({QUrl(QStringLiteral("https://example.com/x.log")), file(QStringLiteral("dropped.log"))});
  EXPECT_TRUE(request->addAttachmentsFromPasteboard(data));
  EXPECT_EQ(attachmentNames(*request), QStringList{QStringLiteral("dropped.log")});

  QMimeData remoteOnly;
  remoteOnly.setUrls({QUrl(QStringLiteral("https://example.com/x.log"))});
  // Remote URLs alone add nothing, so the call answers false.
  EXPECT_FALSE(request->addAttachmentsFromPasteboard(remoteOnly));
}

TEST_F(SupportRequestTest, ScreenshotsKeepTheirOrderAndTheNewestFollowsRemovals)
{
  auto request = makeRequest();
  const QUrl first = file(QStringLiteral("one.png"));
  const QUrl second = file(QStringLiteral("two.png"));
  request->addScreenshots({first, second});
  EXPECT_EQ(request->lastScreenshotURL(), second);

  // Adding a known screenshot again neither re-adds it nor reorders; the newest is still the list's last.
  request->addScreenshots({first});
  EXPECT_EQ(request->screenshotURLs(), (QList<QUrl>{first, second}));
  EXPECT_EQ(request->attachments().size(), 2);
  EXPECT_EQ(request->lastScreenshotURL(), second);

  // Removing the second screenshot's attachment makes the first one the newest; attachments and
  // screenshot URLs stay in step.
  request->removeAttachment(request->attachments().at(1));
  EXPECT_EQ(request->lastScreenshotURL(), first);
  request->removeAttachment(request->attachments().at(0));
  EXPECT_TRUE(request->lastScreenshotURL().isEmpty());
  EXPECT_TRUE(request->screenshotURLs().isEmpty());
}

// Counts successes and keeps each failure's error for the test to inspect.
class RecordingDelegate : public RLSupportRequestDelegate
{
public:
  void supportRequestDidSucceed(RLSupportRequest &) override { ++successes; }
  void supportRequestDidFail(RLSupportRequest &, const RLError &error) override { failures.append(error); }
  int successes = 0;
  QList<RLError> failures;
};

TEST_F(SupportRequestTest, SuccessEmptiesTheMessageAndAttachmentsButKeepsTheSender)
{
  auto request = makeRequest();
  auto delegate = std::make_shared<RecordingDelegate>();
  request->setDelegate(delegate);
  request->setCustomerName(QStringLiteral("n"));
  request->setCaseNumber(77);
  request->setSubject(QStringLiteral("s"));
  request->setMessage(QStringLiteral("m"));
  request->addScreenshots({file(QStringLiteral("shot.png"))});
  // A failure reaches the delegate but keeps what the user entered, so the request can be sent
  // again.
  request->failWithError(RLError::errorWithDescription(QStringLiteral("failed")));
  EXPECT_EQ(delegate->failures.size(), 1);
  EXPECT_EQ(request->subject(), QStringLiteral("s"));
  EXPECT_EQ(request->attachments().size(), 1);

  // Success clears the subject, message and attachments. The name, case number and screenshot list
  // stay.
  request->succeed();
  EXPECT_EQ(delegate->successes, 1);
  EXPECT_TRUE(request->subject().isEmpty());
  EXPECT_TRUE(request->message().isEmpty());
  EXPECT_TRUE(request->attachments().isEmpty());
  EXPECT_EQ(request->customerName(), QStringLiteral("n"));
  EXPECT_EQ(request->caseNumber(), std::optional<qint64>(77));
  EXPECT_EQ(request->screenshotURLs().size(), 1);
}

TEST_F(SupportRequestTest, LibrariesChangeInPlaceThroughTheIndexedAccessors)
{
  // A minimal library whose identifier is its name.
  class Library : public RLSupportLibraryObject
  {
  public:
    explicit Library(QString name) : m_name(std::move(name)) {}
    QString name() const override { return m_name; }
    void setName(const QString &name) override { m_name = name; }
    QString identifier() const override { return m_name; }
    QUrl URL() const override { return {}; }

  private:
    QString m_name;
  };
  const auto names = [](const RLSupportRequest &request) {
    QStringList list;
    for (const auto &library : request.libraries())
      list << library->name();
    return list;
  };
  auto request = makeRequest();
  request->setLibraries({std::make_shared<Library>("a"), std::make_shared<Library>("d")});
  // The indexes are positions in the result: b goes to 1 and c to 2, giving a, b, c, d.
  request->insertLibrariesAtIndexes({std::make_shared<Library>("b"), std::make_shared<Library>("c")}, RLIndexSet{1, 2});
  EXPECT_EQ(names(*request), (QStringList{"a", "b", "c", "d"}));
  // d at index 3 becomes z. Then a and c, at 0 and 2, are removed, leaving b and z.
  request->replaceObjectInLibrariesAtIndex(3, std::make_shared<Library>("z"));
  request->removeLibrariesAtIndexes(RLIndexSet{0, 2});
  EXPECT_EQ(names(*request), (QStringList{"b", "z"}));
  EXPECT_EQ(request->countOfLibraries(), 2);
  // An index past the end answers null instead of failing.
  EXPECT_EQ(request->objectInLibrariesAtIndex(5), nullptr);
}

TEST(SupportAttachmentTest, DescribesItselfAndContributesItsURL)
{
  const QUrl url = QUrl::fromLocalFile(QStringLiteral("/tmp/report.log"));
  RLSupportAttachment withFile(RLSupportFileURLPasteboardType, url, QStringLiteral("report.log"));
  RLSupportAttachment withoutFile(QStringLiteral("com.brindlecote.photolibrary"), QUrl(), QStringLiteral("Library"));

  EXPECT_EQ(withFile.path(), QStringLiteral("/tmp/report.log"));
  EXPECT_EQ(withFile.urlsToInclude(), QList<QUrl>{url});
  // A plain file needs no preflight work before archiving.
  EXPECT_EQ(withFile.createPreflightOperation(), nullptr);
  // description() is JSON holding the path and the type.
  const QJsonObject described = QJsonDocument::fromJson(withFile.description().toUtf8()).object();
  EXPECT_EQ(described.value("path").toString(), QStringLiteral("/tmp/report.log"));
  EXPECT_EQ(described.value("type").toString(), RLSupportFileURLPasteboardType);

  // With no URL, the path is a null string and the debug dictionary has no path entry.
  EXPECT_TRUE(withoutFile.path().isNull());
  EXPECT_TRUE(withoutFile.urlsToInclude().isEmpty());
  EXPECT_FALSE(withoutFile.debugDictionary().contains(QStringLiteral("path")));

  int renamed = 0;
  const RLObservationToken token =
      withFile.observeKeyPath(QStringLiteral("name"), RLKeyValueObservingOptionNew,
                              [&](RLObservable *, const RLKeyValueChangeRecord &) { ++renamed; });
  // setName notifies the observers of name exactly once.
  withFile.setName(QStringLiteral("renamed"));
  EXPECT_EQ(renamed, 1);
  EXPECT_EQ(withFile.name(), QStringLiteral("renamed"));
}

// --- Crash reports and the archive's files

TEST_F(SupportRequestTest, CrashReportsAreTheUsersOwnRegularFilesOfTheProgram)
{
  const QString user = path(QStringLiteral("user-reports"));
  const QString system = path(QStringLiteral("system-reports"));
  // The missing folder checks that an absent folder is skipped without error.
  RLSupportRequest::setCrashReportFolderPaths({user, system, path(QStringLiteral("missing"))});
  file(QStringLiteral("user-reports/Velmora_2026-01-02.crash"));
  // Found although two folders deep, because the user's folder is searched recursively.
  file(QStringLiteral("user-reports/nested/deeper/Velmora-2026-01-03.ips"));
  // Velmorax and Other do not match the program's name followed by _ or -, so neither is taken.
  file(QStringLiteral("user-reports/Velmorax_2026-01-02.crash"));
  file(QStringLiteral("user-reports/Other_2026-01-02.crash"));
  file(QStringLiteral("system-reports/Velmora_2026-01-04.crash"));
  // A folder, a link and an oversized file of the program's name are never taken.
  QDir().mkpath(path(QStringLiteral("user-reports/Velmora_folder")));
  file(QStringLiteral("user-reports/Velmora_folder/inside.txt"));
  QFile::link(QStringLiteral("/etc/hostname"), path(QStringLiteral("user-reports/Velmora_link.crash")));
  QFile big(path(QStringLiteral("user-reports/Velmora_big.crash")));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  // One byte over the size limit for a crash report.
  ASSERT_TRUE(big.resize(RLSupportRequest::MaximumCrashReportSize + 1));
  big.close();

  QStringList found;
  for (const QUrl &url : RLSupportRequest::crashLogURLs(QStringLiteral("Velmora")))
    found << QDir(m_temporary.path()).relativeFilePath(url.toLocalFile());
  // The user's folder first.
  ASSERT_EQ(found.size(), 3) << qPrintable(found.join(','));
  EXPECT_EQ(found.last(), QStringLiteral("system-reports/Velmora_2026-01-04.crash"));
  EXPECT_TRUE(found.contains(QStringLiteral("user-reports/Velmora_2026-01-02.crash")));
  EXPECT_TRUE(found.contains(QStringLiteral("user-reports/nested/deeper/Velmora-2026-01-03.ips")));

  // The older form looks only directly inside the user's folder and only at "_".
  EXPECT_EQ(RLSupportRequest::crashLogPathsForAppName(QStringLiteral("Velmora")),
            QStringList{path(QStringLiteral("user-reports/Velmora_2026-01-02.crash"))});
  // An empty program name matches nothing.
  EXPECT_TRUE(RLSupportRequest::crashLogURLs(QString()).isEmpty());
}

TEST_F(SupportRequestTest, OnlyTheNewestCrashReportsAreTaken)
{
  RLSupportRequest::setCrashReportFolderPaths({path(QStringLiteral("reports"))});
  // Five files more than the limit, so the five oldest must be dropped.
  const int total = RLSupportRequest::MaximumCrashReportCount + 5;
  const qint64 base = QDateTime::currentSecsSinceEpoch() - 10000;
  for (int i = 0; i < total; ++i) {
    const QString name = QStringLiteral("reports/App_%1.crash").arg(i, 3, 10, QLatin1Char('0'));
    file(name);
    // Modification times rise by 10 seconds with each index, so App_000 is the oldest.
    const utimbuf times{time_t(base + i * 10), time_t(base + i * 10)};
    ASSERT_EQ(utime(QFile::encodeName(path(name)).constData(), &times), 0);
  }
  const QList<QUrl> urls = RLSupportRequest::crashLogURLs(QStringLiteral("App"));
  ASSERT_EQ(urls.size(), RLSupportRequest::MaximumCrashReportCount);
  // Newest first: the last file written leads and App_005 ends the list, with App_000 to App_004
  // left out.
  EXPECT_EQ(urls.first().fileName(), QStringLiteral("App_%1.crash").arg(total - 1, 3, 10, QLatin1Char('0')));
  EXPECT_EQ(urls.last().fileName(), QStringLiteral("App_%1.crash").arg(5, 3, 10, QLatin1Char('0')));
}

// Supplies the two hooks that a program overrides: files that are always archived, and the
// locations of the operation logs.
class ApplicationRequest : public RLSupportRequest
{
public:
  using RLSupportRequest::RLSupportRequest;
  QStringList requiredFilePaths() const override { return required; }
  QList<QUrl> operationLogURLs() const override { return operationLogs; }
  QStringList required;
  QList<QUrl> operationLogs;
};

TEST_F(SupportRequestTest, TheArchiveFilesFollowTheOperationLogsSwitch)
{
  RLSupportRequest::setCrashReportFolderPaths({path(QStringLiteral("reports"))});
  const QUrl crash = file(QStringLiteral("reports/Velmora_1.crash"));
  // Helper is named in setAppLogNames, so its crash report is collected along with the program's
  // own.
  const QUrl helper = file(QStringLiteral("reports/Helper-1.crash"));
  const QUrl logs = QUrl::fromLocalFile(path(QStringLiteral("logs")));
  auto request = std::make_shared<ApplicationRequest>(*m_defaults);
  request->setAppName(QStringLiteral("Velmora"));
  request->setAppLogNames({QStringLiteral("Helper")});
  request->required = {path(QStringLiteral("prefs.plist"))};
  request->operationLogs = {logs};
  const QUrl attached = file(QStringLiteral("attached.txt"));
  request->addFile(attached);

  // The order is required files, the program's crash reports, the helper's, the operation logs,
  // then attachments.
  const QList<QUrl> everything = {QUrl::fromLocalFile(path(QStringLiteral("prefs.plist"))), crash, helper, logs,
                                  attached};
  EXPECT_EQ(request->collectURLsToCompress(), everything);

  // With the switch off, crash reports and operation logs are both left out, while required files
  // and attachments remain.
  m_defaults->setBoolForKey(RLSupportIncludeOperationLogsKey, false);
  const QList<QUrl> withoutLogs = {QUrl::fromLocalFile(path(QStringLiteral("prefs.plist"))), attached};
  EXPECT_EQ(request->collectURLsToCompress(), withoutLogs);

  QList<QUrl> delivered;
  bool called = false;
  // The asynchronous form delivers the same list through a callback, so the test waits until the
  // callback has run.
  request->collectURLsToCompressWithCompletionHandler([&](QList<QUrl> urls) {
    delivered = std::move(urls);
    called = true;
  });
  ASSERT_TRUE(waitUntil([&] { return called; }));
  EXPECT_EQ(delivered, withoutLogs);
}

TEST_F(SupportRequestTest, SystemInformationNamesTheProgramAndTheSystem)
{
  const QString info = makeRequest()->systemInfoString();
  EXPECT_TRUE(info.startsWith(RLBundle::mainBundle()->bundleName() + QLatin1Char(' '))) << qPrintable(info);
  EXPECT_TRUE(info.contains(QStringLiteral("; Linux "))) << qPrintable(info);
}

TEST_F(SupportRequestTest, ScreenshotTypesAreReadableImagesThenVideos)
{
  const QList<QMimeType> types = RLSupportRequest::screenshotTypes();
  QStringList names;
  for (const QMimeType &type : types)
    names << type.name();
  ASSERT_TRUE(names.contains(QStringLiteral("image/png")));
  ASSERT_TRUE(names.contains(QStringLiteral("video/mp4")));
  // Image types come before video types.
  EXPECT_LT(names.indexOf(QStringLiteral("image/png")), names.indexOf(QStringLiteral("video/mp4")));
}

TEST_F(SupportRequestTest, TheWindowsExplanationIsTheMainBundlesPageOrNothing)
{
  const std::shared_ptr<RLBundle> original = RLBundle::mainBundle();
  // The description page is read from the main bundle's folder. The bundle is swapped for one that
  // has the page, then for one that lacks it.
  ASSERT_TRUE(writeFileBytes(path(QStringLiteral("bundle/RLSupportRequestDescription.md")), "Tell us **what** broke."));
  RLBundle::setMainBundle(std::make_shared<RLBundle>(path(QStringLiteral("bundle")), QVariantMap()));
  auto request = makeRequest();
  const QString described = request->supportRequestDescription();
  RLBundle::setMainBundle(std::make_shared<RLBundle>(path(QStringLiteral("empty")), QVariantMap()));
  const QString missingPath = request->supportRequestDescriptionPath();
  const QString missing = request->supportRequestDescription();
  // The original bundle is put back before any expectation, so a failing check cannot leave the
  // replacement in place for later tests.
  RLBundle::setMainBundle(original);

  EXPECT_EQ(described, QStringLiteral("Tell us **what** broke."));
  // A missing page gives a null path and empty text.
  EXPECT_TRUE(missingPath.isNull());
  EXPECT_TRUE(missing.isEmpty());
}

// --- Texts

TEST(SupportStringsTest, TextsComeFromTheLibrarysTableOnceAndCanBeReplaced)
{
  QTemporaryDir resources;
  ASSERT_TRUE(resources.isValid());
  // A strings table under RLSupport/en.lproj in the replacement bundle supplies two translations.
  ASSERT_TRUE(writeFileBytes(resources.filePath(QStringLiteral("RLSupport/en.lproj/Localizable.strings")),
                             "\"Submission in progress\" = \"Still sending\";\n"
                             "\"OK\" = \"Fine\";\n"));
  const std::shared_ptr<RLBundle> original = RLBundle::mainBundle();
  RLBundle::setMainBundle(std::make_shared<RLBundle>(resources.path(), QVariantMap()));
  // Set before its first read: the table's entry is never looked up.
  RLSupportStrings::setOk(QStringLiteral("Understood"));
  const QString translated = RLSupportStrings::quitWarningMessage();
  // The table has no entry for this text, so the built-in English text is used.
  const QString missing = RLSupportStrings::quitWarningQuitButton();
  const QString replaced = RLSupportStrings::ok();
  RLBundle::setMainBundle(original);

  EXPECT_EQ(translated, QStringLiteral("Still sending"));
  EXPECT_EQ(missing, QStringLiteral("Quit"));
  EXPECT_EQ(replaced, QStringLiteral("Understood"));
  // Read once: the table is not consulted again.
  EXPECT_EQ(RLSupportStrings::quitWarningMessage(), QStringLiteral("Still sending"));
  // A replacement set after the first read still takes effect.
  RLSupportStrings::setQuitWarningMessage(QStringLiteral("Later"));
  EXPECT_EQ(RLSupportStrings::quitWarningMessage(), QStringLiteral("Later"));
}

} // namespace
