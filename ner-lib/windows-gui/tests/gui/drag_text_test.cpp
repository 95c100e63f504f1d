// The text drag through the layer's drag loop on the headless backend: the data object it
// makes (formats, queries, enumerators, copies of media), the drop source's answers, and a drag
// that cannot make its data object starting nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/gui/NerDragText.h"

namespace NER::gui::test {
namespace {

// The length comes from the block's size and not from a zero, so terminators and embedded zeros
// show up in comparisons. The block stays the caller's; the string is a copy that outlives it.
std::string BytesOf(HGLOBAL h) {
    std::string out(static_cast<const char*>(GlobalLock(h)), GlobalSize(h));
    GlobalUnlock(h);
    return out;
}

// The block holds exactly the given bytes with no zero added. It belongs to the caller until a
// medium or a data object takes it over.
HGLOBAL BlockOf(const std::string& bytes) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

// The defaults ask for the whole content (index -1) as a global memory block, with no target
// device. The cases below change one field at a time from there.
FORMATETC Format(UINT cf, DWORD tymed = TYMED_HGLOBAL, LONG lindex = -1, DWORD aspect = DVASPECT_CONTENT) {
    return FORMATETC{static_cast<CLIPFORMAT>(cf), nullptr, aspect, lindex, tymed};
}

// The bytes of a format of the object, "(none)" when it gives none.
std::string Get(IDataObject* data, UINT cf) {
    FORMATETC f = Format(cf);
    STGMEDIUM m{};
    if (data->GetData(&f, &m) != S_OK)
        return "(none)";
    std::string out = BytesOf(m.hGlobal);
    // GetData gives the caller a medium of its own, so it is released here once its bytes have
    // been copied out.
    ReleaseStgMedium(&m);
    return out;
}

// The text has characters of one, two, three and four UTF-8 bytes, and the last is a surrogate
// pair in UTF-16. With the terminating zero, which sizeof counts, that is 11 units or 22 bytes
// wide and 17 bytes narrow.
const char16_t kText[] = u"Gr\u00FC\u00DFe \u20AC \U0001D11E";
// The literal is split before the e because a hex escape takes in every hex digit that follows: 9F
// and e in one piece would be read as a single number.
const char kTextUtf8[] = "Gr\xC3\xBC\xC3\x9F"
                         "e \xE2\x82\xAC \xF0\x9D\x84\x9E";

// Keeps the data object it is shown and reads both text forms on the drop.
struct CRecordingTarget final : IDropTarget {
    int enters = 0, leaves = 0, drops = 0;
    // Starts at a value no test expects, so a DragEnter that never came cannot pass for an offer
    // of a copy.
    DWORD offered = 0xFFFF;
    IDataObject* data = nullptr;
    std::string wide, narrow;
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        *ppv = iid == IID_IUnknown || iid == IID_IDropTarget ? this : nullptr;
        return *ppv != nullptr ? S_OK : E_NOINTERFACE;
    }
    // The counts are constants: the target is a member of the fixture, lives as long as it does
    // and never deletes itself.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT DragEnter(IDataObject* d, DWORD, POINTL, DWORD* effect) override {
        ++enters;
        // The offer is noted before the mask below narrows it, so the test sees what the source
        // allowed and not what the target chose.
        offered = *effect;
        // The new reference is taken before the old one is dropped. If the same object enters
        // twice, its count then never touches zero in between.
        d->AddRef();
        if (data != nullptr)
            data->Release();
        data = d;
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragOver(DWORD, POINTL, DWORD* effect) override {
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragLeave() override {
        ++leaves;
        return S_OK;
    }
    HRESULT Drop(IDataObject* d, DWORD, POINTL, DWORD* effect) override {
        ++drops;
        // Both forms are read inside the drop call, through the same GetData that any other target
        // would use.
        wide = Get(d, CF_UNICODETEXT);
        narrow = Get(d, CF_TEXT);
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
};

// The toolkit's drop source with a script: each time the loop asks whether to go on, the
// source answers as it does and then takes one step of the test's input.
class CScriptedSource : public CNerDropSource {
public:
    HRESULT QueryContinueDrag(BOOL escape, DWORD keys) override {
        // The real source answers first, and a step runs only when it says to go on. A step's
        // input can therefore show only in a later question: with ScriptDrop the button is
        // released in the third step, and the drop is answered when the source is next asked with
        // no button down.
        ++m_asked;
        // The flag is checked at each question and the failure is latched, so one lapse in the
        // middle of a drag is still seen after the loop has ended.
        if (!IsInDrag())
            m_bOutOfDrag = true;
        HRESULT hr = CNerDropSource::QueryContinueDrag(escape, keys);
        if (hr != S_OK)
            return hr;
        if (m_next >= m_steps.size())
            return DRAGDROP_S_CANCEL; // a script that ran out ends the drag
        // The index moves on before the step runs, so each step is taken once.
        m_steps[m_next++]();
        return S_OK;
    }
    std::vector<std::function<void()>> m_steps;
    // Nothing but the test sets this back. A source that runs a second script needs it at zero, or
    // the drag begins past the steps already taken.
    size_t m_next = 0;
    int m_asked = 0;
    bool m_bOutOfDrag = false;
};

// Two popups stand side by side, and only the right one is a drop target. Each test begins with
// the pointer over the left one and the left button held, as a drag would find them.
class DragText : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_from = MakeTop("from", WS_POPUP | WS_VISIBLE, RECT{100, 100, 300, 300});
        m_to = MakeTop("to", WS_POPUP | WS_VISIBLE, RECT{400, 100, 600, 300});
        ASSERT_EQ(S_OK, RegisterDragDrop(m_to, &m_target));
        m_backend.MouseMove(150, 150);
        // The button has to be down before any drag starts, because the source takes a question
        // with neither the left nor the right button down as the drop.
        m_backend.MouseButton(NerMouseButton::Left, true);
        Pump();
    }
    void TearDown() override {
        // Armed failures are cleared first, so that a test that stopped early cannot make a later
        // allocation fail. The button is released too, since the next test presses it anew.
        NerDragTextFailAllocationsForTest(0);
        m_backend.MouseButton(NerMouseButton::Left, false);
        RevokeDragDrop(m_to);
        // The target holds one reference from DragEnter, and this gives it back. A test that
        // released it itself must have set the pointer to null.
        if (m_target.data != nullptr)
            m_target.data->Release();
        GuiTest::TearDown();
    }
    // Moves over the target and releases the button there.
    void ScriptDrop() {
        // Both points lie inside the target window, which spans 400 to 600 by 100 to 300.
        // Assigning the steps does not rewind m_next.
        m_source.m_steps = {
            [&] { m_backend.MouseMove(450, 150); },
            [&] { m_backend.MouseMove(460, 160); },
            [&] { m_backend.MouseButton(NerMouseButton::Left, false); },
        };
    }
    // The data object of a text drag, as the target saw it.
    IDataObject* DraggedObject() {
        ScriptDrop();
        EXPECT_EQ(DRAGDROP_S_DROP, NerDragText(&m_source, kText));
        EXPECT_NE(nullptr, m_target.data);
        // The pointer is borrowed: the reference is the target's, and TearDown releases it, so
        // callers must not.
        return m_target.data;
    }
    HWND m_from = nullptr, m_to = nullptr;
    CRecordingTarget m_target;
    CScriptedSource m_source;
};

TEST_F(DragText, ADropDeliversTheTextInBothFormsOfferingCopyOnly) {
    ScriptDrop();
    EXPECT_EQ(DRAGDROP_S_DROP, NerDragText(&m_source, kText));
    EXPECT_EQ(1, m_target.enters);
    EXPECT_EQ(1, m_target.drops);
    EXPECT_EQ(DROPEFFECT_COPY, m_target.offered) << "the text drag allows a copy and nothing else";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kText), sizeof kText), m_target.wide)
        << "UTF-16 with its terminating zero";
    EXPECT_EQ(std::string(kTextUtf8, sizeof kTextUtf8), m_target.narrow)
        << "the ANSI code page is UTF-8: nothing is lost, and the zero ends the block";
    EXPECT_FALSE(m_source.m_bOutOfDrag) << "the in-drag flag is set while the loop asks";
    EXPECT_FALSE(m_source.IsInDrag());
}

TEST_F(DragText, EscapeCancelsTheDrag) {
    // The left button stays down throughout, so the end of the drag can only come from the key and
    // not from a release.
    m_source.m_steps = {
        [&] { m_backend.MouseMove(450, 150); },
        [&] { m_backend.Key(VK_ESCAPE, true); },
        [&] { m_backend.Key(VK_ESCAPE, false); },
    };
    EXPECT_EQ(DRAGDROP_S_CANCEL, NerDragText(&m_source, u"text"));
    EXPECT_EQ(1, m_target.enters);
    // The drag had already entered the target, so cancelling must tell it to leave; otherwise it
    // would go on waiting for a drop.
    EXPECT_EQ(1, m_target.leaves);
    EXPECT_EQ(0, m_target.drops);
    EXPECT_FALSE(m_source.IsInDrag());
}

TEST_F(DragText, ADataObjectThatCannotBeMadeStartsNoDrag) {
    // The object itself, its UTF-16 block, its UTF-8 block.
    for (int after : {0, 1, 2}) {
        SCOPED_TRACE(after);
        // The count is cleared in every round, so that a loop that ran shows up in the round that
        // caused it.
        m_source.m_asked = 0;
        ScriptDrop();
        m_source.m_next = 0;
        // One allocation fails after the given number have succeeded: 0 hits the object, 1 its
        // UTF-16 block and 2 its UTF-8 block. In the later two cases a partly built object has to
        // be given up.
        NerDragTextFailAllocationsForTest(1, after);
        EXPECT_EQ(E_OUTOFMEMORY, NerDragText(&m_source, u"text"));
        EXPECT_EQ(0, m_source.m_asked) << "no drag loop ran";
        EXPECT_EQ(0, m_target.enters);
        // A failed start must not leave the mouse captured, or input would keep going to the
        // dragging window.
        EXPECT_EQ(nullptr, GetCapture());
    }
    NerDragTextFailAllocationsForTest(0);
    // With failures off the same source drops normally, so the failed rounds left nothing behind.
    // None of their steps ran, which is why the button is still down from SetUp.
    ScriptDrop();
    m_source.m_next = 0;
    EXPECT_EQ(DRAGDROP_S_DROP, NerDragText(&m_source, u"text"));
}

TEST_F(DragText, ATargetMayKeepTheDataAfterItsSourceWent) {
    // The source is on the heap so that it can be destroyed while the target still holds the data
    // object.
    auto* source = new CScriptedSource;
    source->m_steps = {
        [&] { m_backend.MouseMove(450, 150); },
        [&] { m_backend.MouseButton(NerMouseButton::Left, false); },
    };
    EXPECT_EQ(DRAGDROP_S_DROP, NerDragText(source, u"kept"));
    delete source; // the element that dragged goes
    ASSERT_NE(nullptr, m_target.data);
    EXPECT_EQ("k", Get(m_target.data, CF_TEXT).substr(0, 1)) << "the kept object still gives its text";
    m_target.data->Release(); // the last reference: nothing of the source is reached (sanitizer)
    // Cleared so that TearDown does not release the same reference again.
    m_target.data = nullptr;
}

TEST_F(DragText, NoDataObjectRunsNoDrag) {
    ScriptDrop();
    // An arbitrary start value: finding it unchanged shows that the call wrote no effect.
    DWORD effect = 7;
    EXPECT_EQ(S_OK, NerDoDragDrop(&m_source, nullptr, DROPEFFECT_COPY, &effect));
    EXPECT_EQ(0, m_source.m_asked);
    EXPECT_EQ(7u, effect);
}

TEST_F(DragText, QueryGetDataGivesTheVerdictOnTheLastEntryExamined) {
    IDataObject* data = DraggedObject();
    ASSERT_NE(nullptr, data);
    // The walk takes the wide entry first and the narrow one second. It stops at a full match and
    // otherwise returns what the last entry said. Wide text as a stream fails on the medium at the
    // first entry, then on the format at the second, so the format error is the one returned. That
    // entry differs in medium too, which shows that the format is compared first.
    const struct {
        const char* what;
        FORMATETC format;
        HRESULT expected;
    } cases[] = {
        {"text, wide, as a block", Format(CF_UNICODETEXT), S_OK},
        {"text, narrow, as a block", Format(CF_TEXT), S_OK},
        {"narrow text as a stream", Format(CF_TEXT, TYMED_ISTREAM), DV_E_TYMED},
        {"wide text as a stream: the narrow entry's verdict stands", Format(CF_UNICODETEXT, TYMED_ISTREAM),
         DV_E_FORMATETC},
        {"a format not stored", Format(CF_HDROP), DV_E_FORMATETC},
        {"wide text of another index: the walk goes on to the narrow entry",
         Format(CF_UNICODETEXT, TYMED_HGLOBAL, 0), DV_E_FORMATETC},
        {"narrow text of another index", Format(CF_TEXT, TYMED_HGLOBAL, 0), DV_E_LINDEX},
        {"narrow text of another aspect", Format(CF_TEXT, TYMED_HGLOBAL, -1, 4), DV_E_DVASPECT},
    };
    for (auto& c : cases) {
        FORMATETC f = c.format;
        EXPECT_EQ(c.expected, data->QueryGetData(&f)) << c.what;
    }
    EXPECT_EQ(E_INVALIDARG, data->QueryGetData(nullptr));
    CNerDataObject* empty = new CNerDataObject(nullptr);
    // A new object starts with a count of zero, so the test takes the first reference itself and
    // the Release below destroys the object.
    empty->AddRef();
    FORMATETC f = Format(CF_TEXT);
    // With no entry to examine, the walk returns the verdict it started with.
    EXPECT_EQ(DV_E_TYMED, empty->QueryGetData(&f)) << "an empty object";
    empty->Release();
}

TEST_F(DragText, TheEnumeratorWalksTheTwoFormats) {
    IDataObject* data = DraggedObject();
    ASSERT_NE(nullptr, data);
    // A pointer that is not null goes in, so the null found after the failed call must have been
    // written by it.
    IEnumFORMATETC* list = reinterpret_cast<IEnumFORMATETC*>(1);
    EXPECT_EQ(E_NOTIMPL, data->EnumFormatEtc(DATADIR_SET, &list));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(E_POINTER, data->EnumFormatEtc(DATADIR_GET, nullptr));
    ASSERT_EQ(S_OK, data->EnumFormatEtc(DATADIR_GET, &list));
    FORMATETC got[3] = {};
    // A marker that shows whether the refused call touched the array.
    got[0].cfFormat = 99;
    EXPECT_EQ(S_FALSE, list->Next(2, got, nullptr)) << "two records need somewhere to count them";
    EXPECT_EQ(99, got[0].cfFormat) << "nothing copied";
    ULONG fetched = 9;
    // A request for none reports zero and leaves the position alone, since the next call still
    // finds both records.
    EXPECT_EQ(S_FALSE, list->Next(0, got, &fetched));
    EXPECT_EQ(0u, fetched);
    EXPECT_EQ(S_FALSE, list->Next(3, got, &fetched)) << "fewer than asked";
    ASSERT_EQ(2u, fetched);
    EXPECT_EQ(CF_UNICODETEXT, got[0].cfFormat);
    EXPECT_EQ(CF_TEXT, got[1].cfFormat);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(TYMED_HGLOBAL, got[i].tymed);
        EXPECT_EQ(DVASPECT_CONTENT, got[i].dwAspect);
        EXPECT_EQ(-1, got[i].lindex);
        EXPECT_EQ(nullptr, got[i].ptd);
    }
    EXPECT_EQ(S_FALSE, list->Next(1, got, nullptr)) << "at the end";
    EXPECT_EQ(S_OK, list->Reset());
    // A skip is refused when it would land on the end, and the position then stays put. That holds
    // for two of two here and for one of one below, so Skip cannot be used to exhaust the list.
    EXPECT_EQ(S_FALSE, list->Skip(2)) << "a skip to the end moves nothing";
    EXPECT_EQ(S_OK, list->Next(1, got, nullptr));
    EXPECT_EQ(CF_UNICODETEXT, got[0].cfFormat) << "still at the start";
    EXPECT_EQ(S_FALSE, list->Skip(1)) << "exactly the one remaining";
    IEnumFORMATETC* copy = nullptr;
    EXPECT_EQ(E_POINTER, list->Clone(nullptr));
    // The clone starts at the original's position, 1 of 2. It then runs to its own end, while the
    // original can still deliver the second record.
    ASSERT_EQ(S_OK, list->Clone(&copy));
    EXPECT_EQ(S_OK, copy->Next(1, got, nullptr));
    EXPECT_EQ(CF_TEXT, got[0].cfFormat) << "the clone goes on where the original was";
    EXPECT_EQ(S_FALSE, copy->Next(1, got, nullptr));
    EXPECT_EQ(S_OK, list->Next(1, got, nullptr)) << "the original's position is its own";
    copy->Release();
    list->Release();
}

TEST_F(DragText, ReferencesOfTheDataObjectAndItsEnumerators) {
    // The count runs 0 at birth, 1 after AddRef, 2 after QueryInterface and 1 after its release.
    // The enumerator makes it 2 and the clone 3; dropping the test's own reference leaves 2.
    auto* data = new CNerDataObject(&m_source);
    EXPECT_EQ(0, data->m_nRefsCount.load());
    // The object must survive this call, for the rest of the test goes on using it.
    EXPECT_EQ(0u, data->Release()) << "a release at zero does nothing";
    EXPECT_EQ(1u, data->AddRef());
    void* p = nullptr;
    EXPECT_EQ(S_OK, data->QueryInterface(IID_IDataObject, &p));
    EXPECT_EQ(static_cast<IDataObject*>(data), p);
    EXPECT_EQ(2, data->m_nRefsCount.load());
    data->Release();
    EXPECT_EQ(E_NOINTERFACE, data->QueryInterface(IID_IDropSource, &p));
    // p held the object from the successful query, so the null shows that a failed query clears
    // the output.
    EXPECT_EQ(nullptr, p);
    ASSERT_TRUE(data->SetUnicodeText(CF_UNICODETEXT, u"x"));
    IEnumFORMATETC* list = nullptr;
    ASSERT_EQ(S_OK, data->EnumFormatEtc(DATADIR_GET, &list));
    EXPECT_EQ(2, data->m_nRefsCount.load()) << "the enumerator holds its data object";
    IEnumFORMATETC* copy = nullptr;
    ASSERT_EQ(S_OK, list->Clone(&copy));
    EXPECT_EQ(3, data->m_nRefsCount.load());
    // From here on the test owns no reference, and the object is reached only through the
    // enumerators.
    EXPECT_EQ(2u, data->Release()) << "the enumerators keep it";
    list->Release();
    FORMATETC f{};
    EXPECT_EQ(S_OK, copy->Next(1, &f, nullptr)) << "the object is still there behind the clone";
    copy->Release(); // the last reference: the object goes with its blocks (checked by the sanitizer)
}

TEST_F(DragText, StoredEntriesAndTheCopiesHandedOut) {
    auto* data = new CNerDataObject(nullptr);
    data->AddRef();
    FORMATETC f = Format(CF_TEXT);
    STGMEDIUM m{};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = BlockOf("first");
    // The last argument decides ownership. With FALSE the object copies the block and the caller
    // frees its own; with TRUE the block passes to the object, so the test does not free the
    // second one.
    ASSERT_EQ(S_OK, data->SetData(&f, &m, FALSE)) << "kept as a copy";
    EXPECT_EQ("first", BytesOf(m.hGlobal)) << "the caller's block is still the caller's";
    GlobalFree(m.hGlobal);
    m.hGlobal = BlockOf("second");
    ASSERT_EQ(S_OK, data->SetData(&f, &m, TRUE)) << "taken over";
    EXPECT_EQ(2u, data->GetFormatCount()) << "an entry of the same format is added, not replaced";
    // Lookups run from the front, so the older of two equal entries wins and the second cannot be
    // reached through GetData.
    EXPECT_EQ("first", Get(data, CF_TEXT)) << "the first entry answers";
    STGMEDIUM a{}, b{};
    ASSERT_EQ(S_OK, data->GetData(&f, &a));
    ASSERT_EQ(S_OK, data->GetData(&f, &b));
    EXPECT_NE(a.hGlobal, b.hGlobal) << "each caller gets a block of its own";
    // With no releaser named, ReleaseStgMedium frees the block itself. That is right only because
    // the block is the caller's own copy.
    EXPECT_EQ(nullptr, a.pUnkForRelease);
    ReleaseStgMedium(&a);
    ReleaseStgMedium(&b);
    // Releasing both copies must leave the stored block whole.
    EXPECT_EQ("first", Get(data, CF_TEXT));
    EXPECT_EQ(E_INVALIDARG, data->GetData(nullptr, &a));
    EXPECT_EQ(E_INVALIDARG, data->SetData(&f, nullptr, TRUE));
    EXPECT_EQ(E_NOTIMPL, data->GetDataHere(&f, &a));
    FORMATETC out{};
    EXPECT_EQ(DATA_S_SAMEFORMATETC, data->GetCanonicalFormatEtc(&f, &out));
    EXPECT_EQ(E_INVALIDARG, data->GetCanonicalFormatEtc(&f, nullptr));
    DWORD connection = 0;
    EXPECT_EQ(OLE_E_ADVISENOTSUPPORTED, data->DAdvise(&f, 0, nullptr, &connection));
    EXPECT_EQ(E_NOTIMPL, data->DUnadvise(0));
    EXPECT_EQ(OLE_E_ADVISENOTSUPPORTED, data->EnumDAdvise(nullptr));
    data->Release();
}

// Makes the data of an announced format when asked, noting whether the button was up.
class CRenderingObject : public CNerDataObject {
public:
    CRenderingObject() : CNerDataObject(nullptr) {}
    bool RenderData(const FORMATETC& format, STGMEDIUM* medium, bool dropping) override {
        // The flag is noted before the format is looked at, so refused requests count as well. On
        // success the new block goes to the asker, and Get releases it.
        m_calls.push_back(dropping);
        if (format.cfFormat != CF_TEXT)
            return false;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = BlockOf("made");
        return true;
    }
    std::vector<bool> m_calls;
};

TEST_F(DragText, AFormatAnnouncedWithoutDataIsMadeWhenAsked) {
    auto* data = new CRenderingObject;
    data->AddRef();
    // A medium of all zeros has the kind TYMED_NULL. An entry stored with it only announces a
    // format, and its data is made on request.
    STGMEDIUM none{};
    for (UINT cf : {CF_TEXT, CF_UNICODETEXT}) {
        FORMATETC f = Format(cf);
        ASSERT_EQ(S_OK, data->SetData(&f, &none, TRUE));
    }
    EXPECT_EQ("made", Get(data, CF_TEXT));
    EXPECT_EQ("(none)", Get(data, CF_UNICODETEXT)) << "a format the object could not make";
    // Two reads make two calls, so storing the announcements asked for nothing.
    EXPECT_EQ((std::vector<bool>{false, false}), data->m_calls) << "asked while the button is down";
    // SetUp left the button down. Releasing it is the only change between the two reads, so the
    // flag must follow the button.
    m_backend.MouseButton(NerMouseButton::Left, false);
    Pump();
    EXPECT_EQ("made", Get(data, CF_TEXT));
    // The last recorded call would still be false if the first result had been kept, so this also
    // shows that the data is made anew for each request.
    EXPECT_TRUE(data->m_calls.back()) << "asked once the button is up: the drop";
    // An entry with real data refuses a foreign index with DV_E_LINDEX, as the verdict table above
    // shows; an announced one does not compare it.
    FORMATETC f = Format(CF_TEXT, TYMED_HGLOBAL, 5);
    EXPECT_EQ(S_OK, data->QueryGetData(&f)) << "an announced entry answers whatever its index";
    data->Release();
    auto* plain = new CNerDataObject(nullptr);
    plain->AddRef();
    f = Format(CF_TEXT);
    ASSERT_EQ(S_OK, plain->SetData(&f, &none, TRUE));
    EXPECT_EQ("(none)", Get(plain, CF_TEXT)) << "the base object makes nothing";
    plain->Release();
}

TEST_F(DragText, ATargetDeviceIsCopiedInAndOut) {
    auto* data = new CNerDataObject(nullptr);
    data->AddRef();
    auto* device = static_cast<DVTARGETDEVICE*>(CoTaskMemAlloc(sizeof(DVTARGETDEVICE) + 8));
    std::memset(device, 0x5A, sizeof(DVTARGETDEVICE) + 8);
    // The record has a variable length given by tdSize, here eight bytes past the structure, and a
    // copy must take the tail too. The size is set after the fill, which would otherwise overwrite
    // it.
    device->tdSize = sizeof(DVTARGETDEVICE) + 8;
    FORMATETC f = Format(CF_TEXT);
    f.ptd = device;
    STGMEDIUM m{};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = BlockOf("x");
    ASSERT_EQ(S_OK, data->SetData(&f, &m, TRUE));
    CoTaskMemFree(device); // the caller's record goes; the object keeps its own
    IEnumFORMATETC* list = nullptr;
    ASSERT_EQ(S_OK, data->EnumFormatEtc(DATADIR_GET, &list));
    // The first round frees the record it got. The second must receive a new one with the same
    // content, which fails if the enumerator hands out its own pointer.
    for (int round = 0; round < 2; ++round) {
        FORMATETC got{};
        ASSERT_EQ(S_OK, list->Next(1, &got, nullptr));
        ASSERT_NE(nullptr, got.ptd);
        EXPECT_EQ(sizeof(DVTARGETDEVICE) + 8, got.ptd->tdSize);
        EXPECT_EQ(0x5A, got.ptd->tdData[0]);
        CoTaskMemFree(got.ptd); // as every receiver of a record does
        // There is a single entry, so without the reset the second round would find the list at
        // its end.
        list->Reset();
    }
    list->Release();
    data->Release();
}

TEST(DragTextMedia, CopiesOwnWhatTheyHold) {
    FORMATETC f = Format(CF_TEXT);
    STGMEDIUM source{};
    source.tymed = TYMED_HGLOBAL;
    source.hGlobal = BlockOf("abc");
    STGMEDIUM copy{};
    // Without a fixture: copying media needs no window and no drag.
    ASSERT_EQ(S_OK, NerCopyStgMedium(&copy, &source, &f));
    EXPECT_NE(source.hGlobal, copy.hGlobal);
    EXPECT_EQ("abc", BytesOf(copy.hGlobal));
    ReleaseStgMedium(&copy);
    ReleaseStgMedium(&source);

    char16_t name[] = u"/tmp/file";
    source = STGMEDIUM{};
    source.tymed = TYMED_FILE;
    // The name is a local array, so this source is never passed to ReleaseStgMedium, which would
    // try to free it. Only the copy owns an allocated name.
    source.lpszFileName = name;
    ASSERT_EQ(S_OK, NerCopyStgMedium(&copy, &source, &f));
    EXPECT_NE(name, copy.lpszFileName);
    EXPECT_EQ(std::u16string(name), std::u16string(copy.lpszFileName));
    ReleaseStgMedium(&copy);

    source = STGMEDIUM{};
    source.tymed = TYMED_ISTORAGE;
    // The copy starts with a valid kind, so the TYMED_NULL found afterwards was written by the
    // failed call. A caller that releases the copy anyway then has nothing to free.
    copy.tymed = TYMED_HGLOBAL;
    EXPECT_EQ(DV_E_TYMED, NerCopyStgMedium(&copy, &source, &f)) << "a medium kind the layer does not carry";
    EXPECT_EQ(TYMED_NULL, copy.tymed);
}

TEST(DragTextSource, AnswersOfTheDropSource) {
    CNerDropSource source;
    const struct {
        BOOL escape;
        DWORD keys;
        HRESULT expected;
    } cases[] = {
        {TRUE, MK_LBUTTON, DRAGDROP_S_CANCEL},
        {FALSE, MK_LBUTTON, S_OK},
        {FALSE, MK_RBUTTON, S_OK},
        {FALSE, MK_LBUTTON | MK_CONTROL, S_OK},
        {FALSE, 0, DRAGDROP_S_DROP},
        {FALSE, MK_MBUTTON, DRAGDROP_S_DROP},
        {FALSE, MK_SHIFT, DRAGDROP_S_DROP},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.expected, source.QueryContinueDrag(c.escape, c.keys)) << c.escape << " " << c.keys;
    EXPECT_EQ(DRAGDROP_S_USEDEFAULTCURSORS, source.GiveFeedback(DROPEFFECT_COPY));
    // The count stays at 1 whatever is called, so a source on the stack or inside another object
    // is never deleted through its interface.
    EXPECT_EQ(1u, source.AddRef()) << "the owner keeps the source";
    EXPECT_EQ(1u, source.Release());
    void* p = nullptr;
    EXPECT_EQ(S_OK, source.QueryInterface(IID_IDropSource, &p));
    EXPECT_EQ(static_cast<IDropSource*>(&source), p);
    EXPECT_EQ(E_NOINTERFACE, source.QueryInterface(IID_IDataObject, &p));
}

} // namespace
} // namespace NER::gui::test
