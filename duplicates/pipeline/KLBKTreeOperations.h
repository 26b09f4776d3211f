#pragma once

// The two operations around the search tree: building it from the cached hashes of the assets an enumerator
// yields, and one radius search for one asset.

#include "appfoundation/operations/KLAsyncOperation.h"
#include "appfoundation/operations/KLOperation.h"
#include "duplicates/database/KLHashDatabaseGroup.h"
#include "duplicates/pipeline/KLBKTree.h"
#include "foundation/core/RLAtomicFile.h"
#include "foundation/dispatch/RLProgressNode.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "hashing/operations/TWKHashType.h"
#include "librarystore/fetch/KLFetchResult.h"

#include <QJsonDocument>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

template <TWKHashType HashType>
using KLHashTree = KLBKTree<KLLibraryHashRecord<typename HashType::HashValue>>;

// The debug dump writes every data value as a JSON array: the floats of a float array, the bytes of the rest.
QJsonArray KLBKTreeDumpByteArray(const QByteArray &data);
QJsonArray KLBKTreeDumpFloatArray(const TWKFloatArray &value);
QJsonValue KLBKTreeDumpKey(quint64 value);
QJsonValue KLBKTreeDumpKey(const TWKFloatArray &value);
QJsonValue KLBKTreeDumpKey(const TWKFeaturePrintObservation &value);
QJsonValue KLBKTreeDumpKey(const QByteArray &value);
// The compact JSON of a tree dump into a new "bktree_.json" of the "Search Tree" folder: the file's path, or the
// error's description.
RLResult<QString> KLBKTreeWriteDump(const QJsonObject &tree);

template <TWKHashType HashType>
class KLCreateBKTreeOperation : public KLAsyncOperation,
                                public RLAsyncOperationProtocol<std::shared_ptr<KLHashTree<HashType>>>
{
public:
  using HashValue = typename HashType::HashValue;
  using Record = KLLibraryHashRecord<HashValue>;
  using Tree = KLHashTree<HashType>;

  KLCreateBKTreeOperation(HashType hashType, std::shared_ptr<KLHashDatabaseGroup> hashDatabaseGroup,
                          std::shared_ptr<KLAssetEnumerator> assetEnumerator)
      : KLAsyncOperation("KLCreateBKTreeOperation"), m_hashType(std::move(hashType)),
        m_hashDatabaseGroup(std::move(hashDatabaseGroup)), m_assetEnumerator(std::move(assetEnumerator)),
        m_tree(std::make_shared<Tree>())
  {
    setLogDebugMarker(true);
  }

  const std::shared_ptr<Tree> &tree() const { return m_tree; }

  std::shared_ptr<Tree> perform() override
  {
    logDebugBlock([] { return QStringLiteral("Building BK Tree\u2026"); });
    m_tree->setLogger(logger());
    progress()->setTotalUnitCount(m_assetEnumerator->assetCount());
    std::vector<KLObjectIdentifier> identifiers;
    const RLResult<> walked =
        m_assetEnumerator->enumerateAssetIdentifiersAsync([&](const KLObjectIdentifier &identifier) {
          identifiers.push_back(identifier);
          return RLResult<>();
        });
    // Read a library at a time in one transaction each: a transaction per record cost several times the lookup.
    auto records = m_hashDatabaseGroup->fetchHashRecords(identifiers, KLHashResourceType::master, m_hashType.rawValue);
    // One record after the other: the tree has no lock. The records the enumeration gave before failing are added
    // first, so a failed lookup among them is still the failure reported.
    for (size_t i = 0; i < identifiers.size(); ++i) {
      if (records[i]) {
        addRecord(identifiers[i], std::move(*records[i]));
        continue;
      }
      // Not read with the others: looked up alone, so its library's failure is met as its own.
      auto database = m_hashDatabaseGroup->databaseForLibraryIdentifier(identifiers[i].libraryIdentifier());
      if (!database)
        throw RLErrorException(database.error());
      addRecord(identifiers[i], **database);
    }
    if (!walked)
      throw RLErrorException(walked.error());
    if (RLUserDefaults::standardUserDefaults().boolForKey(QStringLiteral("saveBKTrees")))
      saveTree();
    return m_tree;
  }

  // Throws a failed lookup.
  void addRecord(const KLObjectIdentifier &identifier, KLHashDatabase &database)
  {
    RLResult<std::optional<KLHashRecord>> found = [&] {
      // Looked up without taking the lock a second time: it is not reentrant.
      auto lease = database.lock();
      return database.fetchHashRecordLocked(lease, identifier.uuid(), KLHashResourceType::master, m_hashType.rawValue);
    }();
    if (!found)
      throw RLErrorException(found.error());
    addRecord(identifier, std::move(*found));
  }

  // A stored hash that no longer decodes (another feature-print revision, a damaged row) is logged and left out, so
  // it cannot fail every later search; the hashing step replaces it.
  void addRecord(const KLObjectIdentifier &identifier, std::optional<KLHashRecord> found)
  {
    if (!found)
      return;
    RLResult<Record> record = Record::make(identifier.libraryIdentifier(), std::move(*found));
    if (!record) {
      logError(record.error());
      return;
    }
    logErrorOrThrowWithBlock([&] {
      m_tree->add(std::move(*record));
      return true;
    });
    progress()->setCompletedUnitCount(progress()->completedUnitCount() + 1);
  }

  // The debug dump; never fails.
  void saveTree() const
  {
    const QJsonObject json =
        m_tree->toJson([](const HashValue &key) { return KLBKTreeDumpKey(key); },
                       [](const Record &record) {
                         QJsonObject object = record.toJson();
                         QJsonObject hashRecord = object.value(QStringLiteral("hashRecord")).toObject();
                         hashRecord.insert(QStringLiteral("hashData"), dumpData(record.hashRecord().hashData));
                         object.insert(QStringLiteral("hashRecord"), hashRecord);
                         object.insert(QStringLiteral("key"), KLBKTreeDumpKey(record.key()));
                         return object;
                       });
    const RLResult<QString> written = KLBKTreeWriteDump(json);
    if (const auto log = logger())
      log->logDebugString(QStringLiteral("Done building BK Tree: ") +
                          (written ? *written : written.error().localizedDescription()));
  }

private:
  static QJsonArray dumpData(const QByteArray &data)
  {
    if constexpr (std::is_same_v<HashValue, TWKFloatArray>)
      return KLBKTreeDumpFloatArray(TWKFloatArray(data));
    else
      return KLBKTreeDumpByteArray(data);
  }

  const HashType m_hashType;
  const std::shared_ptr<KLHashDatabaseGroup> m_hashDatabaseGroup;
  const std::shared_ptr<KLAssetEnumerator> m_assetEnumerator;
  const std::shared_ptr<Tree> m_tree;
};

// One search of the tree for one asset's hash, with the hash type's threshold as radius.
template <TWKHashType HashType>
class KLSearchBKTreeOperation
    : public KLOperation,
      public RLSyncOperationProtocol<std::vector<KLLibraryHashRecord<typename HashType::HashValue>>>
{
public:
  using HashValue = typename HashType::HashValue;
  using Record = KLLibraryHashRecord<HashValue>;
  using CompletionHandler = std::function<void(KLSearchBKTreeOperation &)>;

  KLSearchBKTreeOperation(std::shared_ptr<const KLHashTree<HashType>> tree, HashType hashType, HashValue value,
                          KLObjectIdentifier assetIdentifier, CompletionHandler completionHandler)
      : KLOperation("KLSearchBKTreeOperation"), m_tree(std::move(tree)), m_hashType(std::move(hashType)),
        m_value(std::move(value)), m_assetIdentifier(std::move(assetIdentifier)),
        m_completionHandler(std::move(completionHandler))
  {}

  // The records within the threshold, the searched asset among them; empty when that is all there is.
  std::vector<Record> perform() override
  {
    return matches(*m_tree, m_value, m_hashType.defaultMatchThreshold(), m_assetIdentifier, *this);
  }

  // One search as `perform` does it, with any threshold; its debug lines go to `logging`'s logger.
  static std::vector<Record> matches(const KLHashTree<HashType> &tree, const HashValue &value, qint64 threshold,
                                     const KLObjectIdentifier &assetIdentifier, const RLOperation &logging)
  {
    std::vector<Record> results = tree.search(value, threshold, assetIdentifier);
    if (results.size() < 2) {
      logging.logDebugBlock([&] { return QStringLiteral("Found no matches for ") + assetIdentifier.description(); });
      return {};
    }
    logging.logDebugBlock([&] {
      QStringList identifiers;
      for (const Record &record : results)
        identifiers << record.assetIdentifier().description();
      return QStringLiteral("Found %1 matches for %2: [%3]")
          .arg(results.size())
          .arg(assetIdentifier.description(), identifiers.join(QStringLiteral(", ")));
    });
    return results;
  }

  // Run from a queue: the search, then the completion handler on the same thread.
  void main() override
  {
    KLOperation::main();
    if (m_completionHandler)
      m_completionHandler(*this);
  }

private:
  const std::shared_ptr<const KLHashTree<HashType>> m_tree;
  const HashType m_hashType;
  const HashValue m_value;
  const KLObjectIdentifier m_assetIdentifier;
  const CompletionHandler m_completionHandler;
};

} // namespace velmora
