// The form dialog: a toolkit dialog whose whole content is an option form.
//
// A derived dialog describes its fields through the builder in its constructor. When a run of
// the dialog begins (modal or modeless), the form is built into the dialog (the default form
// rules and the dialog's own go into the window's style sheet) and every field is loaded from its
// storage, so the values shown are those of the storages at that moment. Commands 1 (OK) and 6
// (Yes) validate and store every field through ApplyValues, which a derived dialog may override.
// When a storage refuses a value nothing is stored, the storage's error text is shown in a
// message box titled "Invalid data" and the dialog stays open; otherwise the command goes on to
// the dialog's own handling and ends the dialog.
//
// Threads: the UI thread that runs the dialog.
#pragma once

#include "windows-gui/gui/NerFormBuilder.h"
#include "windows-gui/gui/NerFormViewModel.h"
#include "windows-gui/ui/NerUIDialog.h"

namespace NER {

class CNerFormDialog : public CNerUIDialog, public CNerForm, public CNerFormBuilder {
public:
    CNerFormDialog();
    ~CNerFormDialog() override;

    // The title of the box that shows a refused value.
    static const char16_t* const kInvalidDataTitle;

protected:
    // The pre-creation notification: build (on the first run), then load.
    bool OnBuildAndLoad();
    // The command notification: applies on 1 and 6; true keeps a refused apply's dialog open.
    bool OnCommandNotify(CNerUIEvent& event);
    // Shows the refused value's error text over the dialog.
    void ShowApplyError(const CStringW& sError);

    // The dialog's table pane that holds the form's root element.
    CNerRefPtr<CNerUITablePane> m_pFormPane;
    bool m_bBuilt = false;
};

} // namespace NER

using NER::CNerFormDialog;
