// The forms suites' doubles and fixture: a storage that keeps its value the way the job options
// dialog's storages do (it captures its initial value, can refuse a value or be read-only), the
// options dialog base that runs a step of its own after a successful apply, a form dialog that
// its test describes, and a fixture that shows dialogs modeless or runs them modally over an
// owner window on the headless backend.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <cstdlib>

#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/images/image-codecs.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/system/ner-textconv.h"
#include "windows-gui/gui/NerFormDialog.h"

namespace NER::gui::test {

// The job options dialog's storage: the value it was made with is its initial value; Store
// always sets the changed flag.
class CEditStorage : public CNerReferenceCountingT<CEditStorage, CNerFormViewModel::IStorage> {
public:
    explicit CEditStorage(const CNerUIVariant& value) : m_value(value), m_initial(value) {}

    bool GetValue(CNerUIVariant& value, CStringW&) override {
        value = m_value;
        return true;
    }
    void GetInitialValue(CNerUIVariant& value) override { value = m_initial; }
    bool Validate(const CNerUIVariant& value, CStringW& sError) override {
        ++m_nValidated;
        if (!m_sRefusal.IsEmpty() && value.ToString() == m_sRefused) {
            sError = m_sRefusal;
            return false;
        }
        return true;
    }
    bool Store(const CNerUIVariant& value, bool& bChanged, CStringW&) override {
        ++m_nStored;
        m_value = value;
        bChanged = true;
        return true;
    }
    bool IsReadOnly() override { return m_bReadOnly; }
    bool HasInitialValue() override { return true; }

    // Refuses exactly this text of a value with the error text.
    void Refuse(const CStringW& sValue, const CStringW& sError) {
        m_sRefused = sValue;
        m_sRefusal = sError;
    }

    CNerUIVariant m_value;
    CNerUIVariant m_initial;
    bool m_bReadOnly = false;
    int m_nValidated = 0;
    int m_nStored = 0;
    CStringW m_sRefused;
    CStringW m_sRefusal;
};

// A form dialog its test describes; it hears the idle of the modal loops it owns (a message box
// over it) and reports them to the test.
class CTestFormDialog : public CNerFormDialog {
public:
    explicit CTestFormDialog(const std::function<void(CTestFormDialog&)>& describe = {}) {
        if (describe)
            describe(*this);
    }
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        if (uMsg == WM_ENTERIDLE && dwMsgMapID == 0 && m_onOwnedIdle) {
            m_onOwnedIdle(reinterpret_cast<HWND>(lParam));
            ::PostMessageW(reinterpret_cast<HWND>(lParam), WM_NULL, 0, 0);
            lResult = 0;
            return TRUE;
        }
        return CNerFormDialog::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
    }
    // The field of an id, as the view model holds it.
    template <class T>
    T* Field(const CNerUIVariant& id) {
        return dynamic_cast<T*>(GetField(id));
    }
    std::function<void(HWND)> m_onOwnedIdle;
};

// The options dialog base: after a successful apply it runs a step of its own; it puts the
// captions of selects and numeric edits after their input.
class CBaseOptionsDlg : public CTestFormDialog {
public:
    explicit CBaseOptionsDlg(const std::function<void(CTestFormDialog&)>& describe = {})
        : CTestFormDialog([&](CTestFormDialog& d) {
              d.m_bCaptionAfterInput = true;
              if (describe)
                  describe(d);
          }) {}
    bool ApplyValues(bool& bChanged, CStringW& sError) override {
        ++m_nApplies;
        if (!CNerFormDialog::ApplyValues(bChanged, sError))
            return false;
        ++m_nOwnSteps;
        return true;
    }
    int m_nApplies = 0;
    int m_nOwnSteps = 0;
};

// What a message box showed: its title, its text and its buttons ("1 OK").
struct CBoxSeen {
    std::u16string title;
    std::u16string text;
    std::vector<std::string> buttons;
};

inline std::u16string WindowText(HWND h) {
    char16_t buf[1024] = {};
    GetWindowTextW(h, buf, 1024);
    return buf;
}

// The element's own control window.
inline HWND ControlWindowOf(INerUIElement* pElement) {
    CNerUIControlNative* pNative = NerUIControlOf(pElement);
    return pNative != nullptr ? pNative->GetOwnWindow() : nullptr;
}

inline CBoxSeen ReadBox(HWND box) {
    CBoxSeen seen;
    seen.title = WindowText(box);
    for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        char16_t cls[64] = {};
        GetClassNameW(c, cls, 64);
        std::u16string text = WindowText(c);
        if (std::u16string(cls) == u"Button")
            seen.buttons.push_back(std::to_string(GetDlgCtrlID(c)) + " " +
                                   std::string(text.begin(), text.end()));
        else if (GetDlgCtrlID(c) == 0xFFFF)
            seen.text = text;
    }
    return seen;
}

class FormTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 900, 700});
        Pump();
    }
    void TearDown() override {
        Close();
        if (m_owner != nullptr)
            DestroyWindow(m_owner);
        GuiTest::TearDown();
    }

    // Shows the dialog modeless over the owner (the fixture holds a reference until Close).
    template <class TDialog>
    TDialog* Show(TDialog* pDialog) {
        Close();
        pDialog->AddRef();
        m_pShown = pDialog;
        std::vector<NerSurfaceId> before = m_backend.GetSurfaceIds();
        m_hShown = pDialog->CreateModeless(m_owner);
        EXPECT_NE(nullptr, m_hShown);
        Pump();
        m_shownSurface = 0;
        // The dialog's surface comes first; its tooltip popup's after it.
        for (NerSurfaceId id : m_backend.GetSurfaceIds())
            if (m_shownSurface == 0 && std::find(before.begin(), before.end(), id) == before.end())
                m_shownSurface = id;
        return pDialog;
    }
    // The shown dialog's pixels as a PNG named so in the folder $KR_TEST_SHOTS names, when set.
    void Shoot(const std::string& name) {
        const char* shots = std::getenv("KR_TEST_SHOTS");
        NerSurfacePixels px;
        if (shots == nullptr || !NerGuiGetSurfacePixels(m_shownSurface, px))
            return;
        NerSurfacePixelsLock hold;
        NerImage image;
        image.width = px.width;
        image.height = px.height;
        for (int y = 0; y < px.height; ++y)
            for (int x = 0; x < px.width; ++x) {
                const uint8_t* p = px.data + static_cast<size_t>(y) * px.stride + x * 4;
                image.argb.push_back(0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]);
            }
        WritePngFile(image, std::string(shots) + "/" + name);
    }
    void Close() {
        if (m_hShown != nullptr && IsWindow(m_hShown))
            DestroyWindow(m_hShown);
        m_hShown = nullptr;
        Pump();
        if (m_pShown != nullptr)
            m_pShown->Release();
        m_pShown = nullptr;
    }

    // Runs the dialog modally; each idle of its loop runs the next step (given the dialog's
    // window); with no step left the run is ended with 999, a code no case expects.
    INT_PTR RunModal(CNerFormDialog* pDialog, std::vector<std::function<void(HWND)>> steps) {
        pDialog->AddRef();
        INT_PTR r = RunModalSteps([&] { return pDialog->DoModal(m_owner); }, std::move(steps));
        pDialog->Release();
        Pump();
        return r;
    }

    static HWND WindowOf(INerUIElement* pElement) { return ControlWindowOf(pElement); }
    // A click of the left button in the middle of the element's window.
    void ClickOn(INerUIElement* pElement) {
        RECT r{};
        GetWindowRect(WindowOf(pElement), &r);
        m_backend.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        Pump();
    }
    // The element's rectangle in the dialog's client area.
    static CNerUIRect RectOf(INerUIElement* pElement) { return pElement->GetRect(); }

    HWND m_owner = nullptr;
    CNerFormDialog* m_pShown = nullptr;
    NerSurfaceId m_shownSurface = 0;
    HWND m_hShown = nullptr;
};

inline CNerArray<CNerFormItem> Items(std::initializer_list<std::pair<CNerUIVariant, const char16_t*>> list) {
    CNerArray<CNerFormItem> items;
    for (const auto& [value, text] : list)
        items.Add(CNerFormItem(value, text, CStringW()));
    return items;
}

// A sample options form: edits, check boxes, a select, a radio group with an extension pane, a
// numeric edit, a link and the buttons.
struct Sample {
    CStringW host = u"backup.example";
    CStringW user = u"operator";
    bool useProxy = true;
    bool compress = false;
    int32_t level = 1;
    int32_t mode = 2;
    // The port refuses the one of the system's own server.
    CNerRefPtr<CEditStorage> port = MakePort();

    static CEditStorage* MakePort() {
        auto* p = new CEditStorage(CNerUIVariant(8022));
        p->Refuse(u"22", u"Port 22 belongs to the system's own SSH server.");
        return p;
    }
};

inline CNerArray<CNerUIVariant> Ids(const char16_t* id) {
    CNerArray<CNerUIVariant> ids;
    ids.Add(CNerUIVariant(id));
    return ids;
}

inline void DescribeSample(CTestFormDialog& f, Sample& s) {
    f.SetTitle(u"Connection options");
    f.m_bCaptionAfterInput = true;
    f.SetInitialSize(360, -1);
    f.BeginVGroup(CNerUIVariant(u"the_form"));
    f.BeginTitledVGroup(CNerUIVariant(u"server"), u"Server");
    f.AddEditBox(CNerUIVariant(u"host"), &s.host, u"Host name:", u"The server's name or address");
    f.AddNumEditWithSpin(CNerUIVariant(u"port"), s.port, u"Port", u"", 1, 65535);
    f.EndGroup();
    f.AddCheckBox(CNerUIVariant(u"proxy"), &s.useProxy, u"Use a proxy", u"");
    f.AddEditBox(CNerUIVariant(u"user"), &s.user, u"Proxy user:", u"");
    f.AddCheckBox(CNerUIVariant(u"compress"), &s.compress, u"Compress", u"");
    f.AddSelect(CNerUIVariant(u"level"), &s.level, u"Compression level", u"",
                Items({{0, u"Fast"}, {1, u"Normal"}, {2, u"Best"}}));
    CNerFormRadioGroup* mode = f.AddRadioGroup(
        CNerUIVariant(u"mode"), new CNerFormVariableStorage(&s.mode), u"When a file changes on both sides",
        true, u"", Items({{1, u"Ask"}, {2, u"Keep the newer"}, {3, u"Keep both"}}));
    mode->GetExtensionPane(1)->GetTableBuilder().Add(new CNerUIText(u"(by modification time)")).Done();
    f.AddLink(u"What do these options mean?", u"", u"https://example.org/help/options");
    f.DisableWhenAllFalse(CNerUIVariant(u"user"), Ids(u"proxy"));
    f.DisableWhenAllFalse(CNerUIVariant(u"level"), Ids(u"compress"));
    f.BeginHGroup(CNerUIVariant(u"buttons"));
    f.AddButton(IDOK, u"OK", u"");
    f.AddButton(IDCANCEL, u"Cancel", u"");
    f.EndGroup();
    f.EndGroup();
}

class CSampleDialog : public CTestFormDialog {
public:
    CSampleDialog() { DescribeSample(*this, m_values); }
    Sample m_values;
};

} // namespace NER::gui::test
