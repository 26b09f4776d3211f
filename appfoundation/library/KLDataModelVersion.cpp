/*
 * Reads, writes and compares the version numbers of a photo library's data model. They come from
 * the DataModelVersion.plist file in a database folder (fromDatabaseURL builds the path, then
 * fromContentsOfURL reads it), from the nested dictionary of an info dictionary
 * (KLLibraryDatabaseInfo), or from an archive map (decode). Plist-shaped input all goes through
 * fromDictionary. encode and decode instead use their own lowercase keys and carry no photoKit
 * fields. compare ranks two versions field by field, and only consults the photoKit model version
 * once the meta schema reaches 3.
 */
#include "appfoundation/library/KLDataModelVersion.h"

#include "foundation/runtime/RLPropertyList.h"

namespace velmora {
namespace {

// A missing key and a value that toLongLong cannot convert both give the fallback; for example the
// string "12" yields 12, while "abc" yields the fallback.
qint64 integerFor(const QVariantMap &dictionary, const QString &key, qint64 fallback)
{
  const QVariant value = dictionary.value(key);
  bool ok = false;
  const qint64 number = value.toLongLong(&ok);
  return value.isValid() && ok ? number : fallback;
}

// Three-way result, -1, 0 or 1, which compare uses to stop at the first differing field.
int order(qint64 a, qint64 b)
{
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The address is printed in lowercase hex without padding.
QString selfDescription(const void *object, const char *className)
{
  return QStringLiteral("<%1: 0x%2>").arg(QLatin1String(className)).arg(quintptr(object), 0, 16);
}

} // namespace

const QString KLDataModelVersion::fileName = QStringLiteral("DataModelVersion.plist");

KLDataModelVersion::KLDataModelVersion(KLPhotoAppType libraryType, qint64 databaseVersion, qint64 databaseMinorVersion,
                                       qint64 librarySchemaVersion, qint64 metaSchemaVersion)
    : m_libraryType(libraryType), m_databaseVersion(databaseVersion), m_databaseMinorVersion(databaseMinorVersion),
      m_librarySchemaVersion(librarySchemaVersion), m_metaSchemaVersion(metaSchemaVersion)
{}

KLDataModelVersion KLDataModelVersion::photoKitVersion(qint64 photoKitModelVersion,
                                                       const QString &photoKitOSBuildVersion)
{
  // Meta schema 3 makes compare and displayVersionString use the photoKit fields; library schema
  // 5001 is above the 473 limit at which fromDictionary reads the iPhoto flag.
  KLDataModelVersion version(KLPhotoAppType::Photos, 0, 0, 5001, 3);
  version.m_photoKitModelVersion = photoKitModelVersion;
  // A null string leaves the build version unset, so it prints as "(null)" and is left out of
  // plistRepresentation; an empty, non-null string is kept.
  if (!photoKitOSBuildVersion.isNull())
    version.m_photoKitOSBuildVersion = photoKitOSBuildVersion;
  return version;
}

KLDataModelVersion KLDataModelVersion::fromDictionary(const QVariantMap &dictionary)
{
  const qint64 schema = integerFor(dictionary, QStringLiteral("LibrarySchemaVersion"), 0);
  KLPhotoAppType type = KLPhotoAppType::Photos;
  const QVariant isIPhoto = dictionary.value(QStringLiteral("isIPhotoLibrary"));
  // The flag decides the type only for schema 473 or below; otherwise, or when the key is absent,
  // the type stays Photos. For example, schema 400 with a false flag gives Aperture.
  if (isIPhoto.isValid() && schema <= 473)
    type = isIPhoto.toBool() ? KLPhotoAppType::iPhoto : KLPhotoAppType::Aperture;
  // A missing MetaSchemaVersion means 2, so compare and display ignore photoKit fields; the
  // photoKit fields are never read from the dictionary.
  return KLDataModelVersion(type, integerFor(dictionary, QStringLiteral("DatabaseVersion"), 0),
                            integerFor(dictionary, QStringLiteral("DatabaseMinorVersion"), 0), schema,
                            integerFor(dictionary, QStringLiteral("MetaSchemaVersion"), 2));
}

RLResult<KLDataModelVersion> KLDataModelVersion::fromContentsOfURL(const QUrl &url)
{
  const QString path = url.toLocalFile();
  const RLResult<QVariant> read = RLPropertyList::readFile(path);
  if (!read)
    return RLFailure(read.error());
  const QVariant &value = *read;
  // A readable file whose top level is not a dictionary fails with a corrupt-format error carrying
  // the path.
  if (value.typeId() != QMetaType::QVariantMap)
    return RLFailure(
        RLError::cocoaError(RLPropertyListReadCorruptError,
                            QStringLiteral("The file “%1” couldn’t be opened because it isn’t in the correct format.")
                                .arg(url.fileName()))
            .withUserInfoValue(NSFilePathErrorKey, path));
  return fromDictionary(value.toMap());
}

QUrl KLDataModelVersion::dataModelVersionURLForDatabaseDirectory(const QUrl &databaseFolderURL)
{
  QString folder = databaseFolderURL.toLocalFile();
  // Trailing slashes are dropped before joining, so "/a/b//" gives "/a/b/DataModelVersion.plist".
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
    folder.chop(1);
  return QUrl::fromLocalFile(folder + QLatin1Char('/') + fileName);
}

RLResult<KLDataModelVersion> KLDataModelVersion::fromDatabaseURL(const QUrl &databaseFolderURL)
{
  return fromContentsOfURL(dataModelVersionURLForDatabaseDirectory(databaseFolderURL));
}

QVariantMap KLDataModelVersion::encode() const
{
  return {{QStringLiteral("databaseVersion"), m_databaseVersion},
          {QStringLiteral("databaseMinorVersion"), m_databaseMinorVersion},
          {QStringLiteral("librarySchemaVersion"), m_librarySchemaVersion},
          {QStringLiteral("metaSchemaVersion"), m_metaSchemaVersion},
          {QStringLiteral("libraryType"), qint64(m_libraryType)}};
}

KLDataModelVersion KLDataModelVersion::decode(const QVariantMap &archive)
{
  qint64 type = integerFor(archive, QStringLiteral("libraryType"), 0);
  // Type numbers outside 0 to 2 fall back to 0. Unlike fromDictionary, a missing metaSchemaVersion
  // decodes as 0 here.
  if (type < 0 || type > 2)
    type = 0;
  return KLDataModelVersion(KLPhotoAppType(type), integerFor(archive, QStringLiteral("databaseVersion"), 0),
                            integerFor(archive, QStringLiteral("databaseMinorVersion"), 0),
                            integerFor(archive, QStringLiteral("librarySchemaVersion"), 0),
                            integerFor(archive, QStringLiteral("metaSchemaVersion"), 0));
}

QVariantMap KLDataModelVersion::plistRepresentation() const
{
  // Only iPhoto writes 1 for isIPhotoLibrary, and Aperture and Photos both write 0. Read back
  // through fromDictionary with schema 473 or below, a Photos version therefore comes back as
  // Aperture.
  QVariantMap dictionary{{QStringLiteral("DatabaseVersion"), m_databaseVersion},
                         {QStringLiteral("DatabaseMinorVersion"), m_databaseMinorVersion},
                         {QStringLiteral("LibrarySchemaVersion"), m_librarySchemaVersion},
                         {QStringLiteral("MetaSchemaVersion"), m_metaSchemaVersion},
                         {QStringLiteral("isIPhotoLibrary"), qint64(m_libraryType == KLPhotoAppType::iPhoto ? 1 : 0)},
                         {QStringLiteral("photoKitModelVersion"), m_photoKitModelVersion}};
  if (m_photoKitOSBuildVersion)
    dictionary.insert(QStringLiteral("photoKitOSBuildVersion"), *m_photoKitOSBuildVersion);
  return dictionary;
}

int KLDataModelVersion::compare(const KLDataModelVersion &other) const
{
  // Meta schema ranks first, so {meta 2, database 10} sorts before {meta 3, database 1}.
  for (const auto &[a, b] : {std::pair{m_metaSchemaVersion, other.m_metaSchemaVersion},
                             std::pair{m_databaseVersion, other.m_databaseVersion},
                             std::pair{m_databaseMinorVersion, other.m_databaseMinorVersion},
                             std::pair{m_librarySchemaVersion, other.m_librarySchemaVersion}})
    if (const int result = order(a, b); result != 0)
      return result;
  // The library type is never compared, and photoKit fields count only from meta schema 3.
  if (m_metaSchemaVersion < 3)
    return 0;
  return order(m_photoKitModelVersion, other.m_photoKitModelVersion);
}

bool KLDataModelVersion::isEqual(const KLDataModelVersion &other) const
{
  // The library type is compared here but photoKit fields are not. So with meta schema 3 or more,
  // two versions differing only in photoKit model are equal here yet compare nonzero.
  return m_libraryType == other.m_libraryType && m_metaSchemaVersion == other.m_metaSchemaVersion &&
         m_databaseVersion == other.m_databaseVersion && m_databaseMinorVersion == other.m_databaseMinorVersion &&
         m_librarySchemaVersion == other.m_librarySchemaVersion;
}

QString KLDataModelVersion::displayVersionString() const
{
  // Below meta schema 3 the four legacy numbers are shown; from 3 up, the photoKit model and
  // build.
  if (m_metaSchemaVersion < 3)
    return QStringLiteral("{%1, %2, %3, %4}")
        .arg(m_metaSchemaVersion)
        .arg(m_databaseVersion)
        .arg(m_databaseMinorVersion)
        .arg(m_librarySchemaVersion);
  return QStringLiteral("{%1, %2}")
      .arg(m_photoKitModelVersion)
      .arg(m_photoKitOSBuildVersion.value_or(QStringLiteral("(null)")));
}

QString KLDataModelVersion::description() const
{
  return QStringLiteral("Data model version {%1, %2, %3, %4, %5, %6, %7}")
      .arg(qint64(m_libraryType))
      .arg(m_metaSchemaVersion)
      .arg(m_databaseVersion)
      .arg(m_databaseMinorVersion)
      .arg(m_librarySchemaVersion)
      .arg(m_photoKitModelVersion)
      .arg(m_photoKitOSBuildVersion.value_or(QStringLiteral("(null)")));
}

QVariantMap KLDataModelVersion::debugDictionary() const
{
  return {{QStringLiteral("__self__"), selfDescription(this, "KLDataModelVersion")},
          {QStringLiteral("displayVersionString"), displayVersionString()}};
}

std::optional<KLLibraryDatabaseInfo> KLLibraryDatabaseInfo::fromInfoDictionary(const QVariantMap &infoDictionary)
{
  const QVariant inner = infoDictionary.value(QStringLiteral("dataModelVersion"));
  // Only a nested dictionary under "dataModelVersion" is accepted; an absent key or other type
  // gives nullopt.
  if (inner.typeId() != QMetaType::QVariantMap)
    return std::nullopt;
  const QVariantMap values = inner.toMap();
  // Integers only (a Boolean is a number in the property list's sense).
  for (const QVariant &value : values)
    if (value.typeId() != QMetaType::LongLong && value.typeId() != QMetaType::Int && value.typeId() != QMetaType::Bool)
      return std::nullopt;
  return KLLibraryDatabaseInfo(KLDataModelVersion::fromDictionary(values));
}

QString KLLibraryDatabaseInfo::description() const
{
  return QStringLiteral("<KLLibraryDatabaseInfo: 0x%1>: dataModelVersion %2")
      .arg(quintptr(this), 0, 16)
      .arg(m_dataModelVersion.description());
}

} // namespace velmora
