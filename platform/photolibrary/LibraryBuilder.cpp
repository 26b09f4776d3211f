/*
 * Creates an empty photo library bundle for one of the supported format versions: its folders,
 * DataModelVersion.plist, and a Photos.sqlite whose tables, entity numbers, metadata and
 * compressed model archive are all derived from one entity description per version. VersionLayout
 * holds each version's entity numbers; entitiesOf turns a layout into EntitySpec lists. schemaSql
 * builds the tables from those lists, and modelArchive builds a keyed archive of the same lists
 * through ArchiveWriter. createEmpty runs every database step inside one transaction opened after
 * WAL mode is set, and commits only after the built-in albums are seeded.
 */
#include "platform/photolibrary/LibraryBuilder.h"

#include "foundation/core/RLAtomicFile.h"
#include "foundation/core/RLStringUtils.h"
#include "platform/photolibrary/LibraryModel.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photolibrary/PhotoLibraryDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <plist/plist.h>

namespace velmora::photolibrary {

namespace {

// Attribute types of the object model.
enum AttributeType {
  // Each value is written as the NSAttributeType of an attribute in the model archive and chooses
  // its SQL column type in sqlType.
  Integer16 = 100,
  Integer32 = 200,
  Integer64 = 300,
  Double = 500,
  String = 700,
  Boolean = 800,
  Date = 900,
  Binary = 1000,
};

// One property of an entity the builder makes: an attribute (with its starting value), or a relationship.
struct PropertySpec
{
  // Only Attribute gets typed columns; ToOne gets foreign-key columns in its entity's table;
  // ToMany gets no column, and its many-to-many links are the join tables written by hand in
  // schemaSql.
  enum class Kind { Attribute, ToOne, ToMany };
  QString name;
  Kind kind = Kind::Attribute;
  // An AttributeType value for attributes and 0 for relationships, where sqlType never sees it.
  int type = 0;
  // An invalid QVariant means no starting value and is archived as the nil reference; a Double is
  // archived as a real and any other valid value as an unsigned integer.
  QVariant defaultValue;
  bool preserved = false; // kept in the tombstone of a deleted object
  // Names the target entity, which also decides the extra type column in tableColumns; inverse
  // names the property on that entity that points back.
  QString destination;
  QString inverse;
  // When a to-many relationship is ordered, the to-one property on its far side gets a Z_FOK_
  // column holding the position.
  bool ordered = false;
};

// One entity of the model; an empty superentity makes it a root with its own table, and otherwise
// its rows live in the root's table.
struct EntitySpec
{
  QString name;
  QString superentity;
  // The entity number from the version's layout, used in Z_PRIMARYKEY, in the Z<number>_ type
  // columns and in the join-table names.
  int number = 0;
  QList<PropertySpec> properties; // declared here
};

// Attributes carry no destination, inverse or ordering; preserved marks the few identity fields
// archived with a nonzero NSFlagsKey.
PropertySpec attribute(const char *name, int type, QVariant defaultValue = {}, bool preserved = false)
{
  return {QLatin1String(name), PropertySpec::Kind::Attribute, type, std::move(defaultValue), preserved, {}, {}, false};
}

// Relationships never carry a default or the preserved mark; only toMany can ask for ordering.
PropertySpec toOne(const char *name, const char *destination, const char *inverse)
{
  return {QLatin1String(name),        PropertySpec::Kind::ToOne, 0,    {}, false,
          QLatin1String(destination), QLatin1String(inverse),    false};
}

PropertySpec toMany(const char *name, const char *destination, const char *inverse, bool ordered = false)
{
  return {QLatin1String(name),        PropertySpec::Kind::ToMany, 0,      {}, false,
          QLatin1String(destination), QLatin1String(inverse),     ordered};
}

// One supported format version: the version string callers pass, the model version and OS build
// stored in Z_METADATA, and the entity numbers in declaration order of the fields below.
struct VersionLayout
{
  QString version;
  qint64 modelVersion;
  QString osBuild;
  bool genericAsset; // photos in ZGENERICASSET under the "GenericAsset" entity
  // Entity numbers.
  int additionalAttributes, assetDescription, extendedAttributes, genericAlbum, album, fetchingAlbum, folder,
      genericAssetEntity, asset, internalResource, keyword;
};

const QList<VersionLayout> &layouts()
{
  // For 15.4.1 the numbers read as additionalAttributes 1, assetDescription 6, extendedAttributes
  // 25, genericAlbum 29, album 30, fetchingAlbum 37, folder 38, genericAssetEntity 0, asset 3,
  // internalResource 46 and keyword 47. genericAssetEntity is read only when genericAsset is true,
  // which is why 15.4.1 can give it 0.
  static const QList<VersionLayout> list{
      {QStringLiteral("15.4.1"), 18508, QStringLiteral("24E263"), false, 1, 6, 25, 29, 30, 37, 38, 0, 3, 46, 47},
      {QStringLiteral("10.15.7"), 13703, QStringLiteral("19H2"), true, 1, 5, 21, 25, 26, 31, 32, 34, 35, 36, 37},
  };
  return list;
}

// The part of the photo application's object model this layer reads and writes, in the form of a version: the
// entities, their properties and starting values, from which both the tables and the stored model follow.
QList<EntitySpec> entitiesOf(const VersionLayout &v)
{
  // Every relationship that points at the asset targets this root, so in the older layout it lands
  // on GenericAsset rather than its Asset subentity.
  const char *assetRoot = v.genericAsset ? "GenericAsset" : "Asset";
  QList<PropertySpec> asset{attribute("uuid", String, {}, true),
                            attribute("cloudAssetGUID", String, {}, true),
                            attribute("cloudDeleteState", Integer16, 0, true),
                            attribute("kind", Integer16, 0),
                            attribute("kindSubtype", Integer16, 0),
                            attribute("dateCreated", Date),
                            attribute("addedDate", Date),
                            attribute("modificationDate", Date),
                            attribute("filename", String),
                            attribute("directory", String),
                            attribute("uniformTypeIdentifier", String),
                            attribute("width", Integer64, 0),
                            attribute("height", Integer64, 0),
                            attribute("duration", Double, 0.0),
                            attribute("favorite", Boolean, 0),
                            attribute("hidden", Boolean, 0),
                            attribute("trashedState", Integer16, 0),
                            attribute("trashedDate", Date),
                            attribute("visibilityState", Integer16, 0),
                            attribute("latitude", Double, -180.0),
                            attribute("longitude", Double, -180.0),
                            attribute("avalancheUUID", String),
                            attribute("avalanchePickType", Integer32, 0),
                            attribute("savedAssetType", Integer16, 0),
                            attribute("playbackStyle", Integer16, 0),
                            attribute("playbackVariation", Integer16, 0),
                            attribute("videoCpDurationValue", Integer64, 0),
                            attribute("mediaGroupUUID", String),
                            toOne("additionalAttributes", "AdditionalAssetAttributes", "asset"),
                            toOne("extendedAttributes", "ExtendedAttributes", "asset"),
                            toMany("albums", "Album", "assets"),
                            toMany("modernResources", "InternalResource", "asset")};
  // The two layouts differ here: the older one keeps a single hasAdjustments flag, and the newer
  // one keeps five separate integer fields.
  if (v.genericAsset) {
    asset.append(attribute("hasAdjustments", Boolean, 0));
  } else {
    for (const char *name : {"adjustmentsState", "avalancheKind", "depthType", "hdrType", "spatialType"})
      asset.append(attribute(name, Integer16, 0));
  }
  // Entity order here is also the order of Z_PRIMARYKEY rows, of CREATE TABLE statements and of
  // archive slots; the asset entities are appended after this list.
  QList<EntitySpec> entities{
      {QStringLiteral("AdditionalAssetAttributes"),
       {},
       v.additionalAttributes,
       {attribute("originalFilename", String), attribute("originalFilesize", Integer64, 0),
        attribute("originalWidth", Integer64, 0), attribute("originalHeight", Integer64, 0),
        attribute("timeZoneOffset", Integer32), attribute("timeZoneName", String),
        attribute("inferredTimeZoneOffset", Integer32), attribute("title", String),
        attribute("reverseLocationData", Binary), toOne("asset", assetRoot, "additionalAttributes"),
        toOne("assetDescription", "AssetDescription", "assetAttributes"),
        toMany("keywords", "Keyword", "assetAttributes")}},
      {QStringLiteral("AssetDescription"),
       {},
       v.assetDescription,
       {attribute("longDescription", String),
        toOne("assetAttributes", "AdditionalAssetAttributes", "assetDescription")}},
      {QStringLiteral("ExtendedAttributes"),
       {},
       v.extendedAttributes,
       {attribute("dateCreated", Date), attribute("duration", Double), attribute("latitude", Double),
        attribute("longitude", Double), attribute("cameraMake", String), attribute("cameraModel", String),
        attribute("timezoneOffset", Integer32), toOne("asset", assetRoot, "extendedAttributes")}},
      {QStringLiteral("GenericAlbum"),
       {},
       v.genericAlbum,
       {attribute("uuid", String, {}, true), attribute("cloudGUID", String, {}, true),
        attribute("cloudDeleteState", Integer16, 0, true), attribute("title", String), attribute("kind", Integer16, 0),
        attribute("trashedState", Integer16, 0), attribute("trashedDate", Date), attribute("creationDate", Date),
        attribute("cachedCount", Integer32, 0), attribute("cachedPhotosCount", Integer32, 0),
        attribute("cachedVideosCount", Integer32, 0), attribute("customSortKey", Integer32, 0),
        attribute("customSortAscending", Boolean, 0), attribute("userQueryData", Binary),
        toOne("parentFolder", "Folder", "childCollections")}},
      {QStringLiteral("Album"), QStringLiteral("GenericAlbum"), v.album, {toMany("assets", assetRoot, "albums", true)}},
      {QStringLiteral("FetchingAlbum"), QStringLiteral("GenericAlbum"), v.fetchingAlbum, {}},
      {QStringLiteral("Folder"),
       QStringLiteral("GenericAlbum"),
       v.folder,
       {toMany("childCollections", "GenericAlbum", "parentFolder", true)}},
      {QStringLiteral("InternalResource"),
       {},
       v.internalResource,
       {attribute("resourceType", Integer16, 0), attribute("version", Integer16, 0),
        attribute("dataStoreSubtype", Integer16, 0), attribute("dataLength", Integer64, 0),
        attribute(v.genericAsset ? "uniformTypeIdentifier" : "compactUTI", String),
        attribute("trashedState", Integer16, 0), attribute("localAvailability", Integer16, -1),
        attribute("fingerprint", String), toOne("asset", assetRoot, "modernResources")}},
      {QStringLiteral("Keyword"),
       {},
       v.keyword,
       {attribute("uuid", String, {}, true), attribute("title", String), attribute("shortcut", String),
        toMany("assetAttributes", "AdditionalAssetAttributes", "keywords")}},
  };
  // In the generic layout the shared asset properties are declared on GenericAsset and Asset
  // declares none, so both share table ZGENERICASSET, told apart by Z_ENT.
  if (v.genericAsset) {
    entities.append({QStringLiteral("GenericAsset"), {}, v.genericAssetEntity, asset});
    entities.append({QStringLiteral("Asset"), QStringLiteral("GenericAsset"), v.asset, {}});
  } else {
    entities.append({QStringLiteral("Asset"), {}, v.asset, asset});
  }
  return entities;
}

const EntitySpec *findEntity(const QList<EntitySpec> &entities, const QString &name)
{
  for (const EntitySpec &e : entities)
    if (e.name == name)
      return &e;
  return nullptr;
}

// A destination with subentities stores rows of several entities in one table, which is why a
// to-one pointing at it needs an extra column naming the target's entity.
bool hasSubentities(const QList<EntitySpec> &entities, const QString &name)
{
  for (const EntitySpec &e : entities)
    if (e.superentity == name)
      return true;
  return false;
}

// Every property of an entity, inherited ones first.
QList<PropertySpec> allProperties(const QList<EntitySpec> &entities, const EntitySpec &entity)
{
  // Recurses up the superentity chain and stops where findEntity returns null, including for an
  // empty superentity name.
  QList<PropertySpec> out;
  if (const EntitySpec *parent = findEntity(entities, entity.superentity))
    out = allProperties(entities, *parent);
  out += entity.properties;
  return out;
}

// Double and Date share TIMESTAMP; Integer16, Integer32, Integer64, Boolean and any unknown type
// fall to INTEGER.
QString sqlType(int type)
{
  switch (type) {
  case String:
    return QStringLiteral("VARCHAR");
  case Double:
  case Date:
    return QStringLiteral("TIMESTAMP");
  case Binary:
    return QStringLiteral("BLOB");
  default:
    return QStringLiteral("INTEGER");
  }
}

// The columns of a root entity's table: every property of it and its sub-entities that has a column.
QStringList tableColumns(const QList<EntitySpec> &entities, const EntitySpec &root)
{
  QStringList columns;
  // Grows breadth-first while being iterated, so sub-entities of sub-entities are collected too;
  // an index loop is used because appending can invalidate range iterators.
  QList<const EntitySpec *> members{&root};
  for (qsizetype i = 0; i < members.size(); ++i)
    for (const EntitySpec &e : entities)
      if (e.superentity == members[i]->name)
        members.append(&e);
  for (const EntitySpec *e : members)
    for (const PropertySpec &p : e->properties) {
      // Columns are "Z" plus the upper-cased property name, for example kindSubtype becomes
      // ZKINDSUBTYPE.
      const QString column = QLatin1Char('Z') + p.name.toUpper();
      if (p.kind == PropertySpec::Kind::Attribute) {
        columns << column + QLatin1Char(' ') + sqlType(p.type);
      } else if (p.kind == PropertySpec::Kind::ToOne) {
        columns << column + QStringLiteral(" INTEGER");
        // For example, in the 10.15.7 layout InternalResource's asset points at GenericAsset,
        // which has the subentity Asset, so the table gets ZASSET and Z34_ASSET; in 15.4.1 Asset
        // has no subentities and only ZASSET appears.
        if (hasSubentities(entities, p.destination))
          if (const EntitySpec *d = findEntity(entities, p.destination))
            columns << QStringLiteral("Z%1_%2 INTEGER").arg(d->number).arg(p.name.toUpper());
        // The inverse is looked up among inherited properties too. GenericAlbum's parentFolder
        // points at Folder, whose childCollections is ordered, so ZGENERICALBUM gets
        // Z_FOK_PARENTFOLDER, which the seeding in createEmpty fills.
        if (const EntitySpec *d = findEntity(entities, p.destination))
          for (const PropertySpec &inverse : allProperties(entities, *d))
            if (inverse.name == p.inverse && inverse.ordered)
              columns << QStringLiteral("Z_FOK_%1 INTEGER").arg(p.name.toUpper());
      }
    }
  return columns;
}

// A keyed archive of the model, as the photo application's store keeps it (Z_MODELCACHE before compression).
class ArchiveWriter
{
public:
  // Slot 0 of the objects array holds "$null", so UID 0 stands for nil throughout the archive, as
  // NSKeyedArchiver expects.
  ArchiveWriter() : m_objects(plist_new_array()) { plist_array_append_item(m_objects, plist_new_string("$null")); }
  ~ArchiveWriter() { plist_free(m_objects); }
  ArchiveWriter(const ArchiveWriter &) = delete;
  ArchiveWriter &operator=(const ArchiveWriter &) = delete;

  // Claims an index with a placeholder so that objects built earlier can refer to one built later;
  // set later replaces the placeholder.
  uint64_t reserve()
  {
    plist_array_append_item(m_objects, plist_new_string("$null"));
    return plist_array_get_size(m_objects) - 1;
  }
  void set(uint64_t index, plist_t object) { plist_array_set_item(m_objects, object, uint32_t(index)); }
  uint64_t add(plist_t object)
  {
    plist_array_append_item(m_objects, object);
    return plist_array_get_size(m_objects) - 1;
  }
  // Interns strings, so each distinct text is stored once and every use shares its index.
  uint64_t string(const QString &text)
  {
    if (const auto it = m_strings.constFind(text); it != m_strings.constEnd())
      return *it;
    const uint64_t index = add(plist_new_string(text.toUtf8().constData()));
    m_strings.insert(text, index);
    return index;
  }
  // Cached by the first name of the chain only, so the first chain given for a class name is the
  // one stored.
  uint64_t classOf(const QStringList &chain)
  {
    if (const auto it = m_classes.constFind(chain.first()); it != m_classes.constEnd())
      return *it;
    plist_t definition = plist_new_dict();
    plist_dict_set_item(definition, "$classname", plist_new_string(chain.first().toUtf8().constData()));
    plist_t classes = plist_new_array();
    for (const QString &name : chain)
      plist_array_append_item(classes, plist_new_string(name.toUtf8().constData()));
    plist_dict_set_item(definition, "$classes", classes);
    const uint64_t index = add(definition);
    m_classes.insert(chain.first(), index);
    return index;
  }
  plist_t instance(const QStringList &chain)
  {
    plist_t object = plist_new_dict();
    plist_dict_set_item(object, "$class", plist_new_uid(classOf(chain)));
    return object;
  }
  // Keys and values are parallel arrays of UIDs in NS.keys and NS.objects; values must already be
  // archive indices.
  uint64_t dictionary(const QList<std::pair<QString, uint64_t>> &entries)
  {
    plist_t object =
        instance({QStringLiteral("NSMutableDictionary"), QStringLiteral("NSDictionary"), QStringLiteral("NSObject")});
    plist_t keys = plist_new_array();
    plist_t values = plist_new_array();
    for (const auto &[key, value] : entries) {
      plist_array_append_item(keys, plist_new_uid(string(key)));
      plist_array_append_item(values, plist_new_uid(value));
    }
    plist_dict_set_item(object, "NS.keys", keys);
    plist_dict_set_item(object, "NS.objects", values);
    return add(object);
  }
  // The objects are copied into the top dictionary, so m_objects stays owned by this writer and is
  // freed in the destructor; finish can still be called only meaningfully once the root is added.
  QByteArray finish(uint64_t root)
  {
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "$version", plist_new_uint(100000));
    plist_dict_set_item(top, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_t roots = plist_new_dict();
    plist_dict_set_item(roots, "root", plist_new_uid(root));
    plist_dict_set_item(top, "$top", roots);
    plist_dict_set_item(top, "$objects", plist_copy(m_objects));
    char *data = nullptr;
    uint32_t length = 0;
    plist_to_bin(top, &data, &length);
    QByteArray out(data, qsizetype(length));
    plist_to_bin_free(data);
    plist_free(top);
    return out;
  }

private:
  plist_t m_objects;
  QHash<QString, uint64_t> m_strings;
  QHash<QString, uint64_t> m_classes;
};

// Fills the archive in three passes. It first reserves a slot for every entity and every declared
// property, so any relationship or entity can point at any other by index before either is built.
// It then fills the property slots and finally the entity slots, and adds the model object last as
// the archive's root.
QByteArray modelArchive(const QList<EntitySpec> &entities)
{
  ArchiveWriter archive;
  QHash<QString, uint64_t> entityIndex;
  QHash<QPair<QString, QString>, uint64_t> propertyIndex; // declaring entity, name
  for (const EntitySpec &e : entities)
    entityIndex.insert(e.name, archive.reserve());
  // Properties first, each once, under its declaring entity; relationships point at entities by index.
  for (const EntitySpec &e : entities)
    for (const PropertySpec &p : e.properties)
      propertyIndex.insert({e.name, p.name}, archive.reserve());
  // Each property is archived once under the entity that declares it; subentities reuse those
  // objects through their NSProperties dictionaries instead of getting copies.
  for (const EntitySpec &e : entities) {
    for (const PropertySpec &p : e.properties) {
      plist_t object;
      if (p.kind == PropertySpec::Kind::Attribute) {
        object = archive.instance({QStringLiteral("NSAttributeDescription"), QStringLiteral("NSPropertyDescription"),
                                   QStringLiteral("NSObject")});
        plist_dict_set_item(object, "NSAttributeType", plist_new_uint(uint64_t(p.type)));
        plist_dict_set_item(object, "NSFlagsKey", plist_new_uint(p.preserved ? 16 : 0));
        // A Double default such as latitude's -180.0 becomes a real; an int default such as 0
        // becomes an unsigned integer; no default becomes the nil UID.
        if (p.defaultValue.typeId() == QMetaType::Double)
          plist_dict_set_item(object, "NSDefaultValue", plist_new_real(p.defaultValue.toDouble()));
        else if (p.defaultValue.isValid())
          plist_dict_set_item(object, "NSDefaultValue", plist_new_uint(uint64_t(p.defaultValue.toLongLong())));
        else
          plist_dict_set_item(object, "NSDefaultValue", plist_new_uid(0));
      } else {
        object = archive.instance({QStringLiteral("NSRelationshipDescription"), QStringLiteral("NSPropertyDescription"),
                                   QStringLiteral("NSObject")});
        // A to-one has a maximum count of 1 and a to-many has 0.
        plist_dict_set_item(object, "NSMaxCount", plist_new_uint(p.kind == PropertySpec::Kind::ToOne ? 1 : 0));
        plist_dict_set_item(object, "NSIsOrdered", plist_new_bool(p.ordered ? 1 : 0));
        plist_dict_set_item(object, "_NSDestinationEntityName", plist_new_uid(archive.string(p.destination)));
        plist_dict_set_item(object, "_NSInverseRelationshipName", plist_new_uid(archive.string(p.inverse)));
        // The destination is resolved through the reserved entity slots, which is why every entity
        // slot must exist before this pass.
        plist_dict_set_item(object, "NSDestinationEntity", plist_new_uid(entityIndex.value(p.destination)));
      }
      plist_dict_set_item(object, "NSPropertyName", plist_new_uid(archive.string(p.name)));
      plist_dict_set_item(object, "NSIsTransient", plist_new_bool(0));
      plist_dict_set_item(object, "NSEntity", plist_new_uid(entityIndex.value(e.name)));
      archive.set(propertyIndex.value({e.name, p.name}), object);
    }
  }
  for (const EntitySpec &e : entities) {
    plist_t object = archive.instance({QStringLiteral("NSEntityDescription"), QStringLiteral("NSObject")});
    plist_dict_set_item(object, "NSEntityName", plist_new_uid(archive.string(e.name)));
    plist_dict_set_item(object, "NSSuperentity",
                        plist_new_uid(e.superentity.isEmpty() ? 0 : entityIndex.value(e.superentity)));
    QList<std::pair<QString, uint64_t>> properties;
    // Walks from the entity up through its ancestors, so own properties come before inherited
    // ones, each pointing at the declaring entity's property object.
    for (const EntitySpec *level = &e; level; level = findEntity(entities, level->superentity))
      for (const PropertySpec &p : level->properties)
        properties.append({p.name, propertyIndex.value({level->name, p.name})});
    plist_dict_set_item(object, "NSProperties", plist_new_uid(archive.dictionary(properties)));
    QList<std::pair<QString, uint64_t>> subentities;
    for (const EntitySpec &sub : entities)
      if (sub.superentity == e.name)
        subentities.append({sub.name, entityIndex.value(sub.name)});
    plist_dict_set_item(object, "NSSubentities", plist_new_uid(archive.dictionary(subentities)));
    archive.set(entityIndex.value(e.name), object);
  }
  // The model's entity dictionary lists every entity, roots and subentities alike, under its name.
  QList<std::pair<QString, uint64_t>> all;
  for (const EntitySpec &e : entities)
    all.append({e.name, entityIndex.value(e.name)});
  plist_t model = archive.instance({QStringLiteral("NSManagedObjectModel"), QStringLiteral("NSObject")});
  plist_dict_set_item(model, "NSEntities", plist_new_uid(archive.dictionary(all)));
  return archive.finish(archive.add(model));
}

// QString values become strings and bools become booleans; every other value is written as an
// unsigned integer through toLongLong, so an int such as 5001 stays an integer.
QByteArray plistData(const QList<QPair<const char *, QVariant>> &entries, bool binary)
{
  plist_t dict = plist_new_dict();
  for (const auto &[key, value] : entries) {
    if (value.typeId() == QMetaType::QString)
      plist_dict_set_item(dict, key, plist_new_string(value.toString().toUtf8().constData()));
    else if (value.typeId() == QMetaType::Bool)
      plist_dict_set_item(dict, key, plist_new_bool(value.toBool() ? 1 : 0));
    else
      plist_dict_set_item(dict, key, plist_new_uint(uint64_t(value.toLongLong())));
  }
  char *data = nullptr;
  uint32_t length = 0;
  if (binary)
    plist_to_bin(dict, &data, &length);
  else
    plist_to_xml(dict, &data, &length);
  QByteArray out(data, int(length));
  if (binary)
    plist_to_bin_free(data);
  else
    plist_to_xml_free(data);
  plist_free(dict);
  return out;
}

// Builds one semicolon-separated script: the store's bookkeeping tables, one table per root
// entity, the asset and lookup indexes, the R-tree, the two join tables and the persistent-history
// tables.
QString schemaSql(const VersionLayout &v, const QList<EntitySpec> &entities)
{
  QStringList sql;
  sql << QStringLiteral(
      "CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER);");
  sql << QStringLiteral("CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB);");
  sql << QStringLiteral("CREATE TABLE Z_MODELCACHE (Z_CONTENT BLOB);");
  // Only root entities get a table; subentities such as Album, FetchingAlbum and Folder store
  // their rows in ZGENERICALBUM, told apart by Z_ENT.
  for (const EntitySpec &e : entities) {
    if (!e.superentity.isEmpty())
      continue;
    QStringList definitions{QStringLiteral("Z_PK INTEGER PRIMARY KEY"), QStringLiteral("Z_ENT INTEGER"),
                            QStringLiteral("Z_OPT INTEGER")};
    definitions += tableColumns(entities, e);
    sql << QStringLiteral("CREATE TABLE Z%1 (%2);").arg(e.name.toUpper(), definitions.join(QStringLiteral(", ")));
  }
  // The asset table is named after the root entity, so the indexes must follow whichever one the
  // layout uses.
  const QString assetTable = v.genericAsset ? QStringLiteral("ZGENERICASSET") : QStringLiteral("ZASSET");
  sql << QStringLiteral("CREATE INDEX %1_ZUUID_INDEX ON %1 (ZUUID);").arg(assetTable);
  // The photo application's index of assets by capture date, which ordered readings of large libraries rely on.
  sql << QStringLiteral("CREATE INDEX Z_Asset_byDateCreatedIndex ON %1 (ZDATECREATED COLLATE BINARY ASC);")
             .arg(assetTable);
  // The R-tree name also follows the asset root: Z_RT_Asset_boundedByRect in 15.4.1 and
  // Z_RT_GenericAsset_boundedByRect in 10.15.7.
  sql << QStringLiteral("CREATE VIRTUAL TABLE Z_RT_%1_boundedByRect USING RTREE (Z_PK INTEGER PRIMARY KEY, "
                        "ZLATITUDE_MIN FLOAT, ZLATITUDE_MAX FLOAT, ZLONGITUDE_MIN FLOAT, ZLONGITUDE_MAX FLOAT);")
             .arg(v.genericAsset ? QStringLiteral("GenericAsset") : QStringLiteral("Asset"));
  sql << QStringLiteral("CREATE INDEX ZINTERNALRESOURCE_ZASSET_INDEX ON ZINTERNALRESOURCE (ZASSET);");
  sql << QStringLiteral("CREATE INDEX ZKEYWORD_ZTITLE_INDEX ON ZKEYWORD (ZTITLE);");
  // Join tables: named after the declaring entities' numbers.
  const int assetSide = v.genericAsset ? v.genericAssetEntity : v.asset;
  // For 15.4.1, album 30 and asset 3 give Z_30ASSETS with columns Z_30ALBUMS, Z_3ASSETS and
  // Z_FOK_3ASSETS; the FOK column exists because Album's assets is ordered.
  sql << QStringLiteral("CREATE TABLE Z_%1ASSETS (Z_%1ALBUMS INTEGER, Z_%2ASSETS INTEGER, Z_FOK_%2ASSETS INTEGER, "
                        "PRIMARY KEY (Z_%1ALBUMS, Z_%2ASSETS));")
             .arg(v.album)
             .arg(assetSide);
  sql << QStringLiteral("CREATE INDEX Z_%1ASSETS_Z_%2ASSETS_INDEX ON Z_%1ASSETS (Z_%2ASSETS, Z_%1ALBUMS);")
             .arg(v.album)
             .arg(assetSide);
  // For 15.4.1 this gives Z_1KEYWORDS with Z_1ASSETATTRIBUTES and Z_47KEYWORDS; keywords are
  // unordered, so there is no FOK column.
  sql << QStringLiteral("CREATE TABLE Z_%1KEYWORDS (Z_%1ASSETATTRIBUTES INTEGER, Z_%2KEYWORDS INTEGER, "
                        "PRIMARY KEY (Z_%1ASSETATTRIBUTES, Z_%2KEYWORDS));")
             .arg(v.additionalAttributes)
             .arg(v.keyword);
  sql << QStringLiteral(
             "CREATE INDEX Z_%1KEYWORDS_Z_%2KEYWORDS_INDEX ON Z_%1KEYWORDS (Z_%2KEYWORDS, Z_%1ASSETATTRIBUTES);")
             .arg(v.additionalAttributes)
             .arg(v.keyword);
  // Persistent history.
  sql << QStringLiteral("CREATE TABLE ATRANSACTION ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
                        "ZAUTHORTS INTEGER, ZBUNDLEIDTS INTEGER, ZCONTEXTNAMETS INTEGER, ZPROCESSIDTS INTEGER, "
                        "ZTIMESTAMP FLOAT, ZAUTHOR VARCHAR, ZBUNDLEID VARCHAR, ZCONTEXTNAME VARCHAR, ZPROCESSID "
                        "VARCHAR, ZQUERYGEN BLOB );");
  sql << QStringLiteral("CREATE TABLE ACHANGE ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCHANGETYPE "
                        "INTEGER, ZENTITY INTEGER, ZENTITYPK INTEGER, ZTRANSACTIONID INTEGER, ZCOLUMNS BLOB, "
                        "ZTOMBSTONE0 BLOB, ZTOMBSTONE1 BLOB, ZTOMBSTONE2 BLOB, ZTOMBSTONE3 BLOB );");
  sql << QStringLiteral("CREATE INDEX ACHANGE_ZTRANSACTIONID_INDEX ON ACHANGE (ZTRANSACTIONID);");
  sql << QStringLiteral("CREATE TABLE ATRANSACTIONSTRING ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
                        "ZNAME VARCHAR );");
  sql << QStringLiteral(
      "CREATE UNIQUE INDEX Z_TRANSACTIONSTRING_UNIQUE_NAME ON ATRANSACTIONSTRING (ZNAME COLLATE BINARY ASC);");
  return sql.join(QLatin1Char('\n'));
}

} // namespace

// Lists the versions in layout order, the newer one first; each is a string createEmpty accepts.
QStringList LibraryBuilder::supportedVersions()
{
  QStringList out;
  for (const VersionLayout &v : layouts())
    out << v.version;
  return out;
}

// Fails with an invalid-argument error for an unknown version or an existing path, before anything
// is created.
RLResult<> LibraryBuilder::createEmpty(const QString &bundlePath, const QString &version)
{
  const VersionLayout *layout = nullptr;
  for (const VersionLayout &v : layouts())
    if (v.version == version)
      layout = &v;
  if (!layout)
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                           QStringLiteral("Unknown library format version %1").arg(version)));
  if (QFileInfo::exists(bundlePath))
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                           QStringLiteral("%1 exists already").arg(bundlePath), bundlePath));
  QDir root;
  // mkpath also creates bundlePath itself and every missing parent.
  for (const char *folder : {"database", "originals", "resources/derivatives/masters", "resources/renders",
                             "resources/journals", "private"}) {
    if (!root.mkpath(bundlePath + QLatin1Char('/') + QLatin1String(folder)))
      return RLFailure(makePhotoLibraryError(PhotoLibraryErrorFile,
                                             QStringLiteral("Could not create %1").arg(bundlePath), bundlePath));
  }
  // RefuseExisting makes the write fail rather than replace a file that appeared after the
  // existence check.
  auto plist = RLWriteFileAtomically(bundlePath + QStringLiteral("/database/DataModelVersion.plist"),
                                     plistData({{"LibrarySchemaVersion", 5001}, {"MetaSchemaVersion", 3}}, false),
                                     RLWriteMode::RefuseExisting);
  if (!plist)
    return plist;

  const VersionLayout &v = *layout;
  const QList<EntitySpec> entities = entitiesOf(v);
  // Create mode is used because the bundle is new; the database file itself is created here.
  auto opened =
      SqliteDatabase::open(bundlePath + QStringLiteral("/database/Photos.sqlite"), SqliteDatabase::Mode::Create);
  if (!opened)
    return RLFailure(opened.error());
  SqliteDatabase &db = **opened;
  // WAL mode is set before BEGIN, outside the transaction, and everything after it is one
  // transaction committed at the end.
  for (const char *statement : {"PRAGMA journal_mode=WAL", "BEGIN"}) {
    auto ran = db.execute(QLatin1String(statement));
    if (!ran)
      return ran;
  }
  auto made = db.execute(schemaSql(v, entities));
  if (!made)
    return made;

  struct Entity
  {
    int number;
    QString name;
    int super;
  };
  // The three history entities take fixed numbers outside the layout's range and have no
  // superentity; every model entity follows with its parent's number, or 0 for a root.
  QList<Entity> numbers{{16001, QStringLiteral("CHANGE"), 0},
                        {16002, QStringLiteral("TRANSACTION"), 0},
                        {16003, QStringLiteral("TRANSACTIONSTRING"), 0}};
  // Z_SUPER stores the parent's number, so for 15.4.1 Album gets 29 and GenericAlbum gets 0.
  for (const EntitySpec &e : entities) {
    const EntitySpec *parent = findEntity(entities, e.superentity);
    numbers.append({e.number, e.name, parent ? parent->number : 0});
  }
  // Z_MAX starts at 0 for every entity; only GenericAlbum's row is raised after seeding.
  for (const Entity &entity : numbers) {
    auto st =
        db.prepare(QStringLiteral("INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX) VALUES (?1, ?2, ?3, 0)"));
    if (!st)
      return RLFailure(st.error());
    (*st)->bind(1, entity.number);
    (*st)->bind(2, entity.name);
    (*st)->bind(3, entity.super);
    auto ran = (*st)->exec();
    if (!ran)
      return ran;
  }
  // Z_METADATA has a single row, version 1, with a fresh UUID and a binary plist naming the model
  // version and OS build of the layout.
  auto meta = db.prepare(QStringLiteral("INSERT INTO Z_METADATA (Z_VERSION, Z_UUID, Z_PLIST) VALUES (1, ?1, ?2)"));
  if (!meta)
    return RLFailure(meta.error());
  (*meta)->bind(1, UUIDString());
  (*meta)->bind(2, plistData({{"PLModelVersion", v.modelVersion},
                              {"PLOSVersion", v.osBuild},
                              {"NSStoreType", QStringLiteral("SQLite")}},
                             true));
  if (auto ran = (*meta)->exec(); !ran)
    return ran;
  // The archive of the same entity list that produced the tables is stored compressed, so the
  // stored model and the schema cannot disagree.
  auto cache = LibraryModel::compressCache(modelArchive(entities));
  if (!cache)
    return RLFailure(cache.error());
  auto modelRow = db.prepare(QStringLiteral("INSERT INTO Z_MODELCACHE (Z_CONTENT) VALUES (?1)"));
  if (!modelRow)
    return RLFailure(modelRow.error());
  (*modelRow)->bind(1, *cache);
  if (auto ran = (*modelRow)->exec(); !ran)
    return ran;

  // The top folder and the built-in albums every library has. They predate any history.
  struct Seed
  {
    int entity;
    int kind;
    qint64 parent;
  };
  // Seeds the root folder at key 1, the user library album at key 2 with no parent, and the
  // favourites album at key 3 inside the root folder.
  const QList<Seed> seeds{{v.folder, AlbumKindRootFolder, 0},
                          {v.fetchingAlbum, AlbumKindUserLibrary, 0},
                          {v.fetchingAlbum, 1609 /* favourites */, 1}};
  qint64 pk = 0;
  const double now = referenceSecondsFromDate(QDateTime::currentDateTimeUtc());
  for (const Seed &seed : seeds) {
    auto st = db.prepare(
        QStringLiteral("INSERT INTO ZGENERICALBUM (Z_PK, Z_ENT, Z_OPT, ZUUID, ZKIND, ZTRASHEDSTATE, ZPARENTFOLDER, "
                       "Z_FOK_PARENTFOLDER, ZCREATIONDATE, ZCACHEDCOUNT, ZCUSTOMSORTKEY, ZCUSTOMSORTASCENDING, "
                       "ZCLOUDDELETESTATE) VALUES (?1, ?2, 1, ?3, ?4, 0, ?5, ?6, ?7, 0, 0, 1, 0)"));
    if (!st)
      return RLFailure(st.error());
    // All seeds share ZGENERICALBUM's key space, so keys count 1, 2 and 3 across entities.
    ++pk;
    (*st)->bind(1, pk);
    (*st)->bind(2, seed.entity);
    (*st)->bind(3, UUIDString());
    (*st)->bind(4, seed.kind);
    if (seed.parent)
      (*st)->bind(5, seed.parent);
    else
      (*st)->bindNull(5);
    // The position within the parent is the key times 1024, so favourites gets 3072; seeds without
    // a parent leave both columns null.
    if (seed.parent)
      (*st)->bind(6, pk * 1024);
    else
      (*st)->bindNull(6);
    (*st)->bind(7, now);
    if (auto ran = (*st)->exec(); !ran)
      return ran;
  }
  // The counter is kept on the root entity's row, GenericAlbum, and is set to the last key
  // written, 3.
  auto max = db.prepare(QStringLiteral("UPDATE Z_PRIMARYKEY SET Z_MAX = ?1 WHERE Z_ENT = ?2"));
  if (!max)
    return RLFailure(max.error());
  (*max)->bind(1, pk);
  (*max)->bind(2, v.genericAlbum);
  if (auto ran = (*max)->exec(); !ran)
    return ran;
  // The commit makes the schema, metadata, model and seeds appear together.
  return db.execute(QStringLiteral("COMMIT"));
}

} // namespace velmora::photolibrary
