/*
 * Implements the search scope and the search configuration, together with their conversion to and
 * from plain variant maps. A scope is either one current library, possibly unspecified, or a list
 * of libraries. record() writes a scope as a one-key map whose key names the case and whose "_0"
 * entry holds the payload, and decode() reads that same shape back, failing on anything else. A
 * configuration bundles a scope, name, root predicate, uuid and saved flag; its setters go through
 * setValueNotifying on the keys of its key table, and decode() rebuilds it field by field,
 * stopping at the first error.
 */
#include "librarystore/search/KLSearchConfiguration.h"

#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "librarystore/search/KLSearchPredicate.h"
#include "librarystore/search/KLSearchType.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace velmora {

namespace {

// Error text for a scope record that has both case keys or neither.
const QString invalidKeyCount = QStringLiteral("Invalid number of keys found, expected one.");

// Record shape of one descriptor, read back by decodeDescriptor with the same three keys; the URL
// is stored in its string form.
QVariantMap descriptorRecord(const KLLibraryDescriptor &descriptor)
{
  return {{QStringLiteral("identifier"), descriptor.identifier()},
          {QStringLiteral("url"), descriptor.url().toString()},
          {QStringLiteral("name"), descriptor.name()}};
}

// All three keys are required; the first one that is missing or mistyped ends decoding with its
// error.
RLResult<KLLibraryDescriptor> decodeDescriptor(const QVariant &record)
{
  RLResult<KLKeyedDecodingContainer> container = KLDecoder(record, {}).container();
  if (!container)
    return RLFailure(container.error());
  RLResult<QString> identifier = container->decode<QString>(QStringLiteral("identifier"));
  if (!identifier)
    return RLFailure(identifier.error());
  RLResult<QString> url = container->decode<QString>(QStringLiteral("url"));
  if (!url)
    return RLFailure(url.error());
  RLResult<QString> name = container->decode<QString>(QStringLiteral("name"));
  if (!name)
    return RLFailure(name.error());
  return KLLibraryDescriptor(*identifier, QUrl(*url), *name);
}

// Keeps the first occurrence of each descriptor, in order, by descriptor equality: [A, B, A]
// becomes [A, B].
QList<KLLibraryDescriptor> withoutDuplicates(const QList<KLLibraryDescriptor> &descriptors)
{
  QList<KLLibraryDescriptor> unique;
  for (const KLLibraryDescriptor &descriptor : descriptors) {
    if (!unique.contains(descriptor))
      unique.append(descriptor);
  }
  return unique;
}

} // namespace

// KLSearchScope

std::optional<KLSearchScope::Number> KLSearchScope::numberFromRawValue(qint64 rawValue)
{
  // Raw values 1 and 2 map to single and multiple; any other value, 0 for example, gives none.
  if (rawValue == 1)
    return Number::single;
  if (rawValue == 2)
    return Number::multiple;
  return std::nullopt;
}

QString KLSearchScope::numberTitle(Number number)
{
  return number == Number::single
             ? RLLocalizedStringFromTable(QStringLiteral("Single Library"), QStringLiteral("Search"),
                                          QStringLiteral("Search scope number title"))
             : RLLocalizedStringFromTable(QStringLiteral("Multiple Libraries"), QStringLiteral("Search"),
                                          QStringLiteral("Search scope number title"));
}

KLSearchScope KLSearchScope::currentLibrary(std::optional<KLLibraryDescriptor> descriptor)
{
  KLSearchScope scope;
  scope.m_number = Number::single;
  scope.m_current = std::move(descriptor);
  return scope;
}

// The scope stays multiple even when removing duplicates leaves one entry or none;
// fromLibraryDescriptors is the factory that picks the case by size.
KLSearchScope KLSearchScope::multipleLibraries(const QList<KLLibraryDescriptor> &descriptors)
{
  KLSearchScope scope;
  scope.m_number = Number::multiple;
  scope.m_multiple = withoutDuplicates(descriptors);
  return scope;
}

KLSearchScope KLSearchScope::fromLibraryDescriptors(const QList<KLLibraryDescriptor> &descriptors)
{
  // The case follows the number of distinct descriptors: none gives a current-library scope
  // without a descriptor, one gives a current-library scope with it, and two or more give a
  // multiple scope; [A, A] becomes currentLibrary(A).
  const QList<KLLibraryDescriptor> unique = withoutDuplicates(descriptors);
  if (unique.isEmpty())
    return currentLibrary();
  if (unique.size() == 1)
    return currentLibrary(unique.first());
  return multipleLibraries(unique);
}

QList<KLLibraryDescriptor> KLSearchScope::libraryDescriptors() const
{
  // Either case flattens to a list, and a single scope with no descriptor yields an empty one.
  if (m_number == Number::multiple)
    return m_multiple;
  if (m_current)
    return {*m_current};
  return {};
}

QString KLSearchScope::description() const
{
  // Indented JSON of record(), for logs.
  return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(record())).toJson(QJsonDocument::Indented));
}

QVariantMap KLSearchScope::record() const
{
  // A single scope without a descriptor writes an empty payload map, which decode reads back as
  // currentLibrary() with no descriptor.
  if (m_number == Number::single) {
    QVariantMap payload;
    if (m_current)
      payload.insert(QStringLiteral("_0"), descriptorRecord(*m_current));
    return {{QStringLiteral("currentLibrary"), payload}};
  }
  QVariantList list;
  for (const KLLibraryDescriptor &descriptor : m_multiple)
    list.append(descriptorRecord(descriptor));
  // The multiple case wraps its list under "_0" even when the list is empty.
  return {{QStringLiteral("multipleLibraries"), QVariantMap{{QStringLiteral("_0"), list}}}};
}

RLResult<KLSearchScope> KLSearchScope::decode(const QVariant &record)
{
  RLResult<KLKeyedDecodingContainer> container = KLDecoder(record, {}).container();
  if (!container)
    return RLFailure(container.error());
  const bool current = container->contains(QStringLiteral("currentLibrary"));
  const bool multiple = container->contains(QStringLiteral("multipleLibraries"));
  // Exactly one case key must be present; both or neither fail with invalidKeyCount.
  if (current == multiple)
    return RLFailure(kl_coding_detail::decodingError(invalidKeyCount));
  RLResult<KLKeyedDecodingContainer> payload =
      container->nestedContainer(current ? QStringLiteral("currentLibrary") : QStringLiteral("multipleLibraries"));
  if (!payload)
    return RLFailure(payload.error());
  if (current) {
    // A missing "_0" is accepted only in the single case, matching what record() writes for a
    // scope without a descriptor.
    if (!payload->contains(QStringLiteral("_0")))
      return currentLibrary();
    RLResult<QVariant> raw = payload->decode<QVariant>(QStringLiteral("_0"));
    if (!raw)
      return RLFailure(raw.error());
    RLResult<KLLibraryDescriptor> descriptor = decodeDescriptor(*raw);
    if (!descriptor)
      return RLFailure(descriptor.error());
    return currentLibrary(*descriptor);
  }
  // The multiple case needs "_0", which record() always writes.
  if (!payload->contains(QStringLiteral("_0")))
    return RLFailure(kl_coding_detail::decodingError(QStringLiteral("Tried to decode nil value for key _0")));
  RLResult<QVariant> raw = payload->decode<QVariant>(QStringLiteral("_0"));
  if (!raw)
    return RLFailure(raw.error());
  // "_0" must hold a list; any other type fails instead of being taken as an empty list.
  if (raw->typeId() != QMetaType::QVariantList)
    return RLFailure(kl_coding_detail::decodingError(QStringLiteral("Tried to decode non-array value for key _0")));
  QList<KLLibraryDescriptor> descriptors;
  for (const QVariant &element : raw->toList()) {
    RLResult<KLLibraryDescriptor> descriptor = decodeDescriptor(element);
    if (!descriptor)
      return RLFailure(descriptor.error());
    descriptors.append(*descriptor);
  }
  // Goes through multipleLibraries, so duplicate descriptors in a record are dropped on decode.
  return multipleLibraries(descriptors);
}

// Single scopes compare their optional descriptors; multiple scopes need the same size and every
// descriptor of a found in b, so order is ignored and [A, B] equals [B, A].
bool operator==(const KLSearchScope &a, const KLSearchScope &b)
{
  if (a.m_number != b.m_number)
    return false;
  if (a.m_number == KLSearchScope::Number::single)
    return a.m_current == b.m_current;
  if (a.m_multiple.size() != b.m_multiple.size())
    return false;
  return std::all_of(a.m_multiple.begin(), a.m_multiple.end(),
                     [&](const KLLibraryDescriptor &d) { return b.m_multiple.contains(d); });
}

// KLSearchConfiguration

const RLKeyTable &KLSearchConfiguration::staticKeyTable()
{
  using C = KLSearchConfiguration;
  // The observable keys, each computed from the current field when read; the table is built once
  // on first use. searchScope exposes only the case number, and undoManager only whether a manager
  // is set.
  static const RLKeyTable table =
      RLKeyTable(&RLObservable::staticKeyTable())
          .computed<C>(QStringLiteral("searchScope"),
                       [](const C &c) { return QVariant(qint64(c.searchScope().number())); })
          .computed<C>(QStringLiteral("name"), [](const C &c) { return QVariant(c.name()); })
          .computed<C>(QStringLiteral("isSaved"), [](const C &c) { return QVariant(c.isSaved()); })
          .computed<C>(QStringLiteral("undoManager"), [](const C &c) { return QVariant(bool(c.undoManager())); });
  return table;
}

KLSearchConfiguration::KLSearchConfiguration(KLSearchScope searchScope, QString uuid, QString name,
                                             std::shared_ptr<KLCompoundSearchPredicate> predicate, bool isSaved)
    : m_searchScope(std::move(searchScope)), m_name(std::move(name)), m_searchPredicate(std::move(predicate)),
      m_uuid(std::move(uuid)), m_isSaved(isSaved)
{}

KLSearchConfiguration::~KLSearchConfiguration() = default;

std::shared_ptr<KLSearchConfiguration> KLSearchConfiguration::newConfiguration()
{
  // A fresh, unsaved configuration for the current library with one criterion, built from the
  // first operator of the filename type inside an all-of compound predicate. The prototype is
  // dereferenced without a check, so filename must accept its own first operator.
  const QString uuid = UUIDString();
  const KLSearchOperator first = KLSearchTypes::operators(KLSearchType::filename).first();
  std::optional<KLSearchPrototype> prototype = KLSearchTypes::createPrototype(KLSearchType::filename, first);
  auto criterion = KLSingleSearchPredicate::create(*prototype);
  auto root = KLCompoundSearchPredicate::create(KLCompoundPredicateType::all, {criterion});
  return std::make_shared<KLSearchConfiguration>(KLSearchScope::currentLibrary(), uuid, QStringLiteral("New Search"),
                                                 root, false);
}

void KLSearchConfiguration::setSearchScope(KLSearchScope scope)
{
  setValueNotifying(QStringLiteral("searchScope"), m_searchScope, std::move(scope));
}

void KLSearchConfiguration::setName(QString name)
{
  setValueNotifying(QStringLiteral("name"), m_name, std::move(name));
}

void KLSearchConfiguration::setIsSaved(bool isSaved)
{
  setValueNotifying(QStringLiteral("isSaved"), m_isSaved, isSaved);
}

void KLSearchConfiguration::setUndoManager(std::shared_ptr<RLUndoManager> undoManager)
{
  setValueNotifying(QStringLiteral("undoManager"), m_undoManager, std::move(undoManager));
  // The new manager, null included, is passed on to the predicate tree after the configuration's
  // own key has been set.
  if (m_searchPredicate)
    m_searchPredicate->setUndoManager(m_undoManager);
}

// Reads each key through valueForKey and lets the predicate tree touch its own values; undoManager
// is not read here.
void KLSearchConfiguration::touchTrackedValues() const
{
  (void)valueForKey(QStringLiteral("searchScope"));
  (void)valueForKey(QStringLiteral("name"));
  (void)valueForKey(QStringLiteral("isSaved"));
  if (m_searchPredicate)
    m_searchPredicate->touchTrackableValues();
}

QVariantMap KLSearchConfiguration::record() const
{
  // decode reads exactly these five keys. A null predicate is written as an empty map.
  return {{QStringLiteral("_searchScope"), m_searchScope.record()},
          {QStringLiteral("_name"), m_name},
          {QStringLiteral("searchPredicate"), m_searchPredicate ? m_searchPredicate->record() : QVariantMap()},
          {QStringLiteral("uuid"), m_uuid},
          {QStringLiteral("_isSaved"), m_isSaved}};
}

RLResult<std::shared_ptr<KLSearchConfiguration>> KLSearchConfiguration::decode(const QVariant &record)
{
  // Decodes the fields in record order and returns the first failure.
  RLResult<KLKeyedDecodingContainer> container = KLDecoder(record, {}).container();
  if (!container)
    return RLFailure(container.error());
  RLResult<QVariant> rawScope = container->decode<QVariant>(QStringLiteral("_searchScope"));
  if (!rawScope)
    return RLFailure(rawScope.error());
  RLResult<KLSearchScope> scope = KLSearchScope::decode(*rawScope);
  if (!scope)
    return RLFailure(scope.error());
  RLResult<QString> name = container->decode<QString>(QStringLiteral("_name"));
  if (!name)
    return RLFailure(name.error());
  RLResult<QVariant> rawPredicate = container->decode<QVariant>(QStringLiteral("searchPredicate"));
  if (!rawPredicate)
    return RLFailure(rawPredicate.error());
  RLResult<std::shared_ptr<KLCompoundSearchPredicate>> predicate =
      KLCompoundSearchPredicate::decodeCompound(*rawPredicate);
  if (!predicate)
    return RLFailure(predicate.error());
  RLResult<QString> uuid = container->decode<QString>(QStringLiteral("uuid"));
  if (!uuid)
    return RLFailure(uuid.error());
  // _isSaved is checked for presence first, so a missing flag fails with a nil-value error of its
  // own.
  if (!container->contains(QStringLiteral("_isSaved")))
    return RLFailure(kl_coding_detail::decodingError(QStringLiteral("Tried to decode nil value for key _isSaved")));
  RLResult<bool> isSaved = container->decode<bool>(QStringLiteral("_isSaved"));
  if (!isSaved)
    return RLFailure(isSaved.error());
  return std::make_shared<KLSearchConfiguration>(*scope, *uuid, *name, *predicate, *isSaved);
}

} // namespace velmora
