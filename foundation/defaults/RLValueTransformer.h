#pragma once

#include "foundation/core/RLResult.h"

#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class RLValueTransformer;
using RLValueTransformerPtr = std::shared_ptr<RLValueTransformer>;

// Turns one value into another; interface code binds displayed values to model values through named transformers.
class RLValueTransformer
{
public:
  virtual ~RLValueTransformer() = default;
  virtual QVariant transformedValue(const QVariant &value) const = 0;

  // The process-wide registry of named transformers. A name once registered keeps its transformer.
  static RLValueTransformerPtr valueTransformerForName(const QString &name);
  static void setValueTransformer(const RLValueTransformerPtr &transformer, const QString &name);

  // The transformer classes known to the process, by class name: the allow-list from which names in configuration
  // files are built. `make` builds an instance from a name's arguments (nullopt: the name had none); `initialize`
  // is the class's one-time set-up that "transformerClasses" asks for (may be empty).
  using Factory = std::function<RLValueTransformerPtr(const std::optional<QStringList> &arguments)>;
  static void registerTransformerClass(const QString &className, Factory make, std::function<void()> initialize = {});

  // Reads the main bundle's "ValueTransformerInfo.plist": initialises each known class under "transformerClasses"
  // (unknown names are logged and skipped), then builds each name of "dynamicValueTransformerNames".
  static void rl_loadTransformers();
  // The transformer registered under `name`, else one built from it ("Base-arg->Other") and registered under the
  // whole name; null when it cannot be built.
  static RLValueTransformerPtr rl_valueTransformerWithDynamicName(const QString &name);
  // One link of a chain: a registered transformer of exactly that name, else a new one built by the class
  // "<base>ValueTransformer" from the arguments (not registered); null when no known class matches.
  static RLValueTransformerPtr rl_valueTransformerWithComponentsString(const QString &component);
};

// Applies its sub-transformers in order; with none, passes values through.
class RLCompoundValueTransformer : public RLValueTransformer
{
public:
  QList<RLValueTransformerPtr> subTransformers() const { return m_subTransformers; }
  void setSubTransformers(const QList<RLValueTransformerPtr> &transformers) { m_subTransformers = transformers; }
  void appendSubTransformer(const RLValueTransformerPtr &transformer) { m_subTransformers.append(transformer); }
  QVariant transformedValue(const QVariant &value) const override;

private:
  QList<RLValueTransformerPtr> m_subTransformers;
};

// Hexadecimal text to a number (result type 0, "unsignedLongLong") or to bytes (1, "data").
class RLHexStringValueTransformer : public RLValueTransformer
{
public:
  explicit RLHexStringValueTransformer(qint64 resultType = 0) : m_resultType(resultType) {}
  static const QStringList &resultTypeNames();
  // Exactly one argument naming a result type; anything else gives null.
  static RLValueTransformerPtr rl_valueTransformerWithComponents(const std::optional<QStringList> &arguments);

  qint64 resultType() const { return m_resultType; }
  void setResultType(qint64 resultType) { m_resultType = resultType; }
  QVariant transformedValue(const QVariant &value) const override;

private:
  qint64 m_resultType = 0;
};

// Shows numbers as hexadecimal bytes in the smallest of 1, 2, 4 or 8 bytes and reads them back.
class RLHexNumberFormatter
{
public:
  // 1 little-endian, 2 big-endian (the default); other values print big-endian and parse as big-endian.
  qint64 byteOrder() const { return m_byteOrder; }
  void setByteOrder(qint64 byteOrder) { m_byteOrder = byteOrder; }
  bool prepend0x() const { return m_prepend0x; }
  void setPrepend0x(bool prepend) { m_prepend0x = prepend; }

  // Signed values use two's complement; a quint64 above the signed range is taken as unsigned.
  QString stringForNumber(const QVariant &number) const;
  QString stringForObjectValue(const QVariant &value) const;
  QString editingStringForObjectValue(const QVariant &value) const { return stringForNumber(value); }
  // The number as a qint64; bad text or more than 8 bytes fail with the reason as the error's description.
  RLResult<QVariant> getObjectValue(const QString &string) const;

private:
  qint64 m_byteOrder = 2;
  bool m_prepend0x = false;
};

} // namespace velmora
