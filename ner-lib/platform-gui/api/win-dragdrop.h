// Data objects and what carries them: the data-object interface with its format records and
// storage media, the OLE clipboard over the layer's clipboard, the shell's file list (CF_HDROP)
// and drag and drop between windows.
//
// A data object names each of its offers by a FORMATETC (clipboard format, aspect, index,
// medium kinds); the layer's own objects give HGLOBAL media only. Data that came from another
// program reaches the caller as HGLOBAL blocks after it was checked (sizes bounded, file lists
// parsed strictly).
//
// Threads: OleSetClipboard, OleGetClipboard, OleFlushClipboard and DoDragDrop run on the UI
// thread (the one that talks to the desktop); a data object is used by one thread at a time.
// RegisterDragDrop is called on the window's own thread; the target's callbacks run there.
#pragma once

#include "platform-gui/api/win-base.h"
#include "platform-gui/api/win-clipboard.h"
#include "platform-gui/api/win-edit.h"

inline constexpr IID IID_IDataObject = {
    0x0000010e, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IEnumFORMATETC = {
    0x00000103, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IDropSource = {
    0x00000121, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IAsyncOperation = {
    0x3D8B0590, 0xF691, 0x11d2, {0x8E, 0xA9, 0x00, 0x60, 0x97, 0xDF, 0x5B, 0xD4}};

using CLIPFORMAT = WORD;

constexpr DWORD DVASPECT_CONTENT = 1;
constexpr DWORD TYMED_NULL = 0;
constexpr DWORD TYMED_HGLOBAL = 1;
constexpr DWORD TYMED_FILE = 2;
constexpr DWORD TYMED_ISTREAM = 4;
constexpr DWORD TYMED_ISTORAGE = 8;
constexpr DWORD DATADIR_GET = 1;
constexpr DWORD DATADIR_SET = 2;

constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = static_cast<HRESULT>(0x80040003u);
constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);
constexpr HRESULT DV_E_LINDEX = static_cast<HRESULT>(0x80040068u);
constexpr HRESULT DV_E_TYMED = static_cast<HRESULT>(0x80040069u);
constexpr HRESULT DV_E_DVASPECT = static_cast<HRESULT>(0x8004006Bu);
constexpr HRESULT CLIPBRD_E_CANT_OPEN = static_cast<HRESULT>(0x800401D0u);
constexpr HRESULT CLIPBRD_E_CANT_EMPTY = static_cast<HRESULT>(0x800401D1u);
constexpr HRESULT CLIPBRD_E_CANT_SET = static_cast<HRESULT>(0x800401D2u);
constexpr HRESULT CLIPBRD_E_CANT_CLOSE = static_cast<HRESULT>(0x800401D4u);
constexpr HRESULT DATA_S_SAMEFORMATETC = 0x00040130;
constexpr HRESULT DRAGDROP_S_DROP = 0x00040100;
constexpr HRESULT DRAGDROP_S_CANCEL = 0x00040101;
constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = 0x00040102;
constexpr HRESULT DRAGDROP_E_NOTREGISTERED = static_cast<HRESULT>(0x80040100u);
constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = static_cast<HRESULT>(0x80040101u);
constexpr HRESULT DRAGDROP_E_INVALIDHWND = static_cast<HRESULT>(0x80040102u);

constexpr DWORD DROPEFFECT_NONE = 0;
constexpr DWORD DROPEFFECT_COPY = 1;
constexpr DWORD DROPEFFECT_MOVE = 2;
constexpr DWORD DROPEFFECT_LINK = 4;
constexpr DWORD DROPEFFECT_SCROLL = 0x80000000u;

struct DVTARGETDEVICE {
    DWORD tdSize;
    WORD tdDriverNameOffset;
    WORD tdDeviceNameOffset;
    WORD tdPortNameOffset;
    WORD tdExtDevmodeOffset;
    BYTE tdData[1];
};

struct FORMATETC {
    CLIPFORMAT cfFormat;
    DVTARGETDEVICE* ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
};
using LPFORMATETC = FORMATETC*;

struct IStream;
struct IStorage;
struct STGMEDIUM {
    DWORD tymed;
    union {
        HGLOBAL hGlobal;
        LPWSTR lpszFileName;
        IStream* pstm;
        IStorage* pstg;
    };
    IUnknown* pUnkForRelease;
};
using LPSTGMEDIUM = STGMEDIUM*;

// Frees what the medium holds: through pUnkForRelease when it has one (the data stays the
// giver's), else the block, stream or file name itself. The medium is zeroed.
void ReleaseStgMedium(STGMEDIUM* medium);

// Task memory (a target device copied into a format record lives there).
LPVOID CoTaskMemAlloc(SIZE_T bytes);
void CoTaskMemFree(LPVOID block);

struct IEnumFORMATETC : IUnknown {
    virtual HRESULT Next(ULONG count, FORMATETC* formats, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFORMATETC** copy) = 0;
};

struct IAdviseSink;
struct IEnumSTATDATA;
struct IDataObject : IUnknown {
    virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT QueryGetData(FORMATETC* format) = 0;
    virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
    virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
    virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) = 0;
    virtual HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) = 0;
    virtual HRESULT DUnadvise(DWORD connection) = 0;
    virtual HRESULT EnumDAdvise(IEnumSTATDATA** advise) = 0;
};

// A copy of the data behind a handle of the format: the layer's formats are all HGLOBAL
// blocks, so the copy is a new movable block of the same bytes whatever the flags say. Null
// for a null or unreadable block, or when memory runs out.
HANDLE OleDuplicateData(HANDLE source, CLIPFORMAT format, UINT flags);

// An enumerator over a copy of the records (target devices copied into task memory).
HRESULT SHCreateStdEnumFmtEtc(UINT count, const FORMATETC* formats, IEnumFORMATETC** enumerator);

// A data object of the layer holding the given formats and media (taken, as SetData with the
// release flag takes them); count 0 gives an empty one. Further SetData calls add formats.
HRESULT NerCreateDataObject(UINT count, const FORMATETC* formats, STGMEDIUM* media, IDataObject** object);

// The OLE clipboard. OleSetClipboard puts the object on the clipboard (null empties it): its
// formats are announced at once and each is asked of the object when somebody reads it.
// OleGetClipboard gives a data object over what the clipboard holds now, whoever put it there.
// OleFlushClipboard renders every format of the object into the clipboard and lets the object go.
HRESULT OleSetClipboard(IDataObject* object);
HRESULT OleGetClipboard(IDataObject** object);
HRESULT OleFlushClipboard();
// S_OK when the object is the one on the clipboard now, else S_FALSE.
HRESULT OleIsCurrentClipboard(IDataObject* object);

// The shell's file list: a DROPFILES header, then the paths, each ending with a zero, then one
// more zero. The layer writes wide paths (fWide 1) at pFiles 20 and reads both widths.
constexpr UINT CF_HDROP = 15;
NER_DECLARE_GUI_HANDLE(HDROP);
struct DROPFILES {
    DWORD pFiles;
    POINT pt;
    BOOL fNC;
    BOOL fWide;
};
static_assert(sizeof(DROPFILES) == 20);
// index 0xFFFFFFFF: the number of files. Otherwise copies file index into file (at most size
// characters with the zero) and answers its length without the zero; a null file asks the length.
// A block that is no well-formed list answers 0.
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT size);
BOOL DragQueryPoint(HDROP drop, POINT* point);
void DragFinish(HDROP drop);

// Drag and drop. DoDragDrop runs the layer's modal drag loop: the mouse is followed over the
// program's windows (and other programs' on a desktop), the source is asked whether to go on
// (QueryContinueDrag: Escape cancels, the button's release drops) and shows its feedback
// (GiveFeedback, the effect's cursor by default), the target under the cursor hears DragEnter,
// DragOver, DragLeave and Drop.
constexpr DWORD MK_ALT = 0x20;
struct IDropSource : IUnknown {
    virtual HRESULT QueryContinueDrag(BOOL escapePressed, DWORD keyState) = 0;
    virtual HRESULT GiveFeedback(DWORD effect) = 0;
};
struct IDropTarget : IUnknown {
    virtual HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) = 0;
    virtual HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) = 0;
    virtual HRESULT DragLeave() = 0;
    virtual HRESULT Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) = 0;
};
HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target);
HRESULT RevokeDragDrop(HWND hwnd);
HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect);
// The layer's own cursors of a drag, the ones DoDragDrop shows by default: for an effect with
// DROPEFFECT_MOVE the arrow carrying a sheet, else with DROPEFFECT_COPY the same with a plus, else
// with DROPEFFECT_LINK with a bent arrow; DROPEFFECT_NONE the no-drop sign. They are shared:
// DestroyCursor leaves them.
HCURSOR NerGetDragCursor(DWORD effect);

// The shell's asynchronous transfer of a data object's files.
struct IBindCtx;
struct IAsyncOperation : IUnknown {
    virtual HRESULT SetAsyncMode(BOOL async) = 0;
    virtual HRESULT GetAsyncMode(BOOL* async) = 0;
    virtual HRESULT StartOperation(IBindCtx* reserved) = 0;
    virtual HRESULT InOperation(BOOL* inOperation) = 0;
    virtual HRESULT EndOperation(HRESULT result, IBindCtx* reserved, DWORD effects) = 0;
};
