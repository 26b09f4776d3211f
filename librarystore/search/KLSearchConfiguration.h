#pragma once

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "foundation/core/RLResult.h"
#include "foundation/observation/RLObservable.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmora {

class RLUndoManager;
class KLCompoundSearchPredicate;

// The libraries a search covers: the one library in view (none chosen yet) or an explicit set.
class KLSearchScope
{
public:
  // The kind of a scope, stored as 1 and 2.
  enum class Number : qint64 {
    single = 1,
    multiple = 2,
  };
  static std::optional<Number> numberFromRawValue(qint64 rawValue);
  // The localized title of "Single Library" or "Multiple Libraries".
  static QString numberTitle(Number number);

  static KLSearchScope currentLibrary(std::optional<KLLibraryDescriptor> descriptor = std::nullopt);
  // Duplicates are dropped: the scope holds a set.
  static KLSearchScope multipleLibraries(const QList<KLLibraryDescriptor> &descriptors);
  // By size: none gives the current library without a library, one gives the current library with it, more give
  // multiple libraries.
  static KLSearchScope fromLibraryDescriptors(const QList<KLLibraryDescriptor> &descriptors);

  bool isCurrentLibrary() const { return m_number == Number::single; }
  const std::optional<KLLibraryDescriptor> &currentLibraryDescriptor() const { return m_current; }
  QList<KLLibraryDescriptor> libraryDescriptors() const;
  Number number() const { return m_number; }
  // The record as pretty-printed JSON.
  QString description() const;

  // {"currentLibrary": {"_0": descriptor}}, {"currentLibrary": {}} or {"multipleLibraries": {"_0": [...]}}.
  QVariantMap record() const;
  static RLResult<KLSearchScope> decode(const QVariant &record);

  friend bool operator==(const KLSearchScope &a, const KLSearchScope &b);

private:
  Number m_number = Number::single;
  std::optional<KLLibraryDescriptor> m_current;
  QList<KLLibraryDescriptor> m_multiple;
};

// One search a user can run, edit and keep. Shared between the saved-search list and the search interface and
// edited on the main thread; identity, equality and hash rest on the uuid alone.
class KLSearchConfiguration : public RLObservable
{
public:
  RL_DECLARE_KEY_TABLE()

  KLSearchConfiguration(KLSearchScope searchScope, QString uuid, QString name,
                        std::shared_ptr<KLCompoundSearchPredicate> predicate, bool isSaved);
  ~KLSearchConfiguration() override;

  // Unsaved, named "New Search", with one filename criterion under an "all" group.
  static std::shared_ptr<KLSearchConfiguration> newConfiguration();

  const KLSearchScope &searchScope() const { return m_searchScope; }
  void setSearchScope(KLSearchScope scope);
  const QString &name() const { return m_name; }
  void setName(QString name);
  bool isSaved() const { return m_isSaved; }
  void setIsSaved(bool isSaved);
  const std::shared_ptr<RLUndoManager> &undoManager() const { return m_undoManager; }
  // Also hands the manager to the criteria.
  void setUndoManager(std::shared_ptr<RLUndoManager> undoManager);

  const std::shared_ptr<KLCompoundSearchPredicate> &searchPredicate() const { return m_searchPredicate; }
  const QString &uuid() const { return m_uuid; }

  // Reads the values that saving depends on (scope, name, saved flag and every criterion), for change tracking.
  void touchTrackedValues() const;

  // "_searchScope", "_name", "searchPredicate", "uuid", "_isSaved".
  QVariantMap record() const;
  static RLResult<std::shared_ptr<KLSearchConfiguration>> decode(const QVariant &record);

  friend bool operator==(const KLSearchConfiguration &a, const KLSearchConfiguration &b)
  {
    return a.m_uuid == b.m_uuid;
  }
  friend size_t qHash(const KLSearchConfiguration &configuration, size_t seed = 0)
  {
    return qHash(configuration.m_uuid, seed);
  }

private:
  KLSearchScope m_searchScope;
  QString m_name;
  std::shared_ptr<KLCompoundSearchPredicate> m_searchPredicate;
  QString m_uuid;
  bool m_isSaved = false;
  std::shared_ptr<RLUndoManager> m_undoManager;
};

} // namespace velmora
