#pragma once

#include "appfoundation/values/KLTransferValues.h"
#include "foundation/observation/RLObject.h"

#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmora {

class RLUserDefaults;

// Which version of each photo or video is copied.
enum KLImportMode : qint64 {
  KLImportModeEditedVersions = 0,
  KLImportModeUneditedOriginals = 1,
  KLImportModeOriginalsAndEdits = 2,
};
enum KLBurstCopyMode : qint64 { KLBurstCopyModeAll = 0, KLBurstCopyModeSelected = 1 };
enum KLIncompleteAssetCopyMode : qint64 {
  KLIncompleteAssetCopyModeSkip = 0,
  KLIncompleteAssetCopyModePartialImport = 1
};

// The criteria by which two photos count as the same during a transfer.
struct KLDuplicateMetadataSettings
{
  bool filenameMatch = false;
  bool filenameOnlyMatchPrefix = false; // refines filenameMatch: only the first characters count
  qint64 filenameCharacterCount = 8;
  bool dateMatch = false;
  bool formatMatch = false;
  bool fileSizeMatch = false; // refines formatMatch
  bool dimensionsMatch = false;

  // The counts a prefix may have: no file name is longer than the longest name a file system takes.
  static constexpr qint64 kMaximumFilenameCharacterCount = 255;
  // Whether every field is in its range (the count from 0 to the maximum).
  bool isValid() const;
  // Each key read with the kind and range of its field; a missing key or a value of another kind or outside the
  // range gives the default.
  static KLDuplicateMetadataSettings fromDictionary(const QVariantMap &dictionary);
  QVariantMap dictionaryRepresentation() const;
  // Whether any of the file name, date, format or dimensions is compared.
  bool hasRestrictions() const;
  // "match filename, first 8 characters, and match date", or "no metadata matching".
  QString description() const;
  friend bool operator==(const KLDuplicateMetadataSettings &, const KLDuplicateMetadataSettings &) = default;
};

// Every option of one photo transfer. Made with an autosave name it restores itself from the user defaults under
// that name and writes itself back after every change; without one it only counts its changes. Its persisted
// properties are observable by key; nothing is locked (one thread at a time).
class KLPhotoTransferSettings : public RLObject
{
public:
  // Where copied albums go: at a location (absent: where the transfer decides), or merged into existing albums.
  struct AlbumHandling
  {
    enum Kind { createAlbumLocation, mergeChildren };
    Kind kind = createAlbumLocation;
    std::optional<KLCreateAlbumLocation> location;
    friend bool operator==(const AlbumHandling &a, const AlbumHandling &b)
    {
      return a.kind == b.kind && (a.kind == mergeChildren || a.location == b.location);
    }
  };

  // The defaults, not persisted. `defaults` (standard user defaults when null) is where an autosave name persists.
  explicit KLPhotoTransferSettings(RLUserDefaults *defaults = nullptr);
  // The defaults, then what is stored under the name (see restore).
  explicit KLPhotoTransferSettings(const std::optional<QString> &autosaveName, RLUserDefaults *defaults = nullptr);
  ~KLPhotoTransferSettings() override;
  RL_DECLARE_KEY_TABLE()

  // A copy made from the other's info dictionary: no autosave name, destination album or album location; its
  // change generation starts anew.
  static std::shared_ptr<KLPhotoTransferSettings> copyOf(const KLPhotoTransferSettings &other);

  std::optional<QString> autosaveName() const { return m_autosaveName; }
  void setAutosaveName(const std::optional<QString> &name);
  KLImportMode importMode() const { return m_importMode; }
  void setImportMode(KLImportMode mode);
  // The setters of modes and criteria refuse values outside their ranges: the setting keeps its value.
  bool eliminateDuplicates() const { return m_eliminateDuplicates; }
  void setEliminateDuplicates(bool flag);
  KLDuplicateMetadataSettings duplicateMetadataSettings() const { return m_duplicateMetadataSettings; }
  void setDuplicateMetadataSettings(const KLDuplicateMetadataSettings &settings);
  bool copyPlaces() const { return m_copyPlaces; }
  void setCopyPlaces(bool flag);
  bool copySpecialAlbums() const { return m_copySpecialAlbums; }
  void setCopySpecialAlbums(bool flag);
  bool copyHiddenPhotos() const { return m_copyHiddenPhotos; }
  void setCopyHiddenPhotos(bool flag);
  AlbumHandling albumHandling() const { return m_albumHandling; }
  void setAlbumHandling(const AlbumHandling &handling);
  // True exactly when albums are merged; writing true merges, false creates at no particular location.
  bool combineAlbumContents() const { return m_albumHandling.kind == AlbumHandling::mergeChildren; }
  void setCombineAlbumContents(bool flag);
  std::optional<QString> destinationAlbumUuid() const { return m_destinationAlbumUuid; }
  void setDestinationAlbumUuid(const std::optional<QString> &uuid);
  bool addLibraryNameToSpecialAlbums() const { return m_addLibraryNameToSpecialAlbums; }
  void setAddLibraryNameToSpecialAlbums(bool flag);
  bool showPreviewBeforeCopying() const { return m_showPreviewBeforeCopying; }
  void setShowPreviewBeforeCopying(bool flag);
  KLBurstCopyMode burstCopyMode() const { return m_burstCopyMode; }
  void setBurstCopyMode(KLBurstCopyMode mode);
  KLIncompleteAssetCopyMode incompleteAssetCopyMode() const { return m_incompleteAssetCopyMode; }
  void setIncompleteAssetCopyMode(KLIncompleteAssetCopyMode mode);
  bool copyLivePhotoVideos() const { return m_copyLivePhotoVideos; }
  void setCopyLivePhotoVideos(bool flag);
  bool isNetworkAccessAllowed() const { return m_isNetworkAccessAllowed; }
  void setIsNetworkAccessAllowed(bool flag);
  bool copyDate() const { return m_copyDate; }
  void setCopyDate(bool flag);
  bool copyDescription() const { return m_copyDescription; }
  void setCopyDescription(bool flag);
  bool copyKeywords() const { return m_copyKeywords; }
  void setCopyKeywords(bool flag);
  bool copyName() const { return m_copyName; }
  void setCopyName(bool flag);
  bool copyFavorite() const { return m_copyFavorite; }
  void setCopyFavorite(bool flag);
  bool performMove() const { return m_performMove; }
  void setPerformMove(bool flag);
  // Grows by one with every change of a persisted property (saved or not).
  qint64 changeGeneration() const { return m_changeGeneration; }

  // The text explaining the current import mode (observable as "localizedImportModeDescription").
  QString localizedImportModeDescription() const;
  // Subscribes to the criteria: the current value at once, then every new one.
  RLObservationToken observeDuplicateMetadataSettings(std::function<void(const KLDuplicateMetadataSettings &)> receive);

  // {"class": "VelmoraFoundation.KLPhotoTransferSettings", "properties": {…}, "duplicateMetadataSettings": {…}}.
  QVariantMap infoDictionary() const override;
  // Sets the persisted properties found under "properties" whose values have the right kind and range (others,
  // and unknown keys, are skipped one by one), then the criteria from "duplicateMetadataSettings" (the defaults
  // when that entry is missing or no dictionary).
  void configureWithInfoDictionary(const QVariantMap &dictionary) override;
  QStringList infoDictionaryPropertyKeys() const override;
  QString className() const override { return QStringLiteral("VelmoraFoundation.KLPhotoTransferSettings"); }

  // One line for logs.
  QString description() const override;

  static const QString kDuplicateMetadataSettings;
  static const QString kLocalizedImportModeDescription;

private:
  friend struct KLPhotoTransferSettingsAccess;
  template <class V>
  void setPersisted(V &member, V value, const QString &key);
  // Records one change: saves (when an autosave name is set and saving is not suspended) and counts it.
  void recordChange();
  void save();
  void restore(const QString &name);

  RLUserDefaults *m_defaults;
  std::optional<QString> m_autosaveName;
  KLImportMode m_importMode = KLImportModeOriginalsAndEdits;
  bool m_eliminateDuplicates = false;
  KLDuplicateMetadataSettings m_duplicateMetadataSettings;
  bool m_copyPlaces = true;
  bool m_copySpecialAlbums = true;
  bool m_copyHiddenPhotos = true;
  AlbumHandling m_albumHandling;
  std::optional<QString> m_destinationAlbumUuid;
  bool m_addLibraryNameToSpecialAlbums = false;
  bool m_showPreviewBeforeCopying = false;
  KLBurstCopyMode m_burstCopyMode = KLBurstCopyModeAll;
  KLIncompleteAssetCopyMode m_incompleteAssetCopyMode = KLIncompleteAssetCopyModePartialImport;
  bool m_copyLivePhotoVideos = true;
  bool m_isNetworkAccessAllowed = true;
  bool m_copyDate = true;
  bool m_copyDescription = true;
  bool m_copyKeywords = true;
  bool m_copyName = true;
  bool m_copyFavorite = true;
  bool m_performMove = false;
  qint64 m_changeGeneration = 1;
  bool m_catalinaImportModeReset = true;
  bool m_savingSuspended = false;
};

} // namespace velmora
