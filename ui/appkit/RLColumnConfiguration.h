#pragma once

#include "foundation/core/RLResult.h"
#include "ui/appkit/RLTextFieldCell.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class RLColumnConfiguration;

// A sort-descriptor prototype; its info form is {"key", "ascending", "selector", "class"}.
struct RLSortDescriptor
{
  QString key;
  bool ascending = true;
  QString selector = QStringLiteral("compare:");

  QVariantMap infoDictionary() const;
  // Stored data decides nothing about code: only the sort-descriptor class and known comparison selectors are
  // accepted; anything else gives none (with a log line).
  static std::optional<RLSortDescriptor> fromInfoDictionary(const QVariant &info);
  friend bool operator==(const RLSortDescriptor &, const RLSortDescriptor &) = default;
};

struct RLColumnBinding
{
  QString name;
  QVariant object;
  QString keyPath;
  QVariantMap options;
};

// One table column: identity, geometry, header and data cells, bindings and sort prototype.
class RLTableColumn
{
public:
  explicit RLTableColumn(QString identifier);
  // Builds a column from a trusted column info dictionary; `table` (optional) supplies binding objects.
  static std::shared_ptr<RLTableColumn> fromInfoDictionary(const QVariantMap &info, RLColumnConfiguration *table);

  // {"identifier": …, "properties": {"width": …, "hidden": …}}
  QVariantMap infoDictionary() const;

  QString identifier() const { return m_identifier; }
  // The header cell's string; setTitle localises through the "Columns" table.
  QString title() const { return headerString; }
  void setTitle(const QString &title);
  QString rlMenuTitle() const { return m_menuTitle; }
  void setRlMenuTitle(const QString &title) { m_menuTitle = title; }

  // Key-value setting of the column's properties; an unknown key or a value of the wrong type fails (an error of
  // RLKeyValueCodingErrorDomain) and sets nothing.
  RLResult<> setValueForKey(const QString &key, const QVariant &value);

  double width = 100;
  double minWidth = 10;
  double maxWidth = 100000;
  bool hidden = false;
  bool editable = true;
  QString headerString;
  QString headerToolTip;
  RLLineBreakMode headerLineBreakMode = RLLineBreakByTruncatingTail;
  // Null: the table's default text cell.
  std::shared_ptr<RLTextFieldCell> dataCell;
  std::vector<RLColumnBinding> bindings;
  std::optional<RLSortDescriptor> sortDescriptorPrototype;

private:
  QString m_identifier;
  QString m_menuTitle;
};

// Builds a cell from a cell info dictionary ({"class", "properties", "fontName", "formatter"}); only the cell
// classes of this library are made. None for anything else.
std::shared_ptr<RLTextFieldCell> RLCellFromInfoDictionary(const QVariantMap &info);
std::unique_ptr<RLValueFormatter> RLFormatterFromInfoDictionary(const QVariantMap &info);

// Every delegate method is optional: none means "not answered".
class RLColumnConfigurationDelegate
{
public:
  virtual ~RLColumnConfigurationDelegate() = default;
  virtual std::optional<QString> tableViewColumnConfigurationName(RLColumnConfiguration *) { return std::nullopt; }
  virtual std::optional<QStringList> tableViewAllowedColumnIdentifiers(RLColumnConfiguration *) { return std::nullopt; }
  virtual std::optional<QStringList> tableViewDefaultColumnIdentifiers(RLColumnConfiguration *) { return std::nullopt; }
  virtual std::optional<QVariantMap> tableViewColumnInfoForIdentifier(RLColumnConfiguration *, const QString &)
  {
    return std::nullopt;
  }
  virtual QVariant tableViewBindingObjectForIdentifier(RLColumnConfiguration *, const QString &, const QString &)
  {
    return {};
  }
  virtual void tableViewWillAddTableColumn(RLColumnConfiguration *, RLTableColumn *) {}
  virtual void tableViewDidAddTableColumn(RLColumnConfiguration *, RLTableColumn *) {}
  virtual std::optional<bool> tableViewShouldEnableChoiceForColumnIdentifier(RLColumnConfiguration *, const QString &)
  {
    return std::nullopt;
  }
};

// The column configuration of one table (or outline): which columns exist, in which order, their saved form,
// the chooser's items and the toggling of a column. Views mirror it onto their header.
class RLColumnConfiguration
{
public:
  using ColumnPtr = std::shared_ptr<RLTableColumn>;

  virtual ~RLColumnConfiguration() = default;

  // Not owned: the configuration forgets the delegate when it goes.
  std::shared_ptr<RLColumnConfigurationDelegate> columnConfigurationDelegate() const { return m_delegate.lock(); }
  void setColumnConfigurationDelegate(std::weak_ptr<RLColumnConfigurationDelegate> delegate)
  {
    m_delegate = std::move(delegate);
  }
  bool useColumnHiding() const { return true; }

  // Columns in display order.
  const std::vector<ColumnPtr> &tableColumns() const { return m_columns; }
  ColumnPtr tableColumnWithIdentifier(const QString &identifier) const;
  int columnWithIdentifier(const QString &identifier) const;
  void addTableColumn(const ColumnPtr &column);
  void removeTableColumn(const ColumnPtr &column);
  void moveColumn(int from, int to);
  // Sizes the last visible column so the columns fill the bounds width.
  void sizeLastColumnToFit();

  // In an outline the outline column stays when columns are reloaded.
  bool isOutline() const { return m_isOutline; }
  void setOutline(bool outline) { m_isOutline = outline; }
  ColumnPtr outlineTableColumn() const { return m_outlineColumn; }
  void setOutlineTableColumn(const ColumnPtr &column) { m_outlineColumn = column; }

  double boundsWidth() const { return m_boundsWidth; }
  void setBoundsWidth(double width) { m_boundsWidth = width; }

  QList<RLSortDescriptor> sortDescriptors() const { return m_sortDescriptors; }
  void setSortDescriptors(const QList<RLSortDescriptor> &descriptors);
  QString highlightedColumnIdentifier() const { return m_highlighted; }
  void setHighlightedColumnIdentifier(const QString &identifier) { m_highlighted = identifier; }

  void loadColumnConfiguration();
  void loadColumnConfiguration(const QVariantMap &configuration);
  void loadSortDescriptors(const QVariant &infoDictionaries);
  void loadColumns(const QVariantList &columnDictionaries);
  QVariantMap columnConfiguration() const;
  void saveColumnConfiguration();

  ColumnPtr createTableColumnWithIdentifier(const QString &identifier);
  virtual QStringList allowedColumnIdentifiers() const;
  virtual std::optional<QStringList> defaultColumnIdentifiers() const;
  virtual std::optional<QVariantMap> tableColumnInfoForIdentifier(const QString &identifier) const;
  QVariant bindingObjectForIdentifier(const QString &identifier, const QString &bindingName);

  struct ChooserItem
  {
    QString identifier;
    QString title;
    bool on = false;
    bool enabled = true;
  };
  // One item per allowed identifier, sorted by title with the localised standard comparison.
  QList<ChooserItem> columnChooserItems() const;
  // State and enabled flag of one item.
  ChooserItem refreshedChooserItem(ChooserItem item) const;
  // Shows, hides or adds the column; `clickedPosition` is the header column under a header-menu click.
  void toggleColumnVisible(const QString &identifier, std::optional<int> clickedPosition);

protected:
  // Hooks for the view: the column set changed, data should reload, the chooser should refresh, a column should
  // scroll into view.
  virtual void columnsDidChange() {}
  virtual void reloadData() {}
  virtual void refreshColumnChooser() {}
  virtual void scrollColumnToVisible(int) {}

private:
  // Stored configurations (outside input) set only what they store; column infos are trusted resources.
  enum class ColumnSource { StoredData, Resource };
  void loadColumns(const QVariantList &columnDictionaries, ColumnSource source);

  std::weak_ptr<RLColumnConfigurationDelegate> m_delegate;
  std::vector<ColumnPtr> m_columns;
  bool m_isOutline = false;
  ColumnPtr m_outlineColumn;
  double m_boundsWidth = 0;
  QList<RLSortDescriptor> m_sortDescriptors;
  QString m_highlighted;
};

} // namespace velmora
