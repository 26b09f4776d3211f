/*
 * Decodes the object model a library keeps in Z_MODELCACHE and works out, for each entity, the
 * ordered list of change slots whose positions are the bits of a persistent-history changed-column
 * mask. read fetches the compressed blob under a size check. fromCache inflates it as raw deflate
 * under an expansion cap. fromArchive decodes the keyed archive with a class allowlist and object
 * limits, then builds entities, links sub-entities, finds where each property is declared and
 * orders the slots. changedColumns and changedSlots translate between slot names and masks, and
 * compressCache produces bytes that fromCache reads back.
 */
#include "platform/photolibrary/LibraryModel.h"

#include "foundation/core/RLReferenceDate.h"
#include "foundation/runtime/RLKeyedArchive.h"
#include "platform/photolibrary/PhotoLibraryDatabase.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>

#include <zlib.h>

namespace velmora::photolibrary {

namespace {

// What a model may hold. Real ones hold about 70 entities of at most 150 properties (1,500 in all) in a 350 KB
// archive of 6,000 objects, compressed to 170 KB, at most two levels deep. An archive may share one object among
// many owners, so a small one can stand for a huge model: the bounds count what is decoded, not what is stored,
// and a model beyond them is refused before the work on it grows.
constexpr qsizetype kMaximumCacheBytes = 8 * 1024 * 1024;
// Caps the inflated archive. It is checked while inflating and passed again to the archive
// decoder.
constexpr qsizetype kMaximumArchiveBytes = 16 * 1024 * 1024;
// Caps how many archived objects the decoder may produce.
constexpr qsizetype kMaximumArchiveObjects = 200000;
constexpr qsizetype kMaximumEntities = 500;
constexpr qsizetype kMaximumPropertiesPerEntity = 1000;
constexpr qsizetype kMaximumProperties = 20000;
// Caps the levels of superentities above any one entity.
constexpr int kMaximumInheritanceDepth = 16;

// Wraps a reason into the schema error that every failure in this file uses, under one common
// message prefix.
RLError unreadable(const QString &why)
{
  return makePhotoLibraryError(PhotoLibraryErrorSchema,
                               QStringLiteral("The library's object model cannot be read: %1").arg(why));
}

// Inflates raw deflate data (negative window bits, so no zlib or gzip header) in 64 KB chunks. Its
// one caller, fromCache, has already capped the input at 8 MB, so the uInt length cannot overflow.
RLResult<QByteArray> inflateRaw(const QByteArray &compressed)
{
  z_stream stream = {};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
    return RLFailure(
        makePhotoLibraryError(PhotoLibraryErrorSchema, QStringLiteral("The library's object model cannot be read: %1")
                                                           .arg(QStringLiteral("the decompressor did not start"))));
  QByteArray out;
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
  stream.avail_in = uInt(compressed.size());
  char buffer[64 * 1024];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    stream.next_out = reinterpret_cast<Bytef *>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END)
      break;
    // Appends what this call produced, including the last bytes when the stream ends.
    out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
    // The size is checked after every chunk, so output stops at most 64 KB past the 16 MB cap,
    // however small the input is.
    if (out.size() > kMaximumArchiveBytes) {
      inflateEnd(&stream);
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorSchema, QStringLiteral("The library's object model cannot be read: %1")
                                       .arg(QStringLiteral("it expands beyond %1 bytes").arg(kMaximumArchiveBytes))));
    }
    // A full buffer may mean more output is pending. Room left over means inflate had nothing more
    // to give, and rc is still Z_OK, so the check below reports a damaged stream.
    if (rc == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
      break; // the input ended before the stream did
  }
  inflateEnd(&stream);
  if (rc != Z_STREAM_END)
    return RLFailure(
        makePhotoLibraryError(PhotoLibraryErrorSchema, QStringLiteral("The library's object model cannot be read: %1")
                                                           .arg(QStringLiteral("the compressed stream is damaged"))));
  return out;
}

// The entries of a dictionary of the model: Core Data's known-keys dictionary or a plain one.
RLResult<QList<std::pair<QString, RLArchivedValue>>> entriesOf(const RLArchivedValue &dictionary)
{
  QList<std::pair<QString, RLArchivedValue>> out;
  // The known-keys form keeps its keys in searchMapping.keys and its values in a parallel values
  // array, paired by index. Values past the last key are ignored, and too few values are refused.
  if (dictionary.className() == QLatin1String("NSKnownKeysDictionary1")) {
    auto mapping = dictionary.field(QStringLiteral("searchMapping"));
    if (!mapping)
      return RLFailure(mapping.error());
    auto keys = mapping->field(QStringLiteral("keys"));
    if (!keys)
      return RLFailure(keys.error());
    auto keyList = keys->array();
    if (!keyList)
      return RLFailure(keyList.error());
    auto values = dictionary.field(QStringLiteral("values"));
    if (!values)
      return RLFailure(values.error());
    auto valueList = values->array();
    if (!valueList)
      return RLFailure(valueList.error());
    if (valueList->size() < keyList->size())
      return RLFailure(makePhotoLibraryError(PhotoLibraryErrorSchema,
                                             QStringLiteral("The library's object model cannot be read: %1")
                                                 .arg(QStringLiteral("a dictionary has fewer values than keys"))));
    for (qsizetype i = 0; i < keyList->size(); ++i)
      out.append({keyList->at(i).toString(), valueList->at(i)});
    return out;
  }
  // Any other class is read as a plain keyed dictionary.
  auto pairs = dictionary.dictionary();
  if (!pairs)
    return RLFailure(pairs.error());
  for (const auto &[key, value] : *pairs)
    out.append({key.toString(), value});
  return out;
}

// Turns a default into plain numbers: a bool becomes 0 or 1, and a date becomes seconds from the
// reference date through RLReferenceSecondsFromDate. Every other value is returned as decoded.
QVariant storedDefault(const RLArchivedValue &value)
{
  const QVariant v = value.value();
  switch (v.typeId()) {
  case QMetaType::Bool:
    return qint64(v.toBool() ? 1 : 0);
  case QMetaType::QDateTime: {
    return RLReferenceSecondsFromDate(v.toDateTime());
  }
  default:
    return v;
  }
}

// Reads one property. key becomes its name even when a proxy redirects to the declaring entity's
// description.
RLResult<ModelProperty> readProperty(const QString &key, RLArchivedValue description)
{
  if (description.className() == QLatin1String("_NSPropertyDescriptionProxy")) {
    // An inherited property, described by its declaring entity.
    auto underlying = description.field(QStringLiteral("NSUnderlyingProperty"));
    if (!underlying)
      return RLFailure(underlying.error());
    description = *underlying;
  }
  ModelProperty p;
  p.name = key;
  // A field that cannot be read gives an invalid QVariant, so values read through get fall back to
  // false, 0 or empty instead of failing.
  auto get = [&](const char *name) {
    return description.field(QLatin1String(name)).value_or(RLArchivedValue()).value();
  };
  const QString cls = description.className();
  p.transient = get("NSIsTransient").toBool();
  if (cls == QLatin1String("NSAttributeDescription") || cls == QLatin1String("NSDerivedAttributeDescription")) {
    p.kind = ModelProperty::Kind::Attribute;
    p.derived = cls == QLatin1String("NSDerivedAttributeDescription");
    p.attributeType = get("NSAttributeType").toInt();
    // Only the bit worth 16 in the flags decides this: flags 18 set it, flags 2 do not.
    p.preservedOnDelete = (get("NSFlagsKey").toLongLong() & 16) != 0;
    // Unlike the fields read through get, a failure here fails the property and so the whole
    // model.
    auto defaultValue = description.field(QStringLiteral("NSDefaultValue"));
    if (!defaultValue)
      return RLFailure(defaultValue.error());
    p.defaultValue = storedDefault(*defaultValue);
    return p;
  }
  if (cls == QLatin1String("NSRelationshipDescription")) {
    const QVariant maxCount = get("NSMaxCount");
    // A relationship is to-one only when NSMaxCount is present and exactly 1. A missing count or
    // any other value makes it to-many.
    p.kind =
        maxCount.isValid() && maxCount.toLongLong() == 1 ? ModelProperty::Kind::ToOne : ModelProperty::Kind::ToMany;
    p.ordered = get("NSIsOrdered").toBool();
    p.destination = get("_NSDestinationEntityName").toString();
    // When the name field is empty, the destination is taken from the described destination
    // entity's NSEntityName. A relationship that still has no destination is refused.
    if (p.destination.isEmpty()) {
      auto destination = description.field(QStringLiteral("NSDestinationEntity"));
      if (destination && destination->isObject())
        p.destination = destination->field(QStringLiteral("NSEntityName")).value_or(RLArchivedValue()).toString();
    }
    // The inverse may stay empty. The slot ordering then treats a to-many as having no inverse.
    p.inverse = get("_NSInverseRelationshipName").toString();
    if (p.destination.isEmpty())
      return RLFailure(makePhotoLibraryError(PhotoLibraryErrorSchema,
                                             QStringLiteral("The library's object model cannot be read: %1")
                                                 .arg(QStringLiteral("relationship %1 has no destination").arg(key))));
    return p;
  }
  // Fetched properties and expressions are never stored.
  p.transient = true;
  return p;
}

} // namespace

// Binary search, so properties must be sorted by name, as fromArchive leaves them. Returns null
// when the name is absent.
const ModelProperty *ModelEntity::property(const QString &propertyName) const
{
  const auto it = std::lower_bound(properties.cbegin(), properties.cend(), propertyName,
                                   [](const ModelProperty &p, const QString &name) { return p.name < name; });
  return it != properties.cend() && it->name == propertyName ? &*it : nullptr;
}

RLResult<LibraryModel> LibraryModel::read(SqliteDatabase &db)
{
  // A database without the Z_CONTENT column in Z_MODELCACHE has no model to read.
  if (!db.columns(QStringLiteral("Z_MODELCACHE")).contains(QStringLiteral("Z_CONTENT")))
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorSchema,
                                           QStringLiteral("The library's object model cannot be read: %1")
                                               .arg(QStringLiteral("the database keeps no model (Z_MODELCACHE)"))));
  // The size is asked first: an oversized cache is refused without being read.
  auto statement = db.prepare(
      QStringLiteral("SELECT length(Z_CONTENT), CASE WHEN typeof(Z_CONTENT) = 'blob' AND length(Z_CONTENT) <= ?1 "
                     "THEN Z_CONTENT END FROM Z_MODELCACHE LIMIT 1"));
  if (!statement)
    return RLFailure(statement.error());
  (*statement)->bind(1, qint64(kMaximumCacheBytes));
  // Only the first row is read. The second column holds the content only when it is a blob within
  // the cap, and NULL otherwise, so an oversized or non-blob value is never copied out.
  auto row = (*statement)->step();
  if (!row)
    return RLFailure(row.error());
  // A length past the cap is refused with its size. The statement is reset on every exit path.
  if (*row && (*statement)->int64(0) > kMaximumCacheBytes) {
    const qint64 size = (*statement)->int64(0);
    (*statement)->reset();
    return RLFailure(unreadable(QStringLiteral("the model cache holds %1 bytes, more than the %2 a model may take")
                                    .arg(size)
                                    .arg(kMaximumCacheBytes)));
  }
  // No row, or a second column that is not a blob (NULL, text or a number), is reported as an
  // empty cache.
  if (!*row || (*statement)->columnType(1) != 4 /* SQLITE_BLOB */) {
    (*statement)->reset();
    return RLFailure(unreadable(QStringLiteral("the model cache is empty")));
  }
  const QByteArray compressed = (*statement)->blob(1);
  (*statement)->reset();
  return fromCache(compressed);
}

RLResult<LibraryModel> LibraryModel::fromCache(const QByteArray &compressed)
{
  // Checked again because compressed bytes can reach fromCache without going through read.
  if (compressed.size() > kMaximumCacheBytes)
    return RLFailure(unreadable(QStringLiteral("the model cache holds %1 bytes, more than the %2 a model may take")
                                    .arg(compressed.size())
                                    .arg(kMaximumCacheBytes)));
  auto archive = inflateRaw(compressed);
  if (!archive)
    return RLFailure(archive.error());
  return fromArchive(*archive);
}

// Compresses a serialized archive as raw deflate at the highest level, the form inflateRaw reads,
// so fromCache accepts its output. deflateBound sizes the buffer so that one Z_FINISH call
// completes, and the result is trimmed to total_out. Failures reuse the read error's wording.
RLResult<QByteArray> LibraryModel::compressCache(const QByteArray &archive)
{
  z_stream stream = {};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return RLFailure(
        makePhotoLibraryError(PhotoLibraryErrorSchema, QStringLiteral("The library's object model cannot be read: %1")
                                                           .arg(QStringLiteral("the compressor did not start"))));
  QByteArray out(qsizetype(deflateBound(&stream, uLong(archive.size()))), Qt::Uninitialized);
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(archive.constData()));
  stream.avail_in = uInt(archive.size());
  stream.next_out = reinterpret_cast<Bytef *>(out.data());
  stream.avail_out = uInt(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  const qsizetype written = qsizetype(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END)
    return RLFailure(
        makePhotoLibraryError(PhotoLibraryErrorSchema, QStringLiteral("The library's object model cannot be read: %1")
                                                           .arg(QStringLiteral("the model could not be compressed"))));
  out.resize(written);
  return out;
}

// Only the listed classes may appear in the archive, and the decoder stops at 16 MB or 200,000
// objects. The root must be an NSManagedObjectModel.
RLResult<LibraryModel> LibraryModel::fromArchive(const QByteArray &archive)
{
  static const QStringList allowed{
      QStringLiteral("NSManagedObjectModel"),      QStringLiteral("NSEntityDescription"),
      QStringLiteral("NSAttributeDescription"),    QStringLiteral("NSDerivedAttributeDescription"),
      QStringLiteral("NSRelationshipDescription"), QStringLiteral("NSFetchedPropertyDescription"),
      QStringLiteral("NSExpressionDescription"),   QStringLiteral("_NSPropertyDescriptionProxy"),
      QStringLiteral("NSKnownKeysDictionary1"),    QStringLiteral("NSKnownKeysMappingStrategy1"),
  };
  auto root =
      RLKeyedArchive::root(archive, allowed, RLKeyedArchive::Limits{kMaximumArchiveBytes, kMaximumArchiveObjects});
  if (!root)
    return RLFailure(root.error());
  if (root->className() != QLatin1String("NSManagedObjectModel"))
    return RLFailure(
        makePhotoLibraryError(PhotoLibraryErrorSchema,
                              QStringLiteral("The library's object model cannot be read: %1")
                                  .arg(QStringLiteral("the archive holds a %1, not a model").arg(root->className()))));
  auto entitiesValue = root->field(QStringLiteral("NSEntities"));
  if (!entitiesValue)
    return RLFailure(entitiesValue.error());
  auto entities = entriesOf(*entitiesValue);
  if (!entities)
    return RLFailure(entities.error());
  // More than 500 entities is refused before any of them is examined.
  if (entities->size() > kMaximumEntities)
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorSchema, QStringLiteral("The library's object model cannot be read: %1")
                                     .arg(QStringLiteral("it names more than %1 entities").arg(kMaximumEntities))));

  // The properties of every entity are listed and counted before any is decoded: entities may share one
  // dictionary of properties, and the count is what the work grows with.
  using Entries = QList<std::pair<QString, RLArchivedValue>>;
  // propertiesOf[i] holds the entries of the i-th entity. The second loop walks the same entities
  // in the same order and picks them up by index.
  QList<Entries> propertiesOf;
  qsizetype propertyCount = 0;
  for (const auto &[entityKey, value] : *entities) {
    if (!value.isObject() || value.className() != QLatin1String("NSEntityDescription"))
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorSchema, QStringLiteral("The library's object model cannot be read: %1")
                                       .arg(QStringLiteral("entity %1 is not an entity description").arg(entityKey))));
    auto propertiesValue = value.field(QStringLiteral("NSProperties"));
    if (!propertiesValue)
      return RLFailure(propertiesValue.error());
    Entries properties;
    // A null NSProperties means an entity without properties.
    if (!propertiesValue->isNull()) {
      auto listed = entriesOf(*propertiesValue);
      if (!listed)
        return RLFailure(listed.error());
      properties = std::move(*listed);
    }
    // Both limits are checked as each entity is counted, so the first entity past either cap fails
    // at once.
    propertyCount += properties.size();
    if (properties.size() > kMaximumPropertiesPerEntity)
      return RLFailure(unreadable(
          QStringLiteral("entity %1 has more than %2 properties").arg(entityKey).arg(kMaximumPropertiesPerEntity)));
    if (propertyCount > kMaximumProperties)
      return RLFailure(
          unreadable(QStringLiteral("its entities have more than %1 properties in all").arg(kMaximumProperties)));
    propertiesOf.append(std::move(properties));
  }

  LibraryModel model;
  qsizetype index = 0;
  for (const auto &[entityKey, value] : *entities) {
    ModelEntity entity;
    // The entity's own name wins, and the dictionary key is used only when the name is missing. If
    // two entities share a name, insert leaves only the later one.
    entity.name = value.field(QStringLiteral("NSEntityName")).value_or(RLArchivedValue()).toString();
    if (entity.name.isEmpty())
      entity.name = entityKey;
    auto super = value.field(QStringLiteral("NSSuperentity"));
    if (!super)
      return RLFailure(super.error());
    // A superentity that is not an object leaves the entity a root.
    if (super->isObject())
      entity.superentity = super->field(QStringLiteral("NSEntityName")).value_or(RLArchivedValue()).toString();
    for (const auto &[key, description] : std::as_const(propertiesOf[index++])) {
      auto property = readProperty(key, description);
      if (!property)
        return RLFailure(property.error());
      entity.properties.append(*property);
    }
    // Sorting by name lets property() search by bisection and gives tombstoneAttributes its name
    // order.
    std::sort(entity.properties.begin(), entity.properties.end(),
              [](const ModelProperty &a, const ModelProperty &b) { return a.name < b.name; });
    model.m_entities.insert(entity.name, entity);
  }

  // Sub-entities, and where each property is declared: the topmost ancestor that has it.
  for (auto it = model.m_entities.begin(); it != model.m_entities.end(); ++it) {
    const QString parent = it->superentity;
    if (!parent.isEmpty()) {
      // A parent that is named but not present fails the model. Otherwise each child is listed
      // once under its parent.
      if (!model.m_entities.contains(parent))
        return RLFailure(
            makePhotoLibraryError(PhotoLibraryErrorSchema,
                                  QStringLiteral("The library's object model cannot be read: %1")
                                      .arg(QStringLiteral("entity %1 inherits from a missing entity").arg(it->name))));
      model.m_entities[parent].subentities.append(it->name);
    }
  }
  // ancestors runs top-down: for A below B below C it is [C, B]. A name met twice is a cycle and
  // is refused, as is a chain of more than 16 levels. This check also bounds the unguarded
  // superentity walks further down.
  for (auto it = model.m_entities.begin(); it != model.m_entities.end(); ++it) {
    QStringList ancestors;
    QSet<QString> seen{it->name};
    for (QString up = it->superentity; !up.isEmpty(); up = model.m_entities.value(up).superentity) {
      if (seen.contains(up))
        return RLFailure(makePhotoLibraryError(
            PhotoLibraryErrorSchema, QStringLiteral("The library's object model cannot be read: %1")
                                         .arg(QStringLiteral("entity %1 inherits from itself").arg(it->name))));
      seen.insert(up);
      ancestors.prepend(up);
      if (ancestors.size() > kMaximumInheritanceDepth)
        return RLFailure(unreadable(QStringLiteral("entity %1 has more than %2 levels of ancestors")
                                        .arg(it->name)
                                        .arg(kMaximumInheritanceDepth)));
    }
    // A property's declaring entity is the highest ancestor that has a property of that name, or
    // else the entity itself. For example, x present in C, B and A is declared by C for all three.
    for (ModelProperty &p : it->properties) {
      p.declaringEntity = it->name;
      for (const QString &ancestor : ancestors)
        if (model.m_entities.value(ancestor).property(p.name)) {
          p.declaringEntity = ancestor;
          break;
        }
    }
  }

  // The first name in sorted order among an entity and everything below it: the store makes the join table of a
  // many-to-many relationship for the side it meets first when it goes through the entities by name.
  QHash<QString, QString> firstName;
  // The results are memoized, and the depth bound stops the recursion at 64 levels. With
  // subentities "Asset" and "Video" under "Photo", first("Photo") is "Asset".
  std::function<QString(const QString &, int)> first = [&](const QString &name, int depth) -> QString {
    if (const auto it = firstName.constFind(name); it != firstName.constEnd())
      return *it;
    QString lowest = name;
    if (depth < 64)
      for (const QString &sub : model.m_entities.value(name).subentities)
        lowest = std::min(lowest, first(sub, depth + 1));
    firstName.insert(name, lowest);
    return lowest;
  };

  for (auto it = model.m_entities.cbegin(); it != model.m_entities.cend(); ++it) {
    // chain lists the ancestors top-down and then the entity itself. Within each group, slots
    // therefore come by declaring level from the top, then by name, since properties are sorted.
    QStringList chain{it->name};
    for (QString up = it->superentity; !up.isEmpty(); up = model.m_entities.value(up).superentity)
      chain.prepend(up);
    // Slot groups are joined in this order at the end: to-ones, their extra slots, attributes,
    // one-to-many, owned many-to-many, then every other to-many.
    QStringList toOne, extra, attributes, oneToMany, manyToMany, otherManyToMany;
    for (const QString &level : chain) {
      for (const ModelProperty &p : it->properties) {
        // Transient properties take no slot; these include the fetched properties and expressions
        // that readProperty marks.
        if (p.declaringEntity != level || p.transient)
          continue;
        const ModelEntity *destination = model.entity(p.destination);
        const ModelProperty *inverse = destination ? destination->property(p.inverse) : nullptr;
        switch (p.kind) {
        case ModelProperty::Kind::Attribute:
          attributes.append(p.name);
          break;
        case ModelProperty::Kind::ToOne:
          toOne.append(p.name);
          // A to-one gets an "#entity" slot when its destination has sub-entities and an "#order"
          // slot when its inverse is ordered. These extra slots follow all the to-ones.
          if (destination && !destination->subentities.isEmpty())
            extra.append(p.name + QStringLiteral("#entity"));
          if (inverse && inverse->ordered)
            extra.append(p.name + QStringLiteral("#order"));
          break;
        case ModelProperty::Kind::ToMany:
          // A to-many whose inverse is to-one is a one-to-many.
          if (inverse && inverse->kind == ModelProperty::Kind::ToOne) {
            oneToMany.append(p.name);
          } else if (inverse) {
            // With any other inverse, the side whose subtree has the lower first name owns the
            // join table. On a tie the lower property name owns, and a property that is its own
            // inverse owns itself. For example, first names "Album" and "Asset" put the Album side
            // in manyToMany and the Asset side in otherManyToMany.
            const QString mine = first(p.declaringEntity, 0);
            const QString theirs = first(inverse->declaringEntity, 0);
            const bool owns = mine != theirs ? mine < theirs : p.name <= inverse->name;
            (owns ? manyToMany : otherManyToMany).append(p.name);
          } else {
            // A to-many whose inverse is empty or not found goes to the last group.
            otherManyToMany.append(p.name);
          }
          break;
        }
      }
    }
    // A slot's index in this list is its bit number in changed-column masks.
    model.m_slots.insert(it->name, toOne + extra + attributes + oneToMany + manyToMany + otherManyToMany);
  }
  return model;
}

// Null for an entity name the model does not have.
const ModelEntity *LibraryModel::entity(const QString &name) const
{
  const auto it = m_entities.constFind(name);
  return it == m_entities.constEnd() ? nullptr : &*it;
}

// Sorted, so callers see entities in name order whatever order m_entities iterates in.
QStringList LibraryModel::entityNames() const
{
  QStringList names = m_entities.keys();
  names.sort();
  return names;
}

// Fails for an entity the model does not have.
RLResult<QStringList> LibraryModel::changeSlots(const QString &entityName) const
{
  const auto it = m_slots.constFind(entityName);
  if (it == m_slots.constEnd())
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorSchema,
                                           QStringLiteral("The library's object model cannot be read: %1")
                                               .arg(QStringLiteral("it has no entity %1").arg(entityName))));
  return *it;
}

// Sets one bit per slot, most significant bit first, in (slots + 7) / 8 bytes: slot 10 sets 0x80
// >> 2 = 0x20 in byte 1. A name that is not a slot fails, and a repeated name sets the same bit
// again.
RLResult<QByteArray> LibraryModel::changedColumns(const QString &entityName, const QStringList &slotNames) const
{
  auto all = changeSlots(entityName);
  if (!all)
    return RLFailure(all.error());
  QByteArray bits((all->size() + 7) / 8, '\0');
  for (const QString &slot : slotNames) {
    const qsizetype index = all->indexOf(slot);
    if (index < 0)
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorSchema, QStringLiteral("The library's object model cannot be read: %1")
                                       .arg(QStringLiteral("entity %1 has no property %2").arg(entityName, slot))));
    bits[index / 8] = char(uchar(bits[index / 8]) | (0x80u >> (index % 8)));
  }
  return bits;
}

// Reverses changedColumns, returning names in slot order. A set bit past the last slot fails,
// while clear padding bits and extra zero bytes are ignored.
RLResult<QStringList> LibraryModel::changedSlots(const QString &entityName, const QByteArray &columns) const
{
  auto all = changeSlots(entityName);
  if (!all)
    return RLFailure(all.error());
  QStringList out;
  for (qsizetype i = 0; i < columns.size() * 8; ++i) {
    if (!(uchar(columns[i / 8]) & (0x80u >> (i % 8))))
      continue;
    if (i >= all->size())
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorSchema,
          QStringLiteral("The library's object model cannot be read: %1")
              .arg(QStringLiteral("a change of %1 names slot %2 of %3").arg(entityName).arg(i).arg(all->size()))));
    out.append(all->at(i));
  }
  return out;
}

// An unknown entity yields an empty list, not an error. Only non-transient attributes marked
// preservedOnDelete are listed.
QStringList LibraryModel::tombstoneAttributes(const QString &entityName) const
{
  QStringList out;
  if (const ModelEntity *e = entity(entityName))
    for (const ModelProperty &p : e->properties)
      if (p.kind == ModelProperty::Kind::Attribute && p.preservedOnDelete && !p.transient)
        out.append(p.name);
  return out; // properties are kept in name order
}

// Returns the first non-transient attribute or to-one whose column() equals the given name,
// skipping to-many properties. Returns null for an unknown entity or when nothing matches.
const ModelProperty *LibraryModel::propertyForColumn(const QString &entityName, const QString &column) const
{
  if (const ModelEntity *e = entity(entityName))
    for (const ModelProperty &p : e->properties)
      if (!p.transient && p.kind != ModelProperty::Kind::ToMany && p.column() == column)
        return &p;
  return nullptr;
}

} // namespace velmora::photolibrary
