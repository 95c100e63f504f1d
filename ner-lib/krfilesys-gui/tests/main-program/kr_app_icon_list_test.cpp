// The application icon list: the loader makes the shared list on first use (or appends to one a
// list view made before), gives indexes in the order of first use and keeps each, retries and
// reports a missing icon every time; the fifteen state icons and the index form of the
// state-icon choice all land in the one list of the process.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "krfilesys-gui/main-program/kr-app-icon-list.h"
#include "krfilesys-gui/main-program/kr-job-icons.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform-gui/tests/support/image_files.h"
#include "synclib/jobs/job-from-list.h"
#include "windows-gui/gui/NerResourceModule.h"

namespace NER::gui::test {
namespace {

// A module with the fifteen state icons, one 16-pixel frame each; 4242 is missing.
struct StateArt {
    // The entries hold plain pointers and sizes into these buffers, so the two members belong
    // together in one object, and a blob may not be resized once its entry is made.
    std::vector<std::vector<uint8_t>> blobs;
    std::vector<NerResourceEntry> entries;
    StateArt() {
        // Two blobs go in for one icon, its image and the group directory that names the image,
        // hence twice the icon count.
        blobs.reserve(2 * kKrJobStateIconCount);
        for (int i = 0; i < kKrJobStateIconCount; ++i) {
            const WORD group = static_cast<WORD>(g_aKrJobStateIcons[i]);
            // The group directory refers to its image by this number. Image ids run from 1000 to
            // 1014 for fifteen icons.
            const WORD frame = static_cast<WORD>(1000 + i);
            // Multiplying by i + 1 gives each image a grey of its own, from 0x101010 for the first
            // to 0xF0F0F0 for the fifteenth.
            blobs.push_back(DibFrame({16, 32, 0x101010u * static_cast<uint32_t>(i + 1)}));
            // Resource type 3 is RT_ICON, a single image; type 14 below is RT_GROUP_ICON, the
            // directory an icon is looked up by.
            entries.push_back({nullptr, 3, nullptr, frame, blobs.back().data(), blobs.back().size()});
            std::vector<uint8_t> dir;
            // The directory's header is three words: reserved 0, type 1 for icons, and one image.
            Put16(dir, 0);
            Put16(dir, 1);
            Put16(dir, 1);
            dir.push_back(16);
            dir.push_back(16);
            // One zero word fills two single-byte fields, the colour count and a reserved byte.
            Put16(dir, 0);
            Put16(dir, 1);
            Put16(dir, 32);
            Put32(dir, static_cast<uint32_t>(blobs.back().size()));
            // A group in a resource ends its entry with the image's id, where an .ico file has an
            // offset.
            Put16(dir, frame);
            blobs.push_back(dir);
            entries.push_back({nullptr, 14, nullptr, group, blobs.back().data(), blobs.back().size()});
        }
    }
};

// The assert hook is a plain function pointer and can't capture anything, so its reports go to
// this global, which SetUp empties before each test.
std::vector<std::string> g_reports;
int RecordReport(const char* file, int line, int, const char16_t* expr, int) {
    std::string text;
    // Narrowing character by character is enough for ASCII expressions. A null expression leaves
    // the text empty.
    for (const char16_t* p = expr; p != nullptr && *p != 0; ++p)
        text += static_cast<char>(*p);
    g_reports.push_back(std::string(file) + ":" + std::to_string(line) + " " + text);
    return 1;
}

class AppIconList : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Both statics are made once in the process: the art outlives the single test, and the
        // module is registered on the first SetUp alone. The art has to come first because the
        // registration reads its entries.
        static StateArt art;
        static bool done = NerRegisterResources(u"app-icon-art", art.entries.data(), art.entries.size());
        ASSERT_TRUE(done);
        NerSetResourceModule(GetModuleHandleW(u"app-icon-art"));
        g_reports.clear();
        NerSetAssertHook(&RecordReport);
    }
    // The hook and the resource module are process-wide, so both are put back before the base
    // fixture is torn down.
    void TearDown() override {
        NerSetAssertHook(nullptr);
        NerSetResourceModule(nullptr);
        GuiTest::TearDown();
    }
};

TEST_F(AppIconList, TheFirstLoadMakesTheListAndIndexesFollowTheOrderOfFirstUse) {
    HIMAGELIST list = nullptr;
    int32_t paused = -1, waiting = -1, synced = -1;
    // The list goes in by reference and is still null here; the loader stores the new one in it.
    EXPECT_EQ(0, KrLoadAppIcon(list, KR_ICON_PAUSED, paused));
    ASSERT_NE(nullptr, list);
    int cx = 0, cy = 0;
    ASSERT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
    EXPECT_EQ(16, cx);
    EXPECT_EQ(16, cy);
    EXPECT_EQ(1, KrLoadAppIcon(list, KR_ICON_WAITING, waiting));
    // The variable already holds 0 from the first call. Asking again returns that index and adds
    // no image: five calls in this test leave three images.
    EXPECT_EQ(0, KrLoadAppIcon(list, KR_ICON_PAUSED, paused)) << "kept";
    EXPECT_EQ(2, KrLoadAppIcon(list, KR_ICON_SYNCED, synced));
    EXPECT_EQ(1, KrLoadAppIcon(list, KR_ICON_WAITING, waiting));
    EXPECT_EQ(3, ImageList_GetImageCount(list)) << "each icon appended once";
    EXPECT_TRUE(g_reports.empty());
    ImageList_Destroy(list);
}

TEST_F(AppIconList, AListAViewMadeFirstIsAppendedTo) {
    HIMAGELIST list = nullptr;
    HIMAGELIST made = KrMakeAppImageList(list);
    ASSERT_NE(nullptr, made);
    // This image takes index 0, so the first application icon further down must get 1.
    EXPECT_EQ(0, ImageList_AddIcon(made, LoadIconW(nullptr, IDI_WARNING))) << "the view's own image";
    EXPECT_EQ(made, KrMakeAppImageList(list)) << "the first maker wins";
    int32_t index = -1;
    EXPECT_EQ(1, KrLoadAppIcon(list, KR_ICON_ANALYZING, index));
    EXPECT_EQ(made, list);
    EXPECT_EQ(2, ImageList_GetImageCount(list));
    ImageList_Destroy(list);
}

TEST_F(AppIconList, AMissingIconIsRetriedAndReportedEachTime) {
    HIMAGELIST list = nullptr;
    int32_t index = -1;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_EQ(-1, KrLoadAppIcon(list, 4242, index)) << attempt;
        EXPECT_EQ(-1, index);
        // A failed load leaves the index at -1, so the second attempt looks again and makes a
        // second report.
        EXPECT_EQ(static_cast<size_t>(attempt), g_reports.size());
    }
    EXPECT_EQ("AppIconList:31 icon", g_reports.front());
    ASSERT_NE(nullptr, list) << "the list is made even so";
    EXPECT_EQ(0, ImageList_GetImageCount(list));
    int32_t other = -1;
    // The two failures used up no index, so the first icon that loads gets 0.
    EXPECT_EQ(0, KrLoadAppIcon(list, KR_ICON_ERROR, other)) << "a good icon after it";
    ImageList_Destroy(list);
}

// Unlike the tests above, which pass in a list of their own, this one works on the global list and
// does not destroy it.
TEST_F(AppIconList, TheStateIconsAndTheIndexFormShareTheProcesssList) {
    struct Accessor {
        int32_t (*get)();
        int32_t id;
    };
    const Accessor accessors[] = {
        {&CAppIconList::Paused, 165},
        {&CAppIconList::Analyzing, 157},
        {&CAppIconList::Syncing, 277},
        {&CAppIconList::SpecialOperationRunning, 229},
        {&CAppIconList::Waiting, 158},
        {&CAppIconList::Stopped, 168},
        {&CAppIconList::ConflictsOrErrors, 223},
        {&CAppIconList::AnalyzedNeedsAttention, 126},
        {&CAppIconList::AnalyzedChanges, 130},
        {&CAppIconList::AnalyzedNothing, 129},
        {&CAppIconList::Synced, 169},
        {&CAppIconList::SpecialOperationDone, 272},
        {&CAppIconList::IdleOneWay, 185},
        {&CAppIconList::IdleTwoWay, 189},
        {&CAppIconList::Error, 163},
    };
    // A set drops duplicates, so its final size shows whether two accessors shared an image.
    std::set<int32_t> indexes;
    for (const Accessor& a : accessors) {
        const int32_t index = a.get();
        EXPECT_GE(index, 0) << a.id;
        EXPECT_EQ(index, a.get()) << a.id;
        EXPECT_EQ(index, CAppIconList::IndexOf(a.id)) << a.id;
        indexes.insert(index);
    }
    EXPECT_EQ(static_cast<size_t>(kKrJobStateIconCount), indexes.size()) << "fifteen images";
    ASSERT_NE(nullptr, g_hKrAppImageList);
    EXPECT_EQ(g_hKrAppImageList, KrGetAppImageList());
    const int count = ImageList_GetImageCount(g_hKrAppImageList);
    // Indexes start at 0, so a highest index of 14 needs at least 15 images. The list may hold
    // more than these.
    EXPECT_GT(count, *indexes.rbegin());
    EXPECT_EQ(-1, CAppIconList::IndexOf(274)) << "a direction icon is no state icon";
    EXPECT_EQ(count, ImageList_GetImageCount(g_hKrAppImageList)) << "nothing added for it";

    // The index form of the state-icon choice.
    struct Case {
        int32_t state;
        int32_t result;
        int32_t (*expected)();
        int32_t id;
    };
    const Case cases[] = {
        {RUN_state_sync_paused, RUN_result_null, &CAppIconList::Paused, 165},
        {RUN_state_spop_done, RUN_result_ok, &CAppIconList::SpecialOperationDone, 272},
        {RUN_state_not_analyzed, RUN_result_null, &CAppIconList::IdleTwoWay, 189},
    };
    for (const Case& c : cases) {
        CSyncJobFromList job;
        job.m_run_state.store(c.state);
        job.m_nRunResult.store(c.result);
        // The third case depends on this: with direction 0 a job that was not analyzed gets the
        // two-way idle icon.
        job.GetOptions().Direction = 0;
        EXPECT_EQ(c.expected(), KrGetJobStateIconId(&job, true)) << c.state;
        EXPECT_EQ(c.id, KrGetJobStateIconId(&job)) << "the resource id otherwise";
    }
    // A null job is accepted and gets the error icon in both forms, as list index or as resource
    // id 163.
    EXPECT_EQ(CAppIconList::Error(), KrGetJobStateIconId(nullptr, true));
    EXPECT_EQ(163, KrGetJobStateIconId(nullptr, false));
    EXPECT_TRUE(g_reports.empty());
}

} // namespace
} // namespace NER::gui::test
