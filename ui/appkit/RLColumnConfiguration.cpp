/*
 * Turns dictionary descriptions of columns, cells, formatters and sort descriptors into objects.
 * It also keeps an RLColumnConfiguration's ordered column list in step with saved user defaults
 * and a delegate. loadColumnConfiguration reads the configuration the delegate names, or falls
 * back to default identifiers. loadColumns then rebuilds the column vector, making columns through
 * tableColumnInfoForIdentifier and RLTableColumn::fromInfoDictionary, and loadSortDescriptors
 * validates stored descriptors. columnConfiguration writes back only each column's identifier,
 * width and hidden flag, plus the sort descriptors. The chooser methods list allowed identifiers
 * and toggle visibility, creating missing columns on demand. Malformed entries are logged under
 * RLAppKitLog and skipped rather than failing the load.
 */
#include "ui/appkit/RLColumnConfiguration.h"

#include "foundation/collections/RLInfoDictionary.h"
#include "foundation/core/RLVariantTypes.h"
#include "foundation/defaults/RLValueTransformer.h"
#include "foundation/observation/RLKeyValueCoding.h"
#include "ui/appkit/RLAppKitSupport.h"

#include <QCollator>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

bool isMap(const QVariant &value)
{
  return value.metaType() == QMetaType::fromType<QVariantMap>();
}

// A QStringList counts as a list, so arrays of strings pass the same checks as variant lists.
bool isList(const QVariant &value)
{
  return value.metaType() == QMetaType::fromType<QVariantList>() ||
         value.metaType() == QMetaType::fromType<QStringList>();
}

bool isNumber(const QVariant &value)
{
  return RLIsNumberTypeId(value.metaType().id());
}

bool isBool(const QVariant &value)
{
  // Numbers pass as booleans, so a stored 0 or 1 works as a flag.
  return value.metaType() == QMetaType::fromType<bool>() || isNumber(value);
}

std::optional<double> finiteWidth(const QVariant &value)
{
  if (!isNumber(value))
    return std::nullopt;
  const double width = value.toDouble();
  if (!std::isfinite(width) || width < 0 || width > 1e6)
    return std::nullopt;
  return width;
}

} // namespace

// MARK: - sort descriptors

QVariantMap RLSortDescriptor::infoDictionary() const
{
  return RLSortDescriptorInfoDictionary(key, ascending, selector);
}

// A stored descriptor is accepted only when it is a dictionary, has no class or the class
// "NSSortDescriptor", has a non-empty QString key, has an ascending flag that is absent or
// boolean-like, and has a selector that is absent or known to the foundation's comparator table.
std::optional<RLSortDescriptor> RLSortDescriptor::fromInfoDictionary(const QVariant &info)
{
  if (!isMap(info)) {
    qCInfo(RLAppKitLog) << "Ignoring sort descriptor that is not a dictionary";
    return std::nullopt;
  }
  const QVariantMap map = info.toMap();
  const QVariant className = map.value(QStringLiteral("class"));
  if (className.isValid() && className.toString() != QLatin1String("NSSortDescriptor")) {
    qCInfo(RLAppKitLog) << "Ignoring sort descriptor of class" << className.toString();
    return std::nullopt;
  }
  const QVariant key = map.value(QStringLiteral("key"));
  // The key must be stored as a QString itself; a convertible value of another type is still
  // rejected.
  if (key.metaType() != QMetaType::fromType<QString>() || key.toString().isEmpty()) {
    qCInfo(RLAppKitLog) << "Ignoring sort descriptor without a key";
    return std::nullopt;
  }
  RLSortDescriptor descriptor;
  descriptor.key = key.toString();
  const QVariant ascending = map.value(QStringLiteral("ascending"));
  if (ascending.isValid() && !isBool(ascending)) {
    qCInfo(RLAppKitLog) << "Ignoring sort descriptor with a malformed ascending flag";
    return std::nullopt;
  }
  // {"key": "name"} alone gives an ascending descriptor with no selector.
  descriptor.ascending = ascending.isValid() ? ascending.toBool() : true;
  const QVariant selector = map.value(QStringLiteral("selector"));
  if (selector.isValid()) {
    // The foundation's table of comparisons decides which names a stored descriptor may use.
    if (!RLComparatorForSelectorName(selector.toString())) {
      qCInfo(RLAppKitLog) << "Ignoring sort descriptor with selector" << selector.toString();
      return std::nullopt;
    }
    descriptor.selector = selector.toString();
  }
  return descriptor;
}

// MARK: - cells and formatters

std::unique_ptr<RLValueFormatter> RLFormatterFromInfoDictionary(const QVariantMap &info)
{
  // Only the two named classes produce a formatter; any other class logs and returns nullptr.
  const QString className = info.value(QStringLiteral("class")).toString();
  const QVariantMap properties = info.value(QStringLiteral("properties")).toMap();
  if (className == QLatin1String("NSNumberFormatter")) {
    auto formatter = std::make_unique<RLNumberFormatter>();
    if (properties.contains(QStringLiteral("maximumFractionDigits")))
      formatter->maximumFractionDigits =
          std::clamp(properties.value(QStringLiteral("maximumFractionDigits")).toInt(), 0, 16);
    return formatter;
  }
  if (className == QLatin1String("NSDateFormatter")) {
    auto formatter = std::make_unique<RLDateFormatter>();
    formatter->dateFormat = properties.value(QStringLiteral("dateFormat")).toString();
    return formatter;
  }
  qCInfo(RLAppKitLog) << "No formatter of class" << className;
  return nullptr;
}

std::shared_ptr<RLTextFieldCell> RLCellFromInfoDictionary(const QVariantMap &info)
{
  const QString className = info.value(QStringLiteral("class")).toString();
  std::shared_ptr<RLTextFieldCell> cell;
  // Points at the same object as cell, and is non-null only for image cells, so the image-only
  // properties below are skipped for plain text cells.
  RLImageTextCell *imageCell = nullptr;
  if (className == QLatin1String("RLImageTextCell") || className == QLatin1String("NSImageCell")) {
    auto made = std::make_shared<RLImageTextCell>();
    imageCell = made.get();
    cell = made;
  } else if (className == QLatin1String("RLTextFieldCell") || className == QLatin1String("NSTextFieldCell")) {
    cell = std::make_shared<RLTextFieldCell>();
  } else {
    qCInfo(RLAppKitLog) << "No cell of class" << className;
    return nullptr;
  }
  const QVariantMap properties = info.value(QStringLiteral("properties")).toMap();
  for (auto it = properties.begin(); it != properties.end(); ++it) {
    const QString &key = it.key();
    if (key == QLatin1String("lineBreakMode"))
      cell->setLineBreakMode(RLLineBreakMode(std::clamp(it.value().toInt(), 0, 5)));
    else if (key == QLatin1String("drawsBackground"))
      cell->drawsBackground = it.value().toBool();
    else if (key == QLatin1String("controlSize"))
      cell->font.setPointSizeF(it.value().toInt() == 1 ? 11 : it.value().toInt() == 2 ? 9 : 13);
    else if (imageCell && key == QLatin1String("imagePosition"))
      imageCell->setImagePosition(std::clamp(it.value().toInt(), 0, 2));
    else if (imageCell && key == QLatin1String("alwaysIndentText"))
      imageCell->setAlwaysIndentText(it.value().toBool());
    else
      qCInfo(RLAppKitLog) << "Cell property" << key << "is not settable";
  }
  if (info.contains(QStringLiteral("fontName")))
    cell->font.setFamily(info.value(QStringLiteral("fontName")).toString());
  // Set after the property loop, so drawsBackground ends false whatever the properties said.
  cell->drawsBackground = false;
  if (info.value(QStringLiteral("formatter")).canConvert<QVariantMap>()) {
    // An unknown formatter class gives nullptr, and the cell keeps the formatter it had.
    if (std::unique_ptr<RLValueFormatter> formatter =
            RLFormatterFromInfoDictionary(info.value(QStringLiteral("formatter")).toMap()))
      cell->setFormatter(std::move(formatter));
  }
  return cell;
}

// MARK: - columns

RLTableColumn::RLTableColumn(QString identifier) : m_identifier(std::move(identifier))
{}

void RLTableColumn::setTitle(const QString &title)
{
  // The title is looked up in the "Columns" table; with an empty default, an untranslated title is
  // shown as given.
  headerString = RLAppKitLocalizedString(title, QStringLiteral("Columns"), QString());
}

// There are three outcomes. A known key with an acceptable value succeeds. An unknown key gives
// RLKeyValueCodingUndefinedKeyError. A known key with an unacceptable value gives
// RLKeyValueCodingInvalidValueError; for example, "title" given a number fails that way.
RLResult<> RLTableColumn::setValueForKey(const QString &key, const QVariant &value)
{
  if (key == QLatin1String("width") || key == QLatin1String("minWidth") || key == QLatin1String("maxWidth")) {
    if (const std::optional<double> number = finiteWidth(value)) {
      (key == QLatin1String("width") ? width : key == QLatin1String("minWidth") ? minWidth : maxWidth) = *number;
      return {};
    }
  } else if (key == QLatin1String("hidden") || key == QLatin1String("editable")) {
    if (isBool(value)) {
      (key == QLatin1String("hidden") ? hidden : editable) = value.toBool();
      return {};
    }
  } else if (key == QLatin1String("title") || key == QLatin1String("headerToolTip") ||
             key == QLatin1String("identifier")) {
    // Title, tool tip and identifier take only a real QString; setting "identifier" renames the
    // column.
    if (value.metaType() == QMetaType::fromType<QString>()) {
      if (key == QLatin1String("title"))
        setTitle(value.toString());
      else if (key == QLatin1String("headerToolTip"))
        headerToolTip = value.toString();
      else
        m_identifier = value.toString();
      return {};
    }
  } else {
    return RLFailure(
        RLError(RLKeyValueCodingErrorDomain, RLKeyValueCodingUndefinedKeyError,
                {{NSLocalizedDescriptionKey, QStringLiteral("A table column has no key \u201c%1\u201d").arg(key)}}));
  }
  return RLFailure(RLError(
      RLKeyValueCodingErrorDomain, RLKeyValueCodingInvalidValueError,
      {{NSLocalizedDescriptionKey, QStringLiteral("A table column's \u201c%1\u201d cannot take a value of type %2")
                                       .arg(key, QString::fromLatin1(value.typeName()))}}));
}

QVariantMap RLTableColumn::infoDictionary() const
{
  // Stores only identifier, width and hidden, the same two properties that loadColumns accepts
  // from stored data.
  return {{QStringLiteral("identifier"), m_identifier},
          {QStringLiteral("properties"),
           QVariantMap{{QStringLiteral("width"), width}, {QStringLiteral("hidden"), hidden}}}};
}

// Builds the column in a fixed order: header string, header line-break mode, properties, data
// cell, bindings, then sort descriptor. A "title" property therefore overrides the header cell's
// string with the localized title.
std::shared_ptr<RLTableColumn> RLTableColumn::fromInfoDictionary(const QVariantMap &info, RLColumnConfiguration *table)
{
  auto column = std::make_shared<RLTableColumn>(info.value(QStringLiteral("identifier")).toString());
  if (isMap(info.value(QStringLiteral("headerCell")))) {
    // Only the header cell's text settings matter to a Qt header.
    const QVariantMap header = info.value(QStringLiteral("headerCell")).toMap();
    const QVariantMap properties = header.value(QStringLiteral("properties")).toMap();
    if (properties.value(QStringLiteral("stringValue")).metaType() == QMetaType::fromType<QString>())
      column->headerString = properties.value(QStringLiteral("stringValue")).toString();
  }
  column->headerLineBreakMode = RLLineBreakByTruncatingTail;
  const QVariantMap properties = info.value(QStringLiteral("properties")).toMap();
  for (auto it = properties.begin(); it != properties.end(); ++it)
    if (!column->setValueForKey(it.key(), it.value()))
      qCInfo(RLAppKitLog) << "Column" << column->identifier() << "skips property" << it.key();
  if (isMap(info.value(QStringLiteral("dataCell"))))
    column->dataCell = RLCellFromInfoDictionary(info.value(QStringLiteral("dataCell")).toMap());
  // Bindings in ascending order of binding name (the map's order).
  const QVariantMap bindings = info.value(QStringLiteral("bindings")).toMap();
  for (auto it = bindings.begin(); it != bindings.end(); ++it) {
    const QVariantMap binding = it.value().toMap();
    const QString keyPath = binding.value(QStringLiteral("keyPath")).toString();
    if (keyPath.isEmpty())
      continue;
    // Without a configuration, or when its delegate supplies no object, the binding is skipped.
    const QVariant object = table ? table->bindingObjectForIdentifier(column->identifier(), it.key()) : QVariant();
    if (!object.isValid())
      continue;
    const QVariantMap options = binding.value(QStringLiteral("options")).toMap();
    // A named value transformer is made available before the binding uses it.
    const QString transformerName = options.value(QStringLiteral("NSValueTransformerName")).toString();
    if (!transformerName.isEmpty())
      RLValueTransformer::rl_valueTransformerWithDynamicName(transformerName);
    // Each binding keeps its name, bound object, key path and options.
    column->bindings.push_back({it.key(), object, keyPath, options});
  }
  // A malformed descriptor gives nullopt here, which leaves the column without a prototype.
  if (info.contains(QStringLiteral("sortDescriptor")))
    column->sortDescriptorPrototype =
        RLSortDescriptor::fromInfoDictionary(info.value(QStringLiteral("sortDescriptor")));
  return column;
}

// MARK: - configuration

RLColumnConfiguration::ColumnPtr RLColumnConfiguration::tableColumnWithIdentifier(const QString &identifier) const
{
  const int index = columnWithIdentifier(identifier);
  // Returns the first column with that identifier, or null when none matches.
  return index < 0 ? nullptr : m_columns[size_t(index)];
}

int RLColumnConfiguration::columnWithIdentifier(const QString &identifier) const
{
  for (size_t i = 0; i < m_columns.size(); ++i)
    if (m_columns[i]->identifier() == identifier)
      return int(i);
  return -1;
}

void RLColumnConfiguration::addTableColumn(const ColumnPtr &column)
{
  // A null column or one already in the list is not added again, but columnsDidChange is still
  // called.
  if (column && std::find(m_columns.begin(), m_columns.end(), column) == m_columns.end())
    m_columns.push_back(column);
  columnsDidChange();
}

void RLColumnConfiguration::removeTableColumn(const ColumnPtr &column)
{
  // Removes every entry holding that same pointer; a different object with the same identifier
  // stays.
  m_columns.erase(std::remove(m_columns.begin(), m_columns.end(), column), m_columns.end());
  columnsDidChange();
}

void RLColumnConfiguration::moveColumn(int from, int to)
{
  const int count = int(m_columns.size());
  // Out-of-range or equal positions return without notifying. With four columns, moveColumn(0, 3)
  // erases the first and reinserts it at the end.
  if (from < 0 || from >= count || to < 0 || to >= count || from == to)
    return;
  ColumnPtr column = m_columns[size_t(from)];
  m_columns.erase(m_columns.begin() + from);
  m_columns.insert(m_columns.begin() + to, column);
  columnsDidChange();
}

void RLColumnConfiguration::sizeLastColumnToFit()
{
  // Finds the rightmost visible column; with none visible nothing changes.
  auto last = std::find_if(m_columns.rbegin(), m_columns.rend(), [](const ColumnPtr &c) { return !c->hidden; });
  if (last == m_columns.rend())
    return;
  double others = 0;
  for (const ColumnPtr &column : m_columns)
    if (!column->hidden && column != *last)
      others += column->width;
  // With bounds of 500 and other visible widths of 150 and 200, the target is 150. A last column
  // currently 100 wide grows to 150 within its limits, while a wider one is left alone, so this
  // only ever grows.
  const double width = m_boundsWidth - others;
  if (width > (*last)->width)
    (*last)->width = std::clamp(width, (*last)->minWidth, std::max((*last)->minWidth, (*last)->maxWidth));
}

void RLColumnConfiguration::setSortDescriptors(const QList<RLSortDescriptor> &descriptors)
{
  m_sortDescriptors = descriptors;
}

void RLColumnConfiguration::loadColumnConfiguration()
{
  const std::shared_ptr<RLColumnConfigurationDelegate> delegate = columnConfigurationDelegate();
  // Captured before loading, as the source of fallback identifiers.
  const std::vector<ColumnPtr> oldColumns = m_columns;
  QVariantMap saved;
  bool haveSaved = false;
  if (delegate) {
    if (const std::optional<QString> name = delegate->tableViewColumnConfigurationName(this);
        name && !name->isEmpty()) {
      const QVariant stored = RLDeepCopyPropertyList(RLStandardUserDefaults().value(*name));
      // A saved array is taken as the tableColumns list alone; a saved dictionary is taken as the
      // whole configuration.
      if (isList(stored)) {
        saved = {{QStringLiteral("tableColumns"), stored}};
        haveSaved = true;
      } else if (isMap(stored)) {
        saved = stored.toMap();
        haveSaved = true;
      } else if (stored.isValid()) {
        qCInfo(RLAppKitLog) << "Ignoring saved column configuration" << *name << "of an unknown form";
      }
    }
  }

  QVariantList tableColumns;
  bool haveColumns = false;
  if (haveSaved && saved.contains(QStringLiteral("tableColumns"))) {
    if (isList(saved.value(QStringLiteral("tableColumns")))) {
      haveColumns = true;
      for (QVariant entry : saved.value(QStringLiteral("tableColumns")).toList()) {
        if (!isMap(entry)) {
          qCInfo(RLAppKitLog) << "Ignoring saved column entry that is not a dictionary";
          continue;
        }
        QVariantMap column = entry.toMap();
        // DefaultWidth replaces the entry's whole properties map with just a width. Identifier
        // overwrites any lowercase identifier already present.
        if (column.contains(QStringLiteral("DefaultWidth")))
          column.insert(QStringLiteral("properties"),
                        QVariantMap{{QStringLiteral("width"), column.value(QStringLiteral("DefaultWidth"))}});
        if (column.contains(QStringLiteral("Identifier")))
          column.insert(QStringLiteral("identifier"), column.value(QStringLiteral("Identifier")));
        tableColumns.append(column);
      }
    } else {
      qCInfo(RLAppKitLog) << "Ignoring saved tableColumns that is not an array";
    }
  }

  // Without a usable saved list, each default identifier is turned into its resource info.
  // Identifiers the delegate gives no info for are dropped.
  if (!haveColumns) {
    QStringList identifiers;
    if (const std::optional<QStringList> defaults = defaultColumnIdentifiers())
      identifiers = *defaults;
    else
      for (const ColumnPtr &column : oldColumns)
        identifiers.append(column->identifier());
    for (const QString &identifier : std::as_const(identifiers))
      if (const std::optional<QVariantMap> info = tableColumnInfoForIdentifier(identifier))
        tableColumns.append(*info);
  }
  // The source decides how many properties each entry may set.
  loadColumns(tableColumns, haveColumns ? ColumnSource::StoredData : ColumnSource::Resource);
  // Saved sort descriptors are used only from a saved configuration; otherwise the list is
  // cleared.
  loadSortDescriptors(haveSaved ? saved.value(QStringLiteral("sortDescriptors")) : QVariant());
}

void RLColumnConfiguration::loadColumnConfiguration(const QVariantMap &configuration)
{
  // A missing tableColumns or sortDescriptors entry yields an empty list, which clears the columns
  // or descriptors.
  loadColumns(configuration.value(QStringLiteral("tableColumns")).toList(), ColumnSource::StoredData);
  loadSortDescriptors(configuration.value(QStringLiteral("sortDescriptors")));
}

void RLColumnConfiguration::loadSortDescriptors(const QVariant &infoDictionaries)
{
  QList<RLSortDescriptor> descriptors;
  // Anything but a list clears the sort descriptors; invalid entries are dropped one by one.
  if (isList(infoDictionaries))
    for (const QVariant &info : infoDictionaries.toList())
      if (std::optional<RLSortDescriptor> descriptor = RLSortDescriptor::fromInfoDictionary(info))
        descriptors.append(*descriptor);
  setSortDescriptors(descriptors);
}

void RLColumnConfiguration::loadColumns(const QVariantList &columnDictionaries)
{
  loadColumns(columnDictionaries, ColumnSource::StoredData);
}

void RLColumnConfiguration::loadColumns(const QVariantList &columnDictionaries, ColumnSource source)
{
  const std::shared_ptr<RLColumnConfigurationDelegate> delegate = columnConfigurationDelegate();
  // The comparison below uses the bounds width rounded to float precision.
  const double boundsWidth = double(float(m_boundsWidth));
  const std::vector<ColumnPtr> oldColumns = m_columns;
  const QString highlighted = m_highlighted;

  m_columns.clear();
  // In an outline the current outline column is kept at the front, provided it was already in the
  // list.
  if (m_isOutline && m_outlineColumn &&
      std::find(oldColumns.begin(), oldColumns.end(), m_outlineColumn) != oldColumns.end())
    m_columns.push_back(m_outlineColumn);

  double runningWidth = 0;
  for (int index = 0; index < columnDictionaries.size(); ++index) {
    const QVariant &entry = columnDictionaries.at(index);
    if (!isMap(entry)) {
      qCInfo(RLAppKitLog) << "Ignoring column entry that is not a dictionary";
      continue;
    }
    const QVariantMap dictionary = entry.toMap();
    const QVariant identifierValue = dictionary.value(QStringLiteral("identifier"));
    if (identifierValue.metaType() != QMetaType::fromType<QString>()) {
      qCInfo(RLAppKitLog) << "Ignoring column entry without an identifier";
      continue;
    }
    const QString identifier = identifierValue.toString();
    // Repeated identifiers keep their first entry. An entry matching the kept outline column is
    // skipped, so that column is not replaced.
    if (columnWithIdentifier(identifier) >= 0)
      continue;
    // A new column is built from its info. When no info is available, the old column object with
    // that identifier is reused; with neither, the entry is dropped.
    ColumnPtr column = createTableColumnWithIdentifier(identifier);
    if (!column) {
      const auto old = std::find_if(oldColumns.begin(), oldColumns.end(),
                                    [&](const ColumnPtr &c) { return c->identifier() == identifier; });
      if (old == oldColumns.end())
        continue;
      column = *old;
    }
    const QVariantMap properties = dictionary.value(QStringLiteral("properties")).toMap();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
      // Stored configurations set only what they store; column infos are trusted resources.
      const bool storedKey = it.key() == QLatin1String("width") || it.key() == QLatin1String("hidden");
      // Saved data may set only width and hidden; other stored keys are logged and ignored.
      if (source == ColumnSource::StoredData && !storedKey) {
        qCInfo(RLAppKitLog) << "Ignoring saved column property" << it.key();
        continue;
      }
      if (!column->setValueForKey(it.key(), it.value()))
        qCInfo(RLAppKitLog) << "Ignoring malformed column property" << it.key() << "of" << identifier;
    }
    if (delegate)
      delegate->tableViewWillAddTableColumn(this, column.get());
    if (std::find(m_columns.begin(), m_columns.end(), column) == m_columns.end())
      m_columns.push_back(column);
    // When the first entry lands right after the kept outline column, it takes that column's
    // place. With kept outline "name" and first entry "date", the list [name, date] becomes
    // [date], and date becomes the outline column.
    if (m_isOutline && index == 0 && m_columns.size() >= 2 && m_columns[1] == column) {
      m_columns.erase(m_columns.begin());
      m_outlineColumn = column;
    } else if (m_isOutline && !m_outlineColumn) {
      m_outlineColumn = column;
    }
    // Sums every added column, hidden ones included, but not a kept outline column.
    runningWidth += column->width;
    if (!highlighted.isEmpty() && column->identifier() == highlighted)
      m_highlighted = highlighted;
  }
  // The last visible column is stretched only when the loaded widths leave room in the bounds.
  if (boundsWidth > runningWidth)
    sizeLastColumnToFit();
  // With column hiding, old columns missing from the new list are appended hidden, so they can be
  // shown again from the chooser.
  if (useColumnHiding())
    for (const ColumnPtr &old : oldColumns)
      // A column rebuilt from its info replaces the old object of the same identifier: re-adding the old one too
      // would give the table two columns with one identifier.
      if (std::find(m_columns.begin(), m_columns.end(), old) == m_columns.end() &&
          columnWithIdentifier(old->identifier()) < 0) {
        old->hidden = true;
        m_columns.push_back(old);
      }
  // The highlighted identifier is cleared when no column with it remains.
  if (columnWithIdentifier(highlighted) < 0)
    m_highlighted.clear();
  columnsDidChange();
  refreshColumnChooser();
}

QVariantMap RLColumnConfiguration::columnConfiguration() const
{
  QVariantList columns;
  for (const ColumnPtr &column : m_columns)
    columns.append(column->infoDictionary());
  QVariantList sortDescriptors;
  for (const RLSortDescriptor &descriptor : m_sortDescriptors)
    sortDescriptors.append(descriptor.infoDictionary());
  // Produces the shape that loadColumnConfiguration(const QVariantMap &) reads back.
  return {{QStringLiteral("tableColumns"), columns}, {QStringLiteral("sortDescriptors"), sortDescriptors}};
}

void RLColumnConfiguration::saveColumnConfiguration()
{
  const std::shared_ptr<RLColumnConfigurationDelegate> delegate = columnConfigurationDelegate();
  if (!delegate)
    return;
  // Nothing is saved without a delegate or a non-empty configuration name.
  if (const std::optional<QString> name = delegate->tableViewColumnConfigurationName(this); name && !name->isEmpty())
    RLStandardUserDefaults().setValue(*name, columnConfiguration());
}

RLColumnConfiguration::ColumnPtr RLColumnConfiguration::createTableColumnWithIdentifier(const QString &identifier)
{
  const std::optional<QVariantMap> info = tableColumnInfoForIdentifier(identifier);
  if (!info)
    return nullptr;
  QVariantMap withIdentifier = *info;
  // The info's own identifier is kept when present; the requested one is inserted only when it is
  // missing.
  if (!withIdentifier.contains(QStringLiteral("identifier")))
    withIdentifier.insert(QStringLiteral("identifier"), identifier);
  return RLTableColumn::fromInfoDictionary(withIdentifier, this);
}

QStringList RLColumnConfiguration::allowedColumnIdentifiers() const
{
  const std::shared_ptr<RLColumnConfigurationDelegate> delegate = columnConfigurationDelegate();
  // The delegate's list wins when it gives one; otherwise the current columns' identifiers are
  // allowed.
  if (delegate)
    if (std::optional<QStringList> allowed =
            delegate->tableViewAllowedColumnIdentifiers(const_cast<RLColumnConfiguration *>(this)))
      return *allowed;
  QStringList identifiers;
  for (const ColumnPtr &column : m_columns)
    identifiers.append(column->identifier());
  return identifiers;
}

std::optional<QStringList> RLColumnConfiguration::defaultColumnIdentifiers() const
{
  const std::shared_ptr<RLColumnConfigurationDelegate> delegate = columnConfigurationDelegate();
  if (delegate)
    if (std::optional<QStringList> defaults =
            delegate->tableViewDefaultColumnIdentifiers(const_cast<RLColumnConfiguration *>(this)))
      return defaults;
  QStringList identifiers;
  for (const ColumnPtr &column : m_columns)
    identifiers.append(column->identifier());
  return identifiers;
}

std::optional<QVariantMap> RLColumnConfiguration::tableColumnInfoForIdentifier(const QString &identifier) const
{
  const std::shared_ptr<RLColumnConfigurationDelegate> delegate = columnConfigurationDelegate();
  // Info is offered only through a delegate, and only for allowed identifiers.
  if (!delegate || !allowedColumnIdentifiers().contains(identifier))
    return std::nullopt;
  return delegate->tableViewColumnInfoForIdentifier(const_cast<RLColumnConfiguration *>(this), identifier);
}

QVariant RLColumnConfiguration::bindingObjectForIdentifier(const QString &identifier, const QString &bindingName)
{
  const std::shared_ptr<RLColumnConfigurationDelegate> delegate = columnConfigurationDelegate();
  return delegate ? delegate->tableViewBindingObjectForIdentifier(this, identifier, bindingName) : QVariant();
}

RLColumnConfiguration::ChooserItem RLColumnConfiguration::refreshedChooserItem(ChooserItem item) const
{
  const std::shared_ptr<RLColumnConfigurationDelegate> delegate = columnConfigurationDelegate();
  const ColumnPtr column = tableColumnWithIdentifier(item.identifier);
  // An item is checked when its column exists and is visible. It is enabled unless the delegate
  // answers false.
  item.on = column && !column->hidden;
  item.enabled = true;
  if (delegate)
    if (const std::optional<bool> enabled = delegate->tableViewShouldEnableChoiceForColumnIdentifier(
            const_cast<RLColumnConfiguration *>(this), item.identifier))
      item.enabled = *enabled;
  return item;
}

QList<RLColumnConfiguration::ChooserItem> RLColumnConfiguration::columnChooserItems() const
{
  QList<ChooserItem> items;
  for (const QString &identifier : allowedColumnIdentifiers()) {
    ChooserItem item;
    item.identifier = identifier;
    // The title comes from the info's menuTitle in the default table, else from its properties'
    // title in "Columns". Without info, an existing column's menu title or title is used, and
    // otherwise the title stays empty.
    if (const std::optional<QVariantMap> info = tableColumnInfoForIdentifier(identifier)) {
      const QString menuTitle = info->value(QStringLiteral("menuTitle")).toString();
      if (!menuTitle.isEmpty())
        item.title = RLAppKitLocalizedString(menuTitle, QString());
      else
        item.title = RLAppKitLocalizedString(
            info->value(QStringLiteral("properties")).toMap().value(QStringLiteral("title")).toString(),
            QStringLiteral("Columns"));
    } else if (const ColumnPtr column = tableColumnWithIdentifier(identifier)) {
      item.title = column->rlMenuTitle().isEmpty() ? column->title() : column->rlMenuTitle();
    }
    items.append(refreshedChooserItem(item));
  }
  // Numeric, case-insensitive ordering puts "Col 2" before "col 10". The stable sort keeps the
  // allowed order for equal titles.
  QCollator collator;
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::stable_sort(items.begin(), items.end(),
                   [&](const ChooserItem &a, const ChooserItem &b) { return collator.compare(a.title, b.title) < 0; });
  return items;
}

void RLColumnConfiguration::toggleColumnVisible(const QString &identifier, std::optional<int> clickedPosition)
{
  const std::shared_ptr<RLColumnConfigurationDelegate> delegate = columnConfigurationDelegate();
  const int count = int(m_columns.size());
  // A click position outside the current columns is discarded, so the column keeps or gets its
  // default place.
  if (clickedPosition && (*clickedPosition < 0 || *clickedPosition >= count))
    clickedPosition.reset();
  if (const ColumnPtr column = tableColumnWithIdentifier(identifier)) {
    // Showing a hidden column first moves it to the clicked position; hiding a column leaves it
    // where it is.
    if (column->hidden && clickedPosition)
      moveColumn(columnWithIdentifier(identifier), *clickedPosition);
    column->hidden = !column->hidden;
  } else {
    // An identifier with no column and no info does nothing, and sends no notifications.
    const ColumnPtr made = createTableColumnWithIdentifier(identifier);
    if (!made)
      return;
    if (delegate)
      delegate->tableViewWillAddTableColumn(this, made.get());
    m_columns.push_back(made);
    if (clickedPosition) {
      // The new column is appended, then moved to the clicked position and scrolled into view.
      moveColumn(int(m_columns.size()) - 1, *clickedPosition);
      scrollColumnToVisible(*clickedPosition);
    }
    if (delegate)
      delegate->tableViewDidAddTableColumn(this, made.get());
  }
  // Notifies, reloads the data, then refreshes the chooser, in that order.
  columnsDidChange();
  reloadData();
  refreshColumnChooser();
}

} // namespace velmora
