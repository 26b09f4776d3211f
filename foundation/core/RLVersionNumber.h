#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace velmora {

// A version as integer elements, most significant first, ordered element by element with missing elements read as
// 0. In marketing versions the letters a and b are the elements -25 and -24 (character code minus 122), so
// alpha < beta < no letter. A value type: copies are independent.
class RLVersionNumber
{
public:
  RLVersionNumber() = default;
  explicit RLVersionNumber(QList<qint64> digits) : m_digits(std::move(digits)) {}

  // Marketing version ("1.0b5", "10.15.7 (19H15)"): nullopt for a null string or one that yields no element.
  static std::optional<RLVersionNumber> versionWithString(const QString &string);
  // Build version ("19H15", "21A5248p"): always a version, possibly with no elements.
  static RLVersionNumber fromBuildVersionString(const QString &string);
  static RLVersionNumber fromDigits(const QList<qint64> &digits) { return RLVersionNumber(digits); }
  // The main bundle's rl_displayVersionNumber.
  static std::optional<RLVersionNumber> mainBundleDisplayVersion();
  // Same (0) when the first string yields no version.
  static int compareVersionString(const QString &first, const QString &second);

  // -1 ascending, 0 same, 1 descending. An unparseable string compares as a version with no elements.
  int compare(const RLVersionNumber &other) const;
  int compare(const QString &other) const;

  QString versionString() const;
  // "RLVersionNumber: {digits = (…), versionString = …}"
  QString description() const;

  qint64 majorVersionNumber() const { return digit(0); }
  qint64 minorVersionNumber() const { return digit(1); }
  qint64 bugFixVersionNumber() const { return digit(2); }

  const QList<qint64> &digits() const { return m_digits; }
  void setDigits(const QList<qint64> &digits) { m_digits = digits; }
  qsizetype countOfDigits() const { return m_digits.size(); }
  qint64 objectInDigitsAtIndex(qsizetype index) const { return m_digits.at(index); }
  void insertObject(qint64 digit, qsizetype index) { m_digits.insert(index, digit); }
  void removeObjectFromDigitsAtIndex(qsizetype index) { m_digits.removeAt(index); }
  void addDigit(qint64 digit) { m_digits.append(digit); }

  // The coded form passed between processes: {"digits": [numbers]}. Decoding refuses anything but a list of
  // integers under "digits"; a map without the key decodes to a version with no elements.
  QVariantMap encode() const;
  static std::optional<RLVersionNumber> decode(const QVariantMap &coded);

  friend bool operator==(const RLVersionNumber &a, const RLVersionNumber &b) { return a.compare(b) == 0; }
  friend bool operator<(const RLVersionNumber &a, const RLVersionNumber &b) { return a.compare(b) < 0; }
  friend bool operator>(const RLVersionNumber &a, const RLVersionNumber &b) { return a.compare(b) > 0; }
  friend bool operator<=(const RLVersionNumber &a, const RLVersionNumber &b) { return a.compare(b) <= 0; }
  friend bool operator>=(const RLVersionNumber &a, const RLVersionNumber &b) { return a.compare(b) >= 0; }

private:
  qint64 digit(qsizetype index) const { return index < m_digits.size() ? m_digits.at(index) : 0; }

  QList<qint64> m_digits;
};

// A bundle's versions are versionNumber and rl_displayVersionNumber of foundation/defaults/RLBundle.h.

// Consistent with equality: trailing zero elements do not count.
size_t qHash(const RLVersionNumber &version, size_t seed = 0);

} // namespace velmora

Q_DECLARE_METATYPE(velmora::RLVersionNumber)
