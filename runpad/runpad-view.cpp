/*
 * Lays out the command line, Run button and output edit, and drives commands through a pipe that
 * writes into that edit. OnRun logs the command, starts a pipe and stores it in m_pipe only once
 * it has started, so a non-null m_pipe is what marks the view as running. Stop and OnPipeEnded
 * lead back to idle: both close the pipe, write a marker line, enable Run and tell the callback.
 * WM_DESTROY and the destructor only close the pipe. SaveToFile turns the edit's CR LF lines back
 * into LF.
 */
#include "runpad/runpad-view.h"

#include <cstdio>

#include "platform/pathcodec.h"

namespace KrRunpad {
namespace {

constexpr int kMargin = 7;
constexpr int kLineHeight = 22;
constexpr int kRunWidth = 75;

// The length leaves out the terminating null, so the buffer is one longer and is cut back to the
// count really copied: "echo hi" gives length 7, a buffer of 8 and a result of 7. An empty control
// gives an empty string.
std::u16string WindowText(HWND h) {
    auto length = static_cast<int>(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    int got = GetWindowTextW(h, text.data(), length + 1);
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return text;
}

} // namespace

CRunpadView::CRunpadView() {
    m_messageBox = [](HWND owner, const char16_t* text, const char16_t* caption, UINT type) {
        return MessageBoxW(owner, text, caption, type);
    };
}

// StopPipe does nothing here if WM_DESTROY already ran it. The font waits until now because the
// output edit still exists, and uses it, when its parent gets WM_DESTROY.
CRunpadView::~CRunpadView() {
    StopPipe();
    if (m_font != nullptr)
        DeleteObject(m_font);
}

LRESULT CRunpadView::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    // The creation order of the three controls is also their Tab order.
    m_command = CreateWindowExW(
        WS_EX_CLIENTEDGE, u"Edit", nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 10,
        kLineHeight, m_hWnd, reinterpret_cast<HMENU>(static_cast<intptr_t>(IDC_COMMAND)), nullptr, nullptr);
    // The cue shows only while the line has no focus, so it never hides what is typed.
    SendMessageW(m_command, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(u"<enter command here>"));
    m_run = CreateWindowExW(0, u"Button", u"Run", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0,
                            kRunWidth, kLineHeight, m_hWnd,
                            reinterpret_cast<HMENU>(static_cast<intptr_t>(IDC_RUN)), nullptr, nullptr);
    m_outputEdit = CreateWindowExW(
        WS_EX_CLIENTEDGE, u"Edit", nullptr,
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
            ES_AUTOVSCROLL | ES_AUTOHSCROLL,
        0, 0, 10, 10, m_hWnd, reinterpret_cast<HMENU>(static_cast<intptr_t>(IDC_OUTPUT)), nullptr, nullptr);
    m_font = CreateFontW(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, u"Courier New");
    if (m_font != nullptr)
        SendMessageW(m_outputEdit, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    // Every change lays the whole output out again, so a command that writes without end would
    // slow the window down without bound: the output keeps the newest kOutputLimit characters.
    SendMessageW(m_outputEdit, EM_LIMITTEXT, kOutputLimit, 0);
    return 0;
}

// The command line widens with the view, Run keeps to its right edge, the output takes the rest.
LRESULT CRunpadView::OnSize(UINT, WPARAM, LPARAM lParam, BOOL&) {
    int cx = LOWORD(lParam), cy = HIWORD(lParam);
    // In a view 640 wide, Run starts at 640 - 7 - 75 = 558 and the command line is 558 - 14 = 544
    // wide, from 7 to 551, leaving a gap of 7. Below a width of 96 the command line's width would
    // turn negative and is held at 0.
    int runLeft = cx - kMargin - kRunWidth;
    int commandWidth = runLeft - kMargin - kMargin;
    ::MoveWindow(m_command, kMargin, kMargin, commandWidth > 0 ? commandWidth : 0, kLineHeight, TRUE);
    ::MoveWindow(m_run, runLeft, kMargin, kRunWidth, kLineHeight, TRUE);
    int top = kMargin + kLineHeight + kMargin;
    int w = cx - 2 * kMargin, h = cy - top - kMargin;
    ::MoveWindow(m_outputEdit, kMargin, top, w > 0 ? w : 0, h > 0 ? h : 0, TRUE);
    return 0;
}

LRESULT CRunpadView::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    // The pipe closes while the output edit its reader writes to still exists. Clearing handled
    // lets the message go on to its default processing.
    StopPipe();
    handled = FALSE;
    return 0;
}

void CRunpadView::StopPipe() {
    if (m_pipe != nullptr) {
        m_pipe->Close();
        m_pipe.reset();
    }
}

LRESULT CRunpadView::OnRun(WORD, WORD, HWND, BOOL&) {
    std::u16string command = WindowText(m_command);
    if (command.empty()) {
        m_messageBox(m_hWnd, u"Please enter a command to run", u"runpad", MB_OK);
        ::SetFocus(m_command);
        return 0;
    }
    // Logged before the pipe starts, or the command's first output could land above its own
    // heading. A command that cannot start therefore keeps its heading in the output.
    AppendText(u"--- " + command + u" ---\n");
    if (m_pipe != nullptr) {
        // A plain pipe answers busy: the command is dropped.
        m_pipe->Start(command);
        return 0;
    }
    // A local holds the pipe until Start succeeds, so a failed one never looks like a running
    // command. The shell must be set before Start.
    auto pipe = std::make_unique<CKrConsolePipe>(m_outputEdit, m_persistent ? CConsolePipe::kPersistent : 0u);
    pipe->m_shell = m_shell;
    if (pipe->Start(command) != CConsolePipe::kStarted) {
        pipe.reset();
        m_messageBox(m_hWnd, u"Can't execute that!", u"runpad", MB_OK);
        SendMessageW(m_command, EM_SETSEL, 0, -1);
        ::SetFocus(m_command);
        return 0;
    }
    m_pipe = std::move(pipe);
    if (!m_persistent)
        ::EnableWindow(m_run, FALSE);
    Tell(true, command);
    return 0;
}

void CRunpadView::Stop() {
    if (m_pipe == nullptr)
        return;
    // Closing first keeps the command's last output from landing below the marker.
    StopPipe();
    AppendText(u"--- Stopped ---\n\n");
    ::EnableWindow(m_run, TRUE);
    Tell(false, std::u16string());
}

// wParam carries the pipe's address, which is only compared and never followed, since that pipe
// may already be deleted.
LRESULT CRunpadView::OnPipeEnded(UINT, WPARAM wParam, LPARAM, BOOL&) {
    // An end message of a pipe already stopped (the view was cleared of it) is late news.
    if (m_pipe == nullptr || reinterpret_cast<CConsolePipe*>(wParam) != m_pipe.get())
        return 0;
    AppendText(u"--- End of Log ---\n\n");
    StopPipe();
    ::EnableWindow(m_run, TRUE);
    Tell(false, std::u16string());
    return 0;
}

void CRunpadView::AppendText(std::u16string_view text) {
    AppendToEdit(m_outputEdit, text);
}

void CRunpadView::ClearOutput() {
    SetWindowTextW(m_outputEdit, u"");
}

bool CRunpadView::SaveToFile(const std::u16string& path, std::u16string& error) {
    std::u16string text = WindowText(m_outputEdit);
    // Only a CR directly before an LF is dropped; a lone CR stays, so "a\r\nb\rc" becomes
    // "a\nb\rc".
    std::u16string lf;
    lf.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n'))
            lf.push_back(text[i]);
    FILE* f = std::fopen(NerPathToBytes(path).c_str(), "w");
    if (f == nullptr) {
        error = u"Cannot open file " + path;
        return false;
    }
    std::string bytes = NerPathToBytes(lf);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may reach the disk, and fail, only there.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        error = u"Error writing to file " + path;
        return false;
    }
    return true;
}

} // namespace KrRunpad
