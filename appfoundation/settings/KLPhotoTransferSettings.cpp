/*
 * Holds the options for copying photos between libraries, and persists them as one dictionary in
 * the user defaults under an autosave name. A single list of persisted keys, each with an
 * acceptance test, a getter and a setter, drives the key table for key-value access, the saved
 * dictionary, restoring from it and the list of property keys, so these cannot drift apart. Every
 * persisted setter goes through setPersisted, which notifies observers and then saves the whole
 * dictionary, unless a restore has suspended saving. Restoring applies only values of the right
 * type and range, then performs a one-time reset of the import mode for settings saved before the
 * reset flag existed.
 */
#include "appfoundation/settings/KLPhotoTransferSettings.h"

#include "appfoundation/helpers/KLFoundationBundle.h"
#include "appfoundation/helpers/KLText.h"
#include "foundation/core/RLVariantTypes.h"
#include "foundation/userdefaults/RLUserDefaults.h"

#include <array>

namespace velmora {

const QString KLPhotoTransferSettings::kDuplicateMetadataSettings = QStringLiteral("duplicateMetadataSettings");
const QString KLPhotoTransferSettings::kLocalizedImportModeDescription =
    QStringLiteral("localizedImportModeDescription");

namespace {

// The key under which the persisted properties sit as a nested map inside the saved dictionary.
const QString kProperties = QStringLiteral("properties");
const QString kCatalinaImportModeReset = QStringLiteral("catalinaImportModeReset");
const QString kImportMode = QStringLiteral("importMode");
const QString kCombineAlbumContents = QStringLiteral("combineAlbumContents");

using Settings = KLPhotoTransferSettings;

// One persisted property: its key, the values it accepts, and how it is read and written.
struct PersistedKey
{
  // The property name. It is used for key-value access, as the key inside the "properties" map and
  // in infoDictionaryPropertyKeys.
  QString key;
  // Checks the type and range of an incoming value before `set` is called. Both restoring and
  // key-value writes reject a value that fails it.
  std::function<bool(const QVariant &)> accepts;
  std::function<QVariant(const Settings &)> get;
  std::function<void(Settings &, const QVariant &)> set;
};

bool isBoolean(const QVariant &value)
{
  return value.typeId() == QMetaType::Bool;
}

// Accepts only a value whose type is an integer type, within the inclusive bounds. With bounds 0
// and 1, the value 1 passes, while 2 and -1 are rejected and the current value is kept.
std::function<bool(const QVariant &)> integerIn(qint64 lowest, qint64 highest)
{
  return [lowest, highest](const QVariant &value) {
    if (!RLIsIntegerTypeId(value.typeId()))
      return false;
    const qint64 number = value.toLongLong();
    return number >= lowest && number <= highest;
  };
}

// Wraps a pair of bool member functions. The getter boxes the bool, and the setter is reached only
// after isBoolean has accepted the value.
PersistedKey flag(const char *key, bool (Settings::*get)() const, void (Settings::*set)(bool))
{
  return {QString::fromLatin1(key), isBoolean, [get](const Settings &s) { return QVariant((s.*get)()); },
          [set](Settings &s, const QVariant &value) { (s.*set)(value.toBool()); }};
}

// Stores an enumeration as a qint64 and accepts only 0 up to `highest`. The enumeration's own
// setter checks the range again.
template <class E>
PersistedKey mode(const char *key, qint64 highest, E (Settings::*get)() const, void (Settings::*set)(E))
{
  return {QString::fromLatin1(key), integerIn(0, highest),
          [get](const Settings &s) { return QVariant::fromValue(qint64((s.*get)())); },
          [set](Settings &s, const QVariant &value) { (s.*set)(E(value.toLongLong())); }};
}

// The persisted keys, in their order. The one-time reset flag is reached only by key.
const QList<PersistedKey> &persistedKeys();

// Texts of the description, by value.
const std::array<const char *, 3> kImportModeTexts = {"copy edited versions", "copy unedited originals",
                                                      "copy both original and edited"};
// These arrays are indexed by the enumeration value, so their order must match the enumerations'
// order.
const std::array<const char *, 2> kBurstModeTexts = {"copy all burst photos", "copy selected burst photos"};
const std::array<const char *, 2> kIncompleteModeTexts = {"skip incomplete items",
                                                          "partial import for incomplete items"};

// A value without a text produces the kind and the number, e.g. "burst copy mode 5", instead of
// indexing past the array.
template <size_t N>
QString textFor(const std::array<const char *, N> &texts, qint64 value, const char *kind)
{
  if (value >= 0 && value < qint64(N))
    return QString::fromLatin1(texts[size_t(value)]);
  return QStringLiteral("%1 %2").arg(QLatin1String(kind)).arg(value);
}

} // namespace

// The reset flag has no public accessors: it is reached only by key.
struct KLPhotoTransferSettingsAccess
{
  // Gives the key table and the key list access to the private reset flag, which has no public
  // getter or setter.
  static bool reset(const Settings &s) { return s.m_catalinaImportModeReset; }
  static void setReset(Settings &s, bool value)
  {
    // Goes through setPersisted, so a write by key is notified and saved like any other persisted
    // property.
    s.setPersisted(s.m_catalinaImportModeReset, value, kCatalinaImportModeReset);
  }
};

namespace {

const QList<PersistedKey> &persistedKeys()
{
  // Built once, on first use. The order of this list sets the order of infoDictionaryPropertyKeys
  // and the order in which restored values are applied.
  static const QList<PersistedKey> keys = {
      mode<KLImportMode>("importMode", KLImportModeOriginalsAndEdits, &Settings::importMode, &Settings::setImportMode),
      flag("eliminateDuplicates", &Settings::eliminateDuplicates, &Settings::setEliminateDuplicates),
      flag("copyPlaces", &Settings::copyPlaces, &Settings::setCopyPlaces),
      flag("copySpecialAlbums", &Settings::copySpecialAlbums, &Settings::setCopySpecialAlbums),
      flag("combineAlbumContents", &Settings::combineAlbumContents, &Settings::setCombineAlbumContents),
      flag("addLibraryNameToSpecialAlbums", &Settings::addLibraryNameToSpecialAlbums,
           &Settings::setAddLibraryNameToSpecialAlbums),
      flag("showPreviewBeforeCopying", &Settings::showPreviewBeforeCopying, &Settings::setShowPreviewBeforeCopying),
      flag("copyHiddenPhotos", &Settings::copyHiddenPhotos, &Settings::setCopyHiddenPhotos),
      flag("copyDate", &Settings::copyDate, &Settings::setCopyDate),
      flag("copyDescription", &Settings::copyDescription, &Settings::setCopyDescription),
      flag("copyFavorite", &Settings::copyFavorite, &Settings::setCopyFavorite),
      flag("copyKeywords", &Settings::copyKeywords, &Settings::setCopyKeywords),
      flag("copyName", &Settings::copyName, &Settings::setCopyName),
      mode<KLBurstCopyMode>("burstCopyMode", KLBurstCopyModeSelected, &Settings::burstCopyMode,
                            &Settings::setBurstCopyMode),
      mode<KLIncompleteAssetCopyMode>("incompleteAssetCopyMode", KLIncompleteAssetCopyModePartialImport,
                                      &Settings::incompleteAssetCopyMode, &Settings::setIncompleteAssetCopyMode),
      flag("copyLivePhotoVideos", &Settings::copyLivePhotoVideos, &Settings::setCopyLivePhotoVideos),
      flag("isNetworkAccessAllowed", &Settings::isNetworkAccessAllowed, &Settings::setIsNetworkAccessAllowed),
      {kCatalinaImportModeReset, isBoolean,
       [](const Settings &s) { return QVariant(KLPhotoTransferSettingsAccess::reset(s)); },
       [](Settings &s, const QVariant &value) { KLPhotoTransferSettingsAccess::setReset(s, value.toBool()); }},
      flag("performMove", &Settings::performMove, &Settings::setPerformMove),
  };
  return keys;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Duplicate criteria

KLDuplicateMetadataSettings KLDuplicateMetadataSettings::fromDictionary(const QVariantMap &dictionary)
{
  // Starts from the default criteria. A key that is missing or holds a value of the wrong type
  // keeps its default instead of failing the whole read.
  KLDuplicateMetadataSettings settings;
  const auto readFlag = [&](const char *key, bool &field) {
    const QVariant value = dictionary.value(QString::fromLatin1(key));
    if (isBoolean(value))
      field = value.toBool();
  };
  readFlag("filenameMatch", settings.filenameMatch);
  readFlag("filenameOnlyMatchPrefix", settings.filenameOnlyMatchPrefix);
  const QVariant count = dictionary.value(QStringLiteral("filenameCharacterCount"));
  // The character count is taken only if it is an integer from 0 to
  // kMaximumFilenameCharacterCount, so a value read back here always passes isValid.
  if (integerIn(0, kMaximumFilenameCharacterCount)(count))
    settings.filenameCharacterCount = count.toLongLong();
  readFlag("dateMatch", settings.dateMatch);
  readFlag("formatMatch", settings.formatMatch);
  readFlag("fileSizeMatch", settings.fileSizeMatch);
  readFlag("dimensionsMatch", settings.dimensionsMatch);
  return settings;
}

QVariantMap KLDuplicateMetadataSettings::dictionaryRepresentation() const
{
  return {{QStringLiteral("filenameMatch"), filenameMatch},
          {QStringLiteral("filenameOnlyMatchPrefix"), filenameOnlyMatchPrefix},
          {QStringLiteral("filenameCharacterCount"), filenameCharacterCount},
          {QStringLiteral("dateMatch"), dateMatch},
          {QStringLiteral("formatMatch"), formatMatch},
          {QStringLiteral("fileSizeMatch"), fileSizeMatch},
          {QStringLiteral("dimensionsMatch"), dimensionsMatch}};
}

bool KLDuplicateMetadataSettings::isValid() const
{
  return filenameCharacterCount >= 0 && filenameCharacterCount <= kMaximumFilenameCharacterCount;
}

bool KLDuplicateMetadataSettings::hasRestrictions() const
{
  // Only the filename, date, format and dimensions flags count. The prefix and file-size flags
  // alone are refinements of those and do not restrict anything.
  return filenameMatch || dateMatch || formatMatch || dimensionsMatch;
}

QString KLDuplicateMetadataSettings::description() const
{
  QStringList phrases;
  if (filenameMatch)
    phrases << QStringLiteral("match filename");
  // The prefix phrase is added only together with filename matching, and the file-size phrase only
  // together with format matching. For example, filenameMatch and filenameOnlyMatchPrefix with a
  // count of 8 give "match filename" followed by "first 8 characters".
  if (filenameMatch && filenameOnlyMatchPrefix)
    phrases << QStringLiteral("first %1 characters").arg(filenameCharacterCount);
  if (dateMatch)
    phrases << QStringLiteral("match date");
  if (formatMatch)
    phrases << QStringLiteral("match format");
  if (formatMatch && fileSizeMatch)
    phrases << QStringLiteral("match file size");
  if (dimensionsMatch)
    phrases << QStringLiteral("match dimensions");
  if (phrases.isEmpty())
    return QStringLiteral("no metadata matching");
  return KLFormatList(phrases);
}

// ---------------------------------------------------------------------------------------------------------------
// Settings

KLPhotoTransferSettings::KLPhotoTransferSettings(RLUserDefaults *defaults)
    : m_defaults(defaults ? defaults : &RLUserDefaults::standardUserDefaults())
{}

// Restores from the defaults only when a name is given. Without one, the settings keep their
// defaults and are never written.
KLPhotoTransferSettings::KLPhotoTransferSettings(const std::optional<QString> &autosaveName, RLUserDefaults *defaults)
    : KLPhotoTransferSettings(defaults)
{
  if (autosaveName)
    restore(*autosaveName);
}

KLPhotoTransferSettings::~KLPhotoTransferSettings() = default;

const RLKeyTable &KLPhotoTransferSettings::staticKeyTable()
{
  // Each persisted key becomes a computed entry whose setter reports false on a rejected value.
  // The autosave name and the destination album are plain properties outside the persisted list,
  // so they are not saved. The import mode description and the duplicate criteria are read-only
  // here.
  static const RLKeyTable table = [] {
    RLKeyTable keys(&RLObject::staticKeyTable());
    for (const PersistedKey &entry : persistedKeys()) {
      keys.computed<Settings>(entry.key, entry.get, [entry](Settings &s, const QVariant &value) {
        if (!entry.accepts(value))
          return false;
        entry.set(s, value);
        return true;
      });
    }
    keys.property(QStringLiteral("autosaveName"), &Settings::autosaveName, &Settings::setAutosaveName);
    keys.property(QStringLiteral("destinationAlbumUuid"), &Settings::destinationAlbumUuid,
                  &Settings::setDestinationAlbumUuid);
    keys.property(kLocalizedImportModeDescription, &Settings::localizedImportModeDescription);
    keys.computed<Settings>(kDuplicateMetadataSettings, [](const Settings &s) {
      return QVariant(s.duplicateMetadataSettings().dictionaryRepresentation());
    });
    return keys;
  }();
  return table;
}

std::shared_ptr<KLPhotoTransferSettings> KLPhotoTransferSettings::copyOf(const KLPhotoTransferSettings &other)
{
  // The copy gets the same defaults but no autosave name, because infoDictionary does not include
  // it. Changing the copy therefore never writes to the defaults. The destination album is not
  // copied either.
  auto copy = std::make_shared<KLPhotoTransferSettings>(other.m_defaults);
  copy->configureWithInfoDictionary(other.infoDictionary());
  return copy;
}

template <class V>
void KLPhotoTransferSettings::setPersisted(V &member, V value, const QString &key)
{
  // Observers are notified before the save, so an observer sees the new value while the stored
  // dictionary still holds the previous one.
  setValueNotifying(key, member, std::move(value));
  recordChange();
}

void KLPhotoTransferSettings::recordChange()
{
  // The generation counter advances on every change, including while saving is suspended during a
  // restore.
  if (!m_savingSuspended)
    save();
  ++m_changeGeneration;
}

void KLPhotoTransferSettings::save()
{
  // A failed write is reported on standard error by the defaults; the settings in memory stay as they are.
  if (m_autosaveName)
    (void)m_defaults->setObjectForKey(*m_autosaveName, infoDictionary());
}

void KLPhotoTransferSettings::restore(const QString &name)
{
  // Set directly, without notification, so that the save at the end of a restore writes under this
  // name. If no dictionary is stored under it, the method returns before anything is saved.
  m_autosaveName = name;
  const QVariant stored = m_defaults->objectForKey(name);
  if (stored.typeId() != QMetaType::QVariantMap)
    return;
  const QVariantMap dictionary = stored.toMap();
  // One save at the end instead of one per restored property, so the reset below is saved with them.
  m_savingSuspended = true;
  configureWithInfoDictionary(dictionary);
  const QVariant properties = dictionary.value(kProperties);
  if (properties.typeId() != QMetaType::QVariantMap || !properties.toMap().contains(kCatalinaImportModeReset)) {
    // The one-time reset of the import mode: settings saved before it existed copy originals and edits.
    setValueNotifying(kImportMode, m_importMode, KLImportModeOriginalsAndEdits);
    // Assigned without notification. The flag reaches the defaults only through the save below, so
    // a later restore sees the key and skips the reset.
    m_catalinaImportModeReset = true;
  }
  m_savingSuspended = false;
  save();
}

void KLPhotoTransferSettings::setAutosaveName(const std::optional<QString> &name)
{
  // Not routed through setPersisted: a rename is neither saved nor counted in the change
  // generation.
  setValueNotifying(QStringLiteral("autosaveName"), m_autosaveName, name);
}

void KLPhotoTransferSettings::setImportMode(KLImportMode mode)
{
  // An out-of-range mode is ignored without notification, and the stored value is kept.
  if (mode < KLImportModeEditedVersions || mode > KLImportModeOriginalsAndEdits)
    return;
  // The description is derived from the import mode, so observers of the description key are
  // notified around the change.
  willChangeValueForKey(kLocalizedImportModeDescription);
  setPersisted(m_importMode, mode, kImportMode);
  didChangeValueForKey(kLocalizedImportModeDescription);
}

void KLPhotoTransferSettings::setEliminateDuplicates(bool flag)
{
  setPersisted(m_eliminateDuplicates, flag, QStringLiteral("eliminateDuplicates"));
}

void KLPhotoTransferSettings::setDuplicateMetadataSettings(const KLDuplicateMetadataSettings &settings)
{
  // Criteria with an out-of-range character count are dropped, and the current criteria stay as
  // they are.
  if (!settings.isValid())
    return;
  setPersisted(m_duplicateMetadataSettings, settings, kDuplicateMetadataSettings);
}

void KLPhotoTransferSettings::setCopyPlaces(bool flag)
{
  setPersisted(m_copyPlaces, flag, QStringLiteral("copyPlaces"));
}

void KLPhotoTransferSettings::setCopySpecialAlbums(bool flag)
{
  setPersisted(m_copySpecialAlbums, flag, QStringLiteral("copySpecialAlbums"));
}

void KLPhotoTransferSettings::setCopyHiddenPhotos(bool flag)
{
  setPersisted(m_copyHiddenPhotos, flag, QStringLiteral("copyHiddenPhotos"));
}

void KLPhotoTransferSettings::setAlbumHandling(const AlbumHandling &handling)
{
  setPersisted(m_albumHandling, handling, kCombineAlbumContents);
}

void KLPhotoTransferSettings::setCombineAlbumContents(bool flag)
{
  // True sets merging of children with no second value. False resets the handling to its default.
  setAlbumHandling(flag ? AlbumHandling{AlbumHandling::mergeChildren, std::nullopt} : AlbumHandling{});
}

void KLPhotoTransferSettings::setDestinationAlbumUuid(const std::optional<QString> &uuid)
{
  // Not persisted: this setter only notifies and does not save.
  setValueNotifying(QStringLiteral("destinationAlbumUuid"), m_destinationAlbumUuid, uuid);
}

void KLPhotoTransferSettings::setAddLibraryNameToSpecialAlbums(bool flag)
{
  setPersisted(m_addLibraryNameToSpecialAlbums, flag, QStringLiteral("addLibraryNameToSpecialAlbums"));
}

void KLPhotoTransferSettings::setShowPreviewBeforeCopying(bool flag)
{
  setPersisted(m_showPreviewBeforeCopying, flag, QStringLiteral("showPreviewBeforeCopying"));
}

void KLPhotoTransferSettings::setBurstCopyMode(KLBurstCopyMode mode)
{
  // A value outside the enumeration is ignored, because a restored or key-value write already
  // passes through here after the accepts test.
  if (mode < KLBurstCopyModeAll || mode > KLBurstCopyModeSelected)
    return;
  setPersisted(m_burstCopyMode, mode, QStringLiteral("burstCopyMode"));
}

void KLPhotoTransferSettings::setIncompleteAssetCopyMode(KLIncompleteAssetCopyMode mode)
{
  if (mode < KLIncompleteAssetCopyModeSkip || mode > KLIncompleteAssetCopyModePartialImport)
    return;
  setPersisted(m_incompleteAssetCopyMode, mode, QStringLiteral("incompleteAssetCopyMode"));
}

void KLPhotoTransferSettings::setCopyLivePhotoVideos(bool flag)
{
  setPersisted(m_copyLivePhotoVideos, flag, QStringLiteral("copyLivePhotoVideos"));
}

void KLPhotoTransferSettings::setIsNetworkAccessAllowed(bool flag)
{
  setPersisted(m_isNetworkAccessAllowed, flag, QStringLiteral("isNetworkAccessAllowed"));
}

void KLPhotoTransferSettings::setCopyDate(bool flag)
{
  setPersisted(m_copyDate, flag, QStringLiteral("copyDate"));
}

void KLPhotoTransferSettings::setCopyDescription(bool flag)
{
  setPersisted(m_copyDescription, flag, QStringLiteral("copyDescription"));
}

void KLPhotoTransferSettings::setCopyKeywords(bool flag)
{
  setPersisted(m_copyKeywords, flag, QStringLiteral("copyKeywords"));
}

void KLPhotoTransferSettings::setCopyName(bool flag)
{
  setPersisted(m_copyName, flag, QStringLiteral("copyName"));
}

void KLPhotoTransferSettings::setCopyFavorite(bool flag)
{
  setPersisted(m_copyFavorite, flag, QStringLiteral("copyFavorite"));
}

void KLPhotoTransferSettings::setPerformMove(bool flag)
{
  setPersisted(m_performMove, flag, QStringLiteral("performMove"));
}

QString KLPhotoTransferSettings::localizedImportModeDescription() const
{
  // The originals-and-edits case and any value outside the enumeration both fall through to the
  // last text.
  switch (m_importMode) {
  case KLImportModeEditedVersions:
    return KLFoundationLocalizedString(QStringLiteral(
        "For photos/videos that have been edited, the edited version of the item will be copied into the destination "
        "library without the corresponding original photo/video. Originals will be still be copied for unedited "
        "items."));
  case KLImportModeUneditedOriginals:
    return KLFoundationLocalizedString(QStringLiteral(
        "Only the unedited original of each photo/video will be copied into the destination library. Any "
        "photo/video edits that have been made will not be copied."));
  case KLImportModeOriginalsAndEdits:
    break;
  }
  return KLFoundationLocalizedString(
      QStringLiteral("Both the original photo/video and all edits will be copied to the destination library."));
}

RLObservationToken KLPhotoTransferSettings::observeDuplicateMetadataSettings(
    std::function<void(const KLDuplicateMetadataSettings &)> receive)
{
  return observeKeyPath(kDuplicateMetadataSettings, RLKeyValueObservingOptionInitial,
                        [receive](RLObservable *object, const RLKeyValueChangeRecord &) {
                          // Because of the initial option, `receive` runs once with the current
                          // criteria when observation starts, and again after each change of the
                          // key.
                          receive(static_cast<KLPhotoTransferSettings *>(object)->duplicateMetadataSettings());
                        });
}

QVariantMap KLPhotoTransferSettings::infoDictionary() const
{
  QVariantMap properties;
  for (const PersistedKey &entry : persistedKeys())
    properties.insert(entry.key, entry.get(*this));
  // The duplicate criteria are stored next to "properties" rather than inside it, because they are
  // a nested dictionary with their own reading rules.
  return {{QStringLiteral("class"), className()},
          {kProperties, properties},
          {kDuplicateMetadataSettings, m_duplicateMetadataSettings.dictionaryRepresentation()}};
}

void KLPhotoTransferSettings::configureWithInfoDictionary(const QVariantMap &dictionary)
{
  // Only the persisted keys, each only with a value of its kind and range: a hand-edited entry can neither reach
  // other properties (the autosave name among them) nor set values outside the enumerations.
  const QVariantMap properties = dictionary.value(kProperties).toMap();
  for (const PersistedKey &entry : persistedKeys()) {
    const auto found = properties.constFind(entry.key);
    // Each value is applied only if present and accepted. Other values keep what they hold now, so
    // a partial dictionary updates only the keys it contains.
    if (found != properties.constEnd() && entry.accepts(found.value()))
      entry.set(*this, found.value());
  }
  const QVariant criteria = dictionary.value(kDuplicateMetadataSettings);
  // Missing or malformed criteria are read as an empty map, which resets the criteria to their
  // defaults rather than keeping the current ones.
  setDuplicateMetadataSettings(KLDuplicateMetadataSettings::fromDictionary(
      criteria.typeId() == QMetaType::QVariantMap ? criteria.toMap() : QVariantMap()));
}

QStringList KLPhotoTransferSettings::infoDictionaryPropertyKeys() const
{
  QStringList keys;
  for (const PersistedKey &entry : persistedKeys())
    keys << entry.key;
  return keys;
}

QString KLPhotoTransferSettings::description() const
{
  QStringList attributes;
  const std::pair<bool, const char *> named[] = {{m_copyDate, "date"},         {m_copyDescription, "description"},
                                                 {m_copyFavorite, "favorite"}, {m_copyKeywords, "keywords"},
                                                 {m_copyPlaces, "places"},     {m_copyName, "name"}};
  for (const auto &[on, name] : named) {
    if (on)
      attributes << QString::fromLatin1(name);
  }
  // The attributes are listed in a fixed order: date, description, favorite, keywords, places,
  // name.
  QStringList phrases{QStringLiteral("copy attributes ") + attributes.join(QStringLiteral(", "))};
  if (m_isNetworkAccessAllowed)
    phrases << QStringLiteral("download from iCloud");
  if (m_copyLivePhotoVideos)
    phrases << QStringLiteral("copy Live Photo videos");
  if (combineAlbumContents())
    phrases << QStringLiteral("combine album contents");
  if (m_showPreviewBeforeCopying)
    phrases << QStringLiteral("show preview");
  if (m_eliminateDuplicates)
    phrases << QStringLiteral("eliminate duplicates (") + m_duplicateMetadataSettings.description() + QLatin1Char(')');
  // The three modes always appear at the end, as texts or, for unknown values, as a kind and its
  // number.
  phrases << textFor(kImportModeTexts, m_importMode, "import mode");
  phrases << textFor(kBurstModeTexts, m_burstCopyMode, "burst copy mode");
  phrases << textFor(kIncompleteModeTexts, m_incompleteAssetCopyMode, "incomplete item mode");
  return phrases.join(QStringLiteral(", "));
}

} // namespace velmora
