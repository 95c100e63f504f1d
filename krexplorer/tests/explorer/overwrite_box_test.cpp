// The overwrite box's contents and its answers turned into the codes the copy acts on.
#include <gtest/gtest.h>

#include <string>

#include "krexplorer/explorer/overwrite-box.h"
#include "krfilesys-gui/browser/fs-op-progress.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace {

using browsertest::S;

NerFileInfo File(const char16_t* name, LONGLONG size, DWORD mtime) {
    NerFileInfo fi;
    fi.m_sName = name;
    fi.m_bFile = true;
    fi.m_nSize = size;
    fi.m_nModTime = mtime;
    return fi;
}

size_t Count(const std::string& s, const std::string& part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1))
        ++n;
    return n;
}

class OverwriteBox : public NER::gui::test::GuiTest {};

TEST_F(OverwriteBox, ItNamesTheFileAndShowsBothSizesAndTheDatesItKnows) {
    CNerRefPtr<COverwriteMsgBox> box(
        new COverwriteMsgBox(File(u"report.txt", 5000000000LL, 0), File(u"report.txt", 12, 0)));
    INerUIContainer* pages = box->GetRootPane()->GetContainer();
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->GetCount(), 1);
    auto* page = static_cast<NER::CNerUIElementBase*>(pages->GetItem(0));
    page->SetRect(CNerUIRect(0, 0, 500, 400), false);
    const std::string dump = S(page->DumpHtml());
    EXPECT_NE(dump.find("report.txt"), std::string::npos);
    EXPECT_NE(dump.find("There is already a file with the same name is this location."), std::string::npos);
    EXPECT_NE(dump.find("Size: 5000000000 bytes"), std::string::npos) << "all ten digits";
    EXPECT_NE(dump.find("Size: 12 bytes"), std::string::npos);
    EXPECT_EQ(Count(dump, "Date modified: "), 2u) << "a time of 0 shows an empty date, on both files";
    EXPECT_NE(dump.find("Do the same for the other conflicts."), std::string::npos);
    int answer = -1;
    bool all = true;
    box->GetResult(answer, all);
    EXPECT_EQ(answer, COverwriteMsgBox::kNoChoice) << "nothing chosen before the run";
    EXPECT_FALSE(all);
}

TEST(OverwriteDecision, AnswersBecomeTheCopysCodes) {
    const struct {
        int answer;
        bool all;
        int code;
    } cases[] = {
        {COverwriteMsgBox::kOverwrite, false, kKrAnswerOverwrite},
        {COverwriteMsgBox::kOverwrite, true, static_cast<int>(0xFFFF0005u)},
        {COverwriteMsgBox::kSkip, false, kKrAnswerSkip},
        {COverwriteMsgBox::kSkip, true, static_cast<int>(0xFFFF0003u)},
        {COverwriteMsgBox::kCopyIfNewer, false, kKrAnswerIfNewer},
        {COverwriteMsgBox::kCopyIfNewer, true, static_cast<int>(0xFFFF0004u)},
        {COverwriteMsgBox::kNoChoice, false, kKrAnswerAbort},
        {COverwriteMsgBox::kNoChoice, true, kKrAnswerAbort},
        {7, true, kKrAnswerSkip},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer * 2 + (c.all ? 1 : 0));
        EXPECT_EQ(KrOverwriteDecision(c.answer, c.all), c.code);
    }
}

} // namespace
