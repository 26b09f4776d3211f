/*
 * Value formatters turn cell values into text and back, and RLTextFieldCellFormatter wraps one of
 * them so that its attributed text always carries the cell's line break mode. RLTextFieldCell
 * normally holds such a wrapper around the formatter it is given; formatter() hands back the inner
 * one, and setFormatter keeps the wrapper in place where it can. RLImageTextCell splits a cell
 * frame into an image slice and a text frame. RLTextFieldCellDelegate paints item-view cells
 * through one shared cell, with a per-row copy for image cells so that a row's own image never
 * changes the shared cell.
 */
#include "ui/appkit/RLTextFieldCell.h"

#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>

#include <cmath>

namespace velmora {

// Only the three truncating modes have a Qt elide mode; every other mode draws without eliding.
Qt::TextElideMode RLElideModeForLineBreakMode(RLLineBreakMode mode)
{
  switch (mode) {
  case RLLineBreakByTruncatingHead:
    return Qt::ElideLeft;
  case RLLineBreakByTruncatingTail:
    return Qt::ElideRight;
  case RLLineBreakByTruncatingMiddle:
    return Qt::ElideMiddle;
  default:
    return Qt::ElideNone;
  }
}

// The base formatter has no attributed form, so callers fall back to plain text with their default
// attributes.
std::optional<RLAttributedText> RLValueFormatter::attributedStringForObjectValue(const QVariant &,
                                                                                 const RLTextAttributes &) const
{
  return std::nullopt;
}

RLResult<QVariant> RLValueFormatter::getObjectValue(const QString &string) const
{
  return QVariant(string);
}

QString RLNumberFormatter::stringForObjectValue(const QVariant &value) const
{
  bool ok = false;
  const double number = value.toDouble(&ok);
  if (!ok)
    return {};
  // A negative digit count is clamped to 0. With 2 digits, 2.5 gives "2.50" and then "2.5", and 3
  // gives "3.00" and then "3".
  QString text = QLocale::c().toString(number, 'f', std::max(0, maximumFractionDigits));
  // Trailing zeros go only from the fraction: 100 stays 100.
  if (text.contains(QLatin1Char('.')))
    text.remove(QRegularExpression(QStringLiteral("\\.?0+$")));
  return text;
}

RLResult<QVariant> RLNumberFormatter::getObjectValue(const QString &string) const
{
  bool ok = false;
  // The C locale is used here as in formatting, so "1,5" does not parse and text round-trips
  // independent of the user's locale.
  const double number = QLocale::c().toDouble(string.trimmed(), &ok);
  if (!ok)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Invalid number")));
  return QVariant(number);
}

QString RLDateFormatter::stringForObjectValue(const QVariant &value) const
{
  // A value that does not convert to a valid date formats as an empty string, and an empty
  // dateFormat means ISO 8601.
  const QDateTime date = value.toDateTime();
  if (!date.isValid())
    return {};
  return dateFormat.isEmpty() ? date.toString(Qt::ISODate) : date.toString(dateFormat);
}

// The inner formatter is deep-copied through copy(), so copies never share it.
RLTextFieldCellFormatter::RLTextFieldCellFormatter(const RLTextFieldCellFormatter &other)
    : m_formatter(other.m_formatter ? other.m_formatter->copy() : nullptr), m_lineBreakMode(other.m_lineBreakMode)
{}

QString RLTextFieldCellFormatter::stringForObjectValue(const QVariant &value) const
{
  return m_formatter ? m_formatter->stringForObjectValue(value) : value.toString();
}

std::optional<RLAttributedText>
RLTextFieldCellFormatter::attributedStringForObjectValue(const QVariant &value, const RLTextAttributes &defaults) const
{
  // The inner formatter's line break mode is overwritten by the wrapper's. Without an attributed
  // form, the plain string gets the defaults plus that mode, so this never returns nullopt.
  if (m_formatter) {
    if (std::optional<RLAttributedText> inner = m_formatter->attributedStringForObjectValue(value, defaults)) {
      inner->attributes.paragraphLineBreakMode = m_lineBreakMode;
      return inner;
    }
  }
  RLTextAttributes attributes = defaults;
  attributes.paragraphLineBreakMode = m_lineBreakMode;
  return RLAttributedText{stringForObjectValue(value), attributes};
}

RLResult<QVariant> RLTextFieldCellFormatter::getObjectValue(const QString &string) const
{
  if (m_formatter)
    return m_formatter->getObjectValue(string);
  return QVariant(string);
}

// A cell with no formatter of its own still gets the wrapper, so line break modes reach its text.
RLTextFieldCell::RLTextFieldCell() : RLTextFieldCell(nullptr)
{}

RLTextFieldCell::RLTextFieldCell(std::unique_ptr<RLValueFormatter> existingFormatter)
    : m_formatter(std::move(existingFormatter))
{
  // The formatter passed in already sits in m_formatter, so setFormatter moves it inside the new
  // wrapper. setLineBreakMode comes after this so that the wrapper receives the mode.
  setFormatter(std::make_unique<RLTextFieldCellFormatter>());
  setLineBreakMode(RLLineBreakByTruncatingMiddle);
}

RLTextFieldCell::RLTextFieldCell(const RLTextFieldCell &other)
    : font(other.font), drawsBackground(other.drawsBackground),
      m_formatter(other.m_formatter ? other.m_formatter->copy() : nullptr), m_lineBreakMode(other.m_lineBreakMode)
{}

const RLValueFormatter *RLTextFieldCell::formatter() const
{
  // Callers see the formatter inside the wrapper, which is null when the wrapper is empty, never
  // the wrapper itself.
  if (const auto *wrapper = dynamic_cast<const RLTextFieldCellFormatter *>(m_formatter.get()))
    return wrapper->formatter();
  return m_formatter.get();
}

void RLTextFieldCell::setFormatter(std::unique_ptr<RLValueFormatter> formatter)
{
  // A new wrapper replaces the held formatter. When the wrapper is empty, it adopts a held plain
  // formatter; a held wrapper is dropped along with its inner formatter.
  if (auto *wrapper = dynamic_cast<RLTextFieldCellFormatter *>(formatter.get())) {
    if (!wrapper->formatter() && m_formatter && !dynamic_cast<RLTextFieldCellFormatter *>(m_formatter.get()))
      wrapper->setFormatter(std::move(m_formatter));
    m_formatter = std::move(formatter);
    return;
  }
  // A plain formatter goes inside a held wrapper, replacing its inner one, so the wrapper and its
  // line break mode stay.
  if (auto *held = dynamic_cast<RLTextFieldCellFormatter *>(m_formatter.get())) {
    held->setFormatter(std::move(formatter));
    return;
  }
  m_formatter = std::move(formatter);
}

void RLTextFieldCell::setLineBreakMode(RLLineBreakMode mode)
{
  m_lineBreakMode = mode;
  // The mode is kept on the cell even when the formatter does not take it.
  if (m_formatter && m_formatter->takesLineBreakMode())
    m_formatter->setLineBreakMode(mode);
}

QString RLTextFieldCell::stringForObjectValue(const QVariant &value) const
{
  return m_formatter ? m_formatter->stringForObjectValue(value) : value.toString();
}

RLAttributedText RLTextFieldCell::attributedStringForObjectValue(const QVariant &value,
                                                                 const RLTextAttributes &defaults) const
{
  if (m_formatter)
    if (std::optional<RLAttributedText> text = m_formatter->attributedStringForObjectValue(value, defaults))
      return *text;
  return {stringForObjectValue(value), defaults};
}

// MARK: - image and text

void RLImageTextCell::setImage(const QImage &image)
{
  // The flag counts too: an image equal to the stored one is still set the first time.
  if (image == m_image && m_hasImageCell)
    return;
  m_image = image;
  m_hasImageCell = true;
}

float RLImageTextCell::imageWidthForCellSize(QSizeF size) const
{
  // Without a usable image the slice is square. Otherwise the image is scaled to the cell height:
  // a 32×16 image in a 20-high cell is 40 wide.
  if (m_image.isNull() || m_image.height() == 0)
    return float(size.height());
  return float(size.height() / m_image.height() * m_image.width());
}

namespace {
// Cuts `amount` from one edge of `rect` (the whole rectangle when it is narrower), like the platform's divide.
void divideRect(const QRectF &rect, double amount, bool fromRight, QRectF *slice, QRectF *remainder)
{
  // The cut is clamped to 0 through the rectangle width, so an oversized slice takes the whole
  // rectangle and leaves an empty remainder.
  const double width = std::max(0.0, std::min(amount, rect.width()));
  if (fromRight) {
    *slice = QRectF(rect.right() - width, rect.top(), width, rect.height());
    *remainder = QRectF(rect.left(), rect.top(), rect.width() - width, rect.height());
  } else {
    *slice = QRectF(rect.left(), rect.top(), width, rect.height());
    *remainder = QRectF(rect.left() + width, rect.top(), rect.width() - width, rect.height());
  }
}
} // namespace

void RLImageTextCell::getTextFrame(QRectF *textFrame, QRectF *imageFrame, const QRectF &cellFrame,
                                   double naturalTextWidth) const
{
  const double sliceWidth = double(imageWidthForCellSize(cellFrame.size())) + kImageGap;
  QRectF slice, rest;
  // Position 0 cuts the slice from the left; any other position cuts it from the right.
  divideRect(cellFrame, sliceWidth, m_imagePosition != 0, &slice, &rest);
  // For position 1, short text pulls the image left to sit just after it. In a 200-wide cell with
  // a 30-wide slice and 100-wide text, the slice moves 70 left, to x 100–130. The text frame stays
  // the full remainder.
  if (m_imagePosition == 1 && naturalTextWidth < rest.width())
    slice.translate(-(rest.width() - naturalTextWidth), 0);
  if (textFrame)
    *textFrame = rest;
  if (imageFrame)
    *imageFrame = slice;
}

QRectF RLImageTextCell::imageFrameForCellFrame(const QRectF &cellFrame) const
{
  if (m_image.isNull())
    return {};
  // The image keeps its native size and is centred vertically, rounding the offset up: a 16-high
  // image in a 21-high cell starts 3 down.
  const double top = std::ceil((cellFrame.height() - m_image.height()) / 2.0);
  return QRectF(cellFrame.left() + kImageGap, cellFrame.top() + top, m_image.width(), m_image.height());
}

QRectF RLImageTextCell::editingFrame(const QRectF &cellFrame, double naturalTextWidth) const
{
  QRectF text;
  getTextFrame(&text, nullptr, cellFrame, naturalTextWidth);
  return text;
}

QRectF RLImageTextCell::expansionFrame(const QRectF &inheritedExpansionFrame, const QRectF &cellFrame,
                                       double naturalTextWidth) const
{
  // The inherited expansion frame loses on its left edge the width the image slice takes from the
  // cell.
  const double shift = cellFrame.width() - editingFrame(cellFrame, naturalTextWidth).width();
  return inheritedExpansionFrame.adjusted(shift, 0, 0, 0);
}

QSizeF RLImageTextCell::cellSize(QSizeF inheritedSize) const
{
  // The gap is added even without an image.
  const double extra = m_image.isNull() ? kImageGap : double(imageWidthForCellSize(inheritedSize)) + kImageGap;
  return {inheritedSize.width() + extra, inheritedSize.height()};
}

// MARK: - delegate

RLTextFieldCellDelegate::RLTextFieldCellDelegate(std::shared_ptr<RLTextFieldCell> cell, QObject *parent)
    : QStyledItemDelegate(parent), m_cell(std::move(cell))
{}

QString RLTextFieldCellDelegate::displayText(const QVariant &value, const QLocale &) const
{
  // The view's locale is ignored; the cell's formatter decides the text.
  return m_cell->stringForObjectValue(value);
}

void RLTextFieldCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  opt.textElideMode = RLElideModeForLineBreakMode(m_cell->lineBreakMode());
  auto *imageCell = dynamic_cast<RLImageTextCell *>(m_cell.get());
  if (!imageCell) {
    QStyledItemDelegate::paint(painter, opt, index);
    return;
  }
  QImage image = imageCell->image();
  // A non-null image from the row's imageRole overrides the cell's own image for this row only.
  const QVariant rowImage = index.data(imageRole);
  if (rowImage.canConvert<QImage>() && !rowImage.value<QImage>().isNull())
    image = rowImage.value<QImage>();
  // The copy keeps the shared cell unchanged by per-row images.
  RLImageTextCell rowCell(*imageCell);
  if (!image.isNull())
    rowCell.setImage(image);
  // The decoration is cleared so that the base paint does not draw a second icon.
  opt.icon = QIcon();
  opt.features &= ~QStyleOptionViewItem::HasDecoration;
  // A cell that does not divide its frame is painted by the base delegate over the whole rect,
  // without the image.
  if (!rowCell.dividesFrameForDrawing()) {
    QStyledItemDelegate::paint(painter, opt, index);
    return;
  }
  const double natural = opt.fontMetrics.horizontalAdvance(opt.text);
  QRectF textFrame, imageFrame;
  rowCell.getTextFrame(&textFrame, &imageFrame, opt.rect, natural);
  painter->save();
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  if (!image.isNull()) {
    // Proportional shrinking into the slice, past the gap.
    const QRectF target = imageFrame.adjusted(imageCell->imagePosition() == 0 ? RLImageTextCell::kImageGap : 0, 0,
                                              imageCell->imagePosition() == 0 ? 0 : -RLImageTextCell::kImageGap, 0);
    const QSizeF scaled = QSizeF(image.size()).scaled(target.size(), Qt::KeepAspectRatio);
    // Scaling only shrinks; an image smaller than the target is drawn at native size, centred.
    const QSizeF drawn = scaled.width() > image.width() ? QSizeF(image.size()) : scaled;
    painter->drawImage(QRectF(target.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), image);
  }
  painter->restore();
  // The text is painted only in the text frame, beside the image.
  opt.rect = textFrame.toRect();
  QStyledItemDelegate::paint(painter, opt, index);
}

void RLTextFieldCellDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                                   const QModelIndex &index) const
{
  QStyledItemDelegate::updateEditorGeometry(editor, option, index);
  if (auto *imageCell = dynamic_cast<RLImageTextCell *>(m_cell.get())) {
    // The natural width comes from the display role's string, not the formatted text, and the
    // editor is then moved to the text frame so that it never covers the image.
    const double natural = option.fontMetrics.horizontalAdvance(index.data().toString());
    editor->setGeometry(imageCell->editingFrame(option.rect, natural).toRect());
  }
}

} // namespace velmora
