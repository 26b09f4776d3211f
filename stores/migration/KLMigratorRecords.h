#pragma once

// The records the migration service sends for an older library: one KLCollectionInfo per album or folder and one
// KLAssetInfo per photo or video. They are the wire format between the application and the service: each travels
// as a record of its class (XPCInterface.h) holding its coding keys. Decoding type-checks every key: a value of
// another class refuses the record; an absent value leaves the field at its default (absent, 0 or false).

#include "foundation/core/RLResult.h"
#include "foundation/observation/RLObject.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace velmora {

class KLCollectionInfo : public RLDebugDictionary
{
public:
  static inline const QString className = QStringLiteral("KLCollectionInfo");

  KLCollectionInfo() = default;
  KLCollectionInfo(std::optional<QString> uuid, std::optional<QString> name, qint64 albumType)
      : uuid(std::move(uuid)), name(std::move(name)), albumType(albumType)
  {}

  std::optional<QString> uuid;
  std::optional<QString> name;
  // A four-character code (KLAlbumType's raw value): "fldr" and "topa" make a folder, every other code an album.
  qint64 albumType = 0;

  // "uuid", "name", "albumType".
  QStringList codingKeys() const;
  QVariantMap encoded() const;
  static RLResult<KLCollectionInfo> decode(const QVariant &record);

  // The values of the coding keys, an absent one as null.
  QVariantMap debugDictionary() const override;
  QString description() const;

  friend bool operator==(const KLCollectionInfo &a, const KLCollectionInfo &b)
  {
    return a.uuid == b.uuid && a.name == b.name && a.albumType == b.albumType;
  }
};

class KLAssetInfo : public RLDebugDictionary
{
public:
  static inline const QString className = QStringLiteral("KLAssetInfo");

  std::optional<QString> uuid;
  std::optional<QString> typeIdentifier;
  std::optional<QString> name;
  std::optional<QString> filename;
  qint64 fileSize = 0;
  std::optional<QDateTime> date;
  std::optional<QDateTime> modificationDate;
  std::optional<QDateTime> imageDate;
  std::optional<QString> imageTimeZoneName;
  bool flagged = false;
  qint64 rating = 0;
  std::optional<QString> comment;
  std::optional<double> latitude;
  std::optional<double> longitude;
  qint64 pixelWidth = 0;
  qint64 pixelHeight = 0;
  bool hidden = false;
  std::optional<QStringList> keywordTitles;
  bool isReferenced = false;
  std::optional<QString> originalImagePath;
  std::optional<QString> editedImagePath;
  std::optional<QString> thumbnailImagePath;

  // One row per field, in coding order: its key, the class its value travels as (of the elements, for a list) and
  // whether it is a list. Made once, safely on first use from any thread.
  struct Property
  {
    QString key;
    QString codedClass;
    bool isList = false;
    QVariant (*get)(const KLAssetInfo &) = nullptr;
    // Takes a value already checked to be of the row's class.
    void (*set)(KLAssetInfo &, const QVariant &) = nullptr;
  };
  static const QList<Property> &allProperties();

  // The 22 keys in table order, beginning "name", "uuid", "typeIdentifier".
  QStringList codingKeys() const;
  // Every scalar key is always present; absent optional values are left out.
  QVariantMap encoded() const;
  static RLResult<KLAssetInfo> decode(const QVariant &record);

  QVariantMap debugDictionary() const override;
  QString description() const;

  // Equal when every field is.
  friend bool operator==(const KLAssetInfo &a, const KLAssetInfo &b) { return a.encoded() == b.encoded(); }
};

} // namespace velmora
