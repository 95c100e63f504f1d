#include "runpad/main-frame.h"

#include <vector>

#include "platform-gui/dialogs/dialog-template.h"
#include "windows-gui/atl/atl-dialog.h"
#include "windows-gui/atl/atl-dlgs.h"
#include "windows-gui/gui/NerWindowPlacement.h"

namespace KrRunpad {
namespace {

WTL::CAppModule g_module;

class CAboutDlg : public ATL::CDialogImpl<CAboutDlg> {
public:
    BEGIN_MSG_MAP(CAboutDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDOK, OnClose)
    COMMAND_ID_HANDLER(IDCANCEL, OnClose)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
        CenterWindow(GetParent());
        return TRUE;
    }
    LRESULT OnClose(WORD, WORD id, HWND, BOOL&) {
        EndDialog(id);
        return 0;
    }
};

std::vector<uint8_t> AboutTemplate() {
    NER::gui::NerDialogTemplateInfo head;
    head.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
    head.cx = 187;
    head.cy = 70;
    head.title = u"About";
    head.pointSize = 8;
    head.face = u"MS Shell Dlg";
    NER::gui::CNerDialogTemplate t(head);
    t.Add(WS_VISIBLE | SS_CENTER, 25, 15, 140, 20, 0xFFFF, u"Static", u"runpad Application v1.0");
    t.Add(WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 130, 50, 50, 14, IDOK, u"Button", u"OK");
    return NER::gui::NerWriteDialogTemplate(t.Info());
}

struct ToolButton {
    int id;
    const char16_t* text; // null: a button without text
    bool enabled;
};

// The toolbar's buttons in order, 0 a separator.
constexpr ToolButton kButtons[] = {
    {ID_CLEAR, u"Clear", true},  {ID_SAVE, u"Save", true},
    {ID_STOP, u"Stop", false},   {0, nullptr, false},
    {ID_CUT, u"Cut", false},     {ID_COPY, u"Copy", false},
    {ID_PASTE, u"Paste", false}, {0, nullptr, false},
    {ID_PRINT, u"Print", false}, {ID_HELP_ABOUT, u"Help", true},
};

} // namespace

void RunpadAbout(HWND parent) {
    static std::vector<uint8_t> bytes = AboutTemplate();
    CAboutDlg dlg;
    dlg.DoModalIndirect(reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), parent);
}

CMainFrame::~CMainFrame() {
    if (m_hAccel != nullptr)
        ::DestroyAcceleratorTable(m_hAccel);
}

LRESULT CMainFrame::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    m_toolbar =
        CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, WTL::ATL_SIMPLE_TOOLBAR_PANE_STYLE | TBSTYLE_LIST, 0,
                        0, 100, 30, m_hWnd, nullptr, nullptr, nullptr);
    ::SendMessageW(m_toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    ::SendMessageW(m_toolbar, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_MIXEDBUTTONS);
    for (const ToolButton& b : kButtons) {
        TBBUTTON tb{};
        tb.iBitmap = b.id == 0 ? 0 : I_IMAGENONE;
        tb.idCommand = b.id;
        tb.fsState = b.enabled || b.id == 0 ? TBSTATE_ENABLED : 0;
        tb.fsStyle = b.id == 0 ? BTNS_SEP : BTNS_BUTTON | BTNS_AUTOSIZE | BTNS_SHOWTEXT;
        tb.iString = b.text != nullptr ? reinterpret_cast<INT_PTR>(b.text) : -1;
        ::SendMessageW(m_toolbar, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&tb));
    }
    ::SendMessageW(m_toolbar, TB_AUTOSIZE, 0, 0);
    CreateSimpleReBar(WTL::ATL_SIMPLE_REBAR_NOBORDER_STYLE);
    AddSimpleReBarBand(m_toolbar, nullptr, TRUE);
    CreateSimpleStatusBar(u"Ready");
    m_hWndClient =
        m_view.Create(m_hWnd, nullptr, nullptr,
                      WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_EX_CONTROLPARENT);
    m_view.m_onStateChanged = [this](bool bRunning, const std::u16string& command) {
        const std::u16string status = bRunning ? u"Running: " + command : std::u16string(u"Ready");
        ::SetWindowTextW(m_hWndStatusBar, status.c_str());
        ::SendMessageW(m_toolbar, TB_ENABLEBUTTON, ID_STOP, MAKELONG(bRunning ? TRUE : FALSE, 0));
    };
    ACCEL keys[] = {{FCONTROL | FVIRTKEY, 'N', ID_CLEAR}, {FCONTROL | FVIRTKEY, 'S', ID_SAVE}};
    m_hAccel = CreateAcceleratorTableW(keys, 2);
    return 0;
}

BOOL CMainFrame::PreTranslateMessage(MSG* msg) {
    if (WTL::CFrameWindowImpl<CMainFrame>::PreTranslateMessage(msg))
        return TRUE;
    return m_view.m_hWnd != nullptr && IsDialogMessageW(m_view.m_hWnd, msg);
}

LRESULT CMainFrame::OnClear(WORD, WORD, HWND, BOOL&) {
    m_view.ClearOutput();
    return 0;
}

LRESULT CMainFrame::OnSave(WORD, WORD, HWND, BOOL&) {
    std::u16string path = m_savePath;
    if (path.empty()) {
        WTL::CFileDialog dlg(FALSE, u"*.txt", u"runpad.txt", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, nullptr,
                             ::GetActiveWindow());
        if (dlg.DoModal(::GetActiveWindow()) != IDOK)
            return 0;
        path = dlg.m_szFileName;
    }
    std::u16string error;
    if (!m_view.SaveToFile(path, error))
        m_view.m_messageBox(::GetActiveWindow(), error.c_str(), u"Cannot save file", MB_OK | MB_ICONERROR);
    return 0;
}

LRESULT CMainFrame::OnStop(WORD, WORD, HWND, BOOL&) {
    m_view.Stop();
    return 0;
}

LRESULT CMainFrame::OnAbout(WORD, WORD, HWND, BOOL&) {
    RunpadAbout(::GetActiveWindow());
    return 0;
}

bool RunpadStart(CMainFrame& frame, const std::u16string& commandLine, int show) {
    RECT r = NER::NerFirstWindowRect(640, 480, 0);
    if (frame.Create(nullptr, &r, u"runpad", WS_OVERLAPPEDWINDOW) == nullptr)
        return false;
    frame.ShowWindow(show);
    if (!commandLine.empty()) {
        ::SetWindowTextW(frame.m_view.CommandEdit(), commandLine.c_str());
        ::PostMessageW(frame.m_view.m_hWnd, WM_COMMAND, IDC_RUN, 0);
    }
    return true;
}

int RunpadRun(const std::u16string& commandLine, int show) {
    WTL::CMessageLoop loop;
    g_module.AddMessageLoop(&loop);
    CMainFrame frame;
    int code = 0;
    if (RunpadStart(frame, commandLine, show)) {
        loop.AddMessageFilter(&frame);
        code = loop.Run();
        loop.RemoveMessageFilter(&frame);
    }
    g_module.RemoveMessageLoop();
    return code;
}

} // namespace KrRunpad
