// The calls that reach a dialog's controls by id.
#include <cstdlib>
#include <string>

#include "platform-gui/dialogs/dialog-internal.h"

// Reaches a dialog's controls by id: each call looks the control up with GetDlgItem and forwards
// to it a text call or a button message, and a missing control yields a failure value or 0. The
// integer calls are built on the text calls, so numbers pass through the control's text.
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND h = GetDlgItem(dialog, id);
    return h != nullptr && SetWindowTextW(h, text);
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int cchMax) {
    HWND h = GetDlgItem(dialog, id);
    if (h == nullptr) {
        // Leaves an empty string, so the caller never reads an unset buffer.
        if (buffer != nullptr && cchMax > 0)
            buffer[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(h, buffer, cchMax));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // The same bits give "-1" when signed and "4294967295" when not.
    std::string digits = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    std::u16string text(digits.begin(), digits.end());
    return SetDlgItemTextW(dialog, id, text.c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    // Set to TRUE only at the very end, so each early return reports failure; this tells a real 0
    // from an error.
    if (translated != nullptr)
        *translated = FALSE;
    char16_t buf[32];
    UINT n = GetDlgItemTextW(dialog, id, buf, 32);
    size_t i = 0;
    while (i < n && buf[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && buf[i] == u'-' && isSigned) {
        negative = true;
        ++i;
    }
    if (i == n || buf[i] < u'0' || buf[i] > u'9')
        return 0;
    unsigned long long v = 0;
    for (; i < n && buf[i] >= u'0' && buf[i] <= u'9'; ++i) {
        v = v * 10 + static_cast<unsigned>(buf[i] - u'0');
        // The signed limit is one above the largest int to let "-2147483648" through; the test
        // after the loop refuses that number without a minus.
        if (v > (isSigned ? 0x80000000ull : 0xFFFFFFFFull))
            return 0;
    }
    while (i < n && buf[i] == u' ')
        ++i;
    if (i != n || (isSigned && !negative && v > 0x7FFFFFFFull))
        return 0;
    if (translated != nullptr)
        *translated = TRUE;
    return negative ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND h = GetDlgItem(dialog, id);
    return h == nullptr ? 0 : SendMessageW(h, msg, wParam, lParam);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND h = GetDlgItem(dialog, id);
    if (h == nullptr)
        return FALSE;
    SendMessageW(h, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    return static_cast<UINT>(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId) {
    if (firstId > lastId)
        return FALSE;
    // Ids in the range that have no control are skipped.
    for (int id = firstId; id <= lastId; ++id)
        if (HWND h = GetDlgItem(dialog, id))
            SendMessageW(h, BM_SETCHECK, id == checkId ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}
