#pragma once

#include "librarystore/formats/KLFormatter.h"

#include <memory>

namespace velmora {

struct KLObjectProperty;

// Formatter objects that the property table names by class ("class" of its "formatter" entries). They format in
// the user's current locale and do not read text back.

// Byte counts ("1.5 MB"). Property "countStyle": 0 file and 2 decimal scale by 1000, 1 memory and 3 binary by 1024.
class KLByteCountFormatter : public KLFormatter
{
public:
  qint64 countStyle() const { return m_countStyle; }
  void setCountStyle(qint64 style) { m_countStyle = style; }

  // Integer numbers only.
  std::optional<QString> stringForObjectValue(const QVariant &value) const override;
  [[nodiscard]] RLResult<QVariant> getObjectValue(const QString &string) const override;
  QString className() const override { return QStringLiteral("KLByteCountFormatter"); }
  RL_DECLARE_KEY_TABLE()

private:
  qint64 m_countStyle = 0;
};

// Dates in the current locale and time zone. Properties "dateStyle" and "timeStyle", numbered as the platform
// numbers them (0 none to 4 full); both none is the default configuration (numeric date and short time).
class KLDateStyleFormatter : public KLFormatter
{
public:
  qint64 dateStyle() const { return m_dateStyle; }
  void setDateStyle(qint64 style) { m_dateStyle = style; }
  qint64 timeStyle() const { return m_timeStyle; }
  void setTimeStyle(qint64 style) { m_timeStyle = style; }

  // Dates only.
  std::optional<QString> stringForObjectValue(const QVariant &value) const override;
  [[nodiscard]] RLResult<QVariant> getObjectValue(const QString &string) const override;
  QString className() const override { return QStringLiteral("KLDateStyleFormatter"); }
  RL_DECLARE_KEY_TABLE()

private:
  qint64 m_dateStyle = 0;
  qint64 m_timeStyle = 0;
};

// Lists of texts (keywords, album names) as the current locale joins them: "a, b and c".
class KLListFormatter : public KLFormatter
{
public:
  // A list whose elements are all texts; anything else gives no text.
  std::optional<QString> stringForObjectValue(const QVariant &value) const override;
  [[nodiscard]] RLResult<QVariant> getObjectValue(const QString &string) const override;
  QString className() const override { return QStringLiteral("KLListFormatter"); }
};

// The formatter an asset property carries of its own: the dimensions style's adapter for "dimensions" ("4032 ×
// 3024" from the size the property reads); none for the others, which take theirs from the property table.
std::shared_ptr<const KLFormatter> KLObjectPropertyFormatter(const KLObjectProperty &property);

// Registers the formatter classes that stored info dictionaries may name: "RLHMSFormatter", "KLByteCountFormatter",
// "KLDateStyleFormatter", "KLListFormatter" and "KLDimensionsFormatter" (the dimensions style as a formatter).
// Safe to call more than once and from any thread.
void KLRegisterFormatterClasses();

} // namespace velmora
