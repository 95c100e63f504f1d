// The view of the command runner: the command line, the Run button and the read-only output,
// filling the frame's client area.
//
// Idle (no pipe, Run enabled) or running (a pipe, Run disabled): Run moves it to running when
// the pipe starts, the pipe's end message moves it back, after "--- End of Log ---", and so does
// Stop, which ends the command's process group, after "--- Stopped ---". Each move is told to
// the state callback (the frame's status bar and its Stop button follow it). The view
// owns its running pipe; at the end message (or when the view goes away) it closes and deletes
// it, so the pipe is never used after it is gone and no command outlives the window.
//
// Threads: the window's thread only; the pipe's reader writes into the output with sends.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "runpad/console-pipe.h"
#include "windows-gui/atl/atl-windowimpl.h"

namespace KrRunpad {

constexpr int IDC_COMMAND = 1000;
constexpr int IDC_RUN = 1001;
constexpr int IDC_OUTPUT = 1002;
// The characters the output keeps; older ones make room for new output.
constexpr int kOutputLimit = 100 * 1000;

// How the view asks the user: MessageBoxW unless a test records the boxes.
using MessageBoxFn = std::function<int(HWND owner, const char16_t* text, const char16_t* caption, UINT type)>;

class CRunpadView : public ATL::CWindowImpl<CRunpadView> {
public:
    DECLARE_WND_CLASS(u"KrRunpadView")

    CRunpadView();
    ~CRunpadView();

    // The output's whole text into the file at path, with LF line ends, as UTF-8; false with
    // "Cannot open file <path>" or "Error writing to file <path>".
    bool SaveToFile(const std::u16string& path, std::u16string& error);
    void AppendText(std::u16string_view text);
    void ClearOutput();
    // Ends the running command, if any.
    void Stop();

    HWND CommandEdit() const { return m_command; }
    HWND RunButton() const { return m_run; }
    HWND OutputEdit() const { return m_outputEdit; }
    CConsolePipe* RunningPipe() const { return m_pipe.get(); }

    MessageBoxFn m_messageBox;
    // Told each move between idle and running, with the command that runs (empty when idle).
    std::function<void(bool bRunning, const std::u16string& command)> m_onStateChanged;
    // The shell the pipes start; a test may name a missing one.
    std::string m_shell = "/bin/sh";

    BEGIN_MSG_MAP(CRunpadView)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_RUNPAD_PIPE_ENDED, OnPipeEnded)
    MESSAGE_HANDLER(DM_GETDEFID, OnGetDefId)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    COMMAND_ID_HANDLER(IDC_RUN, OnRun)
    END_MSG_MAP()

private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPipeEnded(UINT, WPARAM, LPARAM, BOOL&);
    // The focus the frame hands on goes to the command line, ready for typing.
    LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL&) {
        ::SetFocus(m_command);
        return 0;
    }
    // Run is the default button: Enter anywhere in the view presses it.
    LRESULT OnGetDefId(UINT, WPARAM, LPARAM, BOOL&) { return MAKELONG(IDC_RUN, DC_HASDEFID); }
    LRESULT OnRun(WORD, WORD, HWND, BOOL&);
    void StopPipe();
    void Tell(bool bRunning, const std::u16string& command) {
        if (m_onStateChanged)
            m_onStateChanged(bRunning, command);
    }

    HWND m_command = nullptr;
    HWND m_run = nullptr;
    HWND m_outputEdit = nullptr;
    HFONT m_font = nullptr;
    std::unique_ptr<CConsolePipe> m_pipe;
    // Handing commands to one running shell is never switched on.
    bool m_persistent = false;
};

} // namespace KrRunpad
