/*
 * Hosts a rich edit control inside the edit element and translates line ends between the two. Text
 * is reduced to single CRs on its way in, through the constructor or SetValue, and GetValue
 * expands it to CR LF on its way out. The window class is unknown until BeforeCreate loads the
 * library, so the class name stays empty before that, and also when no library loads.
 * ApplyControlStyle works both before and after the window exists, sending its messages only in
 * the second case.
 */
#include "windows-gui/ui/NerUIRichEdit.h"

#include <vector>

#include "portable/base/ner-base.h"

namespace NER {

namespace {

constexpr DWORD kSaveSel = 0x8000; // ES_SAVESEL

// The library stays loaded until the program ends.
struct CRichEditLibrary {
    HMODULE m_hModule = nullptr;
    const char16_t* m_pszClass = nullptr;
    CRichEditLibrary() {
        // The newer library is tried first; the older one is loaded just when that fails, and each
        // comes with its own class name. If both fail, the class stays null.
        m_hModule = ::LoadLibraryW(u"Riched20.dll");
        if (m_hModule != nullptr) {
            m_pszClass = u"RichEdit20W";
            return;
        }
        m_hModule = ::LoadLibraryW(u"RichEdit32.dll");
        if (m_hModule != nullptr)
            m_pszClass = u"RICHEDIT";
    }
    ~CRichEditLibrary() {
        if (m_hModule != nullptr)
            ::FreeLibrary(m_hModule);
    }
};

CStringW ReplaceAll(const CStringW& s, const char16_t* from, const char16_t* to) {
    CStringW out = s;
    out.Replace(from, to);
    return out;
}

} // namespace

const char16_t* CNerUIRichEdit::LoadRichEditClass() {
    // The static is constructed on the first call, so the outcome, even a failure, holds for later
    // calls.
    static CRichEditLibrary library;
    return library.m_pszClass;
}

CNerUIRichEdit::CNerUIRichEdit(const CStringW& sText) : CNerUIEdit(ReplaceAll(sText, u"\r\n", u"\r")) {
    m_sClass = CStringW();
}

void CNerUIRichEdit::BeforeCreate() {
    CNerUIEdit::BeforeCreate();
    const char16_t* pszClass = LoadRichEditClass();
    if (pszClass == nullptr) {
        // The element stays without a control window.
        NerAssertReport(__FILE__, __LINE__, 0, u"pszRichEditClassName", 0);
        m_sClass = CStringW();
        return;
    }
    m_sClass = pszClass;
}

void CNerUIRichEdit::ApplyControlStyle() {
    CNerUIEdit::ApplyControlStyle();
    m_dwStyle |= kSaveSel;
    if (GetBoolProperty(NerUIProp::AutoHScrollBar))
        m_dwStyle |= WS_HSCROLL;
    if (GetBoolProperty(NerUIProp::AutoVScrollBar))
        m_dwStyle |= WS_VSCROLL;
    // The style bits above can be set without a window, the messages below cannot. The event mask
    // matters: a rich edit control sends no EN_CHANGE until asked to.
    if (m_hElementWindow == nullptr)
        return;
    CChangeScope change(this);
    if (m_bEmulateSystemEdit)
        ::SendMessageW(m_hElementWindow, EM_SETEDITSTYLE, SES_EMULATESYSEDIT, SES_EMULATESYSEDIT);
    ::SendMessageW(m_hElementWindow, EM_SETEVENTMASK, 0, ENM_CHANGE);
}

CStringW CNerUIRichEdit::GetControlText() {
    GETTEXTLENGTHEX length{GTL_NUMCHARS | GTL_PRECISE, 1200};
    const LRESULT n =
        ::SendMessageW(m_hElementWindow, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0);
    if (n < 0) {
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
        return CStringW();
    }
    std::vector<char16_t> buffer(static_cast<size_t>(n) + 1, 0);
    // The size is in bytes and includes the terminator: 5 characters need (5 + 1) * 2 = 12. Code
    // page 1200 asks for UTF-16.
    GETTEXTEX get{static_cast<DWORD>((n + 1) * 2), 0, 1200, nullptr, nullptr};
    const LRESULT got = ::SendMessageW(m_hElementWindow, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&get),
                                       reinterpret_cast<LPARAM>(buffer.data()));
    // The count is held between 0 and n, so the string is never built from beyond the buffer.
    const int count = got < 0 ? 0 : (got > n ? static_cast<int>(n) : static_cast<int>(got));
    return CStringW(buffer.data(), count);
}

CNerUIVariant CNerUIRichEdit::GetValue() {
    if (!GetBoolProperty(NerUIProp::Protected))
        CommitPendingEdit();
    // Pairs are first reduced to CR, then each CR is expanded. Expanding directly would turn an
    // existing CR LF into CR LF LF.
    return CNerUIVariant(ReplaceAll(ReplaceAll(m_sText, u"\r\n", u"\r"), u"\r", u"\r\n"));
}

void CNerUIRichEdit::SetValue(const CNerUIVariant& value) {
    SetEditText(ReplaceAll(value.ToString(), u"\r\n", u"\r"));
    RememberSelection();
}

} // namespace NER
