#pragma once

// Small doubles the pipeline tests share: hash caches in a temporary folder, enumerators and collections over
// fixed identifiers, and user defaults set for one test.

#include "duplicates/database/KLDuplicateMatchDatabase.h"
#include "duplicates/database/KLHashDatabaseGroup.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "librarystore/fetch/KLFetchResult.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace velmora::test {

class IdentifierEnumerator final : public KLAssetEnumerator
{
public:
  explicit IdentifierEnumerator(std::vector<KLObjectIdentifier> identifiers) : m_identifiers(std::move(identifiers)) {}
  RLResult<> enumerateAssets(const AssetAction &) override { return {}; }
  RLResult<> enumerateAssetIdentifiers(const IdentifierAction &action) override
  {
    for (const auto &identifier : m_identifiers) {
      if (RLResult<> result = action(identifier); !result)
        return result;
    }
    return {};
  }
  RLResult<> enumerateAssetIdentifiersAsync(const IdentifierAction &action) override
  {
    return enumerateAssetIdentifiers(action);
  }
  qint64 assetCount() override { return qint64(m_identifiers.size()); }

private:
  std::vector<KLObjectIdentifier> m_identifiers;
};

class IdentifierCollection final : public KLAssetIdentifierCollection
{
public:
  explicit IdentifierCollection(std::vector<KLObjectIdentifier> identifiers) : m_identifiers(std::move(identifiers)) {}
  qint64 count() const override { return qint64(m_identifiers.size()); }
  std::unique_ptr<Iterator> makeIterator() const override
  {
    struct VectorIterator : Iterator
    {
      explicit VectorIterator(const std::vector<KLObjectIdentifier> &identifiers) : identifiers(identifiers) {}
      std::optional<KLObjectIdentifier> next() override
      {
        if (index == identifiers.size())
          return std::nullopt;
        return identifiers[index++];
      }
      const std::vector<KLObjectIdentifier> &identifiers;
      size_t index = 0;
    };
    return std::make_unique<VectorIterator>(m_identifiers);
  }

private:
  std::vector<KLObjectIdentifier> m_identifiers;
};

// The hash caches of every library in one temporary folder.
struct HashCaches
{
  QTemporaryDir folder;
  std::shared_ptr<KLHashDatabaseGroup> group =
      std::make_shared<KLHashDatabaseGroup>([path = folder.path()](const QString &library) -> std::optional<QUrl> {
        return QUrl::fromLocalFile(path + QLatin1Char('/') + library + QStringLiteral("/Duplicate Hash Cache.db"));
      });

  void add(const KLObjectIdentifier &identifier, qint64 hashType, const QByteArray &data,
           PHAssetMediaType mediaType = PHAssetMediaTypeImage)
  {
    KLHashRecord record;
    record.uuid = identifier.uuid();
    record.hashType = hashType;
    record.hashData = data;
    record.assetMediaType = mediaType;
    record.filename = identifier.uuid() + QStringLiteral(".jpg");
    record.hashDate = QDateTime::currentDateTimeUtc();
    auto database = group->databaseForLibraryIdentifier(identifier.libraryIdentifier());
    ASSERT_TRUE(database) << qPrintable(database.error().localizedDescription());
    ASSERT_TRUE((*database)->addHashRecord(record));
  }
  void addPHash(const KLObjectIdentifier &identifier, quint64 value)
  {
    add(identifier, 1, TWKHashValueTraits<quint64>::dataValue(value));
  }
};

// Sets user defaults for one test and removes them afterwards. They go to the argument domain: test programs run side
// by side share the defaults file, and a value written there would reach the others' operations.
class ScopedDefaults
{
public:
  ScopedDefaults(std::initializer_list<std::pair<QString, QVariant>> values)
  {
    for (const auto &[key, value] : values) {
      m_keys << key;
      (void)RLUserDefaults::standardUserDefaults().setArgumentValue(key, value);
    }
  }
  ~ScopedDefaults()
  {
    for (const QString &key : m_keys)
      (void)RLUserDefaults::standardUserDefaults().setArgumentValue(key, QVariant());
  }

private:
  QStringList m_keys;
};

inline KLObjectIdentifier asset(const QString &uuid, const QString &library = QStringLiteral("L1"))
{
  return KLObjectIdentifier(uuid, library);
}

// The groups of the match table "hash_groups" of one media type: each group's members (their uuids, or what `name`
// makes of them), sorted, and the groups sorted.
inline QList<QStringList> hashGroups(KLDuplicateMatchDatabase &database, PHAssetMediaType mediaType,
                                     const std::function<QString(const QString &uuid)> &name = {})
{
  QHash<QString, QStringList> byGroup;
  EXPECT_TRUE(database.enumerateMatches(KLAssetTableName{QStringLiteral("hash_groups"), mediaType},
                                        [&](const KLDuplicateMatch &match) {
                                          const QString uuid = match.objectIdentifier().uuid();
                                          byGroup[match.duplicateGroupIdentifier()] << (name ? name(uuid) : uuid);
                                          return RLResult<>();
                                        }));
  QList<QStringList> result;
  for (QStringList members : byGroup) {
    members.sort();
    result << members;
  }
  std::sort(result.begin(), result.end());
  return result;
}

} // namespace velmora::test
