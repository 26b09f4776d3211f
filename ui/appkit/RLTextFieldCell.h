#pragma once

#include "foundation/core/RLResult.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QStyledItemDelegate>
#include <QVariant>

#include <memory>
#include <optional>

namespace velmora {

// Line-break modes, numbered as the platform numbers them.
enum RLLineBreakMode {
  RLLineBreakByWordWrapping = 0,
  RLLineBreakByCharWrapping = 1,
  RLLineBreakByClipping = 2,
  RLLineBreakByTruncatingHead = 3,
  RLLineBreakByTruncatingTail = 4,
  RLLineBreakByTruncatingMiddle = 5,
};

Qt::TextElideMode RLElideModeForLineBreakMode(RLLineBreakMode mode);

// Text with uniform attributes; the paragraph style is reduced to what the cells use: its line-break mode.
struct RLTextAttributes
{
  std::optional<QFont> font;
  std::optional<QColor> foregroundColor;
  std::optional<QString> link;
  // Absent: no paragraph style; readers then take the default paragraph style (word wrapping).
  std::optional<RLLineBreakMode> paragraphLineBreakMode;
};

struct RLAttributedText
{
  QString string;
  RLTextAttributes attributes;
};

// Formats values for display. Subclasses answer only what they support.
class RLValueFormatter
{
public:
  virtual ~RLValueFormatter() = default;
  virtual QString stringForObjectValue(const QVariant &value) const = 0;
  // None when the formatter gives no attributed form.
  virtual std::optional<RLAttributedText> attributedStringForObjectValue(const QVariant &value,
                                                                         const RLTextAttributes &defaults) const;
  // The value a text stands for; a text the formatter cannot read fails with the reason as description.
  virtual RLResult<QVariant> getObjectValue(const QString &string) const;
  virtual std::unique_ptr<RLValueFormatter> copy() const = 0;
  // Formatters that take a line-break mode (the wrapper) override this.
  virtual bool takesLineBreakMode() const { return false; }
  virtual void setLineBreakMode(RLLineBreakMode) {}
};

// Numbers through the C locale; "maximumFractionDigits" is the one property.
class RLNumberFormatter : public RLValueFormatter
{
public:
  int maximumFractionDigits = 2;
  QString stringForObjectValue(const QVariant &value) const override;
  RLResult<QVariant> getObjectValue(const QString &string) const override;
  std::unique_ptr<RLValueFormatter> copy() const override { return std::make_unique<RLNumberFormatter>(*this); }
};

// Dates with a Qt date format ("dateFormat"), ISO form without one.
class RLDateFormatter : public RLValueFormatter
{
public:
  QString dateFormat;
  QString stringForObjectValue(const QVariant &value) const override;
  std::unique_ptr<RLValueFormatter> copy() const override { return std::make_unique<RLDateFormatter>(*this); }
};

// Wraps another formatter and imposes a line-break mode on what it produces.
class RLTextFieldCellFormatter : public RLValueFormatter
{
public:
  RLTextFieldCellFormatter() = default;
  RLTextFieldCellFormatter(const RLTextFieldCellFormatter &other);

  const RLValueFormatter *formatter() const { return m_formatter.get(); }
  void setFormatter(std::unique_ptr<RLValueFormatter> formatter) { m_formatter = std::move(formatter); }
  std::unique_ptr<RLValueFormatter> takeFormatter() { return std::move(m_formatter); }
  RLLineBreakMode lineBreakMode() const { return m_lineBreakMode; }

  QString stringForObjectValue(const QVariant &value) const override;
  std::optional<RLAttributedText> attributedStringForObjectValue(const QVariant &value,
                                                                 const RLTextAttributes &defaults) const override;
  RLResult<QVariant> getObjectValue(const QString &string) const override;
  std::unique_ptr<RLValueFormatter> copy() const override { return std::make_unique<RLTextFieldCellFormatter>(*this); }
  bool takesLineBreakMode() const override { return true; }
  void setLineBreakMode(RLLineBreakMode mode) override { m_lineBreakMode = mode; }

private:
  std::unique_ptr<RLValueFormatter> m_formatter;
  RLLineBreakMode m_lineBreakMode = RLLineBreakByWordWrapping;
};

// A text cell that always formats through the wrapper above; truncates in the middle from creation.
class RLTextFieldCell
{
public:
  RLTextFieldCell();
  explicit RLTextFieldCell(std::unique_ptr<RLValueFormatter> existingFormatter);
  RLTextFieldCell(const RLTextFieldCell &other);
  virtual ~RLTextFieldCell() = default;

  const RLValueFormatter *realFormatter() const { return m_formatter.get(); }
  // The wrapper's inner formatter when the cell holds a wrapper, else the held formatter.
  const RLValueFormatter *formatter() const;
  void setFormatter(std::unique_ptr<RLValueFormatter> formatter);

  RLLineBreakMode lineBreakMode() const { return m_lineBreakMode; }
  void setLineBreakMode(RLLineBreakMode mode);

  QString stringForObjectValue(const QVariant &value) const;
  RLAttributedText attributedStringForObjectValue(const QVariant &value, const RLTextAttributes &defaults) const;

  QFont font;
  bool drawsBackground = false;

private:
  std::unique_ptr<RLValueFormatter> m_formatter;
  RLLineBreakMode m_lineBreakMode = RLLineBreakByTruncatingMiddle;
};

// A text cell with an image at the left edge (0), just after the text (1) or at the right edge (2).
class RLImageTextCell : public RLTextFieldCell
{
public:
  static constexpr double kImageGap = 3.0;

  QImage image() const { return m_image; }
  void setImage(const QImage &image);
  bool hasImageCell() const { return m_hasImageCell; }
  int imagePosition() const { return m_imagePosition; }
  void setImagePosition(int position) { m_imagePosition = position; }
  bool alwaysIndentText() const { return m_alwaysIndentText; }
  void setAlwaysIndentText(bool on) { m_alwaysIndentText = on; }

  // height ÷ image height × image width; the height itself without an image.
  float imageWidthForCellSize(QSizeF size) const;
  // `naturalTextWidth` is the inherited cell size's width (what the text needs); only position 1 uses it.
  void getTextFrame(QRectF *textFrame, QRectF *imageFrame, const QRectF &cellFrame, double naturalTextWidth) const;
  QRectF imageFrameForCellFrame(const QRectF &cellFrame) const;

  // Whether drawing divides the frame (an image, or alwaysIndentText).
  bool dividesFrameForDrawing() const { return !m_image.isNull() || m_alwaysIndentText; }
  QRectF editingFrame(const QRectF &cellFrame, double naturalTextWidth) const;
  QRectF expansionFrame(const QRectF &inheritedExpansionFrame, const QRectF &cellFrame, double naturalTextWidth) const;
  QSizeF cellSize(QSizeF inheritedSize) const;

private:
  QImage m_image;
  bool m_hasImageCell = false;
  int m_imagePosition = 0;
  bool m_alwaysIndentText = false;
};

// Draws a column's cells through an RLTextFieldCell or RLImageTextCell. `imageRole` gives a row's image for image
// cells (the cell's own image otherwise).
class RLTextFieldCellDelegate : public QStyledItemDelegate
{
  Q_OBJECT
public:
  explicit RLTextFieldCellDelegate(std::shared_ptr<RLTextFieldCell> cell, QObject *parent = nullptr);
  RLTextFieldCell *cell() const { return m_cell.get(); }
  int imageRole = Qt::DecorationRole;

  QString displayText(const QVariant &value, const QLocale &locale) const override;
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const override;

private:
  std::shared_ptr<RLTextFieldCell> m_cell;
};

} // namespace velmora
