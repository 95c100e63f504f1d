// The themed elements that wrap one content element (custom buttons, the clickable table pane
// base): the content is held with a reference, has the wrapper as its parent and fills the
// wrapper's content rectangle.
//
// The wrapper passes on to its content the reading direction, the two enlargements
// (EnlargeWidthBy and EnlargeHeightBy, which widen the content and not the wrapper), creation
// on the host and detach, and the messages of the content's controls. It measures as its
// content plus its own padding and insets: without content its minimum is empty and it has no
// preferred size. Its focus rectangle runs one pixel outside the content rectangle.
//
// Threads: the UI thread of the host window.
#pragma once

#include "portable/collections/ner-ref.h"
#include "portable/ui/ner-ui-element.h"
#include "windows-gui/ui/NerUIClick.h"
#include "windows-gui/ui/NerUIThemed.h"

namespace NER {

class CNerUIContentWrapperBase : public CNerUIElementBase, public CNerUIElementNativeThemedBase {
public:
    CNerUIContentWrapperBase();
    ~CNerUIContentWrapperBase() override;

    // Puts the content in place of the former one (null for none).
    void SetContent(INerUIElement* pContent);

    // ---- INerUIElement ----
    INerUIElement* GetContentElement() override { return m_pContent; }
    void SetReadingOrder(int nMode) override;
    void SetProperty(int id, const CNerUIVariant& value) override;
    bool GetCachedSize(CNerUISize& size) override;
    // The part metrics' defaults come before the model's.
    CNerUIVariant GetDefaultProperty(int id) override;
    void Place(const CNerUIRect& rect, bool bApply) override { CNerUIElementNativeBase::Place(rect, bApply); }
    // Hover and press looks, then the clicks (NerUIClick.h).
    bool OnEvent(CNerUIEvent& ev) override { return NerUIThemedOnEvent(this, this, ev); }

    // ---- the window side ----
    bool CompleteAttach(HWND hWndHost) override;
    void Detach() override;
    bool ReflectMessage(const MSG& msg, bool& bClaimed, bool& bResultValid, LRESULT& lResult) override;
    // The content's controls are answered with the wrapper's colours (or what shows through
    // its part) over those it was given.
    bool HandleControlColor(const CNerUIPaintContext& ctx, UINT uMsg, HWND hWndControl,
                            HBRUSH& hBrush) override;
    void DrawFocus(CNerUIPaintContext& ctx) override;
    // The frame level around the themed one (windows-gui/ui-dump/NerUINativeDump.cpp); the
    // content is left out, as it is no child of a layout.
    CStringW DumpHtmlLevels(const CStringW& sBaseLevel) override;

protected:
    CNerUISize CalcContentMinSize() override;
    bool CalcContentPreferredSize(CNerUISize& size) override;
    void LayoutChildren() override;
    // The content box of a border-box size.
    CNerUISize BorderToContentBox(CNerUISize size);

    CNerRefPtr<INerUIElement> m_pContent;
};

} // namespace NER

using NER::CNerUIContentWrapperBase;
