// A small scriptable application for tests: answers count, get and set over a toy object model through the event
// delivery, with fault modes.
//
//   VelmoraAETestApp [--bundle-identifier ID] [--fault none|no-reply|slow|error|crash|hang-up] [--delay-ms N]
//                    [--items a,b,c] [--log PATH]
//
// The model: the application (properties 'pnam' name, 'vers' version) holds items of class 'cItm', each with
// 'pnam' (text), 'ID  ' (text, "item-<n>"), 'valu' (integer, or missing) and 'pcls' (its class). Items are reached
// by index (1-based, negative from the end), 'all ', name or unique id; an item itself answers as a unique-id
// specifier. Every event received is appended to the log file, one line each, before it is answered. With
// "hang-up" the application drops its connections on receiving an event and goes on running.

#include "appleevents/AUAppleEvent.h"
#include "foundation/core/RLCarbonTypes.h"
#include "platform/aesend/AESendTransport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <csignal>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;

namespace {

// Four-character codes of the toy model's item class and its properties; the item ID code is
// padded with two spaces to four characters.
constexpr DescType cItem = AUCode("cItm");
constexpr DescType pName = AUCode("pnam");
constexpr DescType pVersion = AUCode("vers");
constexpr DescType pValue = AUCode("valu");
constexpr DescType pID = AUCode("ID  ");

// One element of the model; a value left empty is answered as a missing value and set back to
// empty by a null.
struct Item
{
  QString identifier;
  QString name;
  std::optional<qint64> value;
};

// The error number and text that answer copies into the reply's error parameters when a handler
// fails.
struct Failure
{
  qint32 code;
  QString text;
};

// gModelLock guards gItems; resolveItems, get and set read or change gItems without locking, so
// their caller must hold it, as answer does.
std::mutex gModelLock;
QList<Item> gItems;
QString gFault = QStringLiteral("none");
int gDelayMs = 200;
QString gLogPath;

// Opens and appends for each line, so the launcher can read the file while the application runs;
// with no --log path nothing is written.
void logEvent(const QString &line)
{
  if (gLogPath.isEmpty())
    return;
  QFile file(gLogPath);
  if (file.open(QIODevice::Append))
    file.write(line.toUtf8() + '\n');
}

// An item answers as a unique-id specifier with no container, the same form resolveItems accepts
// back through formUniqueID.
AEDesc itemSpecifier(const Item &item)
{
  return AUObjectSpecifier::uniqueIDSpecifierWithContainer(nullptr, cItem, item.identifier)->descriptor();
}

// The indexes of the items a specifier names, or a failure.
std::optional<QList<qsizetype>> resolveItems(const std::shared_ptr<AUObjectSpecifier> &specifier, Failure *failure)
{
  *failure = {AE::errAENoSuchObject, QStringLiteral("Can’t get object.")};
  // Items sit directly in the application, so a specifier with a container of its own, or of
  // another class, names nothing.
  if (!specifier || specifier->objectClass() != cItem || specifier->container())
    return std::nullopt;
  AUDescriptorPtr key = specifier->keyData();
  QList<qsizetype> found;
  const DescType form = specifier->keyForm();
  // Any key of type typeAbsoluteOrdinal selects every item, whichever ordinal it carries; with no
  // items this gives an empty list, not a failure.
  if (form == AE::formAbsolutePosition && key && key->descriptorType() == AE::typeAbsoluteOrdinal) {
    for (qsizetype i = 0; i < gItems.size(); ++i)
      found.append(i);
    return found;
  }
  if (form == AE::formAbsolutePosition && key) {
    auto number = key->coerceToLongLong();
    if (!number)
      return std::nullopt;
    qint64 index = number->longLongValue();
    // Negative indexes count from the end: with three items, -1 becomes 3, -3 becomes 1 and -4
    // becomes 0, which the range check below refuses, as it does 0 itself.
    if (index < 0)
      index = gItems.size() + 1 + index;
    if (index < 1 || index > gItems.size())
      return std::nullopt;
    found.append(qsizetype(index - 1));
    return found;
  }
  // Every item whose name or identifier equals the key is collected; if the key does not coerce to
  // text the loop never runs and the lookup fails.
  if ((form == AE::formName || form == AE::formUniqueID) && key) {
    auto text = key->coerceToString();
    for (qsizetype i = 0; text && i < gItems.size(); ++i)
      if ((form == AE::formName ? gItems[i].name : gItems[i].identifier) == text->stringValue())
        found.append(i);
    if (found.isEmpty())
      return std::nullopt;
    return found;
  }
  return std::nullopt;
}

// Returns nullopt for a property the model lacks, which makes the whole get fail.
std::optional<AEDesc> itemProperty(const Item &item, DescType property)
{
  AEDesc result;
  switch (property) {
  case pName:
    return AUString::stringDescWithString(item.name)->descriptor();
  case pID:
    return AUString::stringDescWithString(item.identifier)->descriptor();
  case pValue:
    if (!item.value)
      return AUType::typeWithType(AE::typeMissingValue)->descriptor();
    return AUNumber::numberDescWithInteger(*item.value)->descriptor();
  case AE::pClass:
    return AUType::typeWithType(cItem)->descriptor();
  default:
    return std::nullopt;
  }
}

// The answer of a get event, or a failure.
std::optional<AEDesc> get(const std::shared_ptr<AUObjectSpecifier> &specifier, Failure *failure)
{
  *failure = {AE::errAENoSuchObject, QStringLiteral("Can’t get object.")};
  if (!specifier)
    return std::nullopt;
  // A property specifier without a container asks for an application property; with one, the
  // container must name items.
  if (specifier->objectClass() == AE::cProperty && specifier->keyForm() == AE::formPropertyID) {
    auto code = specifier->keyData() ? specifier->keyData()->coerceToType() : nullptr;
    if (!code)
      return std::nullopt;
    auto container = specifier->container();
    if (!container) {
      if (code->type() == pName)
        return AUString::stringDescWithString(QStringLiteral("AETestApp"))->descriptor();
      if (code->type() == pVersion)
        return AUString::stringDescWithString(QStringLiteral("1.0"))->descriptor();
      return std::nullopt;
    }
    auto items = resolveItems(container, failure);
    if (!items)
      return std::nullopt;
    // Only an ordinal key yields a list; for any other form, even a name shared by several items,
    // the first match alone is answered.
    const bool many = container->keyForm() == AE::formAbsolutePosition && container->keyData() &&
                      container->keyData()->descriptorType() == AE::typeAbsoluteOrdinal;
    if (!many) {
      return itemProperty(gItems[items->first()], code->type());
    }
    AEDesc list = AECreateList(AEListKind::List);
    for (qsizetype index : *items) {
      auto value = itemProperty(gItems[index], code->type());
      // Appends at position count + 1; one item lacking the property fails the whole list rather
      // than leaving a gap.
      if (!value || !AEPutDesc(list, AECountItems(list).value_or(0) + 1, *value))
        return std::nullopt;
    }
    return list;
  }
  auto items = resolveItems(specifier, failure);
  if (!items)
    return std::nullopt;
  const bool many = specifier->keyForm() == AE::formAbsolutePosition && specifier->keyData() &&
                    specifier->keyData()->descriptorType() == AE::typeAbsoluteOrdinal;
  // A specifier without a property answers with the item specifier itself, or a list of them for
  // an ordinal key.
  if (!many)
    return itemSpecifier(gItems[items->first()]);
  AEDesc list = AECreateList(AEListKind::List);
  for (qsizetype index : *items)
    if (!AEPutDesc(list, AECountItems(list).value_or(0) + 1, itemSpecifier(gItems[index])))
      return std::nullopt;
  return list;
}

bool set(const std::shared_ptr<AUObjectSpecifier> &specifier, const AUDescriptorPtr &data, Failure *failure)
{
  *failure = {AE::errAENoSuchObject, QStringLiteral("Can’t set object.")};
  // Only item properties can be set; the application's own name and version are read-only here.
  if (!specifier || specifier->objectClass() != AE::cProperty || !specifier->container())
    return false;
  auto code = specifier->keyData() ? specifier->keyData()->coerceToType() : nullptr;
  auto items = resolveItems(specifier->container(), failure);
  if (!code || !items || !data)
    return false;
  // Items are changed one by one, so a failure on a later item leaves earlier items with their new
  // value.
  for (qsizetype index : *items) {
    Item &item = gItems[index];
    if (code->type() == pName) {
      // A null value clears the name, as a careless client would make it do.
      if (data->descriptorType() == AE::typeNull) {
        item.name.clear();
        continue;
      }
      auto text = data->coerceToString();
      if (!text) {
        *failure = {-1700, QStringLiteral("Can’t make the value into text.")};
        return false;
      }
      item.name = text->stringValue();
    } else if (code->type() == pValue) {
      if (data->descriptorType() == AE::typeNull) {
        item.value.reset();
        continue;
      }
      auto number = data->coerceToLongLong();
      if (!number) {
        *failure = {-1700, QStringLiteral("Can’t make the value into a number.")};
        return false;
      }
      item.value = number->longLongValue();
    } else {
      *failure = {-10003, QStringLiteral("Access not allowed.")};
      return false;
    }
  }
  return true;
}

QByteArray answer(AUAppleEvent &event)
{
  // The reply carries the event's return ID, which is how the sender matches it to its request.
  auto reply = std::make_shared<AUAppleEvent>(
      AECreateAppleEvent(AE::kCoreEventClass, AE::kAEAnswer, AEDesc(), event.returnID(), AE::kAnyTransactionID));
  auto fail = [&](const Failure &failure) {
    reply->setParameter(AE::keyErrorNumber, AUNumber::numberDescWithInt(failure.code));
    reply->setParameter(AE::keyErrorString, AUString::stringDescWithString(failure.text));
  };
  // With the error fault every event fails alike, before the model is touched or locked.
  if (gFault == QLatin1String("error")) {
    fail({-10000, QStringLiteral("Handler failed.")});
    return AEFlattenDesc(reply->descriptor());
  }
  // Held until the reply is flattened, so a concurrent set cannot change items between resolving
  // and reading them.
  std::lock_guard guard(gModelLock);
  Failure failure{0, QString()};
  const AEEventClass cls = event.eventClass();
  const AEEventID id = event.eventID();
  AUDescriptorPtr direct = event.directObject();
  // Counting works only for items of the application itself, that is class cItm with a null direct
  // object; the huge-count fault swaps in a fixed large number for the real count.
  if (cls == AE::kAECoreSuite && id == AE::kAECountElements) {
    auto kind = event.parameterForKeyword(AE::keyAEObjectClass);
    auto type = kind ? kind->coerceToType() : nullptr;
    if (type && type->type() == cItem && direct && direct->descriptorType() == AE::typeNull &&
        gFault == QLatin1String("huge-count"))
      reply->setParameter(AE::keyDirectObject, AUNumber::numberDescWithUnsignedLong(0xFFFFFFFFu));
    else if (type && type->type() == cItem && direct && direct->descriptorType() == AE::typeNull)
      reply->setParameter(AE::keyDirectObject, AUNumber::numberDescWithLong(qint32(gItems.size())));
    else
      fail({AE::errAENoSuchObject, QStringLiteral("Can’t count elements.")});
  } else if (cls == AE::kAECoreSuite && id == AE::kAEGetData) {
    auto value = get(direct ? direct->coerceToObjectSpecifier() : nullptr, &failure);
    if (value)
      reply->setParameter(AE::keyDirectObject, AUDescriptor::descriptorWithAEDesc(*value));
    else
      fail(failure);
  } else if (cls == AE::kAECoreSuite && id == AE::kAESetData) {
    if (!set(direct ? direct->coerceToObjectSpecifier() : nullptr, event.parameterForKeyword(AE::keyAEData), &failure))
      fail(failure);
  } else {
    fail({-1708, QStringLiteral("The event is not handled.")});
  }
  return AEFlattenDesc(reply->descriptor());
}

// Shuts down every connected socket of the process (the listener stays), as a target would that drops its
// connections without ending.
void hangUp()
{
  // Lists the process's open descriptors through /proc, which ties this to Linux.
  const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
  for (const QString &name : fds) {
    bool ok = false;
    const int fd = name.toInt(&ok);
    struct stat st;
    if (!ok || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
      continue;
    // SO_ACCEPTCONN tells the listener apart; connected sockets are only shut down, not closed, so
    // the server still owns their descriptors and notices the end itself.
    int listening = 0;
    socklen_t length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && !listening)
      ::shutdown(fd, SHUT_RDWR);
  }
}

void handle(const AESendServer::Request &request)
{
  // A payload that does not decode gets no reply; only the word "undecodable" is logged.
  RLResult<AEDesc> decoded = AEDecodeMessage(request.payload);
  if (!decoded) {
    logEvent(QStringLiteral("undecodable"));
    return;
  }
  auto event = std::make_shared<AUAppleEvent>(std::move(*decoded));
  // Logged before any fault acts, so the line format "class/id returnID description" that
  // TestApp::events reads is present even for crash, hang-up and no-reply.
  logEvent(stringWithOSType(event->eventClass()) + QLatin1Char('/') + stringWithOSType(event->eventID()) +
           QLatin1Char(' ') + QString::number(event->returnID()) + QLatin1Char(' ') + event->defaultDescription());
  // SIGKILL ends the process at once, so the sender sees its connection lost instead of any reply.
  if (gFault == QLatin1String("crash"))
    ::kill(::getpid(), SIGKILL);
  if (gFault == QLatin1String("hang-up")) {
    hangUp();
    return;
  }
  // Events sent without wanting a reply, and every event under no-reply, are logged only.
  if (!request.wantsReply || gFault == QLatin1String("no-reply"))
    return;
  const QByteArray reply = answer(*event);
  // The answer is computed now, from the model as the event found it, and only sent after gDelayMs
  // on a detached thread; each slow event gets its own thread, so a synchronous send can be
  // answered in between.
  if (gFault == QLatin1String("slow")) {
    std::thread([replier = request.replier, reply] {
      std::this_thread::sleep_for(std::chrono::milliseconds(gDelayMs));
      replier->reply(reply);
    }).detach();
    return;
  }
  request.replier->reply(reply);
}

} // namespace

int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  QString bundleIdentifier = QStringLiteral("com.velmora.aetestapp");
  QStringList names{QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")};
  const QStringList args = app.arguments();
  // Arguments are read in option/value pairs from the first one on; unknown options are skipped
  // with their value and a trailing option without a value is ignored.
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    const QString option = args.at(i);
    const QString value = args.at(i + 1);
    if (option == QLatin1String("--bundle-identifier"))
      bundleIdentifier = value;
    else if (option == QLatin1String("--fault"))
      gFault = value;
    else if (option == QLatin1String("--delay-ms"))
      gDelayMs = value.toInt();
    else if (option == QLatin1String("--items"))
      names = value.isEmpty() ? QStringList() : value.split(QLatin1Char(','));
    else if (option == QLatin1String("--log"))
      gLogPath = value;
  }
  // Item n gets identifier "item-n" and value n × 10: by default Alpha is item-1 with 10, Beta
  // item-2 with 20 and Gamma item-3 with 30.
  for (qsizetype i = 0; i < names.size(); ++i)
    gItems.append(Item{QStringLiteral("item-%1").arg(i + 1), names.at(i), qint64(i + 1) * 10});

  AESendServer server;
  // On failure the process exits 1 without logging "ready", so the launcher's wait for it runs
  // out.
  if (const RLResult<> started = server.start(bundleIdentifier, QStringLiteral("AETestApp"), handle); !started) {
    qWarning("VelmoraAETestApp: %s", qPrintable(started.error().longDescription()));
    return 1;
  }
  // Written only after the server listens; the launcher waits for this line and TestApp::events
  // leaves it out.
  logEvent(QStringLiteral("ready"));
  return app.exec();
}
