/*
 * Keeps one support request's state (sender, subject, message, case number, attachments,
 * screenshots, libraries, endpoints) in a single locked State and announces changes through
 * key-value notifications sent outside that lock. The sender's name and address and the case
 * number also persist to the user defaults. submitRequest validates, stores a submit operation and
 * queues it; the operation's main-thread completion reports to the delegate and, on success,
 * clears the form. The submission asks collectURLsToCompress what to pack: required files, the
 * user's own recent crash reports and logs, and each attachment's files.
 */
#include "support/RLSupportRequest.h"

#include "foundation/core/RLStringUtils.h"
#include "foundation/core/RLVersionNumber.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLFormatter.h"
#include "foundation/dispatch/RLTask.h"
#include "foundation/files/RLStandardPaths.h"
#include "foundation/files/RLSystemFunctions.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "support/RLSupportStrings.h"
#include "support/RLSupportSubmitOperation.h"
#include "support/RLZendeskRequestOperation.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QMimeDatabase>

#include <algorithm>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

const QString LibrariesKey = QStringLiteral("libraries");
const QString AttachmentsKey = QStringLiteral("attachments");
const QString LastScreenshotURLKey = QStringLiteral("lastScreenshotURL");
const QString SubmitOperationKey = QStringLiteral("submitOperation");

bool isValidCaseNumber(qint64 number)
{
  // Zero, negative numbers and anything above the maximum count as no case. Stored or set values
  // outside this range are dropped.
  return number >= 1 && number <= RLSupportRequest::RLSupportMaximumCaseNumber;
}

// The `$` of the shared address pattern also matches before a final line break, which a sender address must not
// carry into the help desk's requester field.
bool isSenderAddress(const QString &address)
{
  return isEmailAddress(address) && !address.contains(QLatin1Char('\n'));
}

template <class T>
QVariantList variantList(const QList<std::shared_ptr<T>> &objects)
{
  QVariantList list;
  list.reserve(objects.size());
  // Each shared object is wrapped as a variant for the computed "libraries" and "attachments"
  // keys.
  for (const auto &object : objects)
    list.append(RLToVariant(object));
  return list;
}

RLSynchronized<std::optional<QStringList>> &crashFolders()
{
  // Unset (nullopt) means the default folders. A set list, even an empty one, replaces them for
  // the whole process.
  static RLSynchronized<std::optional<QStringList>> shared;
  return shared;
}

struct CrashReport
{
  QString path;
  // Modification time in nanoseconds, used only to order reports.
  qint64 modified = 0;
};

// A crash report is taken only when it is one of the user's own regular files of a sensible size: the system-wide
// folder also holds other users' reports, and a link or a folder would let the archive take anything.
std::optional<CrashReport> ownCrashReport(const QString &path)
{
  struct stat status
  {};
  // lstat, unlike stat, describes a link itself, so a symbolic link fails the regular-file test
  // rather than being followed.
  if (lstat(QFile::encodeName(path).constData(), &status) != 0)
    return std::nullopt;
  if (!S_ISREG(status.st_mode) || status.st_uid != getuid() ||
      status.st_size > RLSupportRequest::MaximumCrashReportSize)
    return std::nullopt;
  // Seconds and nanoseconds fold into one number: 10 s and 500 ns give 10000000500.
  return CrashReport{path, qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

// The newest reports first, at most the cap.
QList<CrashReport> newestReports(QList<CrashReport> reports)
{
  // stable_sort keeps the walk's order among reports with equal times.
  std::stable_sort(reports.begin(), reports.end(),
                   [](const CrashReport &a, const CrashReport &b) { return a.modified > b.modified; });
  if (reports.size() > RLSupportRequest::MaximumCrashReportCount)
    reports.resize(RLSupportRequest::MaximumCrashReportCount);
  return reports;
}

bool namesCrashReportOf(const QString &fileName, const QString &appName, bool allowHyphen)
{
  // The name must start with the app name and go on. With app name "Foo", "Foo_1.crash" matches
  // and "Foo-1.crash" matches only when hyphens are allowed; "Foobar_1" and "Foo" never match.
  if (appName.isEmpty() || !fileName.startsWith(appName) || fileName.size() == appName.size())
    return false;
  const QChar next = fileName.at(appName.size());
  return next == QLatin1Char('_') || (allowHyphen && next == QLatin1Char('-'));
}

} // namespace

struct RLSupportRequest::State
{
  QList<RLSupportLibraryObjectPtr> libraries;
  RLLoggerPtr logger;
  QList<RLSupportAttachmentPtr> attachments;
  QString customerName;
  QString emailAddress;
  QString subject;
  QString message;
  // nullopt means no case; a value here always lies within 1 and the maximum, since both the
  // constructor and setCaseNumber filter it.
  std::optional<qint64> caseNumber;
  QUrl lastScreenshotURL;
  // Set by submitRequest and reset by finishSubmission or cancelSubmission. Observers see it only
  // through the boolean "submitOperation" key.
  std::shared_ptr<RLSupportSubmitOperation> submitOperation;
  std::weak_ptr<RLSupportRequestDelegate> delegate;
  QStringList supportedFileTypes;
  QString appName;
  QString iAppName;
  QStringList appLogNames;
  // setEndpoints copies helpDeskURL into this field. An empty value makes validation end with the
  // configuration error.
  QUrl supportRequestURL;
  RLSupportEndpoints endpoints;
  // URLs added as screenshots, oldest first. The last one is lastScreenshotURL, and removing an
  // attachment removes its URL here too.
  QList<QUrl> internalScreenshotURLs;
};

RLSupportRequest::RLSupportRequest() : RLSupportRequest(RLUserDefaults::standardUserDefaults())
{}

RLSupportRequest::RLSupportRequest(RLUserDefaults &defaults)
    : m_defaults(defaults), m_submissionQueue(std::make_unique<RLOperationQueue>(QStringLiteral("RLSupportRequest"))),
      m_state(std::make_unique<RLSynchronized<State>>())
{
  // The three include switches read true until a different value is stored.
  m_defaults.registerDefaults({{RLSupportIncludeOperationLogsKey, true},
                               {RLSupportIncludeCrashLogsKey, true},
                               {RLSupportIncludeiAppCrashLogsKey, true}});
  // Stored values are read as they are, without writing back; what is not of the expected kind is ignored.
  const QVariant storedCase = m_defaults.objectForKey(RLSupportCaseNumberKey);
  const QVariant storedName = m_defaults.objectForKey(RLSupportUsernameKey);
  const QVariant storedAddress = m_defaults.objectForKey(RLSupportEmailAddressKey);
  m_state->write([&](State &state) {
    // Only a stored 64-bit integer within range is taken. A number stored with another type, or 0,
    // leaves no case number.
    if (storedCase.typeId() == QMetaType::LongLong && isValidCaseNumber(storedCase.toLongLong()))
      state.caseNumber = storedCase.toLongLong();
    if (storedName.typeId() == QMetaType::QString)
      state.customerName = storedName.toString();
    if (storedAddress.typeId() == QMetaType::QString)
      state.emailAddress = storedAddress.toString();
    // The app name starts as the main bundle's name, and crash reports are matched against it.
    state.appName = RLBundle::mainBundle()->bundleName();
  });
}

RLSupportRequest::~RLSupportRequest() = default;

const RLKeyTable &RLSupportRequest::staticKeyTable()
{
  // "libraries" and "attachments" are computed from snapshots, so changes to them are announced by
  // the indexed notifications below rather than by setters. "lastScreenshotURL" is read-only.
  static const RLKeyTable table =
      RLKeyTable(&RLObject::staticKeyTable())
          .computed<RLSupportRequest>(LibrariesKey,
                                      [](const RLSupportRequest &request) { return variantList(request.libraries()); })
          .computed<RLSupportRequest>(
              AttachmentsKey, [](const RLSupportRequest &request) { return variantList(request.attachments()); })
          .property("customerName", &RLSupportRequest::customerName, &RLSupportRequest::setCustomerName)
          .property("emailAddress", &RLSupportRequest::emailAddress, &RLSupportRequest::setEmailAddress)
          .property("subject", &RLSupportRequest::subject, &RLSupportRequest::setSubject)
          .property("message", &RLSupportRequest::message, &RLSupportRequest::setMessage)
          .property("caseNumber", &RLSupportRequest::caseNumber, &RLSupportRequest::setCaseNumber)
          .property(LastScreenshotURLKey, &RLSupportRequest::lastScreenshotURL)
          .computed<RLSupportRequest>(SubmitOperationKey, [](const RLSupportRequest &request) {
            // Observers get only whether a submission exists, not the operation itself.
            return QVariant(bool(request.submitOperation()));
          });
  return table;
}

// --- Libraries

QList<RLSupportLibraryObjectPtr> RLSupportRequest::libraries() const
{
  return m_state->read([](const State &state) { return state.libraries; });
}

void RLSupportRequest::changeLibraries(RLKeyValueChangeKind kind, const RLIndexSet &indexes,
                                       const std::function<void(QList<RLSupportLibraryObjectPtr> &)> &change)
{
  // Setting replaces the whole list and is announced as a plain value change, while the other
  // kinds carry their indexes. The locked write sits between the notifications, so observers are
  // never called with the lock held.
  if (kind == RLKeyValueChangeSetting) {
    willChangeValueForKey(LibrariesKey);
    m_state->write([&](State &state) { change(state.libraries); });
    didChangeValueForKey(LibrariesKey);
    return;
  }
  willChange(kind, indexes, LibrariesKey);
  m_state->write([&](State &state) { change(state.libraries); });
  didChange(kind, indexes, LibrariesKey);
}

void RLSupportRequest::setLibraries(const QList<RLSupportLibraryObjectPtr> &libraries)
{
  changeLibraries(RLKeyValueChangeSetting, {}, [&](QList<RLSupportLibraryObjectPtr> &list) { list = libraries; });
}

qsizetype RLSupportRequest::countOfLibraries() const
{
  return m_state->read([](const State &state) { return state.libraries.size(); });
}

RLSupportLibraryObjectPtr RLSupportRequest::objectInLibrariesAtIndex(qsizetype index) const
{
  // QList::value gives a null pointer for an index out of range instead of failing.
  return m_state->read([index](const State &state) { return state.libraries.value(index); });
}

void RLSupportRequest::insertObjectInLibrariesAtIndex(const RLSupportLibraryObjectPtr &library, qsizetype index)
{
  insertLibrariesAtIndexes({library}, RLIndexSet(index));
}

void RLSupportRequest::insertLibrariesAtIndexes(const QList<RLSupportLibraryObjectPtr> &libraries,
                                                const RLIndexSet &indexes)
{
  const std::vector<qint64> positions = indexes.toVector();
  // Each library needs its own index; a size mismatch throws before any notification is sent.
  if (qsizetype(positions.size()) != libraries.size())
    throw std::invalid_argument("insertLibrariesAtIndexes: one index for each library");
  // Insertion follows the index set's order, and each index names a position in the grown list.
  // For example, inserting x and y at {0, 2} into [a, b] gives [x, a, b] and then [x, a, y, b].
  // Positions past the end are clamped, so they append.
  changeLibraries(RLKeyValueChangeInsertion, indexes, [&](QList<RLSupportLibraryObjectPtr> &list) {
    for (size_t i = 0; i < positions.size(); ++i)
      list.insert(std::clamp<qsizetype>(positions[i], 0, list.size()), libraries[qsizetype(i)]);
  });
}

void RLSupportRequest::removeObjectFromLibrariesAtIndex(qsizetype index)
{
  removeLibrariesAtIndexes(RLIndexSet(index));
}

void RLSupportRequest::removeLibrariesAtIndexes(const RLIndexSet &indexes)
{
  const std::vector<qint64> positions = indexes.toVector();
  // front and back are taken as the smallest and largest index. An empty set removes nothing but
  // is still announced.
  if (!positions.empty() && (positions.front() < 0 || positions.back() >= countOfLibraries()))
    throw std::out_of_range("removeLibrariesAtIndexes: index beyond the list");
  changeLibraries(RLKeyValueChangeRemoval, indexes, [&](QList<RLSupportLibraryObjectPtr> &list) {
    // Removing from the back keeps earlier positions valid: removing {1, 3} from [a, b, c, d]
    // gives [a, b, c] and then [a, c].
    for (auto position = positions.rbegin(); position != positions.rend(); ++position)
      list.removeAt(*position);
  });
}

void RLSupportRequest::replaceObjectInLibrariesAtIndex(qsizetype index, const RLSupportLibraryObjectPtr &library)
{
  replaceLibrariesAtIndexes(RLIndexSet(index), {library});
}

void RLSupportRequest::replaceLibrariesAtIndexes(const RLIndexSet &indexes,
                                                 const QList<RLSupportLibraryObjectPtr> &libraries)
{
  const std::vector<qint64> positions = indexes.toVector();
  if (qsizetype(positions.size()) != libraries.size())
    throw std::invalid_argument("replaceLibrariesAtIndexes: one index for each library");
  // Indexes are checked against the current count before the write; replacement never changes the
  // list's length.
  if (!positions.empty() && (positions.front() < 0 || positions.back() >= countOfLibraries()))
    throw std::out_of_range("replaceLibrariesAtIndexes: index beyond the list");
  changeLibraries(RLKeyValueChangeReplacement, indexes, [&](QList<RLSupportLibraryObjectPtr> &list) {
    for (size_t i = 0; i < positions.size(); ++i)
      list[positions[i]] = libraries[qsizetype(i)];
  });
}

// --- Fields

RLLoggerPtr RLSupportRequest::logger() const
{
  return m_state->read([](const State &state) { return state.logger; });
}

void RLSupportRequest::setLogger(RLLoggerPtr logger)
{
  m_state->write([&](State &state) { state.logger = std::move(logger); });
}

QList<RLSupportAttachmentPtr> RLSupportRequest::attachments() const
{
  return m_state->read([](const State &state) { return state.attachments; });
}

template <class V>
void RLSupportRequest::setPersisting(const QString &observedKey, const QString &defaultsKey, V State::*member,
                                     const V &value)
{
  // An unchanged value sends no notification and writes nothing to the defaults.
  if (m_state->read([&](const State &state) { return state.*member == value; }))
    return;
  // The state changes, with its notification, before the defaults are written, so a failed save
  // still leaves the new value in memory.
  changeValueForKey(observedKey, [&] { m_state->write([&](State &state) { state.*member = value; }); });
  // An absent value (a null text, no number) removes the key.
  QVariant stored;
  // An empty but non-null text is stored as an empty string; only a null text removes the key.
  if constexpr (std::is_same_v<V, QString>) {
    if (!value.isNull())
      stored = value;
  } else if (value) {
    // Stored as qint64, matching the LongLong type the constructor requires when it reads the
    // value back.
    stored = QVariant::fromValue(qint64(*value));
  }
  RLResult<> written;
  if (stored.isValid())
    written = m_defaults.setObjectForKey(defaultsKey, stored);
  else
    m_defaults.removeObjectForKey(defaultsKey);
  // Removing a key reports no outcome, so only a failed write is logged, and only when a logger is
  // set.
  if (!written) {
    if (const RLLoggerPtr log = logger())
      log->logError(QStringLiteral("Could not save %@ in the user defaults: %@"), defaultsKey,
                    written.error().localizedDescription());
  }
}

QString RLSupportRequest::customerName() const
{
  return m_state->read([](const State &state) { return state.customerName; });
}

void RLSupportRequest::setCustomerName(const QString &customerName)
{
  setPersisting(QStringLiteral("customerName"), RLSupportUsernameKey, &State::customerName, customerName);
}

QString RLSupportRequest::emailAddress() const
{
  return m_state->read([](const State &state) { return state.emailAddress; });
}

void RLSupportRequest::setEmailAddress(const QString &emailAddress)
{
  setPersisting(QStringLiteral("emailAddress"), RLSupportEmailAddressKey, &State::emailAddress, emailAddress);
}

QString RLSupportRequest::subject() const
{
  return m_state->read([](const State &state) { return state.subject; });
}

void RLSupportRequest::setSubject(const QString &subject)
{
  // Subject and message are neither persisted nor compared first, so each set sends a
  // notification.
  changeValueForKey(QStringLiteral("subject"), [&] { m_state->write([&](State &state) { state.subject = subject; }); });
}

QString RLSupportRequest::message() const
{
  return m_state->read([](const State &state) { return state.message; });
}

void RLSupportRequest::setMessage(const QString &message)
{
  changeValueForKey(QStringLiteral("message"), [&] { m_state->write([&](State &state) { state.message = message; }); });
}

std::optional<qint64> RLSupportRequest::caseNumber() const
{
  return m_state->read([](const State &state) { return state.caseNumber; });
}

void RLSupportRequest::setCaseNumber(std::optional<qint64> caseNumber)
{
  // An out-of-range number is treated as none, so setting 0 removes the stored case number.
  if (caseNumber && !isValidCaseNumber(*caseNumber))
    caseNumber.reset();
  setPersisting(QStringLiteral("caseNumber"), RLSupportCaseNumberKey, &State::caseNumber, caseNumber);
}

std::optional<qint64> RLSupportRequest::caseNumberFromText(const QString &text)
{
  return RLParseSupportCaseNumber(text);
}

QUrl RLSupportRequest::lastScreenshotURL() const
{
  return m_state->read([](const State &state) { return state.lastScreenshotURL; });
}

std::shared_ptr<RLSupportSubmitOperation> RLSupportRequest::submitOperation() const
{
  return m_state->read([](const State &state) { return state.submitOperation; });
}

std::weak_ptr<RLSupportRequestDelegate> RLSupportRequest::delegate() const
{
  return m_state->read([](const State &state) { return state.delegate; });
}

void RLSupportRequest::setDelegate(std::weak_ptr<RLSupportRequestDelegate> delegate)
{
  m_state->write([&](State &state) { state.delegate = std::move(delegate); });
}

QStringList RLSupportRequest::supportedFileTypes() const
{
  return m_state->read([](const State &state) { return state.supportedFileTypes; });
}

void RLSupportRequest::setSupportedFileTypes(const QStringList &types)
{
  m_state->write([&](State &state) { state.supportedFileTypes = types; });
}

QString RLSupportRequest::appName() const
{
  return m_state->read([](const State &state) { return state.appName; });
}

void RLSupportRequest::setAppName(const QString &appName)
{
  m_state->write([&](State &state) { state.appName = appName; });
}

QString RLSupportRequest::iAppName() const
{
  return m_state->read([](const State &state) { return state.iAppName; });
}

void RLSupportRequest::setIAppName(const QString &name)
{
  m_state->write([&](State &state) { state.iAppName = name; });
}

QStringList RLSupportRequest::appLogNames() const
{
  return m_state->read([](const State &state) { return state.appLogNames; });
}

void RLSupportRequest::setAppLogNames(const QStringList &names)
{
  m_state->write([&](State &state) { state.appLogNames = names; });
}

QUrl RLSupportRequest::supportRequestURL() const
{
  return m_state->read([](const State &state) { return state.supportRequestURL; });
}

void RLSupportRequest::setSupportRequestURL(const QUrl &url)
{
  m_state->write([&](State &state) { state.supportRequestURL = url; });
}

RLSupportEndpoints RLSupportRequest::endpoints() const
{
  return m_state->read([](const State &state) { return state.endpoints; });
}

void RLSupportRequest::setEndpoints(const RLSupportEndpoints &endpoints)
{
  m_state->write([&](State &state) {
    state.endpoints = endpoints;
    // The help-desk URL replaces supportRequestURL, which undoes any earlier setSupportRequestURL.
    state.supportRequestURL = endpoints.helpDeskURL;
  });
}

QList<QUrl> RLSupportRequest::screenshotURLs() const
{
  return m_state->read([](const State &state) { return state.internalScreenshotURLs; });
}

// --- Sender

void RLSupportRequest::getInfoFromAddressBook()
{
  // Runs when either the name or the address is missing, and fills only the name. A present name
  // is replaced when only the address was missing.
  if (!customerName().isEmpty() && !emailAddress().isEmpty())
    return;
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it gives no limit, and a 16384-byte buffer is used then.
  std::vector<char> buffer(size_t(suggested > 0 ? suggested : 16384));
  passwd entry{};
  passwd *found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_gecos)
    return;
  // The account's full name is the first comma-separated field of its comment; like a card, it counts only when it
  // has a first and a last name.
  const QString fullName = QString::fromUtf8(found->pw_gecos).section(QLatin1Char(','), 0, 0).simplified();
  // "First Last,Room 4" gives "First Last", which is taken; a single word such as "admin" is not.
  if (fullName.contains(QLatin1Char(' ')))
    setCustomerName(fullName);
}

// --- Attachments and screenshots

void RLSupportRequest::replaceAttachments(const std::function<void(QList<RLSupportAttachmentPtr> &)> &change,
                                          RLKeyValueChangeKind kind, const RLIndexSet &indexes)
{
  // Callers pass the kind and indexes that match their change, and the notifications wrap the
  // locked write.
  willChange(kind, indexes, AttachmentsKey);
  m_state->write([&](State &state) { change(state.attachments); });
  didChange(kind, indexes, AttachmentsKey);
}

void RLSupportRequest::addAttachment(const RLSupportAttachmentPtr &attachment)
{
  if (!attachment)
    return;
  // The index is read before the append; it equals the list's length, which is the position the
  // new item takes.
  const qsizetype index = m_state->read([](const State &state) { return state.attachments.size(); });
  replaceAttachments([&](QList<RLSupportAttachmentPtr> &list) { list.append(attachment); }, RLKeyValueChangeInsertion,
                     RLIndexSet(index));
}

void RLSupportRequest::addFile(const QUrl &url)
{
  // Attachments are compared by URL, so the same file given twice is attached once. The displayed
  // name is the URL's file name.
  const bool attached = m_state->read([&](const State &state) {
    return std::any_of(state.attachments.begin(), state.attachments.end(),
                       [&](const RLSupportAttachmentPtr &attachment) { return attachment->url() == url; });
  });
  if (attached)
    return;
  addAttachment(std::make_shared<RLSupportAttachment>(RLSupportFileURLPasteboardType, url, url.fileName()));
}

bool RLSupportRequest::addAttachmentsFromPasteboard(const QMimeData &data)
{
  if (!data.hasUrls())
    return false;
  // Answers true when any local file URL was given, even if each one was already attached.
  // Non-local URLs are skipped without notice.
  bool read = false;
  for (const QUrl &url : data.urls()) {
    // Only local files can go into the archive.
    if (!url.isLocalFile())
      continue;
    read = true;
    addFile(url);
  }
  return read;
}

void RLSupportRequest::removeAttachment(const RLSupportAttachmentPtr &attachment)
{
  // The attachment is found by pointer identity, not by URL, and one not in the list is ignored.
  const qsizetype index = m_state->read([&](const State &state) { return state.attachments.indexOf(attachment); });
  if (index < 0)
    return;
  replaceAttachments([&](QList<RLSupportAttachmentPtr> &list) { list.removeAt(index); }, RLKeyValueChangeRemoval,
                     RLIndexSet(index));
  // nullopt means the URL was not a screenshot, so nothing is announced. An empty URL means the
  // last screenshot is gone, so lastScreenshotURL becomes empty.
  const std::optional<QUrl> newest = m_state->write([&](State &state) -> std::optional<QUrl> {
    if (!state.internalScreenshotURLs.removeOne(attachment->url()))
      return std::nullopt;
    return state.internalScreenshotURLs.isEmpty() ? QUrl() : state.internalScreenshotURLs.last();
  });
  if (newest)
    changeValueForKey(LastScreenshotURLKey,
                      [&] { m_state->write([&](State &state) { state.lastScreenshotURL = *newest; }); });
}

void RLSupportRequest::addScreenshots(const QList<QUrl> &urls)
{
  for (const QUrl &url : urls) {
    // Check and append happen in one locked write, so the same URL is never recorded twice.
    // addFile still skips a URL that is already attached as a plain file.
    const bool added = m_state->write([&](State &state) {
      if (state.internalScreenshotURLs.contains(url))
        return false;
      state.internalScreenshotURLs.append(url);
      return true;
    });
    if (added)
      addFile(url);
  }
  // lastScreenshotURL is announced after every call, even when nothing was added; it becomes the
  // newest screenshot, or empty.
  changeValueForKey(LastScreenshotURLKey, [&] {
    m_state->write([](State &state) {
      state.lastScreenshotURL = state.internalScreenshotURLs.isEmpty() ? QUrl() : state.internalScreenshotURLs.last();
    });
  });
}

void RLSupportRequest::addLibrary(const RLSupportLibraryObjectPtr &)
{}

QList<QMimeType> RLSupportRequest::screenshotTypes()
{
  const QMimeDatabase database;
  QList<QMimeType> types;
  // Image types come first, in the reader's order and without duplicates, followed by every known
  // video type sorted by name.
  for (const QByteArray &name : QImageReader::supportedMimeTypes()) {
    const QMimeType type = database.mimeTypeForName(QString::fromLatin1(name));
    if (type.isValid() && !types.contains(type))
      types.append(type);
  }
  QList<QMimeType> videos;
  for (const QMimeType &type : database.allMimeTypes())
    if (type.name().startsWith(QLatin1String("video/")))
      videos.append(type);
  std::sort(videos.begin(), videos.end(), [](const QMimeType &a, const QMimeType &b) { return a.name() < b.name(); });
  return types + videos;
}

// --- Submission

RLError RLSupportRequest::validateRequest() const
{
  // One copy of the state keeps every check on the same version, even if a setter runs meanwhile.
  const State snapshot = m_state->read([](const State &state) { return state; });
  // The missing endpoint is reported only after every field is right, so the user fixes the fields first.
  RLError configurationError;
  if (snapshot.supportRequestURL.isEmpty())
    configurationError = RLError::errorWithDomain(RLErrorDomain, RLSupportNoURLConfiguredError,
                                                  RLSupportStrings::noURLConfiguredDescription(),
                                                  RLSupportStrings::noURLConfiguredRecoverySuggestion());
  if (snapshot.customerName.isEmpty())
    return RLError::errorWithDescription(RLSupportStrings::nameMissing());
  if (snapshot.emailAddress.isEmpty())
    return RLError::errorWithDescription(RLSupportStrings::emailMissing());
  // The form of the address is checked only after its presence, so an empty address gets the
  // "missing" text, not the "invalid" one.
  if (!isSenderAddress(snapshot.emailAddress))
    return RLError::errorWithDescription(RLFormat(RLSupportStrings::invalidEmail(), snapshot.emailAddress));
  if (snapshot.subject.isEmpty())
    return RLError::errorWithDescription(RLSupportStrings::subjectMissing());
  if (snapshot.message.isEmpty())
    return RLError::errorWithDescription(RLSupportStrings::messageMissing());
  return configurationError;
}

RLError RLSupportRequest::submitRequest()
{
  if (RLError error = validateRequest())
    return error;
  // The operation is stored and announced before it is queued, so observers see a running
  // submission before any of its work starts.
  auto operation = std::make_shared<RLSupportSubmitOperation>(sharedFromThis());
  changeValueForKey(SubmitOperationKey,
                    [&] { m_state->write([&](State &state) { state.submitOperation = operation; }); });
  operation->setLogger(logger());
  operation->setEnableMainThreadProgress(true);
  // Weak both ways: the operation holds the request, and a cancelled submission's completion must not report the
  // outcome of one that replaced it.
  std::weak_ptr<RLSupportRequest> weakRequest = sharedFromThis();
  std::weak_ptr<RLSupportSubmitOperation> weakOperation = operation;
  operation->setMainThreadCompletionBlock([weakRequest, weakOperation] {
    const auto request = weakRequest.lock();
    const auto finished = weakOperation.lock();
    // Only the operation still stored may report; an older or cancelled one ends silently.
    if (request && finished && request->submitOperation() == finished)
      request->finishSubmission();
  });
  m_submissionQueue->addOperation(operation);
  return {};
}

void RLSupportRequest::finishSubmission()
{
  const auto operation = submitOperation();
  if (!operation)
    return;
  // The delegate hears the outcome before the operation is cleared, so the submission is still
  // visible during the callback.
  if (const RLError error = operation->operationError())
    failWithError(error);
  else
    succeed();
  changeValueForKey(SubmitOperationKey, [&] { m_state->write([](State &state) { state.submitOperation.reset(); }); });
}

void RLSupportRequest::succeed()
{
  // The delegate is told before the form is cleared, so it can still read the subject, message and
  // attachments that were sent.
  if (const auto target = delegate().lock())
    target->supportRequestDidSucceed(*this);
  // The fields are set to empty, not null, strings. A single removal notification then covers all
  // attachments, from index 0 up to the count.
  setSubject(QString(""));
  setMessage(QString(""));
  const qsizetype count = m_state->read([](const State &state) { return state.attachments.size(); });
  if (count > 0)
    replaceAttachments([](QList<RLSupportAttachmentPtr> &list) { list.clear(); }, RLKeyValueChangeRemoval,
                       RLIndexSet::fromRange(0, count));
}

void RLSupportRequest::failWithError(const RLError &error)
{
  if (const auto target = delegate().lock())
    target->supportRequestDidFail(*this, error);
}

void RLSupportRequest::cancelSubmission()
{
  const auto operation = submitOperation();
  if (!operation)
    return;
  // The operation is cleared at once rather than on completion, so its completion block later
  // finds another operation, or none, and reports nothing.
  operation->cancel();
  changeValueForKey(SubmitOperationKey, [&] { m_state->write([](State &state) { state.submitOperation.reset(); }); });
}

// --- What the submission sends

bool RLSupportRequest::includeOperationLogs() const
{
  // Registered as true in the constructor, so this reads true until false is stored.
  return m_defaults.boolForKey(RLSupportIncludeOperationLogsKey);
}

bool RLSupportRequest::includeCrashLog() const
{
  return m_defaults.boolForKey(RLSupportIncludeCrashLogsKey);
}

bool RLSupportRequest::includeiAppCrashLog() const
{
  return m_defaults.boolForKey(RLSupportIncludeiAppCrashLogsKey);
}

QStringList RLSupportRequest::requiredFilePaths() const
{
  return {};
}

QList<QUrl> RLSupportRequest::operationLogURLs() const
{
  return {RLLogManager::defaultManager().logFolderURL()};
}

QString RLSupportRequest::systemInfoString() const
{
  const std::shared_ptr<RLBundle> bundle = RLBundle::mainBundle();
  // Without a display version the text keeps an empty place, as in "<name> ; Linux <version>
  // (<build>)".
  const std::optional<RLVersionNumber> version = rl_displayVersionNumber(*bundle);
  return RLFormat(QStringLiteral("%@ %@; Linux %@ (%@)"), bundle->bundleName(),
                  version ? version->versionString() : QString(), RLSystemVersionNumber().versionString(),
                  RLSystemVersionBuildString());
}

QList<QUrl> RLSupportRequest::collectURLsToCompress()
{
  QList<QUrl> urls;
  for (const QString &path : requiredFilePaths())
    urls.append(QUrl::fromLocalFile(path));
  // Crash reports are included only with the operation-logs switch: the app's own, those of each
  // app log name, and then the log folder. Attachments are always included.
  if (includeOperationLogs()) {
    urls += crashLogURLs(appName());
    for (const QString &name : appLogNames())
      urls += crashLogURLs(name);
    urls += operationLogURLs();
  }
  for (const RLSupportAttachmentPtr &attachment : attachments())
    urls += attachment->urlsToInclude();
  return urls;
}

void RLSupportRequest::collectURLsToCompressWithCompletionHandler(std::function<void(QList<QUrl>)> completion)
{
  // Attachments may block while giving their files, so the collection runs as a task. Capturing
  // the shared pointer keeps the request alive until the completion has been called.
  RLTask::run(
      [self = sharedFromThis(), completion = std::move(completion)] { completion(self->collectURLsToCompress()); });
}

// --- Crash reports

QStringList RLSupportRequest::crashReportFolderPaths()
{
  // A set list wins even when empty. Otherwise the folders are DiagnosticReports under the user's
  // state folder and the system-wide /var/crash.
  if (auto configured = crashFolders().get())
    return *configured;
  return {RLStandardFolderPath(RLStandardFolder::State) + QStringLiteral("/DiagnosticReports"),
          QStringLiteral("/var/crash")};
}

void RLSupportRequest::setCrashReportFolderPaths(const QStringList &paths)
{
  crashFolders().write([&](std::optional<QStringList> &folders) { folders = paths; });
}

QList<QUrl> RLSupportRequest::crashLogURLs(const QString &appName)
{
  QList<QUrl> urls;
  // The cap counts across all folders: each folder gives its newest reports, and later folders
  // only fill what is left. With a cap of 5, three reports from the first folder leave room for
  // two from the next.
  for (const QString &folder : crashReportFolderPaths()) {
    QList<CrashReport> reports;
    // Links to folders are not followed, so the walk stays inside the folder.
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
      const QString path = walk.next();
      // Only the entry's name is matched, hyphenated names included; ownCrashReport then drops
      // links, folders, other users' files and oversized ones.
      if (!namesCrashReportOf(walk.fileName(), appName, true))
        continue;
      if (auto report = ownCrashReport(path))
        reports.append(*report);
    }
    for (const CrashReport &report : newestReports(reports)) {
      if (urls.size() == MaximumCrashReportCount)
        break;
      urls.append(QUrl::fromLocalFile(report.path));
    }
  }
  return urls;
}

QStringList RLSupportRequest::crashLogPathsForAppName(const QString &appName)
{
  const QStringList folders = crashReportFolderPaths();
  if (folders.isEmpty())
    return {};
  QList<CrashReport> reports;
  // Unlike crashLogURLs, only the first folder is read, without subfolders, and names must use an
  // underscore. The count cap still applies through newestReports.
  const QDir folder(folders.first());
  for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    if (!namesCrashReportOf(name, appName, false))
      continue;
    if (auto report = ownCrashReport(folder.filePath(name)))
      reports.append(*report);
  }
  QStringList paths;
  for (const CrashReport &report : newestReports(reports))
    paths.append(report.path);
  return paths;
}

// --- Explanatory text

QString RLSupportRequest::supportRequestDescriptionPath() const
{
  const QString path =
      RLBundle::mainBundle()->pathForResource(QStringLiteral("RLSupportRequestDescription"), QStringLiteral("md"));
  // An empty path from the bundle becomes a null string, which supportRequestDescription tests
  // with isNull.
  return path.isEmpty() ? QString() : path;
}

QString RLSupportRequest::supportRequestDescription() const
{
  const QString path = supportRequestDescriptionPath();
  // Answers an empty, non-null string when there is no file or it cannot be opened.
  if (path.isNull())
    return QString("");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return QString("");
  // The text is a short page of the application's own; more than this is not a description.
  return QString::fromUtf8(file.read(1 << 20));
}

} // namespace velmora
