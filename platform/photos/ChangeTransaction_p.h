#pragma once

// The change block in progress: what its requests recorded, in order, and how each is applied in the block's
// transaction.

#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photos/PHChangeRequest.h"
#include "platform/photos/PhotosCore_p.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velmora::photos_detail {

// An object named in a request, resolved to its uuid and class.
struct ObjectRef
{
  QString uuid;
  ObjectClass objectClass = ObjectClass::Asset;
  bool sameLibrary = true;
};

struct ResourceSource
{
  PHAssetResourceType type = PHAssetResourceTypePhoto;
  QString fileURL;
  QByteArray data;
  bool fromData = false;
  PHAssetResourceCreationOptions options;
};

// What an asset creation request collects while the block runs.
struct CreationState
{
  QList<ResourceSource> resources;
  std::optional<QDateTime> creationDate;
  std::optional<QTimeZone> timeZone;
  std::optional<QDateTime> timeZoneDate;
  std::optional<QString> caption;
  std::optional<std::optional<CLLocation>> location;
  std::optional<bool> favorite;
  std::optional<QString> title;
  std::optional<QStringList> keywords;
  qint64 originalResourceChoice = 0;

  // Filled when the file is staged, before the transaction.
  std::optional<photolibrary::NewAsset> record;
  QString stagedPath;
  QString finalPath;
  QString removeAfterCommit; // a given-away source file
  RLFileDescriptor staged;   // open and locked until the file is in its place
};

struct RequestState
{
  std::weak_ptr<class ChangeTransaction> transaction;
  ObjectClass objectClass = ObjectClass::Asset;
  QString uuid; // the object changed, or the placeholder's uuid of a new one
  bool isCreation = false;
  std::shared_ptr<const PHObjectPlaceholder> placeholder;
  std::shared_ptr<CreationState> creation; // asset creations
  std::optional<QStringList> givenList;    // the list index-based requests refer to, when given
  bool givenListChecked = false;
};

struct ApplyContext
{
  LibraryCore &core;
  photolibrary::PhotoLibrary &library;
  photolibrary::LibraryWriter &writer;
  int step = 0;
};

using Operation = std::function<RLResult<>(ApplyContext &context)>;

class ChangeTransaction : public std::enable_shared_from_this<ChangeTransaction>
{
public:
  explicit ChangeTransaction(std::shared_ptr<LibraryCore> core) : m_core(std::move(core)) {}

  // The transaction of the change block running on this thread; a request made elsewhere is a programming error.
  static ChangeTransaction &current();
  static ChangeTransaction *currentOrNull();
  void makeCurrent(bool current);

  const std::shared_ptr<LibraryCore> &core() const { return m_core; }
  ObjectRef resolve(const PHObject &object) const;
  QList<ObjectRef> resolve(const PHObjectList &objects, bool *allValid) const;

  std::shared_ptr<RequestState> newRequest(ObjectClass objectClass, const QString &uuid, bool isCreation);
  void record(Operation operation) { m_operations.append(std::move(operation)); }
  void recordCreation(std::shared_ptr<RequestState> request);
  // A failure found while the block runs (a null object, an object of another library): the block then fails.
  void recordFailure(const RLError &error)
  {
    if (!m_failure)
      m_failure = error;
  }

  const QList<Operation> &operations() const { return m_operations; }
  const QList<std::shared_ptr<RequestState>> &creations() const { return m_creations; }
  const std::optional<RLError> &failure() const { return m_failure; }
  bool isEmpty() const { return m_operations.isEmpty(); }

private:
  std::shared_ptr<LibraryCore> m_core;
  QList<Operation> m_operations;
  QList<std::shared_ptr<RequestState>> m_creations;
  std::optional<RLError> m_failure;
};

// Applying requests (ChangeApplier.cpp).
RLResult<> applyAssetCreation(ApplyContext &context, const RequestState &request);
RLResult<> applyMembership(ApplyContext &context, RequestState &request,
                           const std::function<RLResult<>(QStringList &list)> &change);
RLResult<> applyChildren(ApplyContext &context, RequestState &request,
                         const std::function<RLResult<>(QStringList &list)> &change);

// The mutable-array rules, on uuids (ChangeApplier.cpp).
RLResult<> insertAtIndexes(QStringList &list, const QStringList &objects, const RLIndexSet &indexes);
RLResult<> removeAtIndexes(QStringList &list, const RLIndexSet &indexes);
RLResult<> replaceAtIndexes(QStringList &list, const RLIndexSet &indexes, const QStringList &objects);
RLResult<> moveAtIndexes(QStringList &list, const RLIndexSet &indexes, qsizetype toIndex);

} // namespace velmora::photos_detail
