/*
 * Wraps Apple Event records that name a target process, a file, an object in an application's
 * object model, or a test clause. Address wrappers decode the record's bytes into a kind and a
 * value when constructed. The by-value factories keep one shared address per bundle identifier,
 * signature or pid in locked hash tables, and build a new one for each PSN. Alias and bookmark
 * wrappers turn record bytes back into a path. The bookmark data made here is a binary property
 * list of an absolute path and an inode, and it stops resolving once the inode at that path
 * changes. Object specifiers are built from a class, a container, a key form and key data, read
 * those parts back by keyword each time and cache only the parsed container.
 */
#include "appleevents/AUObjectSpecifier.h"

#include "foundation/core/RLCarbonTypes.h"
#include "foundation/core/RLError.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/files/CUAlias.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cstring>

#include <mutex>

#include <sys/stat.h>

namespace velmora {

// ---------------------------------------------------------------------------------------------------------------
// AUAddress

AUAddress::AUAddress(AEDesc desc) : AUDescriptor(std::move(desc))
{
  // The bytes are read once. Each case copies them in host order only when their size fits the
  // field, so a record of the wrong length keeps m_addressType at its default Signature and the
  // fields at zero.
  const QByteArray bytes = AEGetDescData(m_desc);
  switch (descriptorType()) {
  case AE::typeApplicationBundleID:
    m_addressType = BundleIdentifier;
    m_bundleIdentifier = QString::fromUtf8(bytes);
    break;
  case AE::typeKernelProcessID:
    if (bytes.size() == 4) {
      m_addressType = ProcessID;
      std::memcpy(&m_pid, bytes.constData(), 4);
    }
    break;
  case AE::typeProcessSerialNumber:
    // The high long comes first and the low long second, the same order makeWithPSN writes, so a
    // PSN made there reads back unchanged.
    if (bytes.size() == 8) {
      m_addressType = ProcessSerialNumber;
      std::memcpy(&m_psn.highLongOfPSN, bytes.constData(), 4);
      std::memcpy(&m_psn.lowLongOfPSN, bytes.constData() + 4, 4);
    }
    break;
  // No kind is set here because Signature is already the default kind.
  case AE::typeApplSignature:
    if (bytes.size() == 4)
      std::memcpy(&m_sig, bytes.constData(), 4);
    break;
  default:
    break;
  }
}

// Sets the fields directly instead of decoding a record. If the record cannot be created, m_desc
// is left empty while m_addressType still says BundleIdentifier.
AUAddress::AUAddress(const QString &bundleIdentifier)
    : m_addressType(BundleIdentifier), m_bundleIdentifier(bundleIdentifier)
{
  const QByteArray utf8 = bundleIdentifier.toUtf8();
  m_desc = AECreateDesc(AE::typeApplicationBundleID, utf8.constData(), utf8.size()).value_or(AEDesc());
}

std::shared_ptr<AUAddress> AUAddress::makeWithSignature(OSType signature)
{
  // The four signature bytes go in host order; the AEDesc constructor then copies them back into
  // m_sig.
  return std::make_shared<AUAddress>(AECreateDesc(AE::typeApplSignature, &signature, 4).value_or(AEDesc()));
}

std::shared_ptr<AUAddress> AUAddress::makeWithPid(qint32 pid)
{
  return std::make_shared<AUAddress>(AECreateDesc(AE::typeKernelProcessID, &pid, 4).value_or(AEDesc()));
}

std::shared_ptr<AUAddress> AUAddress::makeWithPSN(PSN psn)
{
  char bytes[8];
  std::memcpy(bytes, &psn.highLongOfPSN, 4);
  std::memcpy(bytes + 4, &psn.lowLongOfPSN, 4);
  return std::make_shared<AUAddress>(AECreateDesc(AE::typeProcessSerialNumber, bytes, 8).value_or(AEDesc()));
}

namespace {

// write() holds the lock across both the lookup and make(), so make runs at most once per key and
// concurrent callers get the same object. The shown code never removes entries, so each cached
// address lives as long as the program.
template <typename Key>
struct AddressCache
{
  RLSynchronized<QHash<Key, std::shared_ptr<AUAddress>>> addresses;

  template <typename Make>
  std::shared_ptr<AUAddress> get(const Key &key, Make make)
  {
    return addresses.write([&](auto &cached) {
      auto it = cached.constFind(key);
      if (it != cached.constEnd())
        return it.value();
      auto address = make();
      cached.insert(key, address);
      return address;
    });
  }
};

} // namespace

std::shared_ptr<AUAddress> AUAddress::addressWithBundleIdentifier(const QString &bundleIdentifier)
{
  // A function-local static, so each key kind has its own cache, created on first call.
  static AddressCache<QString> cache;
  return cache.get(bundleIdentifier, [&] { return std::make_shared<AUAddress>(bundleIdentifier); });
}

std::shared_ptr<AUAddress> AUAddress::addressWithSignature(OSType signature)
{
  static AddressCache<quint32> cache;
  return cache.get(signature, [&] { return makeWithSignature(signature); });
}

std::shared_ptr<AUAddress> AUAddress::addressWithPid(qint32 pid)
{
  static AddressCache<qint32> cache;
  return cache.get(pid, [&] { return makeWithPid(pid); });
}

// Not cached, so two calls with an equal PSN give two distinct objects.
std::shared_ptr<AUAddress> AUAddress::addressWithPSN(PSN psn)
{
  return makeWithPSN(psn);
}

QString AUAddress::description()
{
  const QString base = AUDescriptor::description();
  switch (m_addressType) {
  case Signature:
    return QStringLiteral("%1: '%2'").arg(base, stringWithOSType(m_sig));
  case BundleIdentifier:
    return QStringLiteral("%1: '%2'").arg(base, m_bundleIdentifier);
  case ProcessSerialNumber:
    // Both halves are printed in hexadecimal without a prefix. For example, high 0 and low 42 give
    // "hiLong = 0, loLong = 2a".
    return QStringLiteral("%1: hiLong = %2, loLong = %3")
        .arg(base, QString::number(m_psn.highLongOfPSN, 16), QString::number(m_psn.lowLongOfPSN, 16));
  case ProcessID:
    // Two chained arg calls because a string and an int cannot go in one call: the first fills %1
    // and leaves %2 for the pid in decimal.
    return QStringLiteral("%1: pid = %2").arg(base).arg(m_pid);
  }
  // Reached only for a value outside the four enum cases.
  return base;
}

// ---------------------------------------------------------------------------------------------------------------
// File references

AUAlias::AUAlias(AEDesc desc) : AUDescriptor(std::move(desc))
{}

std::shared_ptr<AUAlias> AUAlias::aliasWithAliasData(const QByteArray &aliasData)
{
  RLResult<AEDesc> desc = AECreateDesc(AE::typeAlias, aliasData.constData(), aliasData.size());
  // Null here, whereas aliasWithPath answers a path it cannot refer to with a wrapper of an empty
  // record rather than null.
  if (!desc)
    return nullptr;
  return std::make_shared<AUAlias>(std::move(*desc));
}

std::shared_ptr<AUAlias> AUAlias::aliasWithPath(const QString &path)
{
  auto alias = CUAlias::aliasWithPath(path);
  if (!alias)
    return std::make_shared<AUAlias>(AEDesc());
  return aliasWithAliasData((*alias)->aliasData());
}

QString AUAlias::path()
{
  // Empty alias data gives a null string without calling CUAlias. Any resolution failure also
  // gives null, not just an empty string, and coerceToDescriptorType relies on that with isNull.
  const QByteArray bytes = aliasData();
  if (bytes.isEmpty())
    return QString();
  auto alias = CUAlias::aliasWithData(bytes);
  const std::optional<QString> resolved = alias ? alias->resolveAlias() : std::nullopt;
  return resolved ? *resolved : QString();
}

AUDescriptorPtr AUAlias::coerceToDescriptorType(DescType type)
{
  // Only coercion to Unicode text is handled here. An unresolved alias still gives a string
  // descriptor, over an empty node, rather than null. Every other type goes to the base class.
  if (type == AE::typeUnicodeText) {
    const QString p = path();
    if (p.isNull())
      return std::make_shared<AUString>(AEDesc{AE::typeUnicodeText, std::make_shared<AEDescNode>()});
    return AUString::stringDescWithString(p)->coerceToString();
  }
  return AUDescriptor::coerceToDescriptorType(type);
}

AUBookmark::AUBookmark(AEDesc desc) : AUDescriptor(std::move(desc))
{}

std::shared_ptr<AUBookmark> AUBookmark::bookmarkWithBookmarkData(const QByteArray &bookmarkData)
{
  RLResult<AEDesc> desc = AECreateDesc(AE::typeBookmarkData, bookmarkData.constData(), bookmarkData.size());
  if (!desc)
    return nullptr;
  return std::make_shared<AUBookmark>(std::move(*desc));
}

QString AUBookmark::POSIXPathValue() const
{
  return AUResolveBookmarkData(data());
}

namespace {

// The inode of the file at the path, following symlinks as stat does, or -1 when stat fails.
qint64 fileIdentity(const QString &path)
{
  struct stat st;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0)
    return -1;
  return qint64(st.st_ino);
}

} // namespace

// Bookmark data here is a small property list naming the file by its absolute path and its identity, so a
// bookmark to a replaced file does not resolve.
RLResult<QByteArray> AUBookmarkDataForURL(const QUrl &url)
{
  const QFileInfo info(url.toLocalFile());
  // A non-local URL or a missing file fails with code 260 before any bookmark is built.
  if (!url.isLocalFile() || !info.exists())
    return RLFailure(
        RLError(NSCocoaErrorDomain, 260,
                {{NSLocalizedDescriptionKey, QStringLiteral("The file couldn’t be opened because it doesn’t exist.")},
                 {NSFilePathErrorKey, url.toLocalFile()}}));
  // For example, a file at /tmp/a with inode 1234 gives {path: "/tmp/a", inode: 1234}. If the file
  // disappears between exists() and stat, the inode stored is -1.
  QVariantMap bookmark{{QStringLiteral("path"), info.absoluteFilePath()},
                       {QStringLiteral("inode"), fileIdentity(info.absoluteFilePath())}};
  return RLPropertyList::dataFromValue(bookmark, RLPropertyListFormat::Binary);
}

QString AUResolveBookmarkData(const QByteArray &bookmarkData)
{
  // Data that does not parse becomes an empty map, then an empty path, then a null string.
  const QVariantMap bookmark = RLPropertyList::valueFromData(bookmarkData).value_or(QVariant()).toMap();
  const QString path = bookmark.value(QStringLiteral("path")).toString();
  if (path.isEmpty())
    return QString();
  const QFileInfo info(path);
  // A deleted file, or a different file now at the same path with another inode, resolves to a
  // null string.
  if (!info.exists() || fileIdentity(path) != bookmark.value(QStringLiteral("inode")).toLongLong())
    return QString();
  return path;
}

RLResult<std::shared_ptr<AUBookmark>> bookmarkDescriptor(const QUrl &url)
{
  const RLResult<QByteArray> data = AUBookmarkDataForURL(url);
  // Errors from making the data pass through unchanged. A record that cannot be created is
  // reported as paramErr.
  if (!data)
    return RLFailure(data.error());
  auto bookmark = AUBookmark::bookmarkWithBookmarkData(*data);
  if (!bookmark)
    return RLFailure(RLError::carbonError(AE::paramErr));
  return bookmark;
}

namespace {

QByteArray urlBytes(const QUrl &url)
{
  // Fully percent-encoded bytes; QUrl::fromEncoded in the AEDesc constructor reads them back.
  return url.toEncoded(QUrl::FullyEncoded);
}

} // namespace

AUFileURL::AUFileURL(AEDesc desc) : AUDescriptor(std::move(desc))
{
  // Bytes that are not a valid encoded URL give an invalid QUrl, not a failure.
  m_fileURL = QUrl::fromEncoded(AEGetDescData(m_desc));
}

AUFileURL::AUFileURL(const QUrl &url) : m_fileURL(url)
{
  const QByteArray bytes = urlBytes(url);
  m_desc = AECreateDesc(AE::typeFileURL, bytes.constData(), bytes.size()).value_or(AEDesc());
}

// ---------------------------------------------------------------------------------------------------------------
// AUObjectSpecifier

AUObjectSpecifier::AUObjectSpecifier(AEDesc desc) : AUDescriptor(std::move(desc))
{}

AUObjectSpecifier::AUObjectSpecifier(DescType objectClass, const AUDescriptorPtr &container, DescType keyForm,
                                     const AUDescriptorPtr &keyData)
{
  // A null container becomes the null record, which stands for the application at the root of the
  // chain. Null key data becomes an empty record.
  const AEDesc containerDesc = container ? container->descriptor() : AENullDesc();
  const AEDesc keyDesc = keyData ? keyData->descriptor() : AEDesc();
  m_desc = CreateObjSpecifier(objectClass, containerDesc, keyForm, keyDesc);
}

std::shared_ptr<AUObjectSpecifier> AUObjectSpecifier::specifierWithObjectClass(DescType objectClass,
                                                                               const AUDescriptorPtr &container,
                                                                               DescType keyForm,
                                                                               const AUDescriptorPtr &keyData)
{
  return std::make_shared<AUObjectSpecifier>(objectClass, container, keyForm, keyData);
}

std::shared_ptr<AUObjectSpecifier>
AUObjectSpecifier::examinationSpecifierWithObjectClass(DescType objectClass, DescType keyForm,
                                                       const AUDescriptorPtr &keyData)
{
  // The container is a data-less typeObjectBeingExamined record, the object a test clause is
  // applied to.
  auto examined = AUDescriptor::descriptorWithType(AE::typeObjectBeingExamined, nullptr, 0);
  return specifierWithObjectClass(objectClass, examined, keyForm, keyData);
}

std::shared_ptr<AUObjectSpecifier> AUObjectSpecifier::propertySpecifierWithContainer(const AUDescriptorPtr &container,
                                                                                     OSType property)
{
  // A property is named by class cProperty, form formPropertyID and a type descriptor holding the
  // property code.
  return specifierWithObjectClass(AE::cProperty, container, AE::formPropertyID, AUType::typeWithType(property));
}

std::shared_ptr<AUObjectSpecifier> AUObjectSpecifier::indexSpecifierWithContainer(const AUDescriptorPtr &container,
                                                                                  DescType objectClass, qint64 index)
{
  return specifierWithObjectClass(objectClass, container, AE::formAbsolutePosition,
                                  AUNumber::numberDescWithInteger(index));
}

std::shared_ptr<AUObjectSpecifier>
AUObjectSpecifier::ordinalSpecifierWithContainer(const AUDescriptorPtr &container, DescType objectClass, OSType ordinal)
{
  // Same key form as the index specifier, but the key is a 4-byte typeAbsoluteOrdinal code instead
  // of an integer.
  return specifierWithObjectClass(objectClass, container, AE::formAbsolutePosition,
                                  AUDescriptor::descriptorWithType(AE::typeAbsoluteOrdinal, &ordinal, 4));
}

std::shared_ptr<AUObjectSpecifier> AUObjectSpecifier::nameSpecifierWithContainer(const AUDescriptorPtr &container,
                                                                                 DescType objectClass,
                                                                                 const QString &name)
{
  return specifierWithObjectClass(objectClass, container, AE::formName, convertToDescriptor(name));
}

std::shared_ptr<AUObjectSpecifier> AUObjectSpecifier::uniqueIDSpecifierWithContainer(const AUDescriptorPtr &container,
                                                                                     DescType objectClass,
                                                                                     const QVariant &identifier)
{
  return specifierWithObjectClass(objectClass, container, AE::formUniqueID, convertToDescriptor(identifier));
}

std::shared_ptr<AUObjectSpecifier> AUObjectSpecifier::testSpecifierWithContainer(const AUDescriptorPtr &container,
                                                                                 DescType objectClass,
                                                                                 const AUDescriptorPtr &testDescriptor)
{
  return specifierWithObjectClass(objectClass, container, AE::formTest, testDescriptor);
}

std::shared_ptr<AUObjectSpecifier> AUObjectSpecifier::specifierForProperty(const AUDescriptorPtr &keyData)
{
  // shared_from_this needs this specifier to be owned by a shared_ptr already; calling it on an
  // object not owned that way throws std::bad_weak_ptr.
  return specifierWithObjectClass(AE::cProperty, shared_from_this(), AE::formPropertyID, keyData);
}

AUDescriptorPtr AUObjectSpecifier::item(AEKeyword key)
{
  // Read from the record on every call; objectClass, keyForm and keyData do no caching of their
  // own.
  return parameterDescriptor(key);
}

DescType AUObjectSpecifier::objectClass()
{
  return AUTypeCodeOf(item(AE::keyAEDesiredClass));
}

DescType AUObjectSpecifier::keyForm()
{
  return AUTypeCodeOf(item(AE::keyAEKeyForm));
}

AUDescriptorPtr AUObjectSpecifier::keyData()
{
  return item(AE::keyAEKeyData);
}

std::shared_ptr<AUObjectSpecifier> AUObjectSpecifier::container()
{
  // Only a container of type typeObjectSpecifier is cached. A null or other container is looked up
  // again on each call and returns null.
  if (!m_container) {
    AUDescriptorPtr from = item(AE::keyAEContainer);
    if (from && from->descriptorType() == AE::typeObjectSpecifier)
      m_container = from->coerceToObjectSpecifier();
  }
  return m_container;
}

QVariant AUObjectSpecifier::propertyListValue()
{
  // Gives the property list of the specifier's keyword-record form, or a null QVariant when the
  // coercion fails.
  auto record = coerceToRecord();
  return record ? record->propertyListValue() : QVariant();
}

QString AUObjectSpecifier::description()
{
  auto data = keyData();
  auto from = container();
  return QStringLiteral("object specifier: {objectClass = %1; keyForm = %2; keyData = %3; container = %4}")
      .arg(AUType::typeWithType(objectClass())->description(), AUType::typeWithType(keyForm())->description(),
           data ? data->description() : QStringLiteral("(null)"),
           from ? from->description() : QStringLiteral("(null)"));
}

bool AUObjectSpecifier::isEqual(const AUDescriptor *other)
{
  // A non-specifier falls back to the base comparison. Otherwise the class, container, key form
  // and key data are compared in that order, stopping at the first difference.
  auto *specifier = dynamic_cast<const AUObjectSpecifier *>(other);
  if (!specifier)
    return baseIsEqual(other);
  // The accessors are non-const because container() caches, hence the cast.
  auto *that = const_cast<AUObjectSpecifier *>(specifier);
  if (that == this)
    return true;
  if (objectClass() != that->objectClass())
    return false;
  auto mine = container();
  auto theirs = that->container();
  // Equal pointers pass, including both null; for example, two specifiers whose container is the
  // application both return null here. Otherwise both must be non-null and deeply equal.
  if (mine != theirs && !(mine && theirs && mine->isEqual(theirs.get())))
    return false;
  if (keyForm() != that->keyForm())
    return false;
  auto myData = keyData();
  auto theirData = that->keyData();
  // Key data follows the same rule as the containers: the same pointer or both null, or both
  // present and equal.
  return myData == theirData || (myData && theirData && myData->isEqual(theirData.get()));
}

// ---------------------------------------------------------------------------------------------------------------
// Test records

AUComparisonDescriptor::AUComparisonDescriptor(DescType comparisonOperator, const AUDescriptorPtr &left,
                                               const AUDescriptorPtr &right)
{
  // A null operand becomes an empty record.
  m_desc = CreateCompDescriptor(comparisonOperator, left ? left->descriptor() : AEDesc(),
                                right ? right->descriptor() : AEDesc());
}

std::shared_ptr<AUComparisonDescriptor>
AUComparisonDescriptor::equalsDescriptorWithOperand(const AUDescriptorPtr &left, const AUDescriptorPtr &right)
{
  return std::make_shared<AUComparisonDescriptor>(AE::kAEEquals, left, right);
}

AULogicalDescriptor::AULogicalDescriptor(DescType logicalOperator, const std::shared_ptr<AUList> &terms)
{
  // Null terms are replaced by a new empty list, so the logical record always carries a term list.
  m_desc = CreateLogicalDescriptor(terms ? terms->descriptor() : AECreateList(AEListKind::List), logicalOperator);
}

std::shared_ptr<AULogicalDescriptor> AULogicalDescriptor::orDescriptorWithTerms(const std::shared_ptr<AUList> &terms)
{
  return std::make_shared<AULogicalDescriptor>(AE::kAEOR, terms);
}

} // namespace velmora
