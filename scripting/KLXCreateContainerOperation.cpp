/*
 * Creates an album or folder in the photo application with a make event, and when the reply is
 * lost, finds out whether the container was made anyway before sending again. perform first lists
 * the identifiers of containers with the same name under the parent, then sends the make. On a
 * timeout or an invalid connection it lists them again and takes any new identifier as the made
 * container; otherwise it resends, up to retryCount times. sendEvent runs each event as a
 * sub-operation with the configured timeout, and containerFromReply turns a make reply into a
 * script container.
 */
#include "scripting/KLXCreateContainerOperation.h"

#include "scripting/KLXScriptObject.h"

#include "appleevents/AUAppleEvent.h"
#include "appleevents/CUAppleEventOperation.h"

#include <algorithm>

namespace velmora {

namespace {

// The reply never came, so the photo application may have carried the event out.
bool isLostReply(const RLError &error)
{
  return error.domain() == NSOSStatusErrorDomain &&
         (error.code() == AE::errAETimeout || error.code() == AE::connectionInvalid);
}

// The texts of a get reply that holds a list (or one value).
QStringList textsOfReply(AUAppleEvent &reply)
{
  QStringList texts;
  auto value = reply.reply();
  if (!value)
    return texts;
  auto list = value->coerceToList();
  if (!list)
    list = AUList::listWithDescriptor(value);
  for (qsizetype i = 0; i < list->descriptorCount(); ++i) {
    auto element = list->descriptorAtIndex(i);
    auto text = element ? element->coerceToString() : nullptr;
    // An element that is missing or not a string becomes an empty text, keeping positions aligned
    // with the other reply's list.
    texts.append(text ? text->stringValue() : QString());
  }
  return texts;
}

} // namespace

KLXCreateContainerOperation::KLXCreateContainerOperation(OSType containerClass, QString name,
                                                         std::shared_ptr<KLXScriptFolder> parent)
    : KLOperation("KLXCreateContainerOperation"), m_containerClass(containerClass), m_containerName(std::move(name)),
      m_parent(std::move(parent))
{}

int KLXCreateContainerOperation::retryCount() const
{
  // An explicitly set retry count wins; otherwise the event layer's default applies.
  return m_retryCount.get().value_or(AUAppleEvent::sendRetryCount());
}

std::shared_ptr<AUAppleEvent> KLXCreateContainerOperation::makeEvent() const
{
  auto event = AUAppleEvent::eventWithEventClass(AE::kAECoreSuite, KLXScriptCode::CreateElement,
                                                 KLXScriptObject::targetAddress());
  event->setParameter(AE::keyAEObjectClass, AUType::typeWithType(m_containerClass));
  event->setParameter(KLXScriptCode::keyName, AUString::stringDescWithString(m_containerName));
  // Without a parent the event carries no location.
  if (m_parent)
    event->setParameter(KLXScriptCode::keyAtFolder, m_parent->specifier());
  return event;
}

std::shared_ptr<AUAppleEvent> KLXCreateContainerOperation::sendEvent(const std::shared_ptr<AUAppleEvent> &event)
{
  auto operation = std::make_shared<CUAppleEventOperation>(event);
  // Without a set timeout the sub-operation keeps its own.
  if (const auto timeout = m_timeout.get())
    operation->setTimeout(timeout);
  // The callers catch RLErrorException around this call, and that is how a failed event reaches
  // them.
  return performSubOperation(operation, qint64(0));
}

RLResult<std::shared_ptr<KLXScriptContainer>> KLXCreateContainerOperation::containerFromReply(AUAppleEvent &reply,
                                                                                              OSType containerClass)
{
  KLXScriptObject::registerScriptModel();
  auto value = reply.reply();
  auto specifier = value ? value->coerceToObjectSpecifier() : nullptr;
  if (!specifier)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Make event reply did not return object specifier ") +
                                                   (value ? value->description() : QStringLiteral("null"))));
  // The specifier must yield a KLXScriptContainer; any other object is reported as an unexpected
  // type.
  auto container = std::dynamic_pointer_cast<KLXScriptContainer>(
      CUScriptObject::scriptObjectWithSpecifier(specifier, containerClass));
  if (!container)
    return RLFailure(RLError::errorWithDescription(
        QStringLiteral("Unexpected return type from container creation event ") + specifier->description()));
  return container;
}

RLResult<QSet<QString>> KLXCreateContainerOperation::identifiersOfNamedContainers()
{
  const auto address = KLXScriptObject::targetAddress();
  // One specifier covers every container of the class under the parent, or at the top level
  // without one, and serves both property queries.
  auto every = AUObjectSpecifier::ordinalSpecifierWithContainer(m_parent ? m_parent->specifier() : nullptr,
                                                                m_containerClass, AE::kAEAll);
  QStringList names;
  QStringList identifiers;
  try {
    // Names and identifiers come from two events and are paired by index below.
    auto namesReply = sendEvent(AUAppleEvent::getDataEventToApp(
        address, AUObjectSpecifier::propertySpecifierWithContainer(every, KLXScriptCode::pName)));
    auto identifiersReply = sendEvent(AUAppleEvent::getDataEventToApp(
        address, AUObjectSpecifier::propertySpecifierWithContainer(every, KLXScriptCode::pID)));
    names = textsOfReply(*namesReply);
    identifiers = textsOfReply(*identifiersReply);
  } catch (const RLErrorException &exception) {
    return RLFailure(exception.error());
  }
  QSet<QString> named;
  // Only up to the shorter list's length is paired, and entries with an empty identifier are
  // skipped. Example: names {"A","B","A"} with identifiers {"1","2","3"} and the name "A" give
  // {"1","3"}.
  for (qsizetype i = 0; i < std::min(names.size(), identifiers.size()); ++i)
    if (names.at(i) == m_containerName && !identifiers.at(i).isEmpty())
      named.insert(identifiers.at(i));
  return named;
}

std::shared_ptr<KLXScriptContainer> KLXCreateContainerOperation::perform()
{
  const int retries = retryCount();
  // What carries the name before the first make, so that a container found after a lost reply is known to be new.
  std::optional<QSet<QString>> before;
  // The listing costs two events, so it is done only when a retry is possible. If it fails, before
  // stays empty and the make is never retried.
  if (retries > 0) {
    auto named = identifiersOfNamedContainers();
    if (named)
      before = *named;
    else
      logInfoString(QStringLiteral("The make of \"%1\" is not retried: the containers under its parent could not be "
                                   "listed (%2)")
                        .arg(m_containerName, named.error().localizedDescription()));
  }

  for (int attempt = 0;; ++attempt) {
    try {
      auto reply = sendEvent(makeEvent());
      return containerFromReply(*reply, m_containerClass).valueOrThrow();
    } catch (const RLErrorException &exception) {
      // The error is rethrown unchanged unless all of these hold: a first listing exists, retries
      // remain, the reply was lost and the operation is not cancelled.
      if (!before || attempt >= retries || !isLostReply(exception.error()) || isCancelled())
        throw;
      // A failed second listing rethrows the lost-reply error, not the listing's own.
      auto named = identifiersOfNamedContainers();
      if (!named)
        throw;
      // Identifiers present now but not before belong to containers of the name made since the
      // first listing. For example, before {"1"} and now {"1","4"} give {"4"}.
      QStringList made = (*named - *before).values();
      if (!made.isEmpty()) {
        // The lost make was carried out; with several new ones of the name, any of them is as good.
        std::sort(made.begin(), made.end());
        logInfoString(
            QStringLiteral("The make of \"%1\" lost its reply but made %2").arg(m_containerName, made.first()));
        auto specifier = AUObjectSpecifier::uniqueIDSpecifierWithContainer(m_parent ? m_parent->specifier() : nullptr,
                                                                           m_containerClass, made.first());
        auto container = std::dynamic_pointer_cast<KLXScriptContainer>(
            CUScriptObject::scriptObjectWithSpecifier(specifier, m_containerClass));
        // If the identifier does not yield a container, the lost-reply error is rethrown.
        if (!container)
          throw;
        return container;
      }
      // Nothing new was made, so the loop sends the make again. In all, the make goes out at most
      // retries + 1 times.
      logInfoString(QStringLiteral("The make of \"%1\" lost its reply and made nothing; sending it again: %2")
                        .arg(m_containerName, exception.error().localizedDescription()));
    }
  }
}

std::shared_ptr<KLXCreateContainerOperation>
KLXScriptApplication::operationToCreateAlbum(const QString &name, const std::shared_ptr<KLXScriptFolder> &parent)
{
  // The two factories differ only in the container class they pass.
  return std::make_shared<KLXCreateContainerOperation>(KLXScriptClass::Album, name, parent);
}

std::shared_ptr<KLXCreateContainerOperation>
KLXScriptApplication::operationToCreateFolder(const QString &name, const std::shared_ptr<KLXScriptFolder> &parent)
{
  return std::make_shared<KLXCreateContainerOperation>(KLXScriptClass::Folder, name, parent);
}

} // namespace velmora
