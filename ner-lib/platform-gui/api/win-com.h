// COM without a COM run time: initialisation succeeds and does nothing, CoCreateInstance serves
// the classes that the process registered with NerRegisterComClass (any other gives
// REGDB_E_CLASSNOTREG), and accessibility objects and window events stay in the process.
// Threads: registration and lookups are safe from any thread; window-event procedures run on
// the thread that set the hook (WINEVENT_OUTOFCONTEXT, from its message retrieval) or on the
// notifying thread (WINEVENT_INCONTEXT).
#pragma once

#include "platform-gui/api/win-base.h"

using CLSID = GUID;
using REFCLSID = const CLSID&;

constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_MULTITHREADED = 0x0;

HRESULT OleInitialize(LPVOID reserved);
void OleUninitialize();
HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
void CoUninitialize();
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** ppv);

// Makes an object of a registered class: the answer of CoCreateInstance for it.
using NerComClassFactoryFn = HRESULT (*)(IUnknown* outer, REFIID iid, void** ppv);
// A second registration of one class replaces the first; null removes it.
void NerRegisterComClass(REFCLSID clsid, NerComClassFactoryFn factory);

// The answer a window gives to WM_GETOBJECT: a token that stands for a reference to the
// object (taken here), redeemed once by ObjectFromLresult in this process.
LRESULT LresultFromObject(REFIID iid, WPARAM wParam, IUnknown* object);
HRESULT ObjectFromLresult(LRESULT result, REFIID iid, WPARAM wParam, void** ppv);

void NotifyWinEvent(DWORD event, HWND hwnd, LONG idObject, LONG idChild);
HWINEVENTHOOK SetWinEventHook(DWORD eventMin, DWORD eventMax, HMODULE module, WINEVENTPROC proc,
                              DWORD processId, DWORD threadId, DWORD flags);
BOOL UnhookWinEvent(HWINEVENTHOOK hook);
BOOL IsWinEventHookInstalled(DWORD event);
