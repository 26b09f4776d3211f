#pragma once

// Where the pixels of one fingerprint come from: a picture already in memory or a file on disk.

#include <QImage>
#include <QString>
#include <QUrl>

#include <variant>

namespace velmora {

class TWKImageStorage
{
public:
  static TWKImageStorage image(QImage image) { return TWKImageStorage(std::move(image)); }
  static TWKImageStorage url(QUrl url) { return TWKImageStorage(std::move(url)); }

  bool isImage() const { return std::holds_alternative<QImage>(m_value); }
  bool isURL() const { return std::holds_alternative<QUrl>(m_value); }
  // The payload of the case; a null picture or an empty URL for the other case.
  QImage imageValue() const;
  QUrl urlValue() const;

  // The case name and its payload's description: "image(QImage(640 x 480))", "url(file:///tmp/a.jpg)".
  QString description() const;

private:
  explicit TWKImageStorage(QImage image) : m_value(std::move(image)) {}
  explicit TWKImageStorage(QUrl url) : m_value(std::move(url)) {}

  std::variant<QImage, QUrl> m_value;
};

} // namespace velmora
