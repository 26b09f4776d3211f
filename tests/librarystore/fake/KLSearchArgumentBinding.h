#pragma once

// How the tests' stand-ins for the search index bind a query's named arguments, dates as the index stores them.

#include "librarystore/search/KLSearchQuery.h"

#include <sqlite3.h>

namespace velmora::test {

// Binds every argument by name. Answers what does not fit (an argument the statement does not use, a parameter
// left unbound), or an empty text.
inline QString bindSearchArguments(sqlite3_stmt *statement, const KLSearchQuery &query)
{
  QStringList problems;
  if (sqlite3_bind_parameter_count(statement) != query.arguments.size())
    problems << QStringLiteral("%1 parameters for %2 arguments")
                    .arg(sqlite3_bind_parameter_count(statement))
                    .arg(query.arguments.size());
  for (auto it = query.arguments.cbegin(); it != query.arguments.cend(); ++it) {
    const int index = sqlite3_bind_parameter_index(statement, it.key().toUtf8().constData());
    if (index == 0) {
      problems << QStringLiteral("unused argument ") + it.key();
      continue;
    }
    std::visit(
        [&](const auto &value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, QString>)
            sqlite3_bind_text(statement, index, value.toUtf8().constData(), -1, SQLITE_TRANSIENT);
          else if constexpr (std::is_same_v<T, qint64>)
            sqlite3_bind_int64(statement, index, value);
          else if constexpr (std::is_same_v<T, double>)
            sqlite3_bind_double(statement, index, value);
          else if constexpr (std::is_same_v<T, QDateTime>)
            sqlite3_bind_double(statement, index, KLIndexedDateValue(value));
          else if (value)
            sqlite3_bind_double(statement, index, KLIndexedDateValue(*value));
        },
        it.value());
  }
  return problems.join(QStringLiteral("; "));
}

} // namespace velmora::test
