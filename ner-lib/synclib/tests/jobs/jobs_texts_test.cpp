// The text tables of the engine and the job list share one id space: a status line must never
// come out as another table's text because both claimed its id.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/decide-texts.h"
#include "synclib/engine/exec-texts.h"
#include "synclib/engine/state-scan-texts.h"
#include "synclib/engine/sync-texts.h"
#include "synclib/jobs/jobs-texts.h"

TEST(TextTables, EveryIdBelongsToOneName) {
    KrSyncLibAddTexts();
    KrStateScanAddTexts();
    KrDecideAddTexts();
    KrExecAddTexts();
    KrJobsAddTexts();
    std::map<int, std::vector<std::string>> names;
    for (POSITION pos = g_mStringIds.GetStartPosition(); pos;) {
        const auto* pair = g_mStringIds.GetNext(pos);
        names[pair->m_value].push_back(NerWideToUtf8(pair->m_key).GetString());
    }
    for (const auto& [id, list] : names)
        EXPECT_EQ(list.size(), 1u) << "id " << id << " is claimed by " << list.front() << " and "
                                   << list.back();
    EXPECT_EQ(NerWideToUtf8(CLocalizedString::LookupPlain(NER::Str_Status_Syncing)), "Synchronizing");
    EXPECT_EQ(NerWideToUtf8(CLocalizedString::LookupPlain(NER::Str_Act_CreateFolder)), "Create Folder");
}
