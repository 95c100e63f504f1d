// Accessibility of element trees: the providers that answer IAccessible for the elements of a
// host, made on demand, one per element.
//
// A client asks a host window, a control window or a window-backed pane for its OBJID_CLIENT
// object (WM_GETOBJECT); the answer is the provider of the element behind it. The provider of a
// tree's root (CNerUIAccessibleRoot) and of an element with a window of its own
// (CNerUIAccessibleWindowElement) lean on the standard object of that window for what the
// window itself knows (names of controls, values, roles); a windowless element
// (CNerUIAccessibleElement) is answered from its AccName and AccRole properties, its text, its
// state and its tooltip. The accessible children of a provider are the focusable elements, the
// elements with windows and the panes with a push-button role below it; other panes that cannot
// take the focus do not appear, their children stand in their place.
//
// Focus and default actions are never carried out inside the client's call: the root's provider
// keeps the element that waits and posts message 4045 to the host, whose handler performs it.
//
// UI Automation would be reached through "UIAutomationCore.dll"; the layer has no such library,
// so its root object (-25) gets no provider and no automation event is raised, while the
// IAccessible side works in full.
//
// A password edit (the Protected property) never gives its text to a client: no value, and no
// name or other text of the provider is taken from it.
//
// Threads: clients may call a provider from any thread; the provider reads the tree without a
// lock and moves every change of the tree to the host's thread (message 4045). The reference
// count is atomic and each provider guards its own caches with a lock of its own.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/controls/accessible-base.h"
#include "portable/ui/ner-ui-element.h"
#include "windows-gui/ui/NerUINative.h"

namespace NER {

// The host message that performs a waiting accessibility action.
constexpr UINT kNerUIMsgAccessibleAction = 4045;
// The object id of UI Automation's root object.
constexpr LONG kNerUiaRootObjectId = -25;
constexpr HRESULT kNerUiaElementNotAvailable = static_cast<HRESULT>(0x80040201u);

// The UI Automation library, loaded on first use; a failed load is tried again on the next call.
bool NerUILoadUiAutomation();
// The library's functions, each loading it first: false or E_FAIL without it.
bool UiaClientsAreListening();
HRESULT UiaHostProviderFromHwnd(HWND hwnd, IUnknown** ppProvider);
HRESULT UiaRaiseAutomationEvent(IUnknown* pProvider, int nEventId);
LRESULT UiaReturnRawElementProvider(HWND hwnd, WPARAM wParam, LPARAM lParam, IUnknown* pProvider);

class CNerUIAccessibleBase : public gui::CNerAccessibleBase {
public:
    // ---- IAccessible ----
    HRESULT get_accParent(IDispatch** ppParent) override;
    HRESULT get_accChildCount(LONG* pCount) override;
    HRESULT get_accChild(VARIANT child, IDispatch** ppChild) override;
    HRESULT get_accName(VARIANT child, BSTR* pName) override;
    HRESULT get_accValue(VARIANT child, BSTR* pValue) override;
    HRESULT get_accDescription(VARIANT child, BSTR* pDescription) override;
    HRESULT get_accRole(VARIANT child, VARIANT* pRole) override;
    HRESULT get_accState(VARIANT child, VARIANT* pState) override;
    HRESULT get_accHelp(VARIANT child, BSTR* pHelp) override;
    HRESULT get_accHelpTopic(BSTR* pFile, VARIANT child, LONG* pTopic) override;
    HRESULT get_accKeyboardShortcut(VARIANT child, BSTR* pShortcut) override;
    HRESULT get_accFocus(VARIANT* pChild) override;
    HRESULT get_accSelection(VARIANT* pChildren) override;
    HRESULT get_accDefaultAction(VARIANT child, BSTR* pAction) override;
    HRESULT accSelect(LONG flags, VARIANT child) override;
    HRESULT accLocation(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight, VARIANT child) override;
    HRESULT accNavigate(LONG direction, VARIANT start, VARIANT* pEnd) override;
    HRESULT accHitTest(LONG x, LONG y, VARIANT* pChild) override;
    HRESULT accDoDefaultAction(VARIANT child) override;
    HRESULT put_accName(VARIANT child, BSTR name) override;
    HRESULT put_accValue(VARIANT child, BSTR value) override;

    // ---- the provider's own operations ----
    // Runs the focus or default action that waits for this provider's element.
    virtual void PerformPendingAction();
    // The standard object of the element's window, with a reference; S_FALSE and null for a
    // windowless element.
    virtual HRESULT GetStdAccessible(IAccessible** ppStd, LONG nChild);
    // The root's: forgets the waiting action when it is the element's.
    virtual void ClearPendingAction(INerUIElement*) {}
    // The root's: the element's action waits until the host handles 4045.
    virtual void RequestAction(INerUIElement*) {}

    // Binds the provider to its element (the first time only).
    void Attach(CNerUIElementBase* pElement);
    // The element left its host: every later call answers RPC_E_DISCONNECTED.
    void Disconnect();
    // The element goes away without a detach walk: drops what the provider holds.
    void Forget();
    // The child list is read again on the next query.
    void InvalidateChildren();
    bool IsAlive() const { return m_bAlive.load(); }
    int32_t GetIdentity() const { return m_nIdentity; }
    CNerUIElementBase* GetElement() const { return m_pElement; }
    // The position of an element among the accessible children (-1 when it is not one).
    int IndexOfChild(INerUIElement* pElement);

protected:
    explicit CNerUIAccessibleBase(int32_t nIdentity) : m_nIdentity(nIdentity) {}
    ~CNerUIAccessibleBase() override;

    // The standard object of a window, made once.
    HRESULT CachedStdAccessible(HWND hWnd, IAccessible** ppStd);
    // The accessible children, read when the list is stale.
    std::vector<INerUIElement*> Children();
    CNerUIAccessibleBase* ChildProvider(int nIndex);
    CNerUIAccessibleBase* ParentProvider();
    CNerUIAccessibleBase* RootProvider();
    // Marks this provider's action and hands it to the root.
    void Request(bool bDefault);
    // Focus, then the click when the default action was asked for.
    void RunAction(INerUIElement* pElement);
    bool IsPushButtonRole();

    std::atomic<bool> m_bAlive{false};
    CNerUIElementBase* m_pElement = nullptr;
    const int32_t m_nIdentity;
    std::atomic<bool> m_bActionRequested{false};
    std::atomic<bool> m_bDefaultAction{false};
    std::mutex m_lock;
    std::vector<INerUIElement*> m_children;
    bool m_bChildrenBuilt = false;
    IAccessible* m_pStd = nullptr;
};

class CNerUIAccessibleRoot final : public CNerUIAccessibleBase {
public:
    CNerUIAccessibleRoot() : CNerUIAccessibleBase(-1) {}
    HRESULT get_accParent(IDispatch** ppParent) override;
    void PerformPendingAction() override;
    HRESULT GetStdAccessible(IAccessible** ppStd, LONG nChild) override;
    void ClearPendingAction(INerUIElement* pElement) override;
    void RequestAction(INerUIElement* pElement) override;

private:
    ~CNerUIAccessibleRoot() override = default;
    std::mutex m_pendingLock;
    CNerRefPtr<INerUIElement> m_pPending;
};

class CNerUIAccessibleWindowElement final : public CNerUIAccessibleBase {
public:
    explicit CNerUIAccessibleWindowElement(int32_t nIdentity) : CNerUIAccessibleBase(nIdentity) {}
    HRESULT GetStdAccessible(IAccessible** ppStd, LONG nChild) override;

private:
    ~CNerUIAccessibleWindowElement() override = default;
};

class CNerUIAccessibleElement final : public CNerUIAccessibleBase {
public:
    explicit CNerUIAccessibleElement(int32_t nIdentity) : CNerUIAccessibleBase(nIdentity) {}

private:
    ~CNerUIAccessibleElement() override = default;
};

// An element class that draws a text or figures of its own and tells clients what it shows:
// its text stands for the element's own text, and the element is an accessible child though
// it cannot take the focus.
class INerUIAccessibleTextSource {
public:
    virtual CStringW GetAccessibleText() = 0;

protected:
    ~INerUIAccessibleTextSource() = default;
};

// ---- what the element families tell the providers ----
// The accessible children below an element, in order (with the element itself when
// bIncludeSelf and it is one).
void NerUICollectAccessibleChildren(INerUIElement* pElement, std::vector<INerUIElement*>& list,
                                    bool bIncludeSelf);
// The element's own text for a name: a text element's text, an edit's or combo box's label.
CStringW NerUIGetAccessibleText(INerUIElement* pElement);
LONG NerUIGetAccessibleState(INerUIElement* pElement);
// The element's position among the accessible children of its accessible parent (-1 when it
// is none of them).
int NerUIAccessibleIndexInParent(INerUIElement* pElement);
// The element's rectangle on the screen.
RECT NerUIElementScreenRect(INerUIElement* pElement);

// The answers to WM_GETOBJECT: a host window for its root, a pane's window and a control window
// for their element. Returns the message's result.
LRESULT NerUIAnswerHostGetObject(HWND hWnd, INerUIElement* pRoot, WPARAM wParam, LPARAM lParam);
LRESULT NerUIAnswerPaneGetObject(HWND hWnd, INerUIElement* pPane, WPARAM wParam, LPARAM lParam);
LRESULT NerUIAnswerControlGetObject(HWND hWnd, INerUIElement* pElement, WPARAM wParam, LPARAM lParam);
// The host's answer to 4045: the root's provider performs the waiting action.
void NerUIPerformAccessibleAction(INerUIElement* pRoot);
// The host's answer to 4028: the root's children are read again on the next query.
void NerUIAccessibleChildrenChanged(INerUIElement* pRoot);

} // namespace NER

using NER::CNerUIAccessibleBase;
using NER::CNerUIAccessibleElement;
using NER::CNerUIAccessibleRoot;
using NER::CNerUIAccessibleWindowElement;
using NER::INerUIAccessibleTextSource;
