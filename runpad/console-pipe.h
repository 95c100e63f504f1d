// The console pipe: one shell command started with its output and errors on one pipe, read on a
// thread of its own and written, chunk by chunk, into an edit control with synchronous window
// messages.
//
// Start runs "/bin/sh -c <command>" (persistent: a "/bin/sh" that reads the commands from its
// standard input) in a process group of its own; our ends of the pipes are close-on-exec, so
// no other child inherits them. The reader converts the bytes as UTF-8 and carries a sequence
// that a read cut in two over to the next read, so no character is split.
//
// Close stops everything the pipe started: it wakes the reader, ends the command's process group
// (the shell and whatever it started), joins the reader and collects the shell. The caller may
// call it at any time on the thread that owns the output window; it serves the reader's pending
// sends while it waits, so a reader blocked in a send cannot hold it up.
//
// Threads: Start and Close on the output window's thread; OnOutput on the reader thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "platform-gui/api/win32.h"

namespace KrRunpad {

// UTF-8 bytes to UTF-16, fed a piece at a time: a sequence that the end of a piece cuts is kept
// for the next piece; a malformed byte becomes U+FFFD.
class CUtf8Carry {
public:
    std::u16string Feed(std::string_view bytes);
    // The rest at the end of the stream: an unfinished sequence becomes U+FFFD.
    std::u16string Finish();

private:
    std::string m_pending;
};

// The end message the view gets when a command's output has ended, wParam the pipe.
constexpr UINT WM_RUNPAD_PIPE_ENDED = WM_APP + 1;

class CConsolePipe {
public:
    // Options.
    static constexpr uint32_t kPrefixLines = 2;
    static constexpr uint32_t kPersistent = 4;
    static constexpr uint32_t kKeepObject = 8;

    // Start's results.
    static constexpr int kStarted = 0;
    static constexpr int kNotStarted = 1;
    static constexpr int kBusyOrFailed = 2;

    // The bytes one read takes at most, and the most bytes of the reads ready at once that go
    // to the output in one change.
    static constexpr size_t kReadSize = 255;
    static constexpr size_t kBatchSize = 128 * 1024;

    CConsolePipe(HWND output, uint32_t options);
    virtual ~CConsolePipe();
    CConsolePipe(const CConsolePipe&) = delete;
    CConsolePipe& operator=(const CConsolePipe&) = delete;

    int Start(const std::u16string& command);
    void Close();

    bool Running() const { return m_reader.joinable(); }
    pid_t ChildProcessId() const { return m_pid; }
    // True once the reader has reached the end of the output (or was stopped).
    bool ReaderEnded() const { return m_ended.load(); }

    // Where the shell comes from; a test points it at a missing program.
    std::string m_shell = "/bin/sh";

protected:
    // A chunk of output, or null at its end; on the reader thread.
    virtual void OnOutput(const char16_t* text);
    HWND m_output;

private:
    void ReadLoop();
    bool SendLine(const std::u16string& command);

    uint32_t m_options;
    std::thread m_reader;
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_stop{false};
    pid_t m_pid = -1;
    int m_childInput = -1;
    int m_childOutput = -1;
    int m_wake[2] = {-1, -1};
};

// The view's pipe: at the end of the output it first tells the view.
class CKrConsolePipe : public CConsolePipe {
public:
    using CConsolePipe::CConsolePipe;

protected:
    void OnOutput(const char16_t* text) override;
};

// The line-end rule of the output: every CR LF to LF, then every LF to CR LF.
std::u16string NormaliseLineEnds(std::u16string_view text);

// Appends text at the end of an edit control, the oldest 255 characters dropped first when the
// edit is near its limit; the caret ends after the text, scrolled into view.
void AppendToEdit(HWND edit, std::u16string_view text);

} // namespace KrRunpad
