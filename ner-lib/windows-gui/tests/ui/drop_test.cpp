// Drops into the elements of a host, driven on the headless backend: the host's drop target
// called as the drag loop calls it (the effect table, refused drags, the leave of a cancelled
// drag), and text dragged out of one element into another through the loop itself, in one
// window and between two.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "windows-gui/gui/NerDragText.h"
#include "windows-gui/tests/ui/drop_support.h"

namespace NER::gui::test {
namespace {

// A data object holding text, as a text drag makes it (one reference for the test).
CNerDataObject* TextObject(const CStringW& text) {
    auto* data = new CNerDataObject(nullptr);
    // The object starts with no references, so this one makes the count 1, and it belongs to the
    // caller. The fixture gives it back in TearDown, and the drop test relies on the count being
    // exactly 1 once the target has let go.
    data->AddRef();
    data->SetUnicodeText(CF_UNICODETEXT, text);
    data->SetAnsiText(CF_TEXT, text);
    return data;
}

// The lines of the named elements, in order.
std::vector<std::string> Only(const std::vector<std::string>& lines,
                              std::initializer_list<std::string> names) {
    std::vector<std::string> out;
    // Lines form the outer loop, so the result keeps the order in which the events were recorded,
    // not the order of the names. The added space makes the prefix end at a whole word: "dst"
    // matches "dst drop" but not a name that merely begins with "dst". Names passed together must
    // not match the same line, or it is copied twice.
    for (const auto& l : lines)
        for (const auto& name : names)
            if (l.rfind(name + " ", 0) == 0)
                out.push_back(l);
    return out;
}

// Fixture with one window of four elements and a text object ready to drag. Tests either call the
// window's drop target directly with client points turned to screen by At, or run a whole drag
// through DragFromSource. In client coordinates, (20,20) hits src, (120,20) dst, (20,60) all,
// (120,60) none, and (250,150) only the pane behind them.
class Drop : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        Events().clear();
        m_a.Begin("pane");
        m_pSrc = m_a.Add("src", CNerUIRect(10, 10, 60, 40));
        m_pDst = m_a.Add("dst", CNerUIRect(100, 10, 150, 40));
        m_pAll = m_a.Add("all", CNerUIRect(10, 50, 60, 80));
        m_pNone = m_a.Add("none", CNerUIRect(100, 50, 150, 80));
        // src and dst keep the element's default, which is copy only; the effect table depends on
        // that difference.
        m_pAll->m_dwAccepts = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
        m_pNone->m_dwAccepts = DROPEFFECT_NONE;
        m_a.Create(RECT{100, 100, 400, 300}, u"a");
        Pump();
        // The window starts at (100,100), so (5,5) lies outside it and no element is under the
        // cursor when a test begins. The list is cleared after this move so that a test sees just
        // its own events.
        m_backend.MouseMove(5, 5);
        Pump();
        Events().clear();
        m_pText = TextObject(u"dropped text");
    }
    void TearDown() override {
        // A drag ended by Escape never releases the button in its script, so it is released here
        // before the windows go.
        m_backend.MouseButton(NerMouseButton::Left, false);
        if (m_pText != nullptr)
            m_pText->Release();
        // Destroy does nothing for a host that was never begun, as its window and handle are still
        // null, so a test that needs one window can ignore the second.
        m_b.Destroy();
        m_a.Destroy();
        Pump();
        Events().clear();
        HostTrace().clear();
        GuiTest::TearDown();
    }
    // Empties the shared list as it returns it, so each call yields only what happened since the
    // previous one.
    std::vector<std::string> Take() {
        auto e = Events();
        Events().clear();
        return e;
    }
    // Presses on the source element and drags from there: the drag loop runs the script.
    void DragFromSource(const CStringW& text, CScriptedSource& source) {
        // An empty text makes the element turn down the drag begin, and then no loop runs. The
        // element keeps a plain pointer to the source, so the source must outlive the drag.
        m_pSrc->m_sDragText = text;
        m_pSrc->m_pSource = &source;
        m_backend.MouseMove(m_a.m_origin.x + 20, m_a.m_origin.y + 20);
        Pump();
        m_backend.AdvanceClock(600);
        m_backend.MouseButton(NerMouseButton::Left, true);
        Pump();
        // This point, 20 to the right and 10 below the press, is still inside src, so the drag
        // begins from that element.
        m_backend.MouseMove(m_a.m_origin.x + 40, m_a.m_origin.y + 30);
        // The element starts the drag while handling its drag begin event, and that call returns
        // only when the loop ends. After this pump the script has run and m_hrDrag holds the
        // result, so tests can check it at once.
        Pump();
    }
    // The script of a drop at a point of the host's client area: there, a little further, release.
    std::vector<std::function<void()>> DropOn(const CDropHost& host, int x, int y) {
        // The source gives its own answer before it runs a step, so the release in the last step
        // is noticed at the next query, ahead of the check for an exhausted script. That is why
        // three steps end in a drop and not in the cancel that follows the last step. The host is
        // captured by reference and must live until the drag is over.
        return {
            [this, &host, x, y] { MoveTo(host, x, y); },
            [this, &host, x, y] { MoveTo(host, x + 5, y + 5); },
            [this] { m_backend.MouseButton(NerMouseButton::Left, false); },
        };
    }
    void MoveTo(const CDropHost& host, int x, int y) {
        m_backend.MouseMove(host.m_origin.x + x, host.m_origin.y + y);
    }

    CDropHost m_a, m_b;
    CDropElement* m_pSrc = nullptr;
    CDropElement* m_pDst = nullptr;
    CDropElement* m_pAll = nullptr;
    CDropElement* m_pNone = nullptr;
    CNerDataObject* m_pText = nullptr;
};

TEST_F(Drop, TheHostRegistersItsTargetOnAttachAndRevokesItOnDetach) {
    EXPECT_EQ(m_a.m_hWnd, m_a.m_pWindow->GetDropTarget().GetWindow());
    EXPECT_EQ(DRAGDROP_E_ALREADYREGISTERED, RegisterDragDrop(m_a.m_hWnd, m_a.Target()));
    // Read while the window is still registered, to compare with the count after its destruction.
    // The window object itself outlives DestroyWindow because Begin took a reference to it.
    const int32_t internal = m_a.m_pWindow->m_nInternalRefsCount.load();
    DestroyWindow(m_a.m_hWnd);
    EXPECT_EQ(nullptr, m_a.m_pWindow->GetDropTarget().GetWindow());
    EXPECT_EQ(DRAGDROP_E_NOTREGISTERED, RevokeDragDrop(m_a.m_hWnd));
    EXPECT_LT(m_a.m_pWindow->m_nInternalRefsCount.load(), internal) << "the registration's reference went";
    EXPECT_TRUE(m_a.m_pWindow->GetDropTarget().Revoke()) << "revoking twice does nothing";
}

TEST_F(Drop, TheEffectFollowsTheKeysAndWhatTheElementAccepts) {
    const DWORD kAny = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    const DWORD kCtrl = MK_CONTROL, kShift = MK_SHIFT;
    // The expected effect must be asked for by the keys, allowed by the source and accepted by the
    // element. Shift over dst asks for a move, dst accepts only a copy, so the result is none.
    // Without a modifier nothing particular is asked for: copy is taken when it is available,
    // otherwise what remains, such as the move of a move-only source.
    const struct {
        const char* what;
        int x, y;
        DWORD keys;
        DWORD allowed;
        DWORD expected;
    } cases[] = {
        {"copy only, no key", 120, 20, 0, kAny, DROPEFFECT_COPY},
        {"copy only, Ctrl", 120, 20, kCtrl, kAny, DROPEFFECT_COPY},
        {"copy only, Shift asks a move", 120, 20, kShift, kAny, DROPEFFECT_NONE},
        {"copy only, Ctrl+Shift asks a link", 120, 20, kCtrl | kShift, kAny, DROPEFFECT_NONE},
        {"all effects, no key", 20, 60, 0, kAny, DROPEFFECT_COPY},
        {"all effects, Ctrl", 20, 60, kCtrl, kAny, DROPEFFECT_COPY},
        {"all effects, Shift", 20, 60, kShift, kAny, DROPEFFECT_MOVE},
        {"all effects, Ctrl+Shift", 20, 60, kCtrl | kShift, kAny, DROPEFFECT_LINK},
        {"all effects, a source that allows a move only", 20, 60, 0, DROPEFFECT_MOVE, DROPEFFECT_MOVE},
        {"all effects, Ctrl over a move-only source", 20, 60, kCtrl, DROPEFFECT_MOVE, DROPEFFECT_NONE},
        {"an element that takes nothing", 120, 60, 0, kAny, DROPEFFECT_NONE},
        {"no element: the pane takes nothing", 250, 150, 0, kAny, DROPEFFECT_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD effect = c.allowed;
        ASSERT_EQ(S_OK, m_a.Target()->DragEnter(m_pText, MK_LBUTTON | c.keys, m_a.At(c.x, c.y), &effect));
        EXPECT_EQ(c.expected, effect) << "drag enter";
        // The effect is both input and output: the allowed effects go in, the chosen one comes
        // out. Without this reset the result of the enter would be passed on as the allowed set of
        // the over.
        effect = c.allowed;
        ASSERT_EQ(S_OK, m_a.Target()->DragOver(MK_LBUTTON | c.keys, m_a.At(c.x + 1, c.y + 1), &effect));
        EXPECT_EQ(c.expected, effect) << "drag over";
        // Ends the drag so that the next row enters afresh.
        ASSERT_EQ(S_OK, m_a.Target()->DragLeave());
    }
    // The chooser called directly: the scroll flag does not disturb the choice, and a link is
    // chosen when it is all there is.
    EXPECT_EQ(DROPEFFECT_COPY, NerUIChooseDropEffect(0, DROPEFFECT_COPY | DROPEFFECT_SCROLL));
    EXPECT_EQ(DROPEFFECT_LINK, NerUIChooseDropEffect(0, DROPEFFECT_LINK));
    EXPECT_EQ(DROPEFFECT_NONE, NerUIChooseDropEffect(0, DROPEFFECT_NONE));
}

TEST_F(Drop, ADragWithoutExactlyOneButtonIsRefusedBeforeAnyElementHears) {
    // Two pairs of buttons, then a modifier with no button, then nothing at all.
    for (DWORD keys : {static_cast<DWORD>(MK_LBUTTON | MK_RBUTTON),
                       static_cast<DWORD>(MK_LBUTTON | MK_MBUTTON), static_cast<DWORD>(MK_CONTROL), 0u}) {
        SCOPED_TRACE(keys);
        DWORD effect = DROPEFFECT_COPY;
        EXPECT_EQ(S_OK, m_a.Target()->DragEnter(m_pText, keys, m_a.At(120, 20), &effect));
        EXPECT_EQ(DROPEFFECT_NONE, effect);
        EXPECT_TRUE(Take().empty());
        EXPECT_EQ(nullptr, m_a.m_pWindow->GetDropTarget().GetDragData().m_pDataObject);
    }
    for (DWORD keys : {static_cast<DWORD>(MK_RBUTTON), static_cast<DWORD>(MK_MBUTTON | MK_CONTROL)}) {
        DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        EXPECT_EQ(S_OK, m_a.Target()->DragEnter(m_pText, keys, m_a.At(120, 20), &effect));
        EXPECT_NE(DROPEFFECT_NONE, effect) << "one button, whichever: " << keys;
        m_a.Target()->DragLeave();
    }
    DWORD effect = DROPEFFECT_COPY;
    EXPECT_EQ(E_INVALIDARG, m_a.Target()->DragEnter(nullptr, MK_LBUTTON, m_a.At(120, 20), &effect));
    // Zero keys are normal for a drop, since the button is already up, so it is the null data that
    // is refused here.
    EXPECT_EQ(E_INVALIDARG, m_a.Target()->Drop(nullptr, 0, m_a.At(120, 20), &effect));
}

TEST_F(Drop, AnElementMustAcceptOnEveryDragOver) {
    // DragEnter sends the element an enter and then an over within one call, and the acceptance
    // given on the first lasts to the end of that call. The following DragOver at (121,21) stays
    // in the same element and sends only an over, which dst now leaves unaccepted.
    m_pDst->m_bAcceptOnEnterOnly = true;
    DWORD effect = DROPEFFECT_COPY;
    ASSERT_EQ(S_OK, m_a.Target()->DragEnter(m_pText, MK_LBUTTON, m_a.At(120, 20), &effect));
    EXPECT_EQ(DROPEFFECT_COPY, effect) << "accepted on enter";
    effect = DROPEFFECT_COPY;
    ASSERT_EQ(S_OK, m_a.Target()->DragOver(MK_LBUTTON, m_a.At(121, 21), &effect));
    EXPECT_EQ(DROPEFFECT_NONE, effect) << "the mask is cleared before each callback";
    m_a.Target()->DragLeave();
}

TEST_F(Drop, DataWithoutTextIsNotAccepted) {
    auto* files = new CNerDataObject(nullptr);
    files->AddRef();
    // The block's content is never filled in; what matters is that the object offers a format
    // other than text, so the element does not call Accept.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 24);
    ASSERT_TRUE(files->SetGlobalData(CF_HDROP, h, true));
    DWORD effect = DROPEFFECT_COPY;
    ASSERT_EQ(S_OK, m_a.Target()->DragEnter(files, MK_LBUTTON, m_a.At(120, 20), &effect));
    EXPECT_EQ(DROPEFFECT_NONE, effect);
    m_a.Target()->DragLeave();
    files->Release();
}

TEST_F(Drop, ACancelledDragLeavesEveryElementThenTracksOnceMoreWithAnEmptyRecord) {
    // DragLeave carries no point, so the events after it follow the cursor. The cursor is
    // therefore placed on dst, where the last DragOver will also be.
    m_backend.MouseMove(m_a.m_origin.x + 120, m_a.m_origin.y + 20);
    DWORD effect = DROPEFFECT_COPY;
    ASSERT_EQ(S_OK, m_a.Target()->DragEnter(m_pText, MK_LBUTTON, m_a.At(20, 20), &effect));
    effect = DROPEFFECT_COPY;
    ASSERT_EQ(S_OK, m_a.Target()->DragOver(MK_LBUTTON, m_a.At(120, 20), &effect));
    EXPECT_EQ(DROPEFFECT_COPY, effect);
    // The new element hears its enter and over before the old one hears its leave.
    EXPECT_EQ((std::vector<std::string>{"src drag enter", "src drag over", "dst drag enter", "dst drag over",
                                        "src drag leave"}),
              Only(Take(), {"src", "dst"}));
    ASSERT_EQ(S_OK, m_a.Target()->DragLeave());
    const auto events = Take();
    EXPECT_EQ((std::vector<std::string>{"dst drag leave", "dst drag enter (empty)", "dst drag over (empty)"}),
              Only(events, {"src", "dst"}))
        << "the element under the cursor hears the leave, then a pass with no data, which it refuses";
    EXPECT_EQ(DROPEFFECT_NONE, m_a.m_pWindow->GetDropTarget().GetDragData().m_dwAcceptedEffects);
    const auto pane = Only(events, {"pane"});
    // The pane traces the raw number of the event; 7 is the drag leave.
    EXPECT_NE(pane.end(), std::find(pane.begin(), pane.end(), "pane kind 7"))
        << "its ancestors hear the leave too";
    EXPECT_EQ(nullptr, m_a.m_pWindow->GetDropTarget().GetDragData().m_pDataObject);
}

TEST_F(Drop, ADropSendsTheDataToTheElementUnderThePointAndKeepsItUntilTheNextDrag) {
    DWORD effect = DROPEFFECT_COPY;
    ASSERT_EQ(S_OK, m_a.Target()->DragEnter(m_pText, MK_LBUTTON, m_a.At(120, 20), &effect));
    // The source now allows a move as well, but dst accepts only a copy, so copy comes back.
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    ASSERT_EQ(S_OK, m_a.Target()->Drop(m_pText, 0, m_a.At(120, 20), &effect));
    EXPECT_EQ(DROPEFFECT_COPY, effect);
    EXPECT_EQ(CStringW(u"dropped text"), m_pDst->m_sDropped);
    EXPECT_EQ(m_pText, m_a.m_pWindow->GetDropTarget().GetDragData().m_pDataObject)
        << "the record keeps the data after a drop";
    effect = DROPEFFECT_COPY;
    ASSERT_EQ(S_OK, m_a.Target()->Drop(m_pText, 0, m_a.At(120, 60), &effect));
    EXPECT_EQ(DROPEFFECT_NONE, effect) << "a drop on an element that takes nothing";
    m_a.Target()->DragLeave();
    // The remaining reference is the one taken in TextObject.
    EXPECT_EQ(1, m_pText->m_nRefsCount.load()) << "the record let the data go: only the test holds it";
}

TEST_F(Drop, TextDraggedFromOneElementDropsIntoAnotherOfTheSameWindow) {
    CScriptedSource source;
    HWND during = nullptr;
    source.m_steps = {
        [&] {
            // Read inside the first step because the value is set only while the loop runs. The
            // steps capture locals by reference, which holds because they all run before
            // DragFromSource returns.
            during = NerUIGetDragSourceWindow();
            MoveTo(m_a, 120, 20);
        },
        [&] { MoveTo(m_a, 125, 25); },
        [&] { m_backend.MouseButton(NerMouseButton::Left, false); },
    };
    DragFromSource(u"moved text", source);
    EXPECT_EQ(DRAGDROP_S_DROP, m_pSrc->m_hrDrag);
    EXPECT_EQ(CStringW(u"moved text"), m_pDst->m_sDropped);
    EXPECT_EQ(m_a.m_hWnd, during) << "the drag-source window is the element's while the drag runs";
    EXPECT_EQ(m_a.m_hWnd, m_pDst->m_hWndSourceAtDrop);
    EXPECT_EQ(nullptr, NerUIGetDragSourceWindow()) << "and none once it returned";
    const auto dst = Only(Take(), {"dst"});
    ASSERT_FALSE(dst.empty());
    EXPECT_EQ("dst drag enter", dst.front());
    EXPECT_EQ("dst drop", dst.back());
    EXPECT_EQ(nullptr, GetCapture());
}

TEST_F(Drop, AnElementMayRefuseItsOwnWindowsDrag) {
    // The source window and the element's host are the same here, so dst accepts neither the
    // enter, the over nor a drop. The button is released just as in a successful drop, yet the
    // drag reports a cancel.
    m_pDst->m_bRefuseOwn = true;
    CScriptedSource source;
    source.m_steps = DropOn(m_a, 120, 20);
    DragFromSource(u"moved text", source);
    EXPECT_EQ(DRAGDROP_S_CANCEL, m_pSrc->m_hrDrag) << "nothing took the drop";
    EXPECT_TRUE(m_pDst->m_sDropped.IsEmpty());
}

TEST_F(Drop, EscapeDuringADragGivesDragLeave) {
    CScriptedSource source;
    source.m_steps = DropOn(m_a, 120, 20);
    // Replaces the button release, so the drag can end only without a drop.
    source.m_steps.back() = [&] { m_backend.Key(VK_ESCAPE, true); };
    source.m_steps.push_back([&] { m_backend.Key(VK_ESCAPE, false); });
    DragFromSource(u"moved text", source);
    EXPECT_EQ(DRAGDROP_S_CANCEL, m_pSrc->m_hrDrag);
    const auto dst = Only(Take(), {"dst"});
    EXPECT_NE(dst.end(), std::find(dst.begin(), dst.end(), "dst drag leave"));
    EXPECT_EQ(dst.end(), std::find(dst.begin(), dst.end(), "dst drop"));
    EXPECT_TRUE(m_pDst->m_sDropped.IsEmpty());
}

TEST_F(Drop, TextDraggedIntoAnotherOfOurWindows) {
    m_b.Begin("pane b");
    CDropElement* other = m_b.Add("other", CNerUIRect(10, 10, 60, 40));
    // The same refusal as in the previous case within one window, but here the source window is
    // the first host and the element lives in the second, so the condition is false and the text
    // is taken.
    other->m_bRefuseOwn = true;
    // Placed from x 500, clear of the first window that ends at 400, so the script's screen points
    // fall on this one.
    m_b.Create(RECT{500, 100, 800, 300}, u"b");
    Pump();
    CScriptedSource source;
    source.m_steps = DropOn(m_b, 20, 20);
    DragFromSource(u"between windows \u00E9", source);
    EXPECT_EQ(DRAGDROP_S_DROP, m_pSrc->m_hrDrag);
    EXPECT_EQ(CStringW(u"between windows \u00E9"), other->m_sDropped);
    EXPECT_EQ(m_a.m_hWnd, other->m_hWndSourceAtDrop) << "another window's drag, so not refused";
    EXPECT_TRUE(m_pDst->m_sDropped.IsEmpty());
}

} // namespace
} // namespace NER::gui::test
