/*
 * Tests that a text cell always wraps its formatter. realFormatter() returns the wrapper, which
 * applies the cell's line-break mode, while formatter() returns the inner formatter that callers
 * set. Number formatting and parsing go through that wrapper, and copying a cell gives the copy
 * its own formatter. The tests also check how an image-and-text cell splits its frame into an
 * image slice and a text slice according to the image position.
 */
#include "ui/appkit/RLTextFieldCell.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace velmora;

TEST(RLTextFieldCell, FormattersAreWrappedAndTruncateInTheMiddle)
{
  RLTextFieldCell cell;
  EXPECT_EQ(cell.lineBreakMode(), RLLineBreakByTruncatingMiddle);
  ASSERT_TRUE(dynamic_cast<const RLTextFieldCellFormatter *>(cell.realFormatter()));
  // A fresh cell has only the wrapper and no inner formatter, so values are shown as their plain
  // strings.
  EXPECT_EQ(cell.formatter(), nullptr);
  EXPECT_EQ(cell.stringForObjectValue(QStringLiteral("plain")), QStringLiteral("plain"));

  auto number = std::make_unique<RLNumberFormatter>();
  const RLValueFormatter *numberPointer = number.get();
  cell.setFormatter(std::move(number));
  EXPECT_EQ(cell.formatter(), numberPointer);
  EXPECT_TRUE(dynamic_cast<const RLTextFieldCellFormatter *>(cell.realFormatter()));
  EXPECT_EQ(cell.stringForObjectValue(12.5), QStringLiteral("12.5"));
  // Parsing goes through the wrapper to the inner number formatter; the surrounding spaces are
  // tolerated, and non-numeric text fails with "Invalid number".
  const RLResult<QVariant> parsed = cell.realFormatter()->getObjectValue(QStringLiteral(" 3.25 "));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->toDouble(), 3.25);
  const RLResult<QVariant> unreadable = cell.realFormatter()->getObjectValue(QStringLiteral("three"));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().localizedDescription(), QStringLiteral("Invalid number"));
  struct Case
  {
    double value;
    int digits;
    const char *expected;
  };
  // The fraction-digit limit only caps digits; in these cases whole numbers get no trailing zeros,
  // so 1000 with two digits is "1000".
  for (const Case &c : {Case{100, 0, "100"}, Case{1000, 2, "1000"}, Case{10.5, 2, "10.5"}, Case{-20, 1, "-20"}}) {
    RLNumberFormatter formatter;
    formatter.maximumFractionDigits = c.digits;
    EXPECT_EQ(formatter.stringForObjectValue(c.value), QString::fromLatin1(c.expected)) << c.value << " " << c.digits;
  }

  // A formatter the cell had before its wrapper becomes the wrapper's inner formatter.
  auto date = std::make_unique<RLDateFormatter>();
  date->dateFormat = QStringLiteral("yyyy-MM-dd");
  RLTextFieldCell fromFile(std::move(date));
  EXPECT_TRUE(dynamic_cast<const RLDateFormatter *>(fromFile.formatter()));
  // Only the date appears, following the "yyyy-MM-dd" pattern, and the time of day is dropped.
  EXPECT_EQ(fromFile.stringForObjectValue(QDateTime(QDate(2024, 2, 29), QTime(10, 0))), QStringLiteral("2024-02-29"));
  const RLAttributedText text = fromFile.attributedStringForObjectValue(QDateTime(QDate(2024, 2, 29), QTime()), {});
  // Even attributed output carries the cell's middle truncation.
  EXPECT_EQ(text.attributes.paragraphLineBreakMode, RLLineBreakByTruncatingMiddle);

  RLTextFieldCell copy(fromFile);
  // The copy gets its own date formatter rather than sharing the original's.
  EXPECT_NE(copy.formatter(), fromFile.formatter());
  EXPECT_TRUE(dynamic_cast<const RLDateFormatter *>(copy.formatter()));
}

TEST(RLTextFieldCell, AttributedOutputTakesTheWrappersLineBreakMode)
{
  class Attributed : public RLValueFormatter
  {
  public:
    QString stringForObjectValue(const QVariant &value) const override { return value.toString(); }
    std::optional<RLAttributedText> attributedStringForObjectValue(const QVariant &value,
                                                                   const RLTextAttributes &) const override
    {
      RLAttributedText text{value.toString(), {}};
      text.attributes.foregroundColor = QColor(Qt::red);
      return text;
    }
    std::unique_ptr<RLValueFormatter> copy() const override { return std::make_unique<Attributed>(); }
  };
  RLTextFieldCellFormatter wrapper;
  wrapper.setLineBreakMode(RLLineBreakByTruncatingHead);
  wrapper.setFormatter(std::make_unique<Attributed>());
  // The inner formatter's red colour survives, but the paragraph line-break mode is replaced by
  // the wrapper's head truncation; an empty value still yields a result.
  const auto empty = wrapper.attributedStringForObjectValue(QString(), {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->string.isEmpty());
  EXPECT_EQ(empty->attributes.paragraphLineBreakMode, RLLineBreakByTruncatingHead);
  EXPECT_EQ(empty->attributes.foregroundColor, QColor(Qt::red));

  RLTextFieldCellFormatter bare;
  RLTextAttributes defaults;
  defaults.foregroundColor = QColor(Qt::blue);
  // With no inner formatter, the wrapper stringifies the value and keeps the caller's default
  // attributes.
  const auto plain = bare.attributedStringForObjectValue(7, defaults);
  EXPECT_EQ(plain->string, QStringLiteral("7"));
  EXPECT_EQ(plain->attributes.foregroundColor, QColor(Qt::blue));
  // A bare wrapper defaults to word wrapping, unlike a cell, which sets middle truncation.
  EXPECT_EQ(plain->attributes.paragraphLineBreakMode, RLLineBreakByWordWrapping);
}

TEST(RLImageTextCell, FrameDivision)
{
  RLImageTextCell cell;
  const QRectF frame(10, 20, 200, 17);
  // No image: the slice is the height (a square) plus the gap, and drawing does not divide.
  EXPECT_FALSE(cell.dividesFrameForDrawing());
  // The slice is 17 + 3 = 20, so the editing frame starts at 10 + 20 = 30 and is 200 − 20 = 180
  // wide.
  EXPECT_EQ(cell.editingFrame(frame, 50), QRectF(10 + 17 + 3, 20, 200 - 20, 17));
  EXPECT_EQ(cell.imageFrameForCellFrame(frame), QRectF());
  // With no image, the size adds only the 3-point gap to the width: 40 becomes 43.
  EXPECT_EQ(cell.cellSize(QSizeF(40, 17)), QSizeF(43, 17));

  cell.setImage(QImage(32, 16, QImage::Format_ARGB32));
  EXPECT_TRUE(cell.hasImageCell());
  // This 32×16 image in a 17-high frame takes 34 units of width, so its slice is 34 + 3 = 37 and
  // the text keeps 200 − 37 = 163.
  EXPECT_FLOAT_EQ(cell.imageWidthForCellSize(frame.size()), 34.0f);
  struct Case
  {
    int position;
    double natural;
    QRectF text;
    QRectF image;
  };
  // Position 0 puts the image at the left and the text from 47. Position 2 puts the image at the
  // right edge, 210 − 37 = 173. Position 1 places the image after the text's natural width, 10 +
  // 50 = 60, but a natural width of 400 would overflow, so the image is clamped to the right edge.
  const Case cases[] = {
      {0, 50, QRectF(47, 20, 163, 17), QRectF(10, 20, 37, 17)},
      {2, 50, QRectF(10, 20, 163, 17), QRectF(173, 20, 37, 17)},
      {1, 50, QRectF(10, 20, 163, 17), QRectF(60, 20, 37, 17)},
      {1, 400, QRectF(10, 20, 163, 17), QRectF(173, 20, 37, 17)},
  };
  for (const Case &c : cases) {
    cell.setImagePosition(c.position);
    QRectF text, image;
    cell.getTextFrame(&text, &image, frame, c.natural);
    EXPECT_EQ(text, c.text) << c.position << " " << c.natural;
    EXPECT_EQ(image, c.image) << c.position << " " << c.natural;
  }
  // The output pointers may be null.
  cell.getTextFrame(nullptr, nullptr, frame, 0);
  // The image itself keeps its 32×16 size inside its slice rather than stretching to fill it.
  EXPECT_EQ(cell.imageFrameForCellFrame(frame), QRectF(13, 21, 32, 16));
  EXPECT_EQ(cell.cellSize(QSizeF(40, 17)), QSizeF(40 + 34 + 3, 17));

  cell.setImagePosition(0);
  const QRectF inheritedExpansion(10, 20, 250, 17);
  // The inherited expansion frame loses the 37-wide image slice on the left: x = 10 + 37 = 47 and
  // width = 250 − 37 = 213.
  EXPECT_EQ(cell.expansionFrame(inheritedExpansion, frame, 50), QRectF(47, 20, 213, 17));
}
