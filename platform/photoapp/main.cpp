// The stand-in of the other platform's photo application.
//
//   VelmoraPhotoApp [-KEY VALUE]... [-- LIBRARY...]
//
// Started by the workspace from its application folder (the working directory; $VELMORA_PHOTOAPP_BUNDLE
// overrides). "-KEY VALUE" pairs are preferences for this run only (the argument domain: read before the stored
// preferences, never stored). A library given after "--", or later in an open request, is opened and its location
// written to the stored preferences, where the application's next launch, and anyone polling them, finds it.
// Without one, the library the preferences name is opened, else the system library of the path manager.
//
// It keeps its preferences in the preferences service ("com.apple.Photos", in its container when sandboxed),
// marks itself launched there ("IPXDefaultHasBeenLaunched"), answers events through the event delivery
// (quit; count, get and set of its scripting objects, PhotoAppModel.h) and shows a window once its library has
// loaded. What tests make it do is described in PhotoAppIdentity.h. $VELMORA_PHOTOAPP_EVENT_LOG names a file that
// receives one line per launch, opened library, event and quit.

#include "appleevents/AUAppleEvent.h"
#include "foundation/collections/RLKeyPath.h"
#include "foundation/core/RLCarbonTypes.h"
#include "foundation/files/CUAlias.h"
#include "foundation/runtime/RLPropertyList.h"
#include "platform/aesend/AESendTransport.h"
#include "platform/photoapp/PhotoAppIdentity.h"
#include "platform/photoapp/PhotoAppModel.h"
#include "platform/photolibrary/PhotoLibraryDatabase.h"
#include "platform/preferences/PreferencesStore.h"
#include "platform/systemfacts/SystemFacts.h"
#include "platform/workspace/RLWorkspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <mutex>

#include <unistd.h>

using namespace velmora;
using namespace velmora::photoapp;
using namespace velmora::photolibrary;

namespace {

constexpr AEEventID kAEQuitApplication = AUCode("quit");
const QString kHasBeenLaunchedKey = QStringLiteral("IPXDefaultHasBeenLaunched");

struct State
{
  std::optional<Identity> identity;
  preferences::Domain domain;
  QVariantMap argumentDomain;
  std::unique_ptr<PhotoAppModel> model;
  std::mutex logLock; // guards no value: keeps the lines of concurrent writers whole in the log file
};

State &state()
{
  static State *shared = new State;
  return *shared;
}

void logLine(const QString &line)
{
  const QString path = qEnvironmentVariable("VELMORA_PHOTOAPP_EVENT_LOG");
  if (path.isEmpty())
    return;
  std::lock_guard guard(state().logLock);
  QFile file(path);
  if (file.open(QIODevice::Append))
    file.write(QStringLiteral("%1 %2\n").arg(::getpid()).arg(line).toUtf8());
}

QString expandTilde(const QString &path)
{
  if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
    return QDir::homePath() + path.mid(1);
  return path;
}

// The library location stored at the application's key path, read as the platform reads either form.
QString locationFromPreferences(const QVariantMap &values)
{
  const QVariant value = rl_valueForKeyPath(values, RLKeyPath(state().identity->locationKeyPath));
  if (value.typeId() == QMetaType::QString)
    return expandTilde(value.toString());
  if (value.typeId() == QMetaType::QByteArray) {
    auto alias = CUAlias::aliasWithData(value.toByteArray());
    if (auto resolved = alias->resolveAliasWithNoUI())
      return *resolved;
    if (auto stored = alias->aliasPath())
      return *stored;
  }
  return QString();
}

void storeLocation(const QString &libraryPath)
{
  QVariant value = libraryPath;
  if (state().identity->locationDataType == 1) {
    auto alias = CUAlias::aliasWithPath(libraryPath);
    if (!alias)
      return;
    value = (*alias)->aliasData();
  }
  auto stored = preferences::updateDomain(state().domain, [&](QVariantMap &values) {
    rl_addValueForKeyPath(values, value, RLKeyPath(state().identity->locationKeyPath));
    return true;
  });
  if (!stored)
    logLine(QStringLiteral("could-not-store-location %1").arg(stored.error().localizedDescription()));
}

// Raises the model version of an older library to the application's own, as the application does on opening.
void upgradeLibrary(const QString &libraryPath)
{
  auto db =
      SqliteDatabase::open(libraryPath + QStringLiteral("/database/Photos.sqlite"), SqliteDatabase::Mode::ReadWrite);
  if (!db)
    return;
  RLResult<SqliteStatement *> select = (*db)->prepare(QStringLiteral("SELECT Z_PLIST FROM Z_METADATA"));
  if (!select || !(*select)->step().value_or(false))
    return;
  const RLResult<QVariant> read = RLPropertyList::valueFromData((*select)->blob(0));
  (*select)->reset();
  // Metadata that cannot be read is left as it is, not replaced by the two keys written below.
  if (!read || read->typeId() != QMetaType::QVariantMap) {
    logLine(QStringLiteral("unreadable-metadata %1").arg(libraryPath));
    return;
  }
  QVariantMap metadata = read->toMap();
  if (metadata.value(QStringLiteral("PLModelVersion")).toLongLong() >= state().identity->modelVersion)
    return;
  metadata.insert(QStringLiteral("PLModelVersion"), state().identity->modelVersion);
  metadata.insert(QStringLiteral("PLOSVersion"), systemfacts::systemBuildVersionString());
  const RLResult<QByteArray> data = RLPropertyList::dataFromValue(metadata, RLPropertyListFormat::Binary);
  if (!data)
    return;
  RLResult<SqliteStatement *> update = (*db)->prepare(QStringLiteral("UPDATE Z_METADATA SET Z_PLIST = ?"));
  if (!update)
    return;
  (*update)->bind(1, *data);
  if ((*update)->exec())
    logLine(QStringLiteral("upgraded %1").arg(libraryPath));
}

void showWindowWhenLoaded()
{
  if (!state().model->isLoaded())
    return;
  if (!Controls::current().has("no-window"))
    (void)systemfacts::setProcessHasVisibleWindow(qint32(::getpid()), true);
}

void openLibrary(const QString &path, bool fromRequest)
{
  const Controls controls = Controls::current();
  if (controls.has("upgrade-library"))
    upgradeLibrary(path);
  auto library = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite);
  if (!library)
    library = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly);
  const RLResult<> opened = library ? state().model->setLibrary(std::move(*library)) : RLFailure(library.error());
  if (!opened) {
    logLine(QStringLiteral("could-not-open %1 %2").arg(path, opened.error().localizedDescription()));
    (void)state().model->setLibrary(nullptr);
    return;
  }
  if (fromRequest)
    storeLocation(path);
  logLine(QStringLiteral("opened %1").arg(path));
  if (controls.has("never-load"))
    return;
  const int delay = controls.has("slow-load") ? int(controls.loadDelay * 1000) : 0;
  QTimer::singleShot(delay, qApp, [] {
    state().model->setLoaded(true);
    showWindowWhenLoaded();
  });
}

void finish(AESendServer *server)
{
  logLine(QStringLiteral("quit"));
  (void)systemfacts::setProcessHasVisibleWindow(qint32(::getpid()), false);
  server->stop();
  QCoreApplication::quit();
}

QByteArray failureReply(AEReturnID returnID, qint32 code, const QString &text)
{
  auto reply = std::make_shared<AUAppleEvent>(
      AECreateAppleEvent(AE::kCoreEventClass, AE::kAEAnswer, AEDesc(), returnID, AE::kAnyTransactionID));
  reply->setParameter(AE::keyErrorNumber, AUNumber::numberDescWithInt(code));
  reply->setParameter(AE::keyErrorString, AUString::stringDescWithString(text));
  return AEFlattenDesc(reply->descriptor());
}

QByteArray emptyReply(AUAppleEvent &event)
{
  return AEFlattenDesc(
      AECreateAppleEvent(AE::kCoreEventClass, AE::kAEAnswer, AEDesc(), event.returnID(), AE::kAnyTransactionID));
}

void handle(AESendServer *server, const AESendServer::Request &request)
{
  RLResult<AEDesc> decoded = AEDecodeMessage(request.payload);
  if (!decoded) {
    // The sender waits for a reply with its return id: it gets the decoding error, not a time-out.
    logLine(QStringLiteral("undecodable"));
    const RLError &error = decoded.error();
    const bool status = error.domain() == NSOSStatusErrorDomain && error.code() != 0;
    if (request.wantsReply)
      request.replier->reply(failureReply(AEReturnID(request.returnID),
                                          status ? qint32(error.code()) : qint32(AE::errAECorruptData),
                                          error.localizedDescription()));
    return;
  }
  AUAppleEvent event(std::move(*decoded));
  const QString name = stringWithOSType(event.eventClass()) + QLatin1Char('/') + stringWithOSType(event.eventID());
  logLine(QStringLiteral("event %1").arg(name));
  const Controls controls = Controls::current();
  if (controls.has("crash") && (controls.crashOnEvent.isEmpty() || controls.crashOnEvent == name)) {
    logLine(QStringLiteral("crash"));
    ::kill(::getpid(), SIGKILL);
  }
  if (controls.has("hang"))
    return;
  auto reply = [&](const QByteArray &payload) {
    if (request.wantsReply)
      request.replier->reply(payload);
  };
  if (controls.has("deny-consent")) {
    reply(failureReply(event.returnID(), systemfacts::ErrAEEventNotPermitted,
                       QStringLiteral("Not authorized to send Apple events.")));
    return;
  }
  if (event.eventClass() == AE::kCoreEventClass && event.eventID() == kAEQuitApplication) {
    if (controls.has("refuse-quit")) {
      reply(failureReply(event.returnID(), -128, QStringLiteral("User canceled.")));
      return;
    }
    reply(emptyReply(event));
    if (controls.has("ignore-quit"))
      return;
    const int delay = controls.has("slow-quit") ? int(controls.quitDelay * 1000) : 0;
    QMetaObject::invokeMethod(
        qApp, [server, delay] { QTimer::singleShot(delay, qApp, [server] { finish(server); }); }, Qt::QueuedConnection);
    return;
  }
  auto answer = state().model->answer(event, controls);
  if (controls.has("lose-make-reply") && name == QLatin1String("core/crel")) {
    logLine(QStringLiteral("reply lost"));
    return;
  }
  reply(AEFlattenDesc(answer->descriptor()));
}

} // namespace

int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  State &s = state();
  QString bundlePath = qEnvironmentVariable("VELMORA_PHOTOAPP_BUNDLE");
  if (bundlePath.isEmpty())
    bundlePath = QDir::currentPath();
  RLResult<Identity> identity = Identity::read(bundlePath);
  if (!identity) {
    std::fprintf(stderr, "VelmoraPhotoApp: %s\n", qPrintable(identity.error().localizedDescription()));
    return 1;
  }
  s.identity = std::move(*identity);
  s.model = std::make_unique<PhotoAppModel>(*s.identity);

  // "-KEY VALUE" pairs, then documents after "--".
  QStringList documents;
  const QStringList arguments = app.arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString &argument = arguments.at(i);
    if (argument == QLatin1String("--")) {
      documents = arguments.mid(i + 1);
      break;
    }
    if (argument.size() > 1 && argument.startsWith(QLatin1Char('-')) && i + 1 < arguments.size()) {
      s.argumentDomain.insert(argument.mid(1), arguments.at(i + 1));
      ++i;
    }
  }
  logLine(QStringLiteral("launched %1").arg(arguments.mid(1).join(QLatin1Char(' '))));

  s.domain = s.identity->sandboxed ? preferences::Domain::sandboxed(s.identity->bundleIdentifier)
                                   : preferences::Domain::application(s.identity->bundleIdentifier);
  if (s.identity->sandboxed)
    QDir().mkpath(preferences::containerDataFolder(s.identity->bundleIdentifier) +
                  QStringLiteral("/Library/Preferences"));
  auto marked = preferences::updateDomain(s.domain, [](QVariantMap &values) {
    if (values.value(kHasBeenLaunchedKey).toBool())
      return false;
    values.insert(kHasBeenLaunchedKey, true);
    return true;
  });
  QVariantMap stored;
  if (auto read = preferences::readDomain(s.domain))
    stored = *read;
  else
    logLine(QStringLiteral("unreadable-preferences %1").arg(read.error().localizedDescription()));
  if (!marked)
    logLine(QStringLiteral("could-not-mark-launched %1").arg(marked.error().localizedDescription()));

  QVariantMap effective = stored;
  for (auto it = s.argumentDomain.cbegin(); it != s.argumentDomain.cend(); ++it)
    effective.insert(it.key(), it.value());

  AESendServer server;
  if (const RLResult<> started =
          server.start(s.identity->bundleIdentifier, s.identity->name,
                       [&server](const AESendServer::Request &request) { handle(&server, request); });
      !started) {
    std::fprintf(stderr, "VelmoraPhotoApp: %s\n", qPrintable(started.error().localizedDescription()));
    return 1;
  }

  if (!documents.isEmpty()) {
    openLibrary(documents.first(), true);
  } else {
    QString location = locationFromPreferences(effective);
    if (location.isEmpty())
      location = systemfacts::systemPhotoLibraryPath().value_or(QString());
    if (!location.isEmpty())
      openLibrary(location, false);
    else
      logLine(QStringLiteral("no-library"));
  }

  // Open and activation requests of the workspace.
  QTimer requests;
  requests.setInterval(50);
  QObject::connect(&requests, &QTimer::timeout, [] {
    const QStringList opened = RLWorkspace::takeOpenRequests();
    if (!opened.isEmpty() && opened.last() != state().model->libraryPath())
      openLibrary(opened.last(), true);
    if (RLWorkspace::takeActivationRequests() > 0)
      logLine(QStringLiteral("activated"));
  });
  requests.start();
  const int status = app.exec();
  return status;
}
