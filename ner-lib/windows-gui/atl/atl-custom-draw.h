// Custom draw and owner draw as overridable members, in the WTL shape. CCustomDraw<T> takes
// NM_CUSTOMDRAW (from a child in its parent's map, or reflected back to the control in
// alternate map 1) and calls the member of the stage: OnPrePaint, OnPostPaint, OnPreErase,
// OnPostErase, OnItemPrePaint ... OnItemPostErase and OnSubItemPrePaint ... OnSubItemPostErase.
// Each answers the CDRF_ flags; what a class does not override answers CDRF_DODEFAULT.
//
// COwnerDraw<T> takes WM_DRAWITEM, WM_MEASUREITEM, WM_COMPAREITEM and WM_DELETEITEM (map 0) and
// their reflected OCM_ forms (map 1) and calls DrawItem, MeasureItem, CompareItem and
// DeleteItem. A member the class does not override leaves the message unhandled, so that the
// default procedure (or a later entry of the map) takes it.
//
// Threads: as the window whose map chains them.
#pragma once

#include "windows-gui/atl/atl-window.h"

#ifndef REFLECTED_NOTIFY_CODE_HANDLER
#define REFLECTED_NOTIFY_CODE_HANDLER(cd, func)                                                              \
    if (uMsg == OCM_NOTIFY && (cd) == reinterpret_cast<NMHDR*>(lParam)->code) {                              \
        bHandled = TRUE;                                                                                     \
        lResult = func(static_cast<int>(wParam), reinterpret_cast<NMHDR*>(lParam), bHandled);                \
        if (bHandled)                                                                                        \
            return TRUE;                                                                                     \
    }
#endif

namespace WTL {

template <class T>
class CCustomDraw {
public:
    BEGIN_MSG_MAP(CCustomDraw<T>)
    NOTIFY_CODE_HANDLER(NM_CUSTOMDRAW, OnCustomDraw)
    ALT_MSG_MAP(1)
    REFLECTED_NOTIFY_CODE_HANDLER(NM_CUSTOMDRAW, OnCustomDraw)
    END_MSG_MAP()

    LRESULT OnCustomDraw(int idCtrl, LPNMHDR pnmh, BOOL& bHandled) {
        T* pT = static_cast<T*>(this);
        auto* cd = reinterpret_cast<LPNMCUSTOMDRAW>(pnmh);
        switch (cd->dwDrawStage) {
        case CDDS_PREPAINT:
            return pT->OnPrePaint(idCtrl, cd);
        case CDDS_POSTPAINT:
            return pT->OnPostPaint(idCtrl, cd);
        case CDDS_PREERASE:
            return pT->OnPreErase(idCtrl, cd);
        case CDDS_POSTERASE:
            return pT->OnPostErase(idCtrl, cd);
        case CDDS_ITEMPREPAINT:
            return pT->OnItemPrePaint(idCtrl, cd);
        case CDDS_ITEMPOSTPAINT:
            return pT->OnItemPostPaint(idCtrl, cd);
        case CDDS_ITEMPREERASE:
            return pT->OnItemPreErase(idCtrl, cd);
        case CDDS_ITEMPOSTERASE:
            return pT->OnItemPostErase(idCtrl, cd);
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
            return pT->OnSubItemPrePaint(idCtrl, cd);
        case CDDS_ITEMPOSTPAINT | CDDS_SUBITEM:
            return pT->OnSubItemPostPaint(idCtrl, cd);
        case CDDS_ITEMPREERASE | CDDS_SUBITEM:
            return pT->OnSubItemPreErase(idCtrl, cd);
        case CDDS_ITEMPOSTERASE | CDDS_SUBITEM:
            return pT->OnSubItemPostErase(idCtrl, cd);
        default:
            bHandled = FALSE;
            return CDRF_DODEFAULT;
        }
    }

    DWORD OnPrePaint(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
    DWORD OnPostPaint(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
    DWORD OnPreErase(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
    DWORD OnPostErase(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
    DWORD OnItemPrePaint(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
    DWORD OnItemPostPaint(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
    DWORD OnItemPreErase(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
    DWORD OnItemPostErase(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
    DWORD OnSubItemPrePaint(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
    DWORD OnSubItemPostPaint(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
    DWORD OnSubItemPreErase(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
    DWORD OnSubItemPostErase(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
};

template <class T>
class COwnerDraw {
public:
    // Set by the default members: the message goes on unhandled.
    bool m_bHandledOD = true;

    BEGIN_MSG_MAP(COwnerDraw<T>)
    MESSAGE_HANDLER(WM_DRAWITEM, OnDrawItem)
    MESSAGE_HANDLER(WM_MEASUREITEM, OnMeasureItem)
    MESSAGE_HANDLER(WM_COMPAREITEM, OnCompareItem)
    MESSAGE_HANDLER(WM_DELETEITEM, OnDeleteItem)
    ALT_MSG_MAP(1)
    MESSAGE_HANDLER(OCM_DRAWITEM, OnDrawItem)
    MESSAGE_HANDLER(OCM_MEASUREITEM, OnMeasureItem)
    MESSAGE_HANDLER(OCM_COMPAREITEM, OnCompareItem)
    MESSAGE_HANDLER(OCM_DELETEITEM, OnDeleteItem)
    END_MSG_MAP()

    LRESULT OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
        m_bHandledOD = true;
        static_cast<T*>(this)->DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
        bHandled = m_bHandledOD;
        return TRUE;
    }
    LRESULT OnMeasureItem(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
        m_bHandledOD = true;
        static_cast<T*>(this)->MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
        bHandled = m_bHandledOD;
        return TRUE;
    }
    LRESULT OnCompareItem(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
        m_bHandledOD = true;
        int order = static_cast<T*>(this)->CompareItem(reinterpret_cast<COMPAREITEMSTRUCT*>(lParam));
        bHandled = m_bHandledOD;
        return order;
    }
    LRESULT OnDeleteItem(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
        m_bHandledOD = true;
        static_cast<T*>(this)->DeleteItem(reinterpret_cast<DELETEITEMSTRUCT*>(lParam));
        bHandled = m_bHandledOD;
        return TRUE;
    }

    void DrawItem(LPDRAWITEMSTRUCT) { m_bHandledOD = false; }
    void MeasureItem(MEASUREITEMSTRUCT*) { m_bHandledOD = false; }
    int CompareItem(COMPAREITEMSTRUCT*) {
        m_bHandledOD = false;
        return 0;
    }
    void DeleteItem(DELETEITEMSTRUCT*) { m_bHandledOD = false; }
};

} // namespace WTL

using WTL::CCustomDraw;
using WTL::COwnerDraw;
