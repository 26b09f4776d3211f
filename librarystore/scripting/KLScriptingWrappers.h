#pragma once

// What the scripting interface sees of photos and albums: small wrappers that answer the scripting keys from the
// wrapped object whenever asked. Wrappers are made on demand and never cached; a wrapper keeps its object alive.

#include "librarystore/KLLibraryStoreTypes.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

namespace velmora {

class KLUniqueIDSpecifier;
class KLWrappedObject;

class KLSpecifiedObjectWrapper
{
public:
  virtual ~KLSpecifiedObjectWrapper() = default;
  virtual std::shared_ptr<KLWrappedObject> wrappedObject() const = 0;
  // The value of a scripting key; an invalid QVariant for an absent value or an unknown key.
  virtual QVariant valueForKey(const QString &key) const = 0;
  // Where scripts find the wrapped object inside its library (see KLAssetObjectSpecifier and
  // KLCollectionObjectSpecifier); none without a store or when the scripting classes do not define the address.
  virtual std::shared_ptr<const KLUniqueIDSpecifier> objectSpecifier() const = 0;
};

// Keys: uuid, name (the title, none without), caption, date, latitude, longitude, favorite, hidden, filename,
// keywords.
class KLAssetWrapper final : public KLSpecifiedObjectWrapper
{
public:
  explicit KLAssetWrapper(KLAssetPtr asset) : m_asset(std::move(asset)) {}
  const KLAssetPtr &asset() const { return m_asset; }
  std::shared_ptr<KLWrappedObject> wrappedObject() const override;
  QVariant valueForKey(const QString &key) const override;
  std::shared_ptr<const KLUniqueIDSpecifier> objectSpecifier() const override;

private:
  const KLAssetPtr m_asset;
};

// Keys: name, uuid, albumType (the code as an integer), parent, scriptingChildCollections, scriptingAssets. Lists of
// wrappers travel as QVariantList of std::shared_ptr<KLSpecifiedObjectWrapper>.
class KLCollectionWrapper final : public KLSpecifiedObjectWrapper
{
public:
  explicit KLCollectionWrapper(KLCollectionPtr collection) : m_collection(std::move(collection)) {}
  const KLCollectionPtr &collection() const { return m_collection; }
  std::shared_ptr<KLWrappedObject> wrappedObject() const override;
  QVariant valueForKey(const QString &key) const override;
  std::shared_ptr<const KLUniqueIDSpecifier> objectSpecifier() const override;
  // A wrapper of the parent, but none at the top and none for the library's root list (a parent without parent).
  std::shared_ptr<KLCollectionWrapper> parent() const;
  std::vector<std::shared_ptr<KLCollectionWrapper>> scriptingChildCollections() const;

private:
  const KLCollectionPtr m_collection;
};

// One new wrapper per asset of the collection's ordered photos.
std::vector<std::shared_ptr<KLAssetWrapper>> KLScriptingAssets(KLCollection &collection);

// A fetch result seen as an array of asset wrappers, each made when read.
class KLAssetWrapperArray
{
public:
  KLAssetWrapperArray();
  const KLFetchResultPtr &fetchResult() const { return m_fetchResult; }
  void setFetchResult(KLFetchResultPtr fetchResult);
  qint64 count() const;
  // A new wrapper each time; the index must be below count().
  std::shared_ptr<KLAssetWrapper> objectAtIndex(qint64 index) const;

private:
  KLFetchResultPtr m_fetchResult;
};

} // namespace velmora
