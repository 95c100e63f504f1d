// The custom button: a button the toolkit draws itself (no Windows control) around a content
// element, usually a text made from a string.
//
// The button holds its content with a reference and is its parent; the content gets the class
// "custom-button-content" and does not take the focus, the button gets "default-custom-button-
// class", the type class "__BUTTON__" and the push-button accessibility role. Its look comes
// from the sixteen rules every host style sheet holds (NerUIAddCustomButtonRules): the button's
// own background shows as a border as wide as its inset, the content's inset is the text's
// padding, and the two add up to 3 pixels in every state so the text does not move.
//
// Style matching sees the element model's states ('d', 'p', 'h' or 'i', 'f') and, for a button
// that shows as the dialog's default button and is enabled, 'u' when it is not focused, or 'o'
// when it is focused and hot. Taking the button off its host drops the default look first.
//
// The button is one piece for the mouse: a point over its content hits the button, so a press
// and a release on the text click it.
//
// Threads: the UI thread of the host window.
#pragma once

#include "portable/collections/ner-ref.h"
#include "portable/ui/ner-ui-element.h"
#include "portable/ui/ner-ui-style-sheet.h"
#include "portable/ui/ner-ui-text-id.h"
#include "windows-gui/ui/NerUIText.h"
#include "windows-gui/ui/NerUIContentWrapper.h"

namespace NER {

// The style classes of the button and of its content.
constexpr char kNerUICustomButtonClass[] = "default-custom-button-class";
constexpr char kNerUICustomButtonContentClass[] = "custom-button-content";
// The push-button role of accessibility.
constexpr int kNerUIRolePushButton = 43;

// Appends the sixteen rules of the custom button's default look.
void NerUIAddCustomButtonRules(CNerUIStyleSheet& sheet);

class CNerUICustomButton : public CNerUIContentWrapperBase {
public:
    // Without content.
    CNerUICustomButton();
    // With a single-line text centred both ways, made by the button.
    explicit CNerUICustomButton(const CNerUITextID& text);
    // Around a content element (the button takes a reference).
    explicit CNerUICustomButton(INerUIElement* pContent);
    ~CNerUICustomButton() override;

    // The text content the button made, or null.
    CNerUIText* GetTextContent() const { return m_pText; }
    // Sets the made text (and the accessible name); false without a made text.
    bool SetText(const CStringW& sText);

    // Marks the button as the dialog's default button while the dialog is built: Default goes
    // straight into the own and the default values without change handling; then a repaint.
    void SetDefault(bool bDefault);
    // The same through the property setter, so the change handling runs.
    virtual void SetDefaultByProperty(bool bDefault);
    // Whether the button shows as the default button; the focus logic moves it.
    void SetDefaultLook(bool bOn) override;
    bool GetDefaultLook() const { return m_bDefaultLook; }

    // ---- INerUIElement ----
    CStringA GetPseudoClasses() override;
    INerUIElement* HitTest(int32_t x, int32_t y) override;
    bool IsPushButton() override { return true; }
    INerUIElement* NavigateFocus(int nKind) override { return NavigateFocusAsPushButton(nKind); }
    CNerUIVariant GetDefaultProperty(int id) override;

    // ---- the window side ----
    void Detach() override;

protected:
    void OnPropertiesChanged(const CNerList<int>& ids) override;

private:
    void Init();

    CNerUIText* m_pText = nullptr;
    bool m_bDefaultLook = false;
    CNerUIStyleRule m_defaults;
};

} // namespace NER

using NER::CNerUICustomButton;
using NER::kNerUICustomButtonClass;
using NER::kNerUICustomButtonContentClass;
using NER::kNerUIRolePushButton;
using NER::NerUIAddCustomButtonRules;
