#pragma once

#include <QString>

namespace velmora {

// The texts data sources show in their progress, looked up by their English text: this library's own in its
// bundle's default table, the sort texts and the search result text in the application's main table. A missing
// translation shows the English text.
struct KLDataSourceTexts
{
  static QString fetchingPhotos();
  static QString noPhotosFound();
  // "An error occurred: " and the description.
  static QString errorOccurred(const QString &errorDescription);
  // "A search error occurred (", the description and ")".
  static QString searchErrorOccurred(const QString &errorDescription);
  static QString sorting();
  static QString sortByDateCapturedHint();
  static QString searchFoundNoMatches();
};

} // namespace velmora
