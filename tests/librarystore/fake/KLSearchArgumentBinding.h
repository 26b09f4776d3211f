#pragma once

// How the tests' stand-ins for the search index bind a query's named arguments, dates as the index stores them.

#include "librarystore/search/KLSearchQuery.h"

#include "sqlite/RLSqliteDatabase.h"

namespace velmora::test {

// Binds every argument by name. Answers what does not fit (an argument the statement does not use, a parameter
// left unbound), or an empty text.
inline QString bindSearchArguments(RLSqliteStatement &statement, const KLSearchQuery &query)
{
  QStringList problems;
  if (statement.parameterCount() != query.arguments.size())
    problems
        << QStringLiteral("%1 parameters for %2 arguments").arg(statement.parameterCount()).arg(query.arguments.size());
  for (auto it = query.arguments.cbegin(); it != query.arguments.cend(); ++it) {
    const int index = statement.parameterIndex(it.key());
    if (index == 0) {
      problems << QStringLiteral("unused argument ") + it.key();
      continue;
    }
    std::visit(
        [&](const auto &value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, QString>)
            statement.bind(index, value);
          else if constexpr (std::is_same_v<T, qint64>)
            statement.bind(index, value);
          else if constexpr (std::is_same_v<T, double>)
            statement.bind(index, value);
          else if constexpr (std::is_same_v<T, QDateTime>)
            statement.bind(index, KLIndexedDateValue(value));
          else if (value)
            statement.bind(index, KLIndexedDateValue(*value));
        },
        it.value());
  }
  return problems.join(QStringLiteral("; "));
}

} // namespace velmora::test
