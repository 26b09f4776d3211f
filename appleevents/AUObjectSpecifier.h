#pragma once

// Target addresses, file references, object specifiers and test records.

#include "appleevents/AUList.h"

#include "foundation/core/RLResult.h"

#include <QUrl>

namespace velmora {

class AUAddress : public AUDescriptor
{
public:
  enum AddressType : qint32 { Signature = 0, ProcessSerialNumber = 1, BundleIdentifier = 2, ProcessID = 3 };
  struct PSN
  {
    quint32 highLongOfPSN = 0;
    quint32 lowLongOfPSN = 0;
  };

  explicit AUAddress(AEDesc desc);
  explicit AUAddress(const QString &bundleIdentifier);
  static std::shared_ptr<AUAddress> makeWithSignature(OSType signature);
  static std::shared_ptr<AUAddress> makeWithPid(qint32 pid);
  static std::shared_ptr<AUAddress> makeWithPSN(PSN psn);

  // One shared address per value, made on first request.
  static std::shared_ptr<AUAddress> addressWithBundleIdentifier(const QString &bundleIdentifier);
  static std::shared_ptr<AUAddress> addressWithSignature(OSType signature);
  static std::shared_ptr<AUAddress> addressWithPid(qint32 pid);
  // A new address each time.
  static std::shared_ptr<AUAddress> addressWithPSN(PSN psn);

  AddressType addressType() const { return m_addressType; }
  qint32 pid() const { return m_pid; }
  OSType signature() const { return m_sig; }
  const QString &bundleIdentifier() const { return m_bundleIdentifier; }
  PSN psn() const { return m_psn; }

  QString description() override;

private:
  AddressType m_addressType = Signature;
  OSType m_sig = 0;
  PSN m_psn;
  QString m_bundleIdentifier;
  qint32 m_pid = 0;
};

class AUAlias : public AUDescriptor
{
public:
  explicit AUAlias(AEDesc desc);
  // Null when the record cannot be made.
  static std::shared_ptr<AUAlias> aliasWithAliasData(const QByteArray &aliasData);
  // The alias of an existing file; a path that cannot be referred to gives a wrapper of the empty record.
  static std::shared_ptr<AUAlias> aliasWithPath(const QString &path);

  QByteArray aliasData() const { return data(); }
  // The resolved path; null when the alias cannot be resolved.
  QString path();
  QString POSIXPathValue() { return path(); }

  AUDescriptorPtr coerceToDescriptorType(DescType type) override;
  std::shared_ptr<AUAlias> coerceToAlias() override { return self<AUAlias>(); }
  // The alias record's bytes (CUAlias::aliasWithData reads them).
  QVariant objectValue() override { return data(); }
};

class AUBookmark : public AUDescriptor
{
public:
  explicit AUBookmark(AEDesc desc);
  static std::shared_ptr<AUBookmark> bookmarkWithBookmarkData(const QByteArray &bookmarkData);

  QByteArray bookmarkData() const { return data(); }
  // The path the bookmark leads to; null when it cannot be resolved.
  QString POSIXPathValue() const;
  std::shared_ptr<AUBookmark> coerceToBookmark() override { return self<AUBookmark>(); }
};

// Bookmark data of a file URL; Cocoa error 260 when the file cannot be reached.
RLResult<QByteArray> AUBookmarkDataForURL(const QUrl &url);
// The path that bookmark data leads to, or a null string.
QString AUResolveBookmarkData(const QByteArray &bookmarkData);
// The 'bmrk' wrapper of the URL.
RLResult<std::shared_ptr<AUBookmark>> bookmarkDescriptor(const QUrl &url);

class AUFileURL : public AUDescriptor
{
public:
  explicit AUFileURL(AEDesc desc);
  explicit AUFileURL(const QUrl &url);

  const QUrl &fileURL() const { return m_fileURL; }
  QVariant objectValue() override { return m_fileURL; }

private:
  QUrl m_fileURL;
};

class AUObjectSpecifier : public AUDescriptor
{
public:
  explicit AUObjectSpecifier(AEDesc desc);
  AUObjectSpecifier(DescType objectClass, const AUDescriptorPtr &container, DescType keyForm,
                    const AUDescriptorPtr &keyData);

  static std::shared_ptr<AUObjectSpecifier> specifierWithObjectClass(DescType objectClass,
                                                                     const AUDescriptorPtr &container, DescType keyForm,
                                                                     const AUDescriptorPtr &keyData);
  static std::shared_ptr<AUObjectSpecifier> examinationSpecifierWithObjectClass(DescType objectClass, DescType keyForm,
                                                                                const AUDescriptorPtr &keyData);
  static std::shared_ptr<AUObjectSpecifier> propertySpecifierWithContainer(const AUDescriptorPtr &container,
                                                                           OSType property);
  static std::shared_ptr<AUObjectSpecifier> indexSpecifierWithContainer(const AUDescriptorPtr &container,
                                                                        DescType objectClass, qint64 index);
  static std::shared_ptr<AUObjectSpecifier> ordinalSpecifierWithContainer(const AUDescriptorPtr &container,
                                                                          DescType objectClass, OSType ordinal);
  static std::shared_ptr<AUObjectSpecifier> nameSpecifierWithContainer(const AUDescriptorPtr &container,
                                                                       DescType objectClass, const QString &name);
  static std::shared_ptr<AUObjectSpecifier>
  uniqueIDSpecifierWithContainer(const AUDescriptorPtr &container, DescType objectClass, const QVariant &identifier);
  static std::shared_ptr<AUObjectSpecifier> testSpecifierWithContainer(const AUDescriptorPtr &container,
                                                                       DescType objectClass,
                                                                       const AUDescriptorPtr &testDescriptor);
  std::shared_ptr<AUObjectSpecifier> specifierForProperty(const AUDescriptorPtr &keyData);

  DescType objectClass();
  DescType keyForm();
  AUDescriptorPtr keyData();
  // The containing specifier; null for an object of the application itself.
  std::shared_ptr<AUObjectSpecifier> container();

  std::shared_ptr<AUObjectSpecifier> coerceToObjectSpecifier() override { return self<AUObjectSpecifier>(); }
  // The script object for this specifier, of the class registered for its object class.
  QVariant objectValue() override;
  QVariant propertyListValue() override;
  QString description() override;
  using AUDescriptor::isEqual;
  bool isEqual(const AUDescriptor *other) override;

private:
  AUDescriptorPtr item(AEKeyword key);

  std::shared_ptr<AUObjectSpecifier> m_container;
};

class AUComparisonDescriptor : public AUDescriptor
{
public:
  explicit AUComparisonDescriptor(AEDesc desc) : AUDescriptor(std::move(desc)) {}
  AUComparisonDescriptor(DescType comparisonOperator, const AUDescriptorPtr &left, const AUDescriptorPtr &right);
  static std::shared_ptr<AUComparisonDescriptor> equalsDescriptorWithOperand(const AUDescriptorPtr &left,
                                                                             const AUDescriptorPtr &right);
};

class AULogicalDescriptor : public AUDescriptor
{
public:
  explicit AULogicalDescriptor(AEDesc desc) : AUDescriptor(std::move(desc)) {}
  AULogicalDescriptor(DescType logicalOperator, const std::shared_ptr<AUList> &terms);
  static std::shared_ptr<AULogicalDescriptor> orDescriptorWithTerms(const std::shared_ptr<AUList> &terms);
};

} // namespace velmora
