// The sample options form on an X server (tools/with-xvfb starts one for the suite), driven by
// xdotool: it shows as the headless backend renders it; clearing the proxy check box disables
// the proxy user's field through its rule (its edit then takes no click and no typing), and
// the screen shows what the same click renders headless; a refused port keeps the dialog open behind an
// "Invalid data" box, which Return closes; a good port and OK store every field and close it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>

#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/tests/gui/form_test_support.h"
#include "windows-gui/tests/ui/x11_support.h"

namespace NER::gui::test {
namespace {

class X11FormDialog : public X11DialogTest {
protected:
    // The middle of an element's control window on the screen.
    static POINT CentreOf(INerUIElement* pElement) {
        RECT r{};
        GetWindowRect(ControlWindowOf(pElement), &r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // xdotool clicks the element; the layer is served until the click arrived.
    bool ClickOn(INerUIElement* pElement, const std::function<bool()>& arrived) {
        POINT p = CentreOf(pElement);
        CommandResult c = RunServing("xdotool mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) +
                                     " click 1 mousemove 1200 1000");
        return c.status == 0 && WaitFor(arrived);
    }
    // xdotool types the text over the whole text of the element's edit.
    bool TypeInto(INerUIElement* pEdit, const std::string& text, const std::function<bool()>& arrived) {
        POINT p = CentreOf(pEdit);
        CommandResult c = RunServing("xdotool mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) +
                                     " click 1 key Home shift+End type " + text);
        return c.status == 0 && WaitFor(arrived);
    }
};

TEST_F(X11FormDialog, TheSampleFormShowsAsTheHeadlessBackendRendersIt) {
    ExpectDialogAsHeadless<CSampleDialog>("form-dialog-sample-x11.png");
}

TEST_F(X11FormDialog, RulesRefusalAndOkDrivenByXdotool) {
    HWND owner = nullptr, h = nullptr;
    NerSurfaceId surface = 0;
    ::Window window = 0;
    CSampleDialog* d = OpenOnScreen<CSampleDialog>(owner, h, surface, window);
    ASSERT_NE(nullptr, d);
    ASSERT_TRUE(WaitSettled(window, {}));

    // The rule: clearing "Use a proxy" disables the proxy user.
    CNerUIElementBase* user = d->GetField(CNerUIVariant(u"user"))->GetElement();
    ASSERT_TRUE(user->IsEnabled());
    auto* proxy = d->Field<CNerFormCheckBox>(CNerUIVariant(u"proxy"));
    ASSERT_TRUE(ClickOn(proxy->GetCheckBox(), [&] { return !user->IsEnabled(); }))
        << "the proxy user's field was disabled by its rule";
    ASSERT_TRUE(WaitSettled(window, {}));
    // Disabled on the screen too: the edit's window takes neither the click nor the typing.
    CNerUIEdit* userEdit = d->Field<CNerFormEditBox>(CNerUIVariant(u"user"))->GetEdit();
    EXPECT_FALSE(IsWindowEnabled(ControlWindowOf(userEdit)));
    POINT at = CentreOf(userEdit);
    EXPECT_EQ(0, RunServing("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) +
                            " click 1 type abc")
                     .status);
    ASSERT_TRUE(WaitSettled(window, {}));
    EXPECT_EQ(u"operator", userEdit->GetEditText());
    EXPECT_NE(ControlWindowOf(userEdit), GetFocus());
    RunServing("xdotool mousemove 1200 1000");
    ASSERT_TRUE(WaitSettled(window, {}));
    Shoot(window, "form-dialog-proxy-cleared-x11.png");
    std::string screen = ScreenRgbOf(window);
    CloseOnScreen(d, h, owner);

    // The same click on the headless backend renders the same pixels.
    int width = 0;
    std::string headless =
        HeadlessRendering<CSampleDialog>(width, [](CNerHeadlessBackend& backend, CSampleDialog* s) {
            POINT p = CentreOf(s->Field<CNerFormCheckBox>(CNerUIVariant(u"proxy"))->GetCheckBox());
            backend.Click(p.x, p.y);
            backend.MouseMove(1200, 1000);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        });
    ASSERT_FALSE(headless.empty());
    EXPECT_EQ("", Difference(headless, screen, width)) << "the cleared proxy on the screen";
    OpenLayer(true);
    d = OpenOnScreen<CSampleDialog>(owner, h, surface, window);
    ASSERT_NE(nullptr, d);
    ASSERT_TRUE(WaitSettled(window, {}));
    proxy = d->Field<CNerFormCheckBox>(CNerUIVariant(u"proxy"));
    user = d->GetField(CNerUIVariant(u"user"))->GetElement();
    ASSERT_TRUE(ClickOn(proxy->GetCheckBox(), [&] { return !user->IsEnabled(); }));

    // A refused port: the dialog stays, behind the error box, which Return closes.
    auto* port = d->Field<CNerFormNumEditWithSpin>(CNerUIVariant(u"port"));
    ASSERT_TRUE(TypeInto(port->GetEdit(), "22", [&] { return port->GetEdit()->GetEditText() == u"22"; }));
    std::vector<CBoxSeen> boxes;
    std::future<CommandResult> answer;
    auto before = m_backend->GetSurfaceIds();
    d->m_onOwnedIdle = [&](HWND box) {
        if (answer.valid())
            return;
        ::Window boxWindow = m_backend->GetSurfaceWindow(NewSurface(before, m_backend->GetSurfaceIds()));
        if (boxWindow == 0 || !Settled(boxWindow))
            return;
        boxes.push_back(ReadBox(box));
        Shoot(boxWindow, "form-dialog-invalid-data-x11.png");
        answer = RunBeside("xdotool key Return");
    };
    auto* ok = d->Field<CNerFormButton>(CNerUIVariant(IDOK));
    ASSERT_TRUE(ClickOn(ok->GetButton(), [&] { return answer.valid(); }));
    ASSERT_TRUE(answer.valid());
    EXPECT_EQ(0, answer.get().status);
    d->m_onOwnedIdle = nullptr;
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(u"Invalid data", boxes[0].title);
    EXPECT_EQ(u"Port 22 belongs to the system's own SSH server.", boxes[0].text);
    EXPECT_EQ(std::vector<std::string>{"1 OK"}, boxes[0].buttons);
    EXPECT_TRUE(IsWindow(h)) << "the dialog stayed open";
    EXPECT_EQ(CNerUIVariant(8022), d->m_values.port->m_value) << "nothing was stored";
    EXPECT_TRUE(d->m_values.useProxy);

    // A good port, then OK: every field is stored and the dialog closes.
    ASSERT_TRUE(TypeInto(port->GetEdit(), "2222", [&] { return port->GetEdit()->GetEditText() == u"2222"; }));
    ASSERT_TRUE(ClickOn(ok->GetButton(), [&] { return !IsWindow(h); })) << "OK closed the dialog";
    EXPECT_EQ(CNerUIVariant(u"2222"), d->m_values.port->m_value);
    EXPECT_FALSE(d->m_values.useProxy);
    EXPECT_EQ(CStringW(u"backup.example"), d->m_values.host);
    CloseOnScreen(d, IsWindow(h) ? h : nullptr, owner);
}

} // namespace
} // namespace NER::gui::test
