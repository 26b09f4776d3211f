/*
 * Applies the one rule, plain text with no URLs, both to the question and to the insertion, so a
 * refused drag neither shows as droppable nor gets inserted.
 */
#include "support/ui/RLSupportMessageTextView.h"

#include <QMimeData>

namespace velmora {

bool RLSupportMessageTextView::isAcceptableDrag(const QMimeData *source)
{
  return source && source->hasText() && !source->hasUrls();
}

bool RLSupportMessageTextView::canInsertFromMimeData(const QMimeData *source) const
{
  return isAcceptableDrag(source);
}

void RLSupportMessageTextView::insertFromMimeData(const QMimeData *source)
{
  if (isAcceptableDrag(source))
    QPlainTextEdit::insertFromMimeData(source);
}

} // namespace velmora
