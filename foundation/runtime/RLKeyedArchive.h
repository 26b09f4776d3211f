#pragma once

#include "foundation/core/RLResult.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>

namespace velmora {

class RLKeyedArchive;

// Cocoa's code for a keyed archive that is damaged or holds an object of a class the reader does not accept.
inline constexpr qint64 RLCoderReadCorruptError = 4864;

// One value of a keyed archive: a handle into the archive's object table, cheap to copy, valid while the archive
// lives. Nothing is decoded ahead: each step reads one entry of the table and checks it, so cycles in the object
// graph cost nothing and a reader only ever meets the classes it asked for.
class RLArchivedValue
{
public:
  RLArchivedValue() = default;

  // "$null", a missing field or a default-made handle.
  bool isNull() const;
  // An instance of an archived class (containers and strings included); false for plain numbers and booleans.
  bool isObject() const;
  // The class of an instance, empty for plain values.
  QString className() const;

  // A plain value or a string, number, date or data instance as a property-list value: bool, qint64, double,
  // QString, QByteArray or QDateTime (UTC). Null for anything else.
  QVariant value() const;
  QString toString() const { return value().toString(); }

  // A keyed field of an instance; a null value when the instance has no such field. Fails when the field names an
  // instance of a class that is not allowed.
  RLResult<RLArchivedValue> field(const QString &key) const;
  // The members of an array, set or ordered set.
  RLResult<QList<RLArchivedValue>> array() const;
  // The entries of a dictionary, in stored order.
  RLResult<QList<std::pair<RLArchivedValue, RLArchivedValue>>> dictionary() const;

private:
  friend class RLKeyedArchive;
  RLArchivedValue(std::shared_ptr<const RLKeyedArchive> archive, qsizetype index, QVariant inlineValue)
      : m_archive(std::move(archive)), m_index(index), m_inline(std::move(inlineValue))
  {}
  RLResult<RLArchivedValue> resolve(const QVariant &reference) const;

  std::shared_ptr<const RLKeyedArchive> m_archive;
  qsizetype m_index = -1; // entry of the object table, or -1 for a value stored inline
  QVariant m_inline;
};

// A keyed archive ("$archiver" NSKeyedArchiver, "$objects", "$top") read from untrusted bytes. The property list is
// parsed by RLPropertyList with its limits; the object table is bounded; every reference is checked before use;
// and an instance is handed out only when its class is one of the built-in value and container classes or on the
// caller's allow-list. Unknown classes are refused with RLCoderReadCorruptError, never instantiated.
class RLKeyedArchive
{
public:
  struct Limits
  {
    qsizetype maximumBytes = 64 * 1024 * 1024;
    qsizetype maximumObjects = 1000000;
  };

  // The root object ("$top" key "root", else the only key of "$top"), with `allowedClasses` besides the built-in
  // ones (NSArray, NSDictionary, NSSet, NSOrderedSet, NSString, NSNumber, NSDate, NSData, NSNull, NSUUID, NSURL and
  // their mutable forms).
  static RLResult<RLArchivedValue> root(const QByteArray &data, const QStringList &allowedClasses);
  static RLResult<RLArchivedValue> root(const QByteArray &data, const QStringList &allowedClasses, Limits limits);

  // The classes every reader accepts.
  static const QSet<QString> &builtInClasses();

  RLKeyedArchive(QVariantList objects, QSet<QString> allowedClasses);

private:
  friend class RLArchivedValue;
  const QVariant &entry(qsizetype index) const { return m_objects.at(index); }
  qsizetype size() const { return m_objects.size(); }
  // The class name of the instance at `index`, or empty when it is a plain value; fails for a damaged class entry.
  RLResult<QString> classOf(qsizetype index) const;
  bool allows(const QString &className) const;

  QVariantList m_objects;
  QSet<QString> m_allowed;
};

} // namespace velmora
