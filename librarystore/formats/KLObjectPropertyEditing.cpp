// The display and batch-edit hooks of the asset properties. They live with the formatters they hand out, so the
// property table itself (objects/) needs no formatter.

#include "appfoundation/helpers/KLNameHelpers.h"
#include "appfoundation/helpers/KLText.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "librarystore/formats/KLFormatterObjects.h"
#include "librarystore/objects/KLBatchEdit.h"

#include <QHash>

namespace velmora {

namespace {

// The keyword list as a formatter object: sorted in the locale's order and joined with ", ".
class KeywordListFormatter final : public KLFormatter
{
public:
  // Delegates to a new KLKeywordListFormatter on each call, so this adapter holds no state of its
  // own.
  std::optional<QString> stringForObjectValue(const QVariant &value) const override
  {
    return KLKeywordListFormatter().stringForObjectValue(value);
  }
  // Every string fails with a described error; keyword lists are only ever displayed.
  RLResult<QVariant> getObjectValue(const QString &) const override
  {
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Keyword lists are not read back")));
  }
  QString className() const override { return QStringLiteral("KLKeywordListFormatter"); }
};

// Made on first use, so registrations made during startup find it in place. All access goes
// through RLSynchronized's read and write callbacks.
RLSynchronized<QHash<int, KLBatchEditOperationFactory>> &batchEditFactories()
{
  static RLSynchronized<QHash<int, KLBatchEditOperationFactory>> factories;
  return factories;
}

} // namespace

std::shared_ptr<const KLFormatter> KLObjectProperty::standardDateFormatter()
{
  // Built once on the first call and then shared by every date property. Styles 1 and 2 follow the
  // KLDateStyle numbering.
  static const std::shared_ptr<const KLFormatter> formatter = [] {
    auto dates = std::make_shared<KLDateStyleFormatter>();
    dates->setDateStyle(1); // short
    dates->setTimeStyle(2); // medium
    return dates;
  }();
  return formatter;
}

std::shared_ptr<const KLFormatter> KLObjectProperty::formatter() const
{
  // One shared instance with the default count style 0, so file sizes scale by 1000.
  static const std::shared_ptr<const KLFormatter> sizes = std::make_shared<KLByteCountFormatter>();
  static const std::shared_ptr<const KLFormatter> keywordList = std::make_shared<KeywordListFormatter>();
  // Date, file size and keyword properties use the formatters here. Every other property goes to
  // KLObjectPropertyFormatting, which can also return none.
  if (*this == addedDate() || *this == date())
    return standardDateFormatter();
  if (*this == fileSize())
    return sizes;
  if (*this == keywords())
    return keywordList;
  return KLObjectPropertyFormatter(*this);
}

QString KLObjectProperty::localizedName(qint64 count, bool capitalized) const
{
  // Only a count of exactly one takes the singular key; zero and negative counts take the plural.
  const QString &key = count == 1 ? localizedNameKey : localizedNamePluralKey;
  const QString name = RLLocalizedString(key, QStringLiteral("Asset property name"));
  return capitalized ? KLCapitalizedString(name) : name;
}

std::optional<QString> KLObjectProperty::stringForValue(const std::variant<QString, QStringList, bool> &value) const
{
  // With a formatter, the alternative held is wrapped in a QVariant. The formatter's nullopt is
  // passed back as it is, with no fallback to the plain texts below.
  if (const std::shared_ptr<const KLFormatter> format = formatter())
    return std::visit([&](const auto &payload) { return format->stringForObjectValue(QVariant(payload)); }, value);
  if (const auto *text = std::get_if<QString>(&value))
    return *text;
  if (const auto *flag = std::get_if<bool>(&value))
    return *flag ? QStringLiteral("true") : QStringLiteral("false");
  return std::get<QStringList>(value).join(QStringLiteral(", "));
}

std::shared_ptr<KLAsyncOperation> KLObjectProperty::createBatchEditOperation(const KLBatchEditPreview &preview) const
{
  // Properties without batch editing return before the registry is touched.
  if (batchEdit == KLBatchEditKind::none)
    return nullptr;
  const KLBatchEditOperationFactory factory =
      batchEditFactories().read([&](const auto &factories) { return factories.value(int(batchEdit)); });
  return factory ? factory(preview) : nullptr;
}

void KLRegisterBatchEditOperation(KLBatchEditKind kind, KLBatchEditOperationFactory factory)
{
  batchEditFactories().write([&](auto &factories) {
    // An empty factory unregisters the kind; a new one replaces any earlier one for the same kind.
    if (factory)
      factories.insert(int(kind), std::move(factory));
    else
      factories.remove(int(kind));
  });
}

} // namespace velmora
