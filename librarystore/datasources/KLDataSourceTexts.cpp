/*
 * Looks up the progress and error texts of data sources by their English text as key. The
 * library's own texts come from the "VelmoraLibraryStore" bundle, and the sort and search-result
 * texts come from the application's lookup. For the two error texts only the fixed prefix is
 * translated, and the caller's description is appended after lookup.
 */
#include "librarystore/datasources/KLDataSourceTexts.h"

#include "foundation/defaults/RLLocalizedString.h"

namespace velmora {

namespace {

// A null table name is passed along with the bundle. The comment argument travels with the key as
// context for translators.
QString libraryText(const QString &key, const QString &comment)
{
  return RLLocalizedStringFromTableInBundle(key, QString(),
                                            RLBundle::bundleForLibrary(QStringLiteral("VelmoraLibraryStore")), comment);
}

QString applicationText(const QString &key, const QString &comment)
{
  return RLLocalizedString(key, comment);
}

} // namespace

QString KLDataSourceTexts::fetchingPhotos()
{
  return libraryText(QStringLiteral("Fetching photos…"), QStringLiteral("Uniquify assets operation progress message"));
}

QString KLDataSourceTexts::noPhotosFound()
{
  return libraryText(QStringLiteral("No photos found"), QStringLiteral("Search data source progress message"));
}

QString KLDataSourceTexts::errorOccurred(const QString &errorDescription)
{
  // The description is appended after translation, so it is never looked up. For example, "Disk
  // full" gives the translated prefix followed by "Disk full" exactly.
  return libraryText(QStringLiteral("An error occurred: "), QStringLiteral("Data source error message")) +
         errorDescription;
}

QString KLDataSourceTexts::searchErrorOccurred(const QString &errorDescription)
{
  // Only the opening part is translated. The description and the closing ")" are joined outside
  // the lookup.
  return libraryText(QStringLiteral("A search error occurred ("),
                     QStringLiteral("Search data source progress message")) +
         errorDescription + QLatin1Char(')');
}

QString KLDataSourceTexts::sorting()
{
  // Sort texts go through the application's lookup, not the library bundle.
  return applicationText(QStringLiteral("Sorting…"), QStringLiteral("Sort photos operation progress message"));
}

QString KLDataSourceTexts::sortByDateCapturedHint()
{
  return applicationText(QStringLiteral("Sort by date captured for fastest display"),
                         QStringLiteral("Sort photos operation progress message"));
}

QString KLDataSourceTexts::searchFoundNoMatches()
{
  return applicationText(QStringLiteral("Search found no matches"), QStringLiteral("Search completion message"));
}

} // namespace velmora
