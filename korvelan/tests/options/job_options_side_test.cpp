// The job options dialog's Left Side and Right Side sheets, headless: every side field loaded
// from and stored into its side's folder options, the Windows file-system box by the side's URL,
// the safe-copy choice by the side's file system, the encryption password pair (shown, enabled
// by the encryption boxes, checked and stored by Save), and a side removed by its policy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvelan/options/job-options-dlg.h"
#include "korvelan/tests/support/dialog_test_util.h"
#include "korvelan/tests/support/machine_policy.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"
#include "portable/ui/ner-ui-text-id.h"
#include "synclib/startup/filesys-init.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "windows-gui/ui/NerUINative.h"

namespace {

using korvelantest::S;
using korvelantest::Translate;
using korvelantest::WindowOf;

// Field ids are a prefix plus the side's digit, 0 for the left side and 1 for the right, so
// Key(u"compr-", 1) gives "compr-1". Any side other than 0 gives the right side's id.
CStringW Key(const char16_t* prefix, int side) {
    return CStringW(prefix) + (side == 0 ? u"0" : u"1");
}

// Every box shown is answered with OK; its text is kept.
std::vector<std::string> g_boxes;
// A Windows hook procedure is passed no context pointer, so the texts go to the global g_boxes.
// SetUp empties it, which keeps one test's boxes out of the next one's checks.
LRESULT AnswerBoxes(int code, WPARAM wParam, LPARAM lParam) {
    return korvelantest::AnswerMsgBoxes(code, wParam, lParam, g_boxes, IDOK);
}

// Fixture that opens the dialog on one job, m_job, which lives as long as the test. A test writes
// the options, calls Open, acts on the fields, calls Save and reads the same options back. They
// carry over from one Open to the next, so a test that loops has to set again whatever it relies
// on.
class JobOptionsSide : public korvelantest::ShownDialogTest<CJobOptionsDlg2> {
protected:
    jobstest::Profile m_profile;

    void SetUp() override {
        GuiTest::SetUp();
        NER::KrRegisterBuiltInStrings();
        // The translator is global state, so the one in place is kept here and put back as the
        // last step of TearDown.
        m_previousTranslator = GetTextIDTranslator();
        SetTextIDTranslator(&Translate);
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 1100, 900});
        NER::CJobOptions& o = m_job.GetOptions();
        o.Name = u"Photos";
        // The left side is a local folder and the right side a share unless a test sets other
        // URLs. Both kinds get the file-system box, which the box-by-box test relies on.
        o.Side1.m_Eff_Conn.m_sUrl = u"file:///srv/photos";
        o.Side2.m_Eff_Conn.m_sUrl = u"smb://nas/photos";
        g_boxes.clear();
        // WH_MSGFILTER sees the messages of modal loops such as a message box's own, which is how
        // a box can be answered while Save is still waiting for it. The hook covers this thread
        // only.
        m_hook = SetWindowsHookExW(WH_MSGFILTER, &AnswerBoxes, nullptr, ::NerPlatformThreadId());
        Pump();
    }
    void TearDown() override {
        // The dialog goes first, while its owner window, the hook and the job it was given are all
        // still there.
        Close();
        if (m_hook != nullptr)
            UnhookWindowsHookEx(m_hook);
        // Policies outlive the fixture, so each one set through SetPolicy is switched off here,
        // also when a fatal assertion ended the test early.
        for (const char16_t* policy : m_policies)
            korvelantest::SetMachinePolicy(policy, false);
        if (m_owner != nullptr)
            DestroyWindow(m_owner);
        GuiTest::TearDown();
        SetTextIDTranslator(m_previousTranslator);
    }

    // Opens the dialog on sheet nSheet, 5 for the left side and 6 for the right, after closing the
    // one before. The fixture takes its own reference before the window is created, so the object
    // can still be asked for its result code after Save. Use the returned pointer only until the
    // next Open or Close.
    CJobOptionsDlg2* Open(int nSheet) {
        Close();
        m_pShown = new CJobOptionsDlg2(&m_job, nSheet);
        m_pShown->AddRef();
        m_hShown = m_pShown->CreateModeless(m_owner);
        EXPECT_NE(nullptr, m_hShown);
        Pump();
        return m_pShown;
    }

public:
    // Null both when the dialog has no such field and when the field is not an edit box.
    CNerFormEditBox* EditOf(const CStringW& id) {
        return dynamic_cast<CNerFormEditBox*>(m_pShown->GetField(CNerUIVariant(id)));
    }
    // Replaces the whole text instead of adding to it, and works on a disabled field too, because
    // it sets the window text directly. The ASSERT leaves only this function: the calling test
    // goes on after a failure.
    void Type(const CStringW& id, const char16_t* text) {
        CNerFormEditBox* box = EditOf(id);
        ASSERT_NE(nullptr, box) << S(id);
        SetWindowTextW(WindowOf(box->GetEdit()), text);
        Pump();
    }
    bool Has(const CStringW& id) { return m_pShown->GetField(CNerUIVariant(id)) != nullptr; }
    // The name is noted before the policy is set, so TearDown always knows of it. Only the pointer
    // is kept, so pass a literal or other text that outlives the test.
    void SetPolicy(const char16_t* policy) {
        m_policies.push_back(policy);
        korvelantest::SetMachinePolicy(policy, true);
    }

protected:
    HWND m_owner = nullptr;
    HHOOK m_hook = nullptr;
    NerUITextIDTranslator m_previousTranslator = nullptr;
    // Each dialog gets a pointer to this job, so Save's result is read from here and not from the
    // dialog.
    NER::CSyncJob m_job;
    std::vector<const char16_t*> m_policies;
};

// Returns a reference into the job's own options, so assigning to the result changes what the next
// dialog loads.
KrFolderOptions& SideOf(NER::CJobOptions& o, int side) {
    return (side == 0 ? o.Side1 : o.Side2).m_Eff_Opts;
}

// Each check box of a side shows its member, and a click then Save stores the other value into
// that side only.
TEST_F(JobOptionsSide, EveryBoxLoadsAndStoresItsSidesMember) {
    // Pairs each id prefix with the member behind it, so one loop body serves all the boxes. The
    // last three exist only for sides with a local or share URL, which SetUp gives both.
    const struct {
        const char16_t* prefix;
        bool KrFolderOptions::*member;
    } boxes[] = {
        {u"compare-md5-", &KrFolderOptions::bCompareCheckSums},
        {u"compare-attrs-", &KrFolderOptions::bCompareAttrs},
        {u"compare-owner-", &KrFolderOptions::bCompareOwner},
        {u"compare-acl-", &KrFolderOptions::bCompareACL},
        {u"nokrdata-", &KrFolderOptions::bNoKrData},
        {u"trust-st-", &KrFolderOptions::bTrustStateFile},
        {u"tmp-dest-", &KrFolderOptions::bUseTmpDestFile},
        {u"encr-bodies-", &KrFolderOptions::bEncryptFiles},
        {u"encr-paths-", &KrFolderOptions::bEncryptPaths},
        {u"compr-", &KrFolderOptions::bPreferCompressed},
        {u"uncompr-", &KrFolderOptions::bPreferUncompressed},
        {u"fatlike-", &KrFolderOptions::bFatLike},
    };
    for (int side = 0; side < 2; ++side) {
        for (const auto& box : boxes) {
            const CStringW id = Key(box.prefix, side);
            SCOPED_TRACE(S(id));
            NER::CJobOptions& o = m_job.GetOptions();
            // The round before left its values in the job; without this reset the other side might
            // no longer hold the default.
            for (int s = 0; s < 2; ++s)
                SideOf(o, s) = KrFolderOptions();
            // Each side holds the value opposite to the default, the other side the default.
            const bool initial = !(KrFolderOptions().*box.member);
            // With a default of false, the tested side starts true and the other false. The click
            // turns the tested one to false, so after Save both sides are expected to hold
            // !initial: one because it was changed, the other because it was not touched.
            SideOf(o, side).*box.member = initial;
            // The password pair must match for Save to store an encrypting side.
            SideOf(o, side).sPasswdPlain = "pw";
            Open(side == 0 ? 5 : 6);
            EXPECT_EQ(initial, Value(id).GetBool());
            // Only one side's sheet was opened, yet the other side's field is there too and can be
            // read.
            EXPECT_EQ(!initial, Value(Key(box.prefix, 1 - side)).GetBool());
            Click(id);
            EXPECT_EQ(!initial, Value(id).GetBool());
            Save();
            EXPECT_EQ(IDOK, m_pShown->GetResultCode());
            EXPECT_EQ(!initial, SideOf(o, side).*box.member);
            EXPECT_EQ(!initial, SideOf(o, 1 - side).*box.member) << "the other side keeps its value";
            Close();
        }
    }
    // The list is not emptied between rounds, so this covers every Save above.
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(JobOptionsSide, TheFileSystemBoxIsThereForLocalAndShareFoldersOnly) {
    // The scheme is matched with regard to case: "file:" and "smb:" get the box, "FILE:" and
    // "Smb:" do not. An empty URL gets none either.
    const struct {
        const char16_t* url;
        bool box;
    } cases[] = {
        {u"file:///srv/photos", true}, {u"smb://nas/photos", true},    {u"FILE:///srv/photos", false},
        {u"Smb://nas/photos", false},  {u"sftp://host/photos", false}, {u"s3://bucket/photos", false},
        {u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(S(c.url));
        NER::CJobOptions& o = m_job.GetOptions();
        o.Side2.m_Eff_Conn.m_sUrl = c.url;
        // Both members start true, so a click on the first box must clear it where there is a box,
        // and it must stay true where there is none. The second is never clicked and stays true in
        // either case.
        o.Side2.m_Eff_Opts.bPreferCompressed = true;
        o.Side2.m_Eff_Opts.bFatLike = true;
        Open(6);
        for (const char16_t* prefix : {u"compr-", u"uncompr-", u"fatlike-"}) {
            EXPECT_EQ(c.box, Has(Key(prefix, 1))) << S(prefix);
            EXPECT_TRUE(Has(Key(prefix, 0))) << "the left side is a local folder";
        }
        if (c.box)
            Click(Key(u"compr-", 1));
        Save();
        // Without the box its members are neither read nor written.
        EXPECT_EQ(!c.box, o.Side2.m_Eff_Opts.bPreferCompressed);
        EXPECT_TRUE(o.Side2.m_Eff_Opts.bFatLike);
        Close();
    }
}

// Where the side's file system writes whole objects the safe-copy box is disabled and keeps the
// stored value through Save; elsewhere, and where no file system takes the URL, it is enabled.
TEST_F(JobOptionsSide, TheSafeCopyChoiceFollowsTheSidesFileSystem) {
    const struct {
        const char16_t* url;
        bool enabled;
    } cases[] = {
        {u"s3://bucket/photos", false},
        {u"file:///srv/photos", true},
        {u"sftp://host/photos", true},
        {u"nosuch://host/photos", true},
    };
    // The file systems' list, as the program starts it: only then does a URL find its backend.
    DWORD eErr = 0;
    CStringW sErr;
    // A failure ends the test here, before KrFileSysTerm is owed. The checks in the loop are
    // non-fatal, so a failed one still reaches that call at the end.
    ASSERT_TRUE(NER::KrFileSysInit(NER::g_sProfileFolder, true, false, eErr, sErr)) << S(sErr);
    for (const auto& c : cases) {
        // Both stored values are tried, so a disabled box that always showed or saved one fixed
        // state would fail in one of the rounds.
        for (bool stored : {false, true}) {
            SCOPED_TRACE(S(c.url) + (stored ? " on" : " off"));
            NER::CJobOptions& o = m_job.GetOptions();
            o.Side1.m_Eff_Conn.m_sUrl = c.url;
            o.Side1.m_Eff_Opts.bUseTmpDestFile = stored;
            Open(5);
            EXPECT_EQ(c.enabled, Enabled(u"tmp-dest-0"));
            EXPECT_TRUE(Enabled(u"tmp-dest-1")) << "the right side is a share";
            EXPECT_EQ(stored, Value(u"tmp-dest-0").GetBool());
            // No rule changes it later, whatever else the user does on the sheet.
            Click(u"encr-bodies-0");
            // The second click undoes the first, so the sheet's rules have run twice and
            // encryption is as it was when Save comes.
            Click(u"encr-bodies-0");
            EXPECT_EQ(c.enabled, Enabled(u"tmp-dest-0"));
            Save();
            EXPECT_EQ(stored, o.Side1.m_Eff_Opts.bUseTmpDestFile);
            Close();
        }
    }
    NER::KrFileSysTerm();
}

TEST_F(JobOptionsSide, AnEncryptingSideShowsItsPasswordTwiceAndKeepsIt) {
    NER::CJobOptions& o = m_job.GetOptions();
    o.Side1.m_Eff_Opts.bEncryptFiles = true;
    // Ends in a character that takes two bytes in UTF-8, so the narrow option text must survive
    // the way into the wide-character fields and back.
    o.Side1.m_Eff_Opts.sPasswdPlain = "s3cret \xC3\xA9";
    o.Side2.m_Eff_Opts.sPasswdPlain = "right";
    CJobOptionsDlg2* d = Open(5);
    for (const char16_t* prefix : {u"encr-pwd1-", u"encr-pwd2-"}) {
        SCOPED_TRACE(S(prefix));
        EXPECT_EQ("s3cret \xC3\xA9", S(Value(Key(prefix, 0)).ToString()));
        EXPECT_TRUE(Enabled(Key(prefix, 0)));
        EXPECT_FALSE(Enabled(Key(prefix, 1))) << "the right side encrypts nothing";
    }
    // Index 0 is the left side. The dialog's own copies are checked as well as the fields, since
    // they are filled on loading, before anything is typed.
    EXPECT_EQ("s3cret \xC3\xA9", S(d->m_sFirstPassword[0]));
    EXPECT_EQ("s3cret \xC3\xA9", S(d->m_sSecondPassword[0]));
    Save();
    EXPECT_EQ(IDOK, d->GetResultCode());
    EXPECT_EQ("s3cret \xC3\xA9", std::string(o.Side1.m_Eff_Opts.sPasswdPlain.GetString()));
    EXPECT_EQ("", std::string(o.Side2.m_Eff_Opts.sPasswdPlain.GetString()))
        << "a side that does not encrypt has no password";
    EXPECT_TRUE(g_boxes.empty());
}

// The pair is checked on Save for each side that encrypts something; what the user does on the
// sheet, and what is stored then.
TEST_F(JobOptionsSide, ThePasswordPairOnSave) {
    // Compared with the box's whole text, line break included, as it comes out of the translator
    // set in SetUp.
    const std::string left = "Passwords for left side encryption do not match.\nPlease enter password again.";
    const std::string right =
        "Passwords for right side encryption do not match.\nPlease enter password again.";
    // One round: the boxes clicked, then the texts typed, then what Save must show and leave. When
    // saved is false, stored is the password from before, since a mismatch writes nothing to it.
    struct Case {
        const char* what;
        int side;
        std::vector<const char16_t*> clicks;
        const char16_t* first;  // null: left as shown
        const char16_t* second; // null: left as shown
        bool enabledAfter;
        std::vector<std::string> boxes;
        bool saved;
        const char* stored;
    };
    // In the second case the two clicks cancel out, so "names" is typed into disabled fields; the
    // pair is not checked and the stored password becomes empty. In the last case only the first
    // field becomes "new", the second stays as loaded, so the left side's box appears and "old"
    // remains.
    const Case cases[] = {
        {"checking only the names enables the pair", 0, {u"encr-paths-"}, u"names", u"names", true, {}, true,
         "names"},
        {"unchecking it again disables the pair and empties the password",
         0,
         {u"encr-paths-", u"encr-paths-"},
         u"names",
         u"names",
         false,
         {},
         true,
         ""},
        {"different texts on the right side", 1, {u"encr-bodies-"}, u"one", u"two", true, {right}, false, "old"},
        {"texts that differ in case only", 0, {u"encr-bodies-"}, u"Case", u"case", true, {left}, false, "old"},
        {"an empty pair matches and is stored empty", 1, {u"encr-bodies-"}, u"", u"", true, {}, true, ""},
        {"retyping the first only", 0, {u"encr-bodies-"}, u"new", nullptr, true, {left}, false, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round compares the complete list, so boxes from the round before must go.
        g_boxes.clear();
        NER::CJobOptions& o = m_job.GetOptions();
        for (int s = 0; s < 2; ++s) {
            SideOf(o, s) = KrFolderOptions();
            // A password that no case types: "old" after Save means nothing was stored, which an
            // empty start could not tell apart from a stored empty password.
            SideOf(o, s).sPasswdPlain = "old";
        }
        o.Side1.m_Eff_Conn.m_sUrl = u"file:///srv/photos";
        o.Side2.m_Eff_Conn.m_sUrl = u"smb://nas/photos";
        CJobOptionsDlg2* d = Open(c.side == 0 ? 5 : 6);
        // Default options encrypt nothing, so the pair starts disabled and only the clicks below
        // can enable it.
        EXPECT_FALSE(Enabled(Key(u"encr-pwd1-", c.side)));
        EXPECT_FALSE(Enabled(Key(u"encr-pwd2-", c.side)));
        for (const char16_t* click : c.clicks)
            Click(Key(click, c.side));
        EXPECT_EQ(c.enabledAfter, Enabled(Key(u"encr-pwd1-", c.side)));
        EXPECT_EQ(c.enabledAfter, Enabled(Key(u"encr-pwd2-", c.side)));
        if (c.first != nullptr)
            Type(Key(u"encr-pwd1-", c.side), c.first);
        if (c.second != nullptr)
            Type(Key(u"encr-pwd2-", c.side), c.second);
        Save();
        // Compares number, order and text, so a second box, or one for the side that was not
        // touched, fails as well.
        EXPECT_EQ(c.boxes, g_boxes);
        EXPECT_EQ(c.saved ? IDOK : -1, d->GetResultCode()) << "a mismatch keeps the dialog open";
        EXPECT_EQ(c.stored, std::string(SideOf(o, c.side).sPasswdPlain.GetString()));
        // After a mismatch the dialog is still open, so it has to be closed here before the
        // options are reset for the next case.
        Close();
    }
}

// A side removed by its policy has no sheet; Save leaves all its folder options, the password
// too, as they were, and the other side is still edited.
TEST_F(JobOptionsSide, ASideRemovedByItsPolicyIsLeftAsItWas) {
    for (int removed = 0; removed < 2; ++removed) {
        SCOPED_TRACE(removed == 0 ? "NoOptionsLeft" : "NoOptionsRight");
        // Set before Open, because the sheets are built when the dialog is created.
        SetPolicy(removed == 0 ? u"NoOptionsLeft" : u"NoOptionsRight");
        NER::CJobOptions& o = m_job.GetOptions();
        // Both sides start with the same values, all different from what the clicks and Save would
        // leave, so a write to the wrong side shows up.
        for (int s = 0; s < 2; ++s) {
            SideOf(o, s) = KrFolderOptions();
            SideOf(o, s).bEncryptFiles = true;
            SideOf(o, s).bCompareAttrs = true;
            SideOf(o, s).sPasswdPlain = "kept";
        }
        const int kept = 1 - removed;
        // Opens on the removed side's own sheet number. With the left side removed that is 5:
        // sheet 5 is not built, while sheet 6 is built but stays hidden.
        Open(5 + removed);
        EXPECT_FALSE(Has(Key(u"grp_side_sheet-", removed)));
        EXPECT_FALSE(Has(Key(u"encr-pwd1-", removed)));
        EXPECT_FALSE(m_pShown->IsSheetBuilt(5 + removed));
        EXPECT_TRUE(m_pShown->IsSheetBuilt(5 + kept));
        EXPECT_FALSE(Shown(Key(u"grp_side_sheet-", kept))) << "the removed sheet shows an empty area";
        Open(5 + kept);
        EXPECT_TRUE(Shown(Key(u"grp_side_sheet-", kept)));
        // Both boxes start checked, so these clicks clear them. With encryption off, Save also
        // empties this side's password, while the removed side keeps "kept".
        Click(Key(u"encr-bodies-", kept));
        Click(Key(u"compare-attrs-", kept));
        Save();
        EXPECT_EQ(IDOK, m_pShown->GetResultCode());
        EXPECT_TRUE(SideOf(o, removed).bEncryptFiles);
        EXPECT_TRUE(SideOf(o, removed).bCompareAttrs);
        EXPECT_EQ("kept", std::string(SideOf(o, removed).sPasswdPlain.GetString()));
        EXPECT_FALSE(SideOf(o, kept).bEncryptFiles);
        EXPECT_FALSE(SideOf(o, kept).bCompareAttrs);
        EXPECT_EQ("", std::string(SideOf(o, kept).sPasswdPlain.GetString()));
        Close();
        // Switched off inside the loop: otherwise the second round would run with both sides
        // removed. TearDown switches it off once more, which covers a test that stops early.
        korvelantest::SetMachinePolicy(removed == 0 ? u"NoOptionsLeft" : u"NoOptionsRight", false);
    }
}

TEST_F(JobOptionsSide, EachSheetIsShownForItsItem) {
    Open(5);
    EXPECT_TRUE(Shown(u"grp_side_sheet-0"));
    EXPECT_FALSE(Shown(u"grp_side_sheet-1"));
    // Changes sheet within an open dialog, without a new Open: the selector takes the item's text,
    // then the dialog is told that the field changed. Pump lets pending messages run before
    // visibility is read.
    m_pShown->SetFieldValue(CNerUIVariant(u"sheet selector"), CNerUIVariant(u"Right Side"));
    m_pShown->OnFieldChanged(CNerUIVariant(u"sheet selector"));
    Pump();
    EXPECT_FALSE(Shown(u"grp_side_sheet-0"));
    EXPECT_TRUE(Shown(u"grp_side_sheet-1"));
    // Rules out that leaving the left sheet also brings up the general one.
    EXPECT_FALSE(Shown(u"grp_general_sheet"));
}

} // namespace
