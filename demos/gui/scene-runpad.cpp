// The runpad scene: the command runner's window made headless, a demo command typed into its
// command line and run with Enter; the log tells the keys and the output as it stands at the
// end, and the window's snapshot is left as a PNG.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <string>

#include "demos/gui/scenes.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-gui/images/image-codecs.h"
#include "runpad/main-frame.h"

namespace KrGuiDemo {
namespace {

// Starts the command runner's frame on a headless backend, types this command key by key and
// serves messages until the output shows the end of the run or ten seconds pass. The two edits are
// then read back into the log, and the pixels of the frame's surface are saved if a path was
// given. The return value is 0 only if the run ended and a wanted picture was written. The doubled
// backslashes leave octal escapes for printf, whose two bytes are the UTF-8 form of an accented e.
const char kDemoCommand[] = "echo hi; printf 'caf\\303\\251 au lait\\n'";

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        if (c == u'\r')
            continue; // the edit's line ends are CR LF; the log's LF
        else if (c < 0x80)
            out += static_cast<char>(c);
        else
            out += "\\u" + std::to_string(static_cast<unsigned>(c));
    return out;
}

std::u16string Text(HWND h) {
    auto length = static_cast<int>(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
    // One unit more than the length leaves room for the terminating null; the text is then cut to
    // what was really copied, or to nothing when that is 0.
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    int got = GetWindowTextW(h, text.data(), length + 1);
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return text;
}

} // namespace

int RunRunpad(std::ostream& out, const std::string& pngPath) {
    NER::gui::CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend))
        return 1;
    int rc = 1;
    {
        // The surfaces present before the start are noted so that the first new one can be taken
        // as the frame's. It receives the keys and is the one pictured.
        auto before = backend.GetSurfaceIds();
        KrRunpad::CMainFrame frame;
        if (KrRunpad::RunpadStart(frame, u"", SW_SHOW)) {
            NER::gui::NerSurfaceId surface = 0;
            for (NER::gui::NerSurfaceId id : backend.GetSurfaceIds())
                if (std::find(before.begin(), before.end(), id) == before.end() && surface == 0)
                    surface = id;
            backend.Focus(surface);
            // Serves messages until done holds, for at most ten seconds of real time, as the
            // command runs outside the backend's clock. The frame sees each message first, through
            // PreTranslateMessage. The 5 ms wait lets done be tested again even when no message
            // comes.
            auto serve = [&](auto done) {
                auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!done() && std::chrono::steady_clock::now() < end) {
                    MSG msg;
                    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                        if (!frame.PreTranslateMessage(&msg)) {
                            TranslateMessage(&msg);
                            DispatchMessageW(&msg);
                        }
                    MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, 0);
                }
                return done();
            };
            out << "typed: " << kDemoCommand << ", Enter\n";
            for (char c : std::string(kDemoCommand)) {
                // Letters and digits have their capital's code as virtual key; other signs go with
                // key 0 and their text alone, apart from the space.
                UINT vk =
                    std::isalnum(static_cast<unsigned char>(c)) ? static_cast<UINT>(std::toupper(c)) : 0;
                backend.KeyPress(c == ' ' ? VK_SPACE : vk, std::u16string(1, static_cast<char16_t>(c)));
            }
            backend.KeyPress(VK_RETURN, u"\r");
            // Both tests are needed: serve asks before it has served the Enter, when no pipe is
            // running yet, and only the closing text tells a finished run from one not begun.
            bool ended = serve([&] {
                return frame.m_view.RunningPipe() == nullptr &&
                       Text(frame.m_view.OutputEdit()).find(u"End of Log") != std::u16string::npos;
            });
            out << "command line: " << Narrow(Text(frame.m_view.CommandEdit())) << "\n";
            out << "output:\n" << Narrow(Text(frame.m_view.OutputEdit()));
            out << "Run " << (IsWindowEnabled(frame.m_view.RunButton()) ? "enabled" : "disabled") << "\n";
            rc = ended ? 0 : 1;
            if (ended && !pngPath.empty()) {
                NER::gui::NerSurfacePixels px;
                NER::gui::NerImage image;
                if (NER::gui::NerGuiGetSurfacePixels(surface, px)) {
                    // Held for the copy of the rows, to the end of this block.
                    NER::gui::NerSurfacePixelsLock hold;
                    image.width = px.width;
                    image.height = px.height;
                    image.argb.resize(static_cast<size_t>(px.width) * px.height);
                    for (int y = 0; y < px.height; ++y) {
                        const auto* row =
                            reinterpret_cast<const uint32_t*>(px.data + static_cast<size_t>(y) * px.stride);
                        std::copy(row, row + px.width,
                                  image.argb.begin() + static_cast<ptrdiff_t>(y) * px.width);
                    }
                }
                if (!NER::gui::WritePngFile(image, pngPath)) {
                    std::cerr << "kr-gui-demo: cannot write " << pngPath << "\n";
                    rc = 1;
                } else {
                    out << "snapshot runpad " << image.width << "x" << image.height << " in " << pngPath
                        << "\n";
                }
            }
            // The frame's window is destroyed and the remaining messages are served before the
            // layer shuts down; the frame object itself goes at the end of the block, also before
            // the shutdown.
            frame.DestroyWindow();
        }
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    NER::gui::NerGuiShutdown();
    return rc;
}

} // namespace KrGuiDemo
