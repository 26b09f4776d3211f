#pragma once

// The keeper rules the find-duplicates search offers without any setup, and the rule list it keeps in the user
// defaults.

#include "duplicates/rules/KLDuplicateRuleList.h"

#include <QString>

#include <memory>
#include <vector>

namespace velmora {

class RLLogger;
class RLUserDefaults;

// The user-defaults keys of the saved rule list: the JSON form, and the older dictionary read when the JSON form is
// absent or unreadable (never written, never removed).
inline const QString KLFindDuplicatesRuleListKey = QStringLiteral("findDuplicatesRuleList3");
inline const QString KLFindDuplicatesOldRuleListKey = QStringLiteral("findDuplicatesRuleList2");

// The fixed uuids of the built-in rules, in list order.
inline const QString KLRecommendationDuplicateRuleUuid = QStringLiteral("327BFB55-AF6E-4F2B-BCE9-16E7163A0B39");
inline const QString KLFavoriteDuplicateRuleUuid = QStringLiteral("B8EFCD5C-9736-4AFD-A686-762090EAD95A");
inline const QString KLLargestDuplicateRuleUuid = QStringLiteral("3FC4BC5A-1464-4721-AA2E-5911E98E356E");
inline const QString KLAlbumDuplicateRuleUuid = QStringLiteral("8C60450A-8CFB-4259-A221-494DB6DB2CC5");
inline const QString KLRAWDuplicateRuleUuid = QStringLiteral("958B6E90-5868-4CF4-996B-27F194FD19B5");

// The five built-in rules, made once per process on first use; every list shares these rule objects.
const std::vector<KLMutableDuplicateRulePtr> &builtInDuplicateRules();

// The list with the built-in rules only: the first active, a single keeper per group.
KLDuplicateRuleListPtr KLDefaultDuplicateRuleList();

// The saved rule list: the JSON form under KLFindDuplicatesRuleListKey with the current built-in rules put in front,
// else the older dictionary, else the default list. Each form that cannot be read is logged to `logger` (the general
// logger when none is given) and the next one is tried; the answer is never empty.
KLDuplicateRuleListPtr KLLoadFindDuplicatesRuleList(RLUserDefaults &defaults,
                                                    std::shared_ptr<RLLogger> logger = nullptr);

} // namespace velmora
