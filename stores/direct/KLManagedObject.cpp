/*
 * Supplies the reading side of the library database's object classes. The typed readers turn a
 * stored value into text, a date, bytes, a number or a real, and give empty, none or 0 for a
 * missing or NULL value. attachClasses first registers a factory for each class (once per
 * process), then binds each model entity to the class of its nearest named entity in its lineage.
 * The relationship accessors cast related objects to their typed classes. KLLoggedCount and
 * KLLoggedFetch wrap the context's count and fetch with debug lines.
 */
#include "stores/direct/KLManagedObject.h"

#include "foundation/logging/RLLogger.h"
#include "platform/objectgraph/NSManagedObjectContext.h"
#include "platform/objectgraph/NSManagedObjectModel.h"

#include <mutex>

namespace velmora {

using objectgraph::NSManagedObjectModel;
using objectgraph::NSManagedObjectPtr;

QString KLManagedObjectBase::text(const char *key) const
{
  const QVariant v = value(QLatin1String(key));
  return v.isValid() && !v.isNull() ? v.toString() : QString();
}

std::optional<QDateTime> KLManagedObjectBase::date(const char *key) const
{
  const QVariant v = value(QLatin1String(key));
  // Only a value that already holds a QDateTime counts: a date stored as text or as a number reads
  // as none, as does an invalid date.
  if (v.metaType().id() != QMetaType::QDateTime || !v.toDateTime().isValid())
    return std::nullopt;
  return v.toDateTime();
}

QByteArray KLManagedObjectBase::data(const char *key) const
{
  const QVariant v = value(QLatin1String(key));
  // Any type other than a byte array, such as a string, reads as empty bytes.
  return v.metaType().id() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

std::optional<qint64> KLManagedObjectBase::number(const char *key) const
{
  const QVariant v = value(QLatin1String(key));
  bool ok = false;
  // ok stays false for an invalid or NULL value, and toLongLong leaves it false for text like
  // "abc". Both read as none, while integer() turns them into 0.
  const qint64 n = v.isValid() && !v.isNull() ? v.toLongLong(&ok) : 0;
  return ok ? std::optional<qint64>(n) : std::nullopt;
}

double KLManagedObjectBase::real(const char *key) const
{
  const QVariant v = value(QLatin1String(key));
  // A NULL value and a stored 0 both read as 0.0 and cannot be told apart here.
  return v.isValid() && !v.isNull() ? v.toDouble() : 0.0;
}

namespace {

template <class T>
void registerClass()
{
  // The factory builds each object with make_shared. KLManagedAlbum::fetchResult calls
  // shared_from_this, which needs the object to be owned by a shared pointer.
  NSManagedObject::registerClass(QLatin1String(T::fullClassName),
                                 [](const NSEntityDescription *entity, NSManagedObjectID id,
                                    std::weak_ptr<NSManagedObjectContext> context) -> NSManagedObjectPtr {
                                   return std::make_shared<T>(entity, id, std::move(context));
                                 });
}

void registerClasses()
{
  // attachClasses may run for several models and from several threads; call_once registers the
  // eleven classes a single time.
  static std::once_flag once;
  std::call_once(once, [] {
    registerClass<KLManagedAsset>();
    registerClass<KLManagedGenericAlbum>();
    registerClass<KLManagedAlbum>();
    registerClass<KLManagedFolder>();
    registerClass<KLManagedFetchingAlbum>();
    registerClass<KLManagedKeyword>();
    registerClass<KLManagedInternalResource>();
    registerClass<KLManagedFileSystemVolume>();
    registerClass<KLManagedFileSystemBookmark>();
    registerClass<KLManagedAdditionalAssetAttributes>();
    registerClass<KLManagedAssetDescription>();
  });
}

} // namespace

void KLManagedObject::attachClasses(NSManagedObjectModel &model)
{
  // Registration must come before the lookup, or classExists finds nothing and every entity keeps
  // the class its model names.
  registerClasses();
  for (const auto &entity : model.entities()) {
    if (entity->name.isEmpty())
      continue;
    // The entity itself first, then its super-entities nearest first; unnamed ones are passed over.
    for (const NSEntityDescription *e : model.lineage(*entity)) {
      if (e->name.isEmpty())
        continue;
      const QString className = KLManagedClassPrefix + e->name;
      // The first match ends the search, so the nearest class wins. An entity with no class of its
      // own gets, say, KLManagedGenericAlbum if that is its nearest named ancestor with a class.
      // An entity with no match anywhere in its lineage keeps its current class name.
      if (NSManagedObject::classExists(className)) {
        entity->managedObjectClassName = className;
        break;
      }
    }
  }
}

std::shared_ptr<KLManagedAdditionalAssetAttributes> KLManagedAsset::additionalAttributes() const
{
  return object<KLManagedAdditionalAssetAttributes>("additionalAttributes");
}

QList<std::shared_ptr<KLManagedGenericAlbum>> KLManagedAsset::albums() const
{
  return objects<KLManagedGenericAlbum>("albums");
}

QList<std::shared_ptr<KLManagedInternalResource>> KLManagedAsset::modernResources() const
{
  return objects<KLManagedInternalResource>("modernResources");
}

QStringList KLManagedAsset::keywordTitles() const
{
  QStringList titles;
  const auto attributes = additionalAttributes();
  if (!attributes)
    return titles;
  // keywords() has already dropped related objects that are not keywords, so every element here
  // has title().
  for (const auto &keyword : attributes->keywords())
    if (const QString title = keyword->title(); !title.isEmpty())
      titles.append(title);
  return titles;
}

QList<std::shared_ptr<KLManagedKeyword>> KLManagedAdditionalAssetAttributes::keywords() const
{
  return objects<KLManagedKeyword>("keywords");
}

std::shared_ptr<KLManagedAssetDescription> KLManagedAdditionalAssetAttributes::assetDescription() const
{
  return object<KLManagedAssetDescription>("assetDescription");
}

std::shared_ptr<KLManagedFileSystemBookmark> KLManagedInternalResource::fileSystemBookmark() const
{
  return object<KLManagedFileSystemBookmark>("fileSystemBookmark");
}

std::shared_ptr<KLManagedFileSystemVolume> KLManagedInternalResource::fileSystemVolume() const
{
  return object<KLManagedFileSystemVolume>("fileSystemVolume");
}

QList<std::shared_ptr<KLManagedAsset>> KLManagedAlbum::assets() const
{
  return objects<KLManagedAsset>("assets");
}

QList<std::shared_ptr<KLManagedGenericAlbum>> KLManagedFolder::childCollections() const
{
  return objects<KLManagedGenericAlbum>("childCollections");
}

std::shared_ptr<RLLogger> KLContextLogger(const NSManagedObjectContext &context)
{
  return context.logger();
}

namespace {

QString describeObjects(const QList<NSManagedObjectPtr> &objects)
{
  QStringList parts;
  for (const NSManagedObjectPtr &object : objects)
    parts.append(QStringLiteral("<%1: %2 %3>")
                     .arg(object->className(), object->entity().name, object->objectID().description()));
  // An empty list gives "()"; two objects give "(<A: E id>, <B: E id>)".
  return QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

} // namespace

RLResult<qint64> KLLoggedCount(NSManagedObjectContext &context, const objectgraph::NSFetchRequest &request)
{
  const auto logger = KLContextLogger(context);
  // Without a logger nothing is written, but the count still runs.
  if (logger)
    logger->logDebug([&] { return QStringLiteral("Counting ") + request.description(); });
  auto counted = context.count(request);
  if (logger) {
    if (counted)
      logger->logDebug([&] { return QStringLiteral("Count result %1").arg(*counted); });
    else
      logger->logDebug([&] { return QStringLiteral("Count error ") + counted.error().localizedDescription(); });
  }
  // A failure is returned as it came, after its debug line.
  return counted;
}

RLResult<QList<NSManagedObjectPtr>> KLLoggedFetch(NSManagedObjectContext &context,
                                                  const objectgraph::NSFetchRequest &request)
{
  const auto logger = KLContextLogger(context);
  if (logger)
    logger->logDebug([&] { return QStringLiteral("Fetching ") + request.description(); });
  auto fetched = context.fetch(request);
  if (logger) {
    if (fetched)
      logger->logDebug([&] { return QStringLiteral("Fetch result ") + describeObjects(*fetched); });
    else
      logger->logDebug([&] { return QStringLiteral("Fetch error ") + fetched.error().localizedDescription(); });
  }
  return fetched;
}

} // namespace velmora
