/*
 * Loads the saved searches from user defaults into groups keyed by scope kind, holds them for the
 * interface, and writes them back after tracked changes. create runs load and then trackChanges.
 * Each tracked change posts one main-thread job that regroups configurations whose scope kind
 * changed, saves, and starts tracking again. Records that fail to decode are carried along rather
 * than dropped: unreadable configurations stay with their group, unreadable groups stay with the
 * registry, and a stored value that cannot be read at all is copied to a second key before the
 * first save overwrites it.
 */
#include "librarystore/search/KLSearchConfigurationRegistry.h"

#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/runtime/RLMainThread.h"
#include "foundation/runtime/RLPropertyList.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "librarystore/search/KLSearchPredicate.h"
#include "librarystore/search/KLSearchQuery.h"
#include "librarystore/search/KLSearchType.h"

namespace velmora {

using Configuration = std::shared_ptr<KLSearchConfiguration>;
using Kind = KLSearchOperator::Kind;

const QString KLSearchConfigurationRegistry::savedSearchesKey = QStringLiteral("savedSearches");
const QString KLSearchConfigurationRegistry::unreadableSavedSearchesKey = QStringLiteral("savedSearchesUnreadable");

namespace {

// All read and save errors end here as info lines in the general logger; none is reported to the
// caller.
void logInfo(const QString &line)
{
  RLLogManager::defaultManager().generalLogger()->logInfoString(line);
}

// Built-in searches are stored as already saved and scoped to the current library with no library
// chosen. Their criteria sit under one "all" compound, so every child must match.
Configuration builtIn(const char *uuid, const char *name, KLSearchPredicate::List children)
{
  auto root = KLCompoundSearchPredicate::create(KLCompoundPredicateType::all, std::move(children));
  return std::make_shared<KLSearchConfiguration>(KLSearchScope::currentLibrary(), QString::fromLatin1(uuid),
                                                 QString::fromLatin1(name), root, true);
}

// Builds new objects on every call, so a registry that falls back to the built-ins edits its own
// configurations and never the static copy from defaultSearchConfigurations.
QList<KLSearchConfigurationRegistry::GroupPtr> makeDefaultSearchConfigurations()
{
  using Group = KLSearchConfigurationRegistry::Group;
  const KLSearchPrototype noKeywords = *KLSearchTypes::createPrototype(
      KLSearchType::keyword, KLSearchOperator(Kind::isNotAny, QStringLiteral("keywords")));
  const KLSearchPrototype edited =
      *KLSearchTypes::createPrototype(KLSearchType::edited, KLSearchOperator(Kind::isTrue, QStringLiteral("edited")));
  // One operator value serves both format criteria in the inner group below, each with its own
  // format value.
  const KLSearchOperator format(Kind::equals, QStringLiteral("format"));
  // The fourth search nests an "any" compound under the "all" root, giving edited AND (format png
  // OR format tiff); the last one pairs the integer 100 with the kb unit.
  QList<Configuration> single = {
      builtIn("AA29A9BF-CE33-4AB1-9F7E-EAC5458161D4", "Belongs to no albums",
              {KLSingleSearchPredicate::create(KLSearchType::album,
                                               KLSearchOperator(Kind::isNotAny, QStringLiteral("albums")), std::nullopt,
                                               std::nullopt)}),
      builtIn("D35AF5AE-FB0D-46AD-9CED-761F299C5EDE", "Has no keywords", {KLSingleSearchPredicate::create(noKeywords)}),
      builtIn("929596F3-D654-4E20-8326-B870F2F67EDA", "Videos less than 5 seconds",
              {KLSingleSearchPredicate::create(KLSearchType::duration,
                                               KLSearchOperator(Kind::lessThan, QStringLiteral("duration")),
                                               KLSearchValue::timeInterval(5.0), std::nullopt)}),
      builtIn(
          "EBA85EC6-CE34-4A44-AA20-0C141218980F", "Edited PNG or TIFF",
          {KLSingleSearchPredicate::create(edited),
           KLCompoundSearchPredicate::create(
               KLCompoundPredicateType::any,
               {KLSingleSearchPredicate::create(KLSearchType::format, format,
                                                KLSearchValue::enumerable(qint64(KLIndexedFormat::png)), std::nullopt),
                KLSingleSearchPredicate::create(KLSearchType::format, format,
                                                KLSearchValue::enumerable(qint64(KLIndexedFormat::tiff)),
                                                std::nullopt)})}),
      builtIn("2337762D-53FA-4062-B96B-54A4FF4C5401", "File size less than 100 KB",
              {KLSingleSearchPredicate::create(
                  KLSearchType::fileSize, KLSearchOperator(Kind::lessThan, QStringLiteral("fileSize")),
                  KLSearchValue::integer(100), KLSearchValue::byteCountUnits(KLByteCountUnit::kb))}),
  };
  // The single group comes first and the multiple group second, and both exist even though the
  // second is empty.
  return {std::make_shared<Group>(KLSearchScope::Number::single, single),
          std::make_shared<Group>(KLSearchScope::Number::multiple, QList<Configuration>())};
}

} // namespace

// Group

const RLKeyTable &KLSearchConfigurationRegistry::Group::staticKeyTable()
{
  // The key "searchConfigurations" is computed as the list's size, so reading it through
  // valueForKey registers a dependency on the list; touchTrackedValues reads it for exactly that.
  static const RLKeyTable table = RLKeyTable(&RLObservable::staticKeyTable())
                                      .computed<Group>(QStringLiteral("searchConfigurations"), [](const Group &g) {
                                        return QVariant::fromValue(g.searchConfigurations().size());
                                      });
  return table;
}

KLSearchConfigurationRegistry::Group::Group(KLSearchScope::Number number, QList<Configuration> searchConfigurations)
    : m_number(number), m_configurations(std::move(searchConfigurations))
{}

void KLSearchConfigurationRegistry::Group::setSearchConfigurations(QList<Configuration> configurations)
{
  // Replaces the whole list under the same key the key table computes, so the change is seen
  // through the notifying setter.
  setValueNotifying(QStringLiteral("searchConfigurations"), m_configurations, std::move(configurations));
}

void KLSearchConfigurationRegistry::Group::add(const Configuration &configuration)
{
  // The list is copied, edited and set back as a whole so that the edit goes through the notifying
  // setter rather than changing the list in place.
  QList<Configuration> list = m_configurations;
  list.append(configuration);
  setSearchConfigurations(std::move(list));
  // The manager is handed over after the list is set. A configuration added before the group has a
  // manager gets a null one, and picks up the real one when the registry's setUndoManager runs.
  configuration->setUndoManager(m_undoManager);
}

void KLSearchConfigurationRegistry::Group::remove(const std::optional<QString> &uuid)
{
  QList<Configuration> list = m_configurations;
  // With no uuid the copy is set back unchanged, which still passes through the notifying setter.
  if (uuid)
    list.removeIf([&](const Configuration &c) { return c->uuid() == *uuid; });
  setSearchConfigurations(std::move(list));
}

// Splits by original index: the picked items in their order, the rest by whether they stood before
// destination. Example: A B C D E, offsets {0,3}, destination 2 gives before [B], moved [A, D],
// after [C, E], so B A D C E. Offsets outside the list are ignored, and a destination at or past
// the end puts the moved items last.
void KLSearchConfigurationRegistry::Group::move(const QSet<qsizetype> &offsets, qsizetype destination)
{
  QList<Configuration> moved;
  QList<Configuration> before;
  QList<Configuration> after;
  for (qsizetype index = 0; index < m_configurations.size(); ++index) {
    if (offsets.contains(index))
      moved.append(m_configurations[index]);
    else if (index < destination)
      before.append(m_configurations[index]);
    else
      after.append(m_configurations[index]);
  }
  setSearchConfigurations(before + moved + after);
}

QVariantMap KLSearchConfigurationRegistry::Group::record() const
{
  // Readable configurations are written first in list order, then the unreadable records exactly
  // as loaded, so a save keeps the records this version could not decode.
  QVariantList configurations;
  for (const Configuration &configuration : m_configurations)
    configurations.append(configuration->record());
  configurations.append(m_unreadableRecords);
  // The kind is stored as its raw value, 1 or 2, which load reads back through numberFromRawValue.
  return {{QStringLiteral("_number"), QVariant::fromValue(qint64(m_number))},
          {QStringLiteral("_searchConfigurations"), configurations}};
}

// Registry

KLSearchConfigurationRegistry::KLSearchConfigurationRegistry(RLUserDefaults &defaults) : m_defaults(defaults)
{}

std::shared_ptr<KLSearchConfigurationRegistry> KLSearchConfigurationRegistry::shared()
{
  // A function-local static: the first call builds and loads the registry, and every later call
  // returns the same pointer for the rest of the process.
  static const std::shared_ptr<KLSearchConfigurationRegistry> registry = create(RLUserDefaults::standardUserDefaults());
  return registry;
}

std::shared_ptr<KLSearchConfigurationRegistry> KLSearchConfigurationRegistry::create(RLUserDefaults &defaults)
{
  // Built with new because the constructor is private and make_shared cannot reach it. load must
  // come before trackChanges so the first tracked read covers the loaded groups, and trackChanges
  // needs the shared_ptr to exist already because it calls weak_from_this.
  std::shared_ptr<KLSearchConfigurationRegistry> registry(new KLSearchConfigurationRegistry(defaults));
  registry->load();
  registry->trackChanges();
  return registry;
}

const QList<KLSearchConfigurationRegistry::GroupPtr> &KLSearchConfigurationRegistry::defaultSearchConfigurations()
{
  static const QList<GroupPtr> groups = makeDefaultSearchConfigurations();
  return groups;
}

void KLSearchConfigurationRegistry::load()
{
  // An empty value, as when nothing was ever saved, leaves loaded false and leads to the built-ins
  // without keeping anything as unreadable.
  const QByteArray data = m_defaults.dataForKey(savedSearchesKey);
  bool loaded = false;
  if (!data.isEmpty()) {
    // The stored bytes must parse as a property list whose top level is an array; a parse error or
    // any other top-level type leaves loaded false.
    RLResult<QVariant> value = RLPropertyList::valueFromData(data);
    if (!value) {
      logInfo(QStringLiteral("Error trying to read saved searches ") + value.error().localizedDescription());
    } else if (value->typeId() != QMetaType::QVariantList) {
      logInfo(QStringLiteral("Error trying to read saved searches ") +
              QStringLiteral("Tried to decode from non-array unkeyed container"));
    } else {
      // Once the top level is an array the value counts as loaded even if every group in it is
      // unreadable; those groups go to m_unreadableGroupRecords, and the missing kinds are added
      // empty below.
      loaded = true;
      for (const QVariant &groupRecord : value->toList()) {
        // A group this version cannot place is kept as it stands.
        RLResult<KLKeyedDecodingContainer> container = KLDecoder(groupRecord, {}).container();
        // Each step runs only if the one before it succeeded: no container gives no number, and no
        // known number skips the list, so one failed step sends the whole group record to the
        // unreadable list.
        RLResult<qint64> rawNumber = container ? container->decode<qint64>(QStringLiteral("_number"))
                                               : RLResult<qint64>(RLFailure(container.error()));
        std::optional<KLSearchScope::Number> number =
            rawNumber ? KLSearchScope::numberFromRawValue(*rawNumber) : std::nullopt;
        RLResult<QVariant> rawList = container && number
                                         ? container->decode<QVariant>(QStringLiteral("_searchConfigurations"))
                                         : RLResult<QVariant>(QVariant());
        // A "_searchConfigurations" entry that decodes but is not an array fails the group in the
        // same way.
        if (!number || !rawList || rawList->typeId() != QMetaType::QVariantList) {
          logInfo(QStringLiteral("Error trying to read saved searches ") +
                  QStringLiteral("an unreadable group of saved searches is kept but not shown"));
          m_unreadableGroupRecords.append(groupRecord);
          continue;
        }
        QList<Configuration> configurations;
        QVariantList unreadable;
        for (const QVariant &record : rawList->toList()) {
          // Each configuration decodes on its own; one that fails is logged and its raw record
          // stays with its group, so the next save writes it back.
          RLResult<Configuration> configuration = KLSearchConfiguration::decode(record);
          if (configuration) {
            configurations.append(*configuration);
          } else {
            logInfo(QStringLiteral("Error trying to read saved searches ") +
                    configuration.error().localizedDescription());
            unreadable.append(record);
          }
        }
        // A loaded group has no undo manager until the registry's setUndoManager runs.
        auto group = std::make_shared<Group>(*number, configurations);
        group->setUnreadableRecords(unreadable);
        // Groups keep their stored order, and two stored groups of the same kind both stay; add
        // and regrouping use the first of them.
        m_groups.append(group);
      }
    }
    // The raw bytes are kept only when the stored value could not be read as a whole, so the first
    // save can copy them aside before it overwrites the key.
    if (!loaded)
      m_unreadableValue = data;
  }
  if (!loaded)
    m_groups = makeDefaultSearchConfigurations();
  // Runs after either path, so both scope kinds end with a group. Example: a stored array holding
  // only a single group gets an empty multiple group appended.
  for (KLSearchScope::Number number : {KLSearchScope::Number::single, KLSearchScope::Number::multiple}) {
    const bool present =
        std::any_of(m_groups.begin(), m_groups.end(), [&](const GroupPtr &g) { return g->number() == number; });
    if (!present)
      m_groups.append(std::make_shared<Group>(number, QList<Configuration>()));
  }
}

// Each group takes the registry's manager first and then passes it to its configurations, so a
// later add to that group hands out the same manager.
void KLSearchConfigurationRegistry::setUndoManager(std::shared_ptr<RLUndoManager> undoManager)
{
  m_undoManager = std::move(undoManager);
  for (const GroupPtr &group : m_groups) {
    group->setUndoManager(m_undoManager);
    for (const Configuration &configuration : group->searchConfigurations())
      configuration->setUndoManager(group->undoManager());
  }
}

// Goes to the first group whose kind matches the configuration's scope. Nothing here prevents the
// same configuration from being added twice.
void KLSearchConfigurationRegistry::add(const Configuration &configuration)
{
  for (const GroupPtr &group : m_groups) {
    if (group->number() == configuration->searchScope().number()) {
      group->add(configuration);
      return;
    }
  }
}

// Every group is searched because a uuid carries no kind. A uuid that is found nowhere leaves the
// lists as they were, though each group still calls its setter.
void KLSearchConfigurationRegistry::remove(const std::optional<QString> &uuid)
{
  for (const GroupPtr &group : m_groups)
    group->remove(uuid);
}

Configuration KLSearchConfigurationRegistry::searchConfiguration(const std::optional<QString> &uuid) const
{
  if (!uuid)
    return nullptr;
  for (const GroupPtr &group : m_groups) {
    for (const Configuration &configuration : group->searchConfigurations()) {
      if (configuration->uuid() == *uuid)
        return configuration;
    }
  }
  return nullptr;
}

// The first change of anything saved schedules one regrouping and save on a later turn of the main loop; the
// changes made until then go into the same save, and tracking starts again after it.
void KLSearchConfigurationRegistry::trackChanges()
{
  // The scheduled job holds only a weak pointer, so a job still pending after the registry is
  // destroyed does nothing.
  std::weak_ptr<KLSearchConfigurationRegistry> weak = weak_from_this();
  withMainThreadObservationTracking([this] { touchTrackedValues(); },
                                    [weak] {
                                      RLPostToMainThread([weak] {
                                        if (auto registry = weak.lock()) {
                                          // Regrouping runs before saving so a configuration whose
                                          // scope kind changed is written under its new group;
                                          // tracking starts again only after both.
                                          registry->regroupConfigurations();
                                          registry->saveConfigurations();
                                          registry->trackChanges();
                                        }
                                      });
                                    });
}

void KLSearchConfigurationRegistry::touchTrackedValues() const
{
  // Reads each group's computed size key and each configuration's saved values; these reads are
  // what the tracker records as the things a save depends on.
  for (const GroupPtr &group : m_groups) {
    (void)group->valueForKey(QStringLiteral("searchConfigurations"));
    for (const Configuration &configuration : group->searchConfigurations())
      configuration->touchTrackedValues();
  }
}

// Moves every configuration to the first group of its scope's kind. Both kinds always have a group, so nothing is
// dropped; a configuration whose kind had none would stay where it is.
void KLSearchConfigurationRegistry::regroupConfigurations()
{
  for (const GroupPtr &group : m_groups) {
    // A copy is walked because remove and add replace the group lists while this loop runs.
    const QList<Configuration> snapshot = group->searchConfigurations();
    for (const Configuration &configuration : snapshot) {
      const KLSearchScope::Number number = configuration->searchScope().number();
      if (number == group->number())
        continue;
      auto target =
          std::find_if(m_groups.begin(), m_groups.end(), [&](const GroupPtr &g) { return g->number() == number; });
      if (target == m_groups.end())
        continue;
      // A configuration moved into a later group is met again when the outer loop reaches that
      // group; its kind now matches, so it is skipped there.
      group->remove(configuration->uuid());
      (*target)->add(configuration);
    }
  }
}

void KLSearchConfigurationRegistry::saveConfigurations()
{
  QVariantList groups;
  for (const GroupPtr &group : m_groups)
    groups.append(group->record());
  // Unreadable group records are written verbatim after the readable groups.
  groups.append(m_unreadableGroupRecords);
  // If encoding fails, nothing is written and the stored value stays as it was.
  RLResult<QByteArray> data = RLPropertyList::dataFromValue(groups, RLPropertyListFormat::Binary);
  if (!data) {
    logInfo(QStringLiteral("Error trying to save saved searches ") + data.error().localizedDescription());
    return;
  }
  // The unreadable raw value is copied aside before the main key is replaced. If that copy fails
  // the save stops and the old bytes remain; the value is cleared only after a successful copy, so
  // it is copied once.
  if (m_unreadableValue) {
    if (RLResult<> kept = m_defaults.setObjectForKey(unreadableSavedSearchesKey, *m_unreadableValue); !kept) {
      logInfo(QStringLiteral("Error trying to save saved searches ") + kept.error().localizedDescription());
      return;
    }
    m_unreadableValue.reset();
  }
  if (RLResult<> stored = m_defaults.setObjectForKey(savedSearchesKey, *data); !stored)
    logInfo(QStringLiteral("Error trying to save saved searches ") + stored.error().localizedDescription());
}

} // namespace velmora
