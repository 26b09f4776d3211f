#pragma once

#include "foundation/core/RLSynchronized.h"
#include "librarystore/objects/KLCollection.h"

#include <QStringList>
#include <QVariant>

#include <memory>

namespace velmora {

class KLUniqueIDSpecifier;
class RLObservationManager;

// The base of every concrete album and folder: what every collection has (uuid, name, album type, parent, store)
// and the generic answers of the collection interface. The store is held through a weak store, so a collection
// never keeps its store alive and keeps answering (for an empty library) after the store has gone. Name, album type
// and parent may be changed by the store while views read them from other threads, so they are guarded; their
// setters announce the change ("name", "albumType", "parentCollectionList") when the value differs.
class KLGenericCollection : public KLCollection
{
public:
  RL_DECLARE_KEY_TABLE()
  KLGenericCollection(QString uuid, QString name, KLAlbumType albumType, const KLCollectionPtr &parent,
                      const KLLibraryStorePtr &libraryStore);
  ~KLGenericCollection() override;

  QString uuid() const override { return m_uuid; }
  QString name() const override { return m_name.get(); }
  // Changes what the collection reports, not the library (that is changeName).
  void setName(const QString &name);
  KLAlbumType albumType() const override { return m_albumType.get(); }
  void setAlbumType(KLAlbumType albumType);
  KLCollectionPtr parent() const override { return m_parent.get().lock(); }
  void setParent(const KLCollectionPtr &parent);
  // Holds the observations a back-end makes for this collection (of its library's objects, say) and ends them with
  // the collection.
  RLObservationManager &observationManager() const { return *m_observationManager; }
  KLLibraryStorePtr libraryStore() const override { return m_libraryStore; }
  // Only plain albums are sorted by hand.
  bool canSortManually() const override;
  QString className() const override { return QStringLiteral("KLGenericCollection"); }
  // The store's logger.
  std::shared_ptr<RLLogger> logger() const;
  // Where scripts find this collection: its uuid among its library's albums. None when the scripting classes do not
  // define that address.
  std::shared_ptr<const KLUniqueIDSpecifier> objectSpecifier() const;

  // What a drag or copy of the collection writes: its collection pasteboard item. (The album type carries only
  // that plain dictionary, never an archived object, so readers never have to unarchive pasteboard data.)
  static QStringList writableTypes();
  QVariant pasteboardPropertyList(const QString &type) const;

private:
  const QString m_uuid;
  RLSynchronized<QString> m_name;
  RLSynchronized<KLAlbumType> m_albumType;
  RLSynchronized<std::weak_ptr<KLCollection>> m_parent;
  const KLLibraryStorePtr m_libraryStore;
  const std::unique_ptr<RLObservationManager> m_observationManager;
};

} // namespace velmora
