#pragma once

#include "foundation/observation/RLObservable.h"
#include "librarystore/search/KLSearchConfiguration.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

namespace velmora {

class RLUndoManager;
class RLUserDefaults;

// The saved searches, in groups by scope kind, stored under the user default "savedSearches" (a binary property
// list) after every change of a search, its criteria or the lists. Used on the main thread.
//
// Stored searches are outside input, and losing them is not an option: a stored search this version cannot read
// stays stored (it is written back with every save) but is left out of the lists, and both groups always exist,
// so a search whose scope changes always has somewhere to go.
class KLSearchConfigurationRegistry : public std::enable_shared_from_this<KLSearchConfigurationRegistry>
{
public:
  static const QString savedSearchesKey;
  // Where a stored value that could not be read at all is kept when the first save replaces it.
  static const QString unreadableSavedSearchesKey;

  class Group : public RLObservable
  {
  public:
    RL_DECLARE_KEY_TABLE()

    Group(KLSearchScope::Number number, QList<std::shared_ptr<KLSearchConfiguration>> searchConfigurations);

    KLSearchScope::Number number() const { return m_number; }
    KLSearchScope::Number id() const { return m_number; }

    const QList<std::shared_ptr<KLSearchConfiguration>> &searchConfigurations() const { return m_configurations; }
    void setSearchConfigurations(QList<std::shared_ptr<KLSearchConfiguration>> configurations);

    const std::shared_ptr<RLUndoManager> &undoManager() const { return m_undoManager; }
    void setUndoManager(std::shared_ptr<RLUndoManager> undoManager) { m_undoManager = std::move(undoManager); }

    // At the end; the configuration takes the group's undo manager.
    void add(const std::shared_ptr<KLSearchConfiguration> &configuration);
    // Every configuration with that uuid; an absent uuid removes nothing.
    void remove(const std::optional<QString> &uuid);
    // The configurations at `offsets`, in their order, to just before the one that was at `destination`.
    void move(const QSet<qsizetype> &offsets, qsizetype destination);

    // Stored records of this group that could not be read; written back after the readable ones.
    const QVariantList &unreadableRecords() const { return m_unreadableRecords; }
    void setUnreadableRecords(QVariantList records) { m_unreadableRecords = std::move(records); }

    // {"_number": 1 or 2, "_searchConfigurations": [...]}
    QVariantMap record() const;

  private:
    KLSearchScope::Number m_number;
    QList<std::shared_ptr<KLSearchConfiguration>> m_configurations;
    std::shared_ptr<RLUndoManager> m_undoManager;
    QVariantList m_unreadableRecords;
  };
  using GroupPtr = std::shared_ptr<Group>;

  // The process's registry over the standard user defaults, loaded on first use.
  static std::shared_ptr<KLSearchConfigurationRegistry> shared();
  // A registry loaded from `defaults`, which must outlive it.
  static std::shared_ptr<KLSearchConfigurationRegistry> create(RLUserDefaults &defaults);
  // The built-in searches: a single-library group with five searches and an empty multiple-library group. Built
  // once; a registry starts from its own copy.
  static const QList<GroupPtr> &defaultSearchConfigurations();

  const QList<GroupPtr> &searchConfigurationGroups() const { return m_groups; }

  const std::shared_ptr<RLUndoManager> &undoManager() const { return m_undoManager; }
  void setUndoManager(std::shared_ptr<RLUndoManager> undoManager);

  void add(const std::shared_ptr<KLSearchConfiguration> &configuration);
  void remove(const std::optional<QString> &uuid);
  std::shared_ptr<KLSearchConfiguration> searchConfiguration(const std::optional<QString> &uuid) const;

private:
  explicit KLSearchConfigurationRegistry(RLUserDefaults &defaults);
  void load();
  void trackChanges();
  void touchTrackedValues() const;
  void regroupConfigurations();
  void saveConfigurations();

  RLUserDefaults &m_defaults;
  QList<GroupPtr> m_groups;
  std::shared_ptr<RLUndoManager> m_undoManager;
  QVariantList m_unreadableGroupRecords;
  std::optional<QByteArray> m_unreadableValue;
};

} // namespace velmora
