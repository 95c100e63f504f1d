// The side switches of a job ("/f1=", "/userid2=" ...) and the helpers that every switch parser
// shares.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "krfilesys/core/KrUrl.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-secret-text.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/filters.h"
#include "synclib/jobs/switches.h"

namespace NER {

// ---- shared helpers -------------------------------------------------------------------------------

void KrSplitSwitch(const CStringW& sWord, CStringW& sName, CStringW& sValue) {
    // A later "=" stays in the value: "/f1=a=b" gives the name "/f1" and the value "a=b".
    NerSplitAtChar(sWord, sName, sValue, u'=');
}

// An empty value counts as yes, so "/useproxy1" alone turns its flag on; "YES" or "1" turns it
// off, since the comparison is exact.
bool KrSwitchYes(const CStringW& sValue) {
    return sValue.IsEmpty() || sValue == u"yes";
}

// The assignment from wide text does the conversion. It loses characters that 8 bits can't hold,
// so text that must survive whole goes through NerWideToUtf8 instead, as the account key does in
// Apply.
CStringA KrSwitchNarrow(const CStringW& sValue) {
    CStringA narrow;
    narrow = sValue.GetString();
    return narrow;
}

int32_t KrSwitchNumber(const CStringW& sValue) {
    const CStringA narrow = KrSwitchNarrow(sValue);
    errno = 0;
    // A long may be wider than 32 bits, so the range is checked before the cast: where it has 64
    // bits, "4294967296" comes back as INT32_MAX, while a bare cast would give 0.
    const long n = std::strtol(narrow.GetString(), nullptr, 10);
    // A number beyond 32 bits stands at the end of the range it lies beyond, as strtol does at
    // the end of its own.
    if (n > INT32_MAX)
        return INT32_MAX;
    if (n < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(n);
}

// Duplicates are dropped both against what the mask held before and within the list itself, and
// the first occurrence keeps its place. With "*.tmp|*.bak|*.tmp" on an empty mask, two items are
// added.
void KrSwitchAppendList(const CStringW& sValue, CFileMask& mask) {
    int start = 0;
    for (;;) {
        const int bar = sValue.FindChar(u'|', start);
        // In "*.tmp|*.bak" the first bar is at 5, so Mid(0, 5) is "*.tmp"; start then becomes 6,
        // no further bar is found, and the rest, "*.bak", is the last item.
        const CStringW item = bar < 0 ? sValue.Mid(start) : sValue.Mid(start, bar - start);
        if (mask.Find(item) == nullptr)
            mask.AddTail(item);
        // The second test ends the loop at a closing bar: for "a|" the bar is at 1 and 1 + 1
        // reaches the length 2. A bar pair inside the list, as in "a||b", still gives an empty
        // item between them.
        if (bar < 0 || bar + 1 >= sValue.GetLength())
            return;
        start = bar + 1;
    }
}

bool KrSwitchAppendFilterList(const CStringW& sName, const CStringW& sValue, CFileMask& mask,
                              CStringW& sErr) {
    // The list is checked whole first: a refused word adds none of its items.
    CFileMask items;
    KrSwitchAppendList(sValue, items);
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        CStringW rule;
        // GetNext also moves pos on, so it must be called exactly once per round. The check fills
        // rule, which the message below needs.
        if (!KrFilterEntryIsReadable(items.GetNext(pos), rule)) {
            sErr = u"Bad " + sName + u" option: " + KrUnreadFilterRuleText(rule);
            return false;
        }
    }
    // The value is split a second time, now into the caller's mask, so items already there are
    // skipped by the same duplicate test.
    KrSwitchAppendList(sValue, mask);
    return true;
}

bool KrIsSecretSwitch(const CStringW& sWord) {
    if (sWord.IsEmpty() || (sWord[0] != u'/' && sWord[0] != u'-'))
        return false;
    // Without "=" the word carries no value, so there is nothing to hide.
    const int eq = sWord.FindChar(u'=');
    if (eq < 0)
        return false;
    int start = 0;
    // All leading slashes and dashes are skipped, so "--password1=x" is judged by the name
    // "password1". The bound at eq keeps the scan out of the value.
    while (start < eq && (sWord[start] == u'/' || sWord[start] == u'-'))
        ++start;
    CStringW name = sWord.Mid(start, eq - start);
    // The parsers compare names with case, but this test doesn't: "/PASSWORD1=x" is refused as a
    // switch, and its value must still not appear in the refusal.
    name.MakeLower();
    if (name.IsEmpty())
        return false;
    if (name.StartsWith(u"otp") || name == u"encrypt-plain")
        return true;
    // The log's own rule for secret switch names.
    const CStringW probe = u"/" + name + u"=x";
    // The probe has a fixed value, so the answer depends on the name alone. If masking leaves the
    // probe unchanged, the log rule doesn't count the name as secret.
    return !(NerMaskSecretsForLog(probe) == probe);
}

CStringW KrMaskSecretArg(const CStringW& sWord) {
    if (!KrIsSecretSwitch(sWord))
        return NerMaskUrlPasswords(sWord);
    // The "=" is certain to be there, since KrIsSecretSwitch is true only for words that have one.
    // Cutting at the first one hides the whole value: "/otp1=a=b" becomes "/otp1=***".
    return sWord.Left(sWord.FindChar(u'=') + 1) + u"***";
}

// ---- side switches --------------------------------------------------------------------------------

namespace {

// Selects the case in Apply that stores a switch's value. ConnFlag and OptsFlag are each shared by
// many table rows, and the row's member pointer tells which flag is meant.
enum class SideField {
    AcctUrl,
    AcctKey,
    AcctName,
    FolderUrl,
    UserId,
    PasswordPlain,
    PasswordEncrypted,
    AccessPolicy,
    PrivateKey,
    HostKeyPin,
    CertPin,
    OtpValue,
    EncryptionPassword,
    FilePerms,
    FolderPerms,
    ConnFlag,
    RunFlag,
    OptsFlag,
};

// One table row; the stem lacks the side digit, so "/utf8-" stands for "/utf8-1" and "/utf8-2".
// connFlag must be set when field is ConnFlag, and optsFlag when it is OptsFlag, because Apply
// uses them without a null check. Conn and Opts build rows that keep this rule.
struct SideSwitch {
    const char16_t* stem;
    SideField field;
    bool KrConnectInfo::*connFlag = nullptr;
    bool KrFolderOptions::*optsFlag = nullptr;
};

constexpr SideSwitch Conn(const char16_t* stem, bool KrConnectInfo::*flag) {
    return {stem, SideField::ConnFlag, flag, nullptr};
}
constexpr SideSwitch Opts(const char16_t* stem, bool KrFolderOptions::*flag) {
    return {stem, SideField::OptsFlag, nullptr, flag};
}

// In the order the names are tried.
const SideSwitch kSideSwitches[] = {
    {u"/u", SideField::AcctUrl},
    {u"/k", SideField::AcctKey},
    {u"/n", SideField::AcctName},
    {u"/f", SideField::FolderUrl},
    {u"/userid", SideField::UserId},
    {u"/password", SideField::PasswordPlain},
    {u"/pwd-encr", SideField::PasswordEncrypted},
    Conn(u"/bad-certs", &KrConnectInfo::m_bBadCerts),
    Conn(u"/useproxy", &KrConnectInfo::m_bUseProxy),
    Conn(u"/wininet", &KrConnectInfo::m_bWinInet),
    Conn(u"/utf8-", &KrConnectInfo::m_bUtf8),
    Conn(u"/hostbased", &KrConnectInfo::m_bHostBasedAddr),
    Conn(u"/reduced-redundancy", &KrConnectInfo::m_bReducedRedundancy),
    Conn(u"/infrequent-access", &KrConnectInfo::m_bInfrequentAccess),
    Conn(u"/server-encrypt", &KrConnectInfo::m_bServerSideEncryption),
    Conn(u"/us-gov-cloud", &KrConnectInfo::m_bUsGovCloud),
    {u"/accesspolicy", SideField::AccessPolicy},
    Conn(u"/show-native", &KrConnectInfo::m_bImportExportNativeFiles),
    Conn(u"/active", &KrConnectInfo::m_bActiveMode),
    Conn(u"/mdtm", &KrConnectInfo::m_bUseMDTM),
    Conn(u"/mlsd", &KrConnectInfo::m_bUseMLSD),
    Conn(u"/implicit", &KrConnectInfo::m_bImplicitMode),
    Conn(u"/listla", &KrConnectInfo::m_bUseListLA),
    Conn(u"/move-level-only", &KrConnectInfo::m_bMoveLevelOnly),
    Conn(u"/tls-sess-reuse", &KrConnectInfo::m_bDataConnSessionReuse),
    Conn(u"/clear-data", &KrConnectInfo::m_bAllowClearData),
    {u"/pk", SideField::PrivateKey},
    {u"/hostkey", SideField::HostKeyPin},
    {u"/certpin", SideField::CertPin},
    {u"/can-otp", SideField::RunFlag},
    {u"/otp", SideField::OtpValue},
    Opts(u"/compare-checksums", &KrFolderOptions::bCompareCheckSums),
    Opts(u"/compare-attrs", &KrFolderOptions::bCompareAttrs),
    Opts(u"/compare-owner", &KrFolderOptions::bCompareOwner),
    Opts(u"/compare-acl", &KrFolderOptions::bCompareACL),
    Opts(u"/compare-ext-attrs", &KrFolderOptions::bCompareExtAttrs),
    Opts(u"/no-krdata", &KrFolderOptions::bNoKrData),
    Opts(u"/no-list-dir", &KrFolderOptions::bTrustStateFile),
    Opts(u"/temp-dest-file", &KrFolderOptions::bUseTmpDestFile),
    Opts(u"/encrypt-files", &KrFolderOptions::bEncryptFiles),
    Opts(u"/encrypt-paths", &KrFolderOptions::bEncryptPaths),
    {u"/encrypt-password", SideField::EncryptionPassword},
    Opts(u"/fat-like", &KrFolderOptions::bFatLike),
    Opts(u"/compress", &KrFolderOptions::bPreferCompressed),
    Opts(u"/uncompress", &KrFolderOptions::bPreferUncompressed),
    {u"/file-perms", SideField::FilePerms},
    {u"/folder-perms", SideField::FolderPerms},
};

// A permission word from a number: the mode bits with the mark that the word holds a value,
// which is what the file systems look for; 0 stays "no permissions set".
uint32_t PermsWord(int32_t n) {
    const uint32_t bits = static_cast<uint32_t>(n);
    // Adding the mark to 0 would turn "not set" into "set, with no rights", so 0 is passed
    // through. The number is decimal: 420 gives the bits of octal 0644.
    return bits == 0 ? 0 : (bits | kKrPermsSet);
}

// Writes one matched switch into the side at once, so for a repeated switch the later word counts.
void Apply(const SideSwitch& sw, const CStringW& sValue, KrFolderCoords& side) {
    KrConnectInfo& conn = side.m_Eff_Conn;
    KrFolderOptions& opts = side.m_Eff_Opts;
    // There is no default case: a new SideField needs its own case here, or its switch would be
    // accepted and do nothing.
    switch (sw.field) {
    case SideField::AcctUrl: {
        // A password typed into the URL is the connection's, kept sealed.
        KrConnectInfo typed;
        // A scratch connection is used because TakePasswordFromUrl works on the record's own
        // m_sUrl, and conn.m_sUrl holds the folder URL, which this switch must leave alone.
        typed.m_sUrl = KrPathToUrl(sValue);
        // A URL without a password leaves the one set by an earlier switch in place.
        if (typed.TakePasswordFromUrl())
            conn.m_sPasswordEncryptedA = typed.m_sPasswordEncryptedA;
        side.m_sAcctUrl = typed.m_sUrl;
        break;
    }
    case SideField::AcctKey:
        // The store keys its accounts by UTF-8 text; a narrowed key would never be found.
        side.m_sAcctKeyA = NerWideToUtf8(KrPathToUrl(sValue));
        KrDropUrlPassword(side.m_sAcctKeyA);
        break;
    case SideField::AcctName:
        side.m_sAcctName = KrPathToUrl(sValue);
        break;
    case SideField::FolderUrl:
        conn.m_sUrl = KrPathToUrl(sValue);
        conn.TakePasswordFromUrl();
        // Word order matters here: "/f1" after "/u1" drops the account URL, while "/u1" after
        // "/f1" keeps both.
        side.m_sAcctUrl.Empty();
        break;
    case SideField::UserId:
        conn.m_sUserID = sValue;
        break;
    case SideField::PasswordPlain:
        conn.SetPasswordPlain(sValue);
        break;
    case SideField::PasswordEncrypted:
        // This value is stored as given, unlike the plain password, which goes through
        // SetPasswordPlain.
        conn.m_sPasswordEncryptedA = KrSwitchNarrow(sValue);
        break;
    case SideField::AccessPolicy:
        conn.m_sAccessPolicy = sValue;
        break;
    case SideField::PrivateKey:
        conn.m_sPvtKeyPath = sValue;
        break;
    case SideField::HostKeyPin:
        conn.m_sHostKeyPinA = KrSwitchNarrow(sValue);
        break;
    case SideField::CertPin:
        conn.m_sCertPinA = KrSwitchNarrow(sValue);
        break;
    case SideField::RunFlag:
        // The run-time options carry the one-time-password capability in their flag.
        conn.m_RunOpts.m_bCarriedFlag = KrSwitchYes(sValue);
        break;
    case SideField::OtpValue:
        conn.m_RunOpts.m_sCarriedTextA = KrSwitchNarrow(sValue);
        break;
    case SideField::EncryptionPassword: {
        opts.sPasswdPlain = KrSwitchNarrow(sValue);
        // An empty value skips SetPassword, so an encryption password set before stays. Otherwise
        // the plain text is held in the options only for the call and emptied right after.
        if (!opts.sPasswdPlain.IsEmpty()) {
            DWORD eErr = 0;
            CStringW sErr;
            opts.SetPassword(opts.sPasswdPlain, eErr, sErr);
            opts.sPasswdPlain.Empty();
        }
        break;
    }
    case SideField::FilePerms:
        opts.nFilePerms = PermsWord(KrSwitchNumber(sValue));
        break;
    case SideField::FolderPerms:
        opts.nFolderPerms = PermsWord(KrSwitchNumber(sValue));
        break;
    case SideField::ConnFlag:
        // The row's member pointer picks the flag: "/mdtm2=no" sets m_bUseMDTM of side 2's
        // connection to false.
        conn.*(sw.connFlag) = KrSwitchYes(sValue);
        break;
    case SideField::OptsFlag:
        opts.*(sw.optsFlag) = KrSwitchYes(sValue);
        break;
    }
}

} // namespace

// Appends to the list without clearing it: first all names ending in "1", then all ending in "2",
// in table order.
void KrSideSwitchNames(CNerList<CStringW>& names) {
    for (const char16_t suffix : {u'1', u'2'}) {
        for (const SideSwitch& sw : kSideSwitches) {
            CStringW name(sw.stem);
            name.AppendChar(suffix);
            names.AddTail(name);
        }
    }
}

int KrSideSwitchSide(const CStringW& sName, bool& bLocation) {
    bLocation = false;
    for (int side = 0; side < 2; ++side) {
        for (const SideSwitch& sw : kSideSwitches) {
            CStringW name(sw.stem);
            name.AppendChar(side == 0 ? u'1' : u'2');
            // Whole names are compared, so a short stem can't catch a longer name: "/u1" doesn't
            // match "/userid1".
            if (sName == name) {
                bLocation = sw.field == SideField::AcctUrl || sw.field == SideField::AcctKey ||
                            sw.field == SideField::AcctName || sw.field == SideField::FolderUrl;
                return side;
            }
        }
    }
    return -1;
}

// A miss leaves the options untouched, so the caller can offer the same word to the other side or
// to another table. Any side but 0 is taken as the right one.
bool KrParseSideOption(const CStringW& sName, const CStringW& sValue, CJobOptions& options, int side,
                       CStringW& sErr) {
    const char16_t suffix = side == 0 ? u'1' : u'2';
    KrFolderCoords& coords = side == 0 ? options.Side1 : options.Side2;
    for (const SideSwitch& sw : kSideSwitches) {
        CStringW name(sw.stem);
        name.AppendChar(suffix);
        if (sName == name) {
            Apply(sw, sValue, coords);
            return true;
        }
    }
    // Only the name is quoted, never the value, which may be a secret.
    sErr = CStringW(u"Bad Side option: ") + sName;
    return false;
}

} // namespace NER
