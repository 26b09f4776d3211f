/*
 * Reads and changes progress nodes by walking their parent chains, renders a node as a debug
 * dictionary, compact JSON or an indented tree, and implements RLProgressMirror. create builds the
 * mirror and then installs a repeating timer on its queue that holds the mirror only weakly and
 * calls updateDestinationProgress on each tick. invalidate, which the destructor also runs, takes
 * the timer out and cancels it; isValid reports whether a timer is still held.
 */
#include "foundation/operations/RLProgressMirror.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velmora {

namespace {
// The user-info key under which a node's name is kept.
const QString kNameKey = QStringLiteral("name");
}

QString RLProgressName(const RLProgressNode &progress)
{
  const QVariant name = progress.userInfoValue(kNameKey);
  // An absent entry gives a null text, which callers tell apart from an empty name with isNull.
  return name.isValid() ? name.toString() : QString();
}

void RLProgressSetName(RLProgressNode &progress, const QString &name)
{
  // A null name is stored as an invalid QVariant, which RLProgressName reads back as a null text.
  progress.setUserInfoValue(kNameKey, name.isNull() ? QVariant() : QVariant(name));
}

QStringList RLProgressNameChain(const std::shared_ptr<RLProgressNode> &progress)
{
  QStringList chain;
  // Walks from this node up to the root and prepends each name, so the root comes first: root
  // "build", an unnamed child and a leaf "copy" give ["build", "<unnamed>", "copy"]. A null start
  // gives an empty list.
  for (auto node = progress; node; node = node->parent()) {
    const QString name = RLProgressName(*node);
    chain.prepend(name.isNull() ? QStringLiteral("<unnamed>") : name);
  }
  return chain;
}

std::shared_ptr<RLProgressNode> RLProgressRoot(const std::shared_ptr<RLProgressNode> &progress)
{
  auto node = progress;
  // A null input comes back as null; otherwise the loop stops at the first node that has no
  // parent.
  while (node) {
    auto parent = node->parent();
    if (!parent)
      break;
    node = parent;
  }
  return node;
}

QVariantMap RLProgressDebugDictionary(const RLProgressNode &progress)
{
  QVariantMap dictionary;
  // The node's address in hexadecimal, which tells apart nodes that share a name.
  dictionary.insert(QStringLiteral("self"), QStringLiteral("<RLProgressNode: %1>").arg(quintptr(&progress), 0, 16));
  const QString name = RLProgressName(progress);
  if (!name.isNull())
    dictionary.insert(QStringLiteral("name"), name);
  const auto parent = progress.parent();
  // Unlike name and description, the parent entry is always present, even for a root.
  dictionary.insert(QStringLiteral("parent"), QString::asprintf("%p", static_cast<const void *>(parent.get())));
  // For example, 3 of 4 units done gives "3/4 (0.750000)".
  dictionary.insert(QStringLiteral("completed"),
                    QString::asprintf("%lld/%lld (%f)", static_cast<long long>(progress.completedUnitCount()),
                                      static_cast<long long>(progress.totalUnitCount()), progress.fractionCompleted()));
  const QString description = progress.localizedDescription();
  if (!description.isNull())
    dictionary.insert(QStringLiteral("description"), description);
  return dictionary;
}

QString RLProgressCustomDescription(const RLProgressNode &progress)
{
  return QString::fromUtf8(
      QJsonDocument(QJsonObject::fromVariantMap(RLProgressDebugDictionary(progress))).toJson(QJsonDocument::Compact));
}

QString RLProgressHierarchyDescription(const std::shared_ptr<RLProgressNode> &progress, int indent)
{
  // Each level adds two spaces, so a node at indent 2 is preceded by four spaces.
  QStringList lines{QString(indent * 2, QLatin1Char(' ')) + RLProgressCustomDescription(*progress)};
  for (const auto &child : progress->children())
    lines.append(RLProgressHierarchyDescription(child, indent + 1));
  return lines.join(QLatin1Char('\n'));
}

void RLProgressUpdateLocalizedDescription(const std::shared_ptr<RLProgressNode> &progress, const QString &text)
{
  // Every ancestor gets the same text, so the root shows the status of the deepest node that was
  // updated.
  for (auto node = progress; node; node = node->parent())
    node->setLocalizedDescription(text);
}

void RLProgressUpdateLocalizedAdditionalDescription(const std::shared_ptr<RLProgressNode> &progress,
                                                    const QString &text)
{
  for (auto node = progress; node; node = node->parent())
    node->setLocalizedAdditionalDescription(text);
}

void RLProgressIncrementCompletedUnitCount(RLProgressNode &progress)
{
  progress.setCompletedUnitCount(progress.completedUnitCount() + 1);
}

std::shared_ptr<RLProgressMirror> RLProgressMirror::create(std::shared_ptr<RLProgressNode> sourceProgress,
                                                           std::shared_ptr<RLProgressNode> destinationProgress,
                                                           std::shared_ptr<RLDispatchQueue> queue)
{
  auto mirror = std::make_shared<RLProgressMirror>(std::move(sourceProgress), std::move(destinationProgress),
                                                   queue ? std::move(queue) : RLDispatchQueue::globalQueue());
  std::weak_ptr<RLProgressMirror> weakMirror = mirror;
  // The zero delay makes the first tick run at once; after that it ticks every 200,000,000 ns,
  // that is 0.2 seconds. The weak capture lets the mirror be destroyed while the timer still
  // exists.
  auto timer = RLDispatchTimer::repeating(mirror->m_queue, std::chrono::nanoseconds(0),
                                          std::chrono::nanoseconds(200'000'000), [weakMirror] {
                                            if (auto strong = weakMirror.lock())
                                              strong->updateDestinationProgress();
                                          });
  mirror->m_timer.set(std::move(timer));
  return mirror;
}

RLProgressMirror::RLProgressMirror(std::shared_ptr<RLProgressNode> source, std::shared_ptr<RLProgressNode> destination,
                                   std::shared_ptr<RLDispatchQueue> queue)
    : m_source(std::move(source)), m_destination(std::move(destination)), m_queue(std::move(queue))
{}

RLProgressMirror::~RLProgressMirror()
{
  invalidate();
}

void RLProgressMirror::updateDestinationProgress()
{
  // An indeterminate source gives no usable fraction, so its counts are copied unchanged.
  // Otherwise the fraction is scaled to 10000 units and truncated: 0.4567 gives 4567, and 0.99999
  // gives 9999.
  if (m_source->isIndeterminate()) {
    m_destination->setTotalUnitCount(m_source->totalUnitCount());
    m_destination->setCompletedUnitCount(m_source->completedUnitCount());
  } else {
    m_destination->setTotalUnitCount(10000);
    m_destination->setCompletedUnitCount(static_cast<qint64>(m_source->fractionCompleted() * 10000.0));
  }
  // Both texts also go up through the destination's ancestors.
  RLProgressUpdateLocalizedDescription(m_destination, m_source->localizedDescription());
  RLProgressUpdateLocalizedAdditionalDescription(m_destination, m_source->localizedAdditionalDescription());
}

void RLProgressMirror::invalidate()
{
  // The exchange hands the timer to only one caller, so each timer is cancelled at most once, even
  // when invalidate and the destructor both run.
  if (const std::shared_ptr<RLDispatchTimer> timer = m_timer.exchange(nullptr))
    timer->cancel();
}

bool RLProgressMirror::isValid() const
{
  // True from create until the first invalidate.
  return m_timer.get() != nullptr;
}

QString RLProgressMirror::description() const
{
  return QStringLiteral("RLProgressMirror: source %1, destination %2")
      .arg(RLProgressCustomDescription(*m_source), RLProgressCustomDescription(*m_destination));
}

} // namespace velmora
