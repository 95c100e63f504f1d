// The schedule dialog: the modal dialog in which the user edits a job's time schedule as five
// texts (minute, hour, day of the week, day of the month, month), checks them with a table of the
// next runs and confirms. It edits a copy; the record handed in changes only when the user
// confirms with OK, and then holds the parsed and normalised schedule.
//
// The texts are lists of values, ranges and stepped ranges ("1,3,5", "8-17", "0-59/15"); an
// empty text takes any value. Nothing is checked against a unit's bounds: a value outside them
// is kept as typed and never matches, and so does a range whose step is 0.
//
// Threads: the UI thread that owns the parent window.
#pragma once

#include <cstdint>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "synclib/engine/time-schedule.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIDialog.h"
#include "windows-gui/ui/NerUIFonts.h"

namespace NER {

// Runs the schedule dialog over hParent for the schedule given. True when the user confirmed
// with OK: the schedule then holds the new values. False (Cancel, closing the window) leaves it
// untouched.
bool KrEditSchedule(HWND hParent, KrTimeSchedule& schedule);
// The same, with the job's name in the title ("Schedule for " and the name).
bool KrEditSchedule(HWND hParent, KrTimeSchedule& schedule, const CStringW& sJobName);

// Reads one field's text into a list: the text is cut at each ","; the first empty piece ends
// the list; each piece is start-end/step, start-end or a single unsigned number, white space
// allowed before each number and anything after the form read ignored. A piece without a
// number fails with "Bad int range: " and the piece; the list then holds the pieces before it.
bool KrParseScheduleField(const CStringW& sText, CIntRangeList& list, CStringW& sError);

class CJobScheduleDlg : public CNerUIDialog {
public:
    // The fields in the order of the dialog's rows.
    enum EField { enMinute = 0, enHour, enDayOfWeek, enDayOfMonth, enMonth, enFieldCount };
    // The result of OK; Cancel ends the dialog with 0.
    static constexpr int kIdOk = 1;

    CJobScheduleDlg();
    ~CJobScheduleDlg() override;

    // Builds the content from m_schedule, which the caller fills first.
    void BuildEditor();

    // OK: parses and normalises the fields into m_schedule; a field that does not parse shows
    // its message and keeps the dialog open (true: the click is taken).
    bool OnOK();
    // Test: as OK, then writes the normalised Minute, Hour and Day of Month back into their
    // fields and shows the table of the next runs. The dialog stays open either way.
    bool OnTest();
    // Cancel: ends the dialog with 0.
    bool OnCancel();

    // The parse and normalise of OK and Test; false with the message of the first field that
    // does not parse (the fields before it are already in the schedule).
    bool ReadFields(CStringW& sError);
    // The message Test shows for a table of runs (empty: it never runs).
    CStringW TestMessage(const CStringW& sTable) const;

    CNerUIEdit* GetEdit(EField field) const { return m_pEdits[field]; }
    CNerUIButton* GetOkButton() const { return m_pOkButton; }
    CNerUIButton* GetTestButton() const { return m_pTestButton; }

    KrTimeSchedule m_schedule;
    // A job group's schedule: the test message speaks of a group.
    bool m_bGroup = false;

private:
    CIntRangeList& ListOf(EField field);

    CNerUIFontDesc m_font;
    CNerUIEdit* m_pEdits[enFieldCount] = {};
    CNerUIButton* m_pOkButton = nullptr;
    CNerUIButton* m_pTestButton = nullptr;
};

} // namespace NER

using NER::CJobScheduleDlg;
using NER::KrEditSchedule;
using NER::KrParseScheduleField;
