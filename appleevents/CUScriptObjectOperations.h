#pragma once

// Operations that read another application's scripting objects into the slots of script objects.

#include "appleevents/CUAppleEventOperation.h"
#include "appleevents/CUScriptObject.h"

namespace velmora {

// Fetches and caches every prefix of the key path that is not cached yet, shortest first.
class CUCacheKeyPathOperation : public RLOperation, public RLSyncOperationProtocol<void>
{
public:
  CUCacheKeyPathOperation(std::shared_ptr<CUScriptObject> scriptObject, QString keyPath);
  void perform() override;

  const std::shared_ptr<CUScriptObject> &scriptObject() const { return m_scriptObject; }
  const QString &keyPath() const { return m_keyPath; }

private:
  std::shared_ptr<CUScriptObject> m_scriptObject;
  QString m_keyPath;
};

// Fetches the number of elements of a to-many relationship and caches that many placeholders; answers the count.
class CUCacheCountOperation : public RLOperation, public RLSyncOperationProtocol<qint64>
{
public:
  // More elements than any photo library holds; a larger count in a reply is refused.
  static constexpr qint64 MaxCachedElementCount = 10'000'000;

  CUCacheCountOperation(std::shared_ptr<CUScriptObject> scriptObject, QString keyToCache);
  qint64 perform() override;

private:
  std::shared_ptr<CUScriptObject> m_scriptObject;
  QString m_keyToCache;
};

// Fetches one element of a to-many relationship (zero-based index) into the list the count operation cached;
// answers its value (an invalid QVariant for none).
class CUCacheAtIndexOperation : public RLOperation, public RLSyncOperationProtocol<QVariant>
{
public:
  CUCacheAtIndexOperation(std::shared_ptr<CUScriptObject> scriptObject, QString keyToCache, qint64 indexToCache);
  QVariant perform() override;

private:
  std::shared_ptr<CUScriptObject> m_scriptObject;
  QString m_keyToCache;
  qint64 m_indexToCache;
};

// The plain value of a get reply: a list when the reply holds a list, else the one value. With a class reply,
// object specifiers become script objects of the classes it names, position by position.
// A class reply that is neither a list nor a type fails with "Invalid class list ".
RLResult<QVariant> CUValueFromReplies(const std::shared_ptr<AUAppleEvent> &reply,
                                      const std::shared_ptr<AUAppleEvent> &classReply);

} // namespace velmora
