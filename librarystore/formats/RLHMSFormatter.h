#pragma once

#include "librarystore/formats/KLFormatter.h"

#include <QVariantMap>

#include <memory>

namespace velmora {

// Seconds as colon-separated days, hours, minutes and seconds with optional milliseconds (":05", "01:05.250",
// "1:02:05", "1:0:01:05"), and such texts read back.
class RLHMSFormatter : public KLFormatter
{
public:
  RLHMSFormatter() = default;

  // The archive's fields: each flag is read only when its key is present; a missing key leaves the flag false.
  static std::shared_ptr<RLHMSFormatter> initWithCoder(const QVariantMap &coder);
  // Writes both flags under their keys.
  void encodeWithCoder(QVariantMap &coder) const;

  bool includeMilliseconds() const { return m_includeMilliseconds; }
  void setIncludeMilliseconds(bool include) { m_includeMilliseconds = include; }
  bool includeLeadingZero() const { return m_includeLeadingZero; }
  void setIncludeLeadingZero(bool include) { m_includeLeadingZero = include; }

  // Numbers only; a non-finite number gives no text.
  std::optional<QString> stringForObjectValue(const QVariant &value) const override;
  // An integer (qint64) when the text has no fraction or a zero one, else a double. Every rejected text is an
  // error whose description is one of the formatter's failure texts.
  [[nodiscard]] RLResult<QVariant> getObjectValue(const QString &string) const override;

  QString className() const override { return QStringLiteral("RLHMSFormatter"); }
  QVariantMap debugDictionary() const override;
  RL_DECLARE_KEY_TABLE()

private:
  bool m_includeMilliseconds = true;
  bool m_includeLeadingZero = true;
};

} // namespace velmora
