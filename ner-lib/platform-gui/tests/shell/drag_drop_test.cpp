// Drag and drop between the program's windows through DoDragDrop's loop, driven by injected
// input (the source's QueryContinueDrag takes one scripted step each time the loop asks it),
// and another program's drag as the desktop peer reports it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform-gui/api/win32.h"
#include "platform-gui/shell/drag-peer.h"
#include "platform-gui/shell/mime-convert.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace {

using NER::gui::NerMouseButton;
using NER::gui::test::GuiTest;

// Runs each drag from inside DoDragDrop, which does not return until the drag is over. The fixture
// holds the left button down, and a test queues lambdas that Source::QueryContinueDrag runs one
// per question to inject a move, a key or a release. Target counts the calls it gets and narrows
// the offered effect, while Source records the feedback; the test compares these after the loop
// returns. The test of another program's drag has no Source and calls the peer's enter, over, drop
// and leave functions itself.
HGLOBAL BlockOf(const std::string& bytes) {
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(g), bytes.data(), bytes.size());
    GlobalUnlock(g);
    return g;
}

// The size counts one unit more than the string, so its terminating zero goes into the block:
// "dragged" gives (7 + 1) * 2 = 16 bytes. Target::Drop reads the text up to that zero.
std::string Wide(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.c_str()), (s.size() + 1) * 2);
}

// Counts its callbacks, answers with the effects it accepts, reads text and files on the drop.
struct Target final : IDropTarget {
    // A mask, so it may hold several effects or none. Tests change it before the drag starts.
    DWORD accepts = DROPEFFECT_COPY;
    int enters = 0, overs = 0, leaves = 0, drops = 0;
    std::u16string text;
    std::vector<std::u16string> files;
    // Starts at 1 for the test's own hold, so one registration shows as 2. Release deletes
    // nothing, as the object is a fixture member or a local.
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        *ppv = iid == IID_IUnknown || iid == IID_IDropTarget ? this : nullptr;
        if (*ppv == nullptr)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    // The effect comes in as what the source allows and goes out as what accepts leaves of it:
    // copy and move offered (1 | 2) against copy (1) gives 1, against link (4) gives 0, which is
    // DROPEFFECT_NONE.
    HRESULT DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        ++enters;
        EXPECT_NE(nullptr, data);
        *effect &= accepts;
        return S_OK;
    }
    HRESULT DragOver(DWORD, POINTL, DWORD* effect) override {
        ++overs;
        *effect &= accepts;
        return S_OK;
    }
    HRESULT DragLeave() override {
        ++leaves;
        return S_OK;
    }
    // Tries both formats on their own, so data with only one of them leaves the other field as it
    // was. Paths are appended, so a second drop on the same target would add to the first one's
    // list.
    HRESULT Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        ++drops;
        FORMATETC fe{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM m{};
        if (data->GetData(&fe, &m) == S_OK) {
            text = static_cast<const char16_t*>(GlobalLock(m.hGlobal));
            GlobalUnlock(m.hGlobal);
            ReleaseStgMedium(&m);
        }
        // The request for text serves again with only the format changed; aspect, index and medium
        // type are the same for both.
        fe.cfFormat = CF_HDROP;
        if (data->GetData(&fe, &m) == S_OK) {
            HDROP drop = static_cast<HDROP>(m.hGlobal);
            // The index 0xFFFFFFFF asks for the number of files instead of a name.
            for (UINT i = 0; i < DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0); ++i) {
                char16_t path[260];
                DragQueryFileW(drop, i, path, 260);
                files.push_back(path);
            }
            ReleaseStgMedium(&m);
        }
        *effect &= accepts;
        return S_OK;
    }
};

// Answers as the explorer's source does, and runs one step of the test's script per question.
struct Source final : IDropSource {
    // The steps run inside DoDragDrop, so what they capture by reference must live until it
    // returns.
    std::vector<std::function<void()>> steps;
    size_t next = 0;
    // One entry for each GiveFeedback call in order, so front() is the first effect shown and
    // back() the last.
    std::vector<DWORD> feedback;
    ULONG refs = 1;
    // Refuses every interface, IUnknown too, so the drag has to work through the pointer given to
    // DoDragDrop.
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    // Escape is looked at first, then the button, then the script. A step that injects a release
    // or an Escape still answers S_OK; the drag ends on a later question, when the new state
    // arrives in the arguments.
    HRESULT QueryContinueDrag(BOOL escape, DWORD keys) override {
        if (escape)
            return DRAGDROP_S_CANCEL;
        if (!(keys & MK_LBUTTON))
            return DRAGDROP_S_DROP;
        if (next < steps.size())
            steps[next++]();
        else
            return DRAGDROP_S_CANCEL; // a script that ran out ends the drag
        return S_OK;
    }
    // Leaves the cursor to the loop, which is why the tests can compare GetCursor with
    // NerGetDragCursor.
    HRESULT GiveFeedback(DWORD effect) override {
        feedback.push_back(effect);
        return DRAGDROP_S_USEDEFAULTCURSORS;
    }
};

// The two windows do not overlap: x from 100 to 300 is the source, 400 to 600 the target. So (150,
// 150) and (200, 200) lie over a window with no drop target, (450, 150) and (460, 160) over the
// registered one.
class DragDropTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_from = MakeTop("from", WS_POPUP | WS_VISIBLE, RECT{100, 100, 300, 300});
        m_to = MakeTop("to", WS_POPUP | WS_VISIBLE, RECT{400, 100, 600, 300});
        ASSERT_EQ(S_OK, RegisterDragDrop(m_to, &m_target));
        FORMATETC fe[2] = {{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
                           {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}};
        STGMEDIUM m[2] = {};
        m[0].tymed = m[1].tymed = TYMED_HGLOBAL;
        m[0].hGlobal = BlockOf(Wide(u"dragged"));
        m[1].hGlobal = BlockOf(NER::gui::NerDropFilesBlock({u"/tmp/one", u"/tmp/two"}));
        ASSERT_EQ(S_OK, NerCreateDataObject(2, fe, m, &m_data));
        // The press in the source window that begins the drag.
        m_backend.MouseMove(150, 150);
        // The button has to stay down for the whole script. Without MK_LBUTTON the source answers
        // the first question with a drop and no step runs.
        m_backend.MouseButton(NerMouseButton::Left, true);
        Pump();
    }
    // Drags that ended by Escape leave the button down, so it is let go here. The registration is
    // revoked while m_target, which it points to, is still alive.
    void TearDown() override {
        m_backend.MouseButton(NerMouseButton::Left, false);
        RevokeDragDrop(m_to);
        m_data->Release();
        GuiTest::TearDown();
    }
    HCURSOR Cursor(LPCWSTR shape) { return LoadCursorW(nullptr, shape); }
    HWND m_from = nullptr, m_to = nullptr;
    Target m_target;
    Source m_source;
    IDataObject* m_data = nullptr;
};

// Each step reads the cursor before it moves the mouse, so it sees the result of the step before:
// cursors[0] belongs to (200, 200) over the source, cursors[1] to (450, 150) over the target.
TEST_F(DragDropTest, ADropOnAnotherWindowDeliversTextAndFiles) {
    std::vector<HCURSOR> cursors;
    m_source.steps = {
        [&] { m_backend.MouseMove(200, 200); },
        [&] {
            cursors.push_back(GetCursor());
            m_backend.MouseMove(450, 150);
        },
        [&] {
            cursors.push_back(GetCursor());
            // A second point inside the target, so the drag moves on within it after the enter.
            // The number of overs depends on the loop, so the test asks only for at least one.
            m_backend.MouseMove(460, 160);
        },
        [&] { m_backend.MouseButton(NerMouseButton::Left, false); },
    };
    // Preset to a value no test expects, so a call that left it unwritten would fail the check
    // below.
    DWORD effect = 0xFF;
    EXPECT_EQ(DRAGDROP_S_DROP, DoDragDrop(m_data, &m_source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect));
    EXPECT_EQ(DROPEFFECT_COPY, effect) << "what the target took, of what the source allowed";
    EXPECT_EQ(1, m_target.enters);
    EXPECT_GE(m_target.overs, 1);
    EXPECT_EQ(1, m_target.drops);
    EXPECT_EQ(0, m_target.leaves) << "a drop ends the visit without a leave";
    EXPECT_EQ(u"dragged", m_target.text);
    EXPECT_EQ((std::vector<std::u16string>{u"/tmp/one", u"/tmp/two"}), m_target.files);
    ASSERT_EQ(2u, cursors.size());
    EXPECT_EQ(NerGetDragCursor(DROPEFFECT_NONE), cursors[0]) << "over the source, which takes no drops";
    EXPECT_EQ(NerGetDragCursor(DROPEFFECT_COPY), cursors[1]) << "the copy cursor over the target";
    EXPECT_EQ(DROPEFFECT_NONE, m_source.feedback.front());
    EXPECT_EQ(DROPEFFECT_COPY, m_source.feedback.back());
    EXPECT_EQ(nullptr, GetCapture()) << "the loop gives the mouse back";
}

// The source checks escape before its script, so once the key press reaches it the drag ends
// whatever steps are left. The target was entered by then and must get its leave.
TEST_F(DragDropTest, EscapeCancelsAndTheTargetHearsTheLeave) {
    m_source.steps = {
        [&] { m_backend.MouseMove(450, 150); },
        [&] { m_backend.Key(VK_ESCAPE, true); },
        [&] { m_backend.Key(VK_ESCAPE, false); },
    };
    DWORD effect = 0xFF;
    EXPECT_EQ(DRAGDROP_S_CANCEL, DoDragDrop(m_data, &m_source, DROPEFFECT_COPY, &effect));
    EXPECT_EQ(DROPEFFECT_NONE, effect);
    EXPECT_EQ(1, m_target.enters);
    EXPECT_EQ(1, m_target.leaves);
    EXPECT_EQ(0, m_target.drops);
}

// Copy and move are offered and only link is accepted, so (1 | 2) & 4 leaves 0. The source still
// answers the release with a drop, but the loop must turn that into a cancel and send the target a
// leave.
TEST_F(DragDropTest, ATargetThatTakesNoneOfTheEffectsGetsNoDrop) {
    m_target.accepts = DROPEFFECT_LINK;
    std::vector<HCURSOR> cursors;
    m_source.steps = {
        [&] { m_backend.MouseMove(450, 150); },
        [&] {
            cursors.push_back(GetCursor());
            m_backend.MouseButton(NerMouseButton::Left, false);
        },
    };
    DWORD effect = 0xFF;
    EXPECT_EQ(DRAGDROP_S_CANCEL, DoDragDrop(m_data, &m_source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect));
    EXPECT_EQ(DROPEFFECT_NONE, effect);
    EXPECT_EQ(0, m_target.drops);
    EXPECT_EQ(1, m_target.leaves);
    ASSERT_EQ(1u, cursors.size());
    EXPECT_EQ(NerGetDragCursor(DROPEFFECT_NONE), cursors[0]);
}

// Where a target leaves several effects, one cursor has to be picked: move goes before copy, and
// copy before link. The feedback still carries the whole mask, so the fourth case reports move and
// copy together while the move cursor shows.
TEST_F(DragDropTest, TheDefaultFeedbackShowsTheLayersCursorOfEachEffect) {
    struct Case {
        DWORD accepts;
        DWORD shown; // the effect whose cursor shows
    } cases[] = {
        {DROPEFFECT_MOVE, DROPEFFECT_MOVE},
        {DROPEFFECT_COPY, DROPEFFECT_COPY},
        {DROPEFFECT_LINK, DROPEFFECT_LINK},
        {DROPEFFECT_MOVE | DROPEFFECT_COPY, DROPEFFECT_MOVE},
        {DROPEFFECT_COPY | DROPEFFECT_LINK, DROPEFFECT_COPY},
        {DROPEFFECT_NONE, DROPEFFECT_NONE},
    };
    for (const Case& c : cases) {
        m_target.accepts = c.accepts;
        m_source.steps.clear();
        // The source is shared by all cases. An index left over from the last one would skip steps
        // of the new script or end the drag at once.
        m_source.next = 0;
        m_source.feedback.clear();
        HCURSOR over = nullptr;
        m_source.steps = {
            [&] { m_backend.MouseMove(450, 150); },
            [&] {
                over = GetCursor();
                // Ending with Escape and not a release keeps the left button down for the next
                // case.
                m_backend.Key(VK_ESCAPE, true);
            },
            [&] { m_backend.Key(VK_ESCAPE, false); },
        };
        DWORD effect = 0xFF;
        EXPECT_EQ(
            DRAGDROP_S_CANCEL,
            DoDragDrop(m_data, &m_source, DROPEFFECT_MOVE | DROPEFFECT_COPY | DROPEFFECT_LINK, &effect));
        EXPECT_EQ(c.accepts, m_source.feedback.back()) << c.accepts;
        EXPECT_EQ(NerGetDragCursor(c.shown), over) << c.accepts;
        EXPECT_NE(Cursor(IDC_ARROW), over) << "the layer's own, no stock shape";
    }
    EXPECT_EQ(Cursor(IDC_ARROW), GetCursor()) << "the loop's end gives the arrow back";
}

// A window holds one target at a time, and each refused call must leave the reference counts as
// they were.
TEST_F(DragDropTest, RegistrationErrors) {
    Target other;
    EXPECT_EQ(DRAGDROP_E_ALREADYREGISTERED, RegisterDragDrop(m_to, &other));
    EXPECT_EQ(DRAGDROP_E_NOTREGISTERED, RevokeDragDrop(m_from));
    EXPECT_EQ(E_INVALIDARG, RegisterDragDrop(m_from, nullptr));
    EXPECT_EQ(DRAGDROP_E_INVALIDHWND, RegisterDragDrop(reinterpret_cast<HWND>(0x12345), &other));
    EXPECT_EQ(1u, other.refs) << "a refused registration keeps no reference";
    EXPECT_EQ(2u, m_target.refs) << "the registration holds one";
    // A window that goes without revoking: its target is let go at the next registration.
    HWND gone = MakeTop("gone", WS_POPUP, RECT{0, 0, 10, 10});
    ASSERT_EQ(S_OK, RegisterDragDrop(gone, &other));
    DestroyWindow(gone);
    ASSERT_EQ(S_OK, RegisterDragDrop(m_from, &other));
    // One for the test and one for m_from. If the destroyed window's registration were still held,
    // this would be 3.
    EXPECT_EQ(2u, other.refs);
    // The target is a local of this test, so its registration must end before it goes out of
    // scope.
    RevokeDragDrop(m_from);
}

TEST_F(DragDropTest, AnotherProgramsDragReachesTheTargetUnderThePoint) {
    std::vector<std::string> fetched;
    // Stands in for the other program: it notes each type asked for and returns false for one it
    // does not have. The bytes C3 B6 are UTF-8 for U+00F6, and %20 must come back as a space,
    // without the line end in the path.
    NER::gui::NerMimeFetcher fetch = [&](const std::string& type, std::string& bytes) {
        fetched.push_back(type);
        if (type == "UTF8_STRING")
            bytes = "fr\xC3\xB6m outside";
        else if (type == "text/uri-list")
            bytes = "file:///srv/a%20b\r\n";
        else
            return false;
        return true;
    };
    NER::gui::NerDragForeignEnter({"text/uri-list", "UTF8_STRING"}, fetch);
    EXPECT_EQ(DROPEFFECT_NONE, NER::gui::NerDragForeignOver(POINT{150, 150}, DROPEFFECT_COPY))
        << "over a window without a target";
    EXPECT_EQ(DROPEFFECT_COPY,
              NER::gui::NerDragForeignOver(POINT{450, 150}, DROPEFFECT_COPY | DROPEFFECT_MOVE));
    EXPECT_TRUE(fetched.empty()) << "nothing is fetched before the drop";
    EXPECT_EQ(DROPEFFECT_COPY,
              NER::gui::NerDragForeignDrop(POINT{450, 150}, DROPEFFECT_COPY | DROPEFFECT_MOVE));
    EXPECT_EQ(u"fr\u00F6m outside", m_target.text);
    EXPECT_EQ((std::vector<std::u16string>{u"/srv/a b"}), m_target.files);

    // A second visit, left without a drop. The count of 1 below also shows that the first visit,
    // which ended in a drop, added no leave.
    NER::gui::NerDragForeignEnter({"text/uri-list"}, fetch);
    NER::gui::NerDragForeignOver(POINT{450, 150}, DROPEFFECT_COPY);
    NER::gui::NerDragForeignLeave();
    EXPECT_EQ(1, m_target.leaves);
}

} // namespace
