#pragma once

#include "platform/objectgraph/NSManagedObjectID.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace velmora::objectgraph {

// A point in a store's history: the store's identifier and the number of the last transaction seen (0 before the
// first). History "after" a token is every transaction with a larger number.
struct NSPersistentHistoryToken
{
  QString storeIdentifier;
  qint64 transactionNumber = 0;

  bool operator==(const NSPersistentHistoryToken &) const = default;
  QString description() const
  {
    return QStringLiteral("<NSPersistentHistoryToken: %1 %2>").arg(storeIdentifier).arg(transactionNumber);
  }
};

enum class NSPersistentHistoryChangeType { Insert = 0, Update = 1, Delete = 2 };

struct NSPersistentHistoryChange
{
  qint64 changeID = 0;
  NSManagedObjectID changedObjectID;
  NSPersistentHistoryChangeType changeType = NSPersistentHistoryChangeType::Update;
  QString entityName;
  QStringList updatedProperties; // of an update: the attributes and relationships it changed
  QVariantMap tombstone;         // of a deletion: the values the model keeps for deleted objects
};

struct NSPersistentHistoryTransaction
{
  qint64 transactionNumber = 0;
  NSPersistentHistoryToken token;
  std::optional<QDateTime> timestamp;
  QString author;
  QString bundleID;
  QString contextName;
  QList<NSPersistentHistoryChange> changes;

  QString description() const;
};

// A request for the transactions after a token (all of them without one).
struct NSPersistentHistoryChangeRequest
{
  std::optional<NSPersistentHistoryToken> token;

  static NSPersistentHistoryChangeRequest fetchHistoryAfterToken(std::optional<NSPersistentHistoryToken> token)
  {
    return NSPersistentHistoryChangeRequest{std::move(token)};
  }
  QString description() const;
};

} // namespace velmora::objectgraph
