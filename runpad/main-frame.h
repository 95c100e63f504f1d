// runpad's main window: a rebar with a flat, list-style toolbar (Clear, Save, Stop, Help, and
// Print, Cut, Copy and Paste shown disabled), the view in the client area and a status bar with
// "Ready", or "Running: " and the command while one runs; Stop is enabled only then.
// Ctrl+N clears and Ctrl+S saves; the message filter applies those keys first, then the view's
// dialog navigation, so Tab moves between its controls.
//
// Threads: the thread that creates the frame.
#pragma once

#include <string>

#include "runpad/runpad-view.h"
#include "windows-gui/atl/atl-app.h"
#include "windows-gui/atl/atl-frame.h"

namespace KrRunpad {

constexpr int ID_CLEAR = 57600;
constexpr int ID_SAVE = 57603;
constexpr int ID_STOP = 57604;
constexpr int ID_PRINT = 57607;
constexpr int ID_COPY = 57634;
constexpr int ID_CUT = 57635;
constexpr int ID_PASTE = 57637;
constexpr int ID_HELP_ABOUT = 57664;

class CMainFrame : public WTL::CFrameWindowImpl<CMainFrame>, public WTL::CMessageFilter {
public:
    DECLARE_FRAME_WND_CLASS(u"KrRunpadFrame", 0)

    ~CMainFrame();

    CRunpadView m_view;
    HWND m_toolbar = nullptr;
    // The path Save writes to without asking (a test's); empty: the save dialog asks.
    std::u16string m_savePath;

    BOOL PreTranslateMessage(MSG* msg) override;

    BEGIN_MSG_MAP(CMainFrame)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    COMMAND_ID_HANDLER(ID_CLEAR, OnClear)
    COMMAND_ID_HANDLER(ID_SAVE, OnSave)
    COMMAND_ID_HANDLER(ID_STOP, OnStop)
    COMMAND_ID_HANDLER(ID_HELP_ABOUT, OnAbout)
    CHAIN_MSG_MAP(WTL::CFrameWindowImpl<CMainFrame>)
    END_MSG_MAP()

private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnClear(WORD, WORD, HWND, BOOL&);
    LRESULT OnSave(WORD, WORD, HWND, BOOL&);
    LRESULT OnStop(WORD, WORD, HWND, BOOL&);
    LRESULT OnAbout(WORD, WORD, HWND, BOOL&);
};

// Makes the frame and shows it; a command line that is not empty goes into the command line and
// is posted to run at once. False when the frame cannot be made.
bool RunpadStart(CMainFrame& frame, const std::u16string& commandLine, int show);

// RunpadStart, then the thread's message loop; its answer, or 0 when no frame could be made.
int RunpadRun(const std::u16string& commandLine, int show);

// The About box: the program's name and version 1.0, and OK, centred over its parent.
void RunpadAbout(HWND parent);

} // namespace KrRunpad
