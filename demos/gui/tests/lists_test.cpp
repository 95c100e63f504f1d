// The lists scene on the headless backend: its snapshots against the golden PNGs, and each of
// its gestures doing what a user expects: the dragged job lands below the fourth, a header click
// sorts, a divider double click fits the column, Enter edits the name in place, the folder's
// button opens it and marks it alone, Ctrl and Shift mark rows, the scroll arrow moves the columns.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "demos/gui/scenes.h"
#include "platform-gui/tests/support/golden.h"

namespace {

TEST(GuiDemoLists, EachGestureDoesWhatItShowsAndTheSnapshotsEqualTheirGoldens) {
    std::vector<KrGuiDemo::NamedImage> images;
    std::ostringstream log;
    ASSERT_TRUE(KrGuiDemo::RenderListsScene(images, log)) << log.str();
    ASSERT_EQ(1 + KrGuiDemo::kListsSteps, images.size());
    for (const KrGuiDemo::NamedImage& i : images) {
        EXPECT_EQ(KrGuiDemo::kListsWidth, i.image.width) << i.name;
        EXPECT_EQ(KrGuiDemo::kListsHeight, i.image.height) << i.name;
        NER::gui::test::ExpectGoldenPng("demos/gui/tests/data", i.name + ".png", i.image);
    }
    const std::string rows0 =
        "Photos to NAS,Documents backup,Music mirror,Work laptop,Archive 2025,Camera upload";
    const std::string rows1 =
        "Documents backup,Music mirror,Work laptop,Photos to NAS,Archive 2025,Camera upload";
    const std::string sorted =
        "Archive 2025,Camera upload,Documents backup,Music mirror,Photos to NAS,Work laptop";
    const std::string renamed =
        "Archive 2025,Renamed,Documents backup,Music mirror,Photos to NAS,Work laptop";
    EXPECT_EQ("rows " + rows0 +
                  "; last-run column 120; 2026 closed; marked ; scrolled 0\n"
                  "lists-dragged\n"
                  "dropped row 0 before 4\n"
                  "rows " +
                  rows1 +
                  "; last-run column 120; 2026 closed; marked ; scrolled 0\n"
                  "lists-sorted\n"
                  "rows " +
                  sorted +
                  "; last-run column 120; 2026 closed; marked ; scrolled 0\n"
                  "lists-fitted\n"
                  "rows " +
                  sorted +
                  "; last-run column 105; 2026 closed; marked ; scrolled 0\n"
                  "lists-renamed\n"
                  "renamed row 1 to Renamed\n"
                  "rows " +
                  renamed +
                  "; last-run column 105; 2026 closed; marked ; scrolled 0\n"
                  "lists-expanded\n"
                  "rows " +
                  renamed +
                  "; last-run column 105; 2026 open; marked 2026; scrolled 0\n"
                  "lists-ctrl-marked\n"
                  "rows " +
                  renamed +
                  "; last-run column 105; 2026 open; marked albums.db,notes.txt; scrolled 0\n"
                  "lists-shift-marked\n"
                  "rows " +
                  renamed +
                  "; last-run column 105; 2026 open; marked "
                  "january.jpg,february.jpg,albums.db,thumbs,notes.txt; scrolled 0\n"
                  "lists-scrolled\n"
                  "rows " +
                  renamed +
                  "; last-run column 105; 2026 open; marked "
                  "january.jpg,february.jpg,albums.db,thumbs,notes.txt; scrolled 18\n",
              log.str());
}

} // namespace
