// The explorer's data object: the private block and the file list it offers, the fetch of
// remote items into a private folder only when a target asks for the list, and the readers of
// both formats, which refuse another program's malformed blocks and uri lists without reading
// outside them (the blocks are exact heap buffers, so a read past the end fails the test under
// AddressSanitizer).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "krfilesys-gui/explorer/kr-data-object.h"
#include "platform-gui/headless/fake-selection-peer.h"
#include "platform-gui/shell/mime-convert.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/pathcodec.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/coll_test_util.h"

namespace {

using NER::gui::test::GuiTest;

// The length comes from the string object, not from a search for a zero, so a zero inside the text
// would survive into the comparison. U does the same for wide strings.
std::string A(const CStringA& s) {
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}
std::u16string U(const CStringW& s) {
    return std::u16string(s.GetString(), static_cast<size_t>(s.GetLength()));
}
// Gives the UTF-8 that stat and the failure messages need; a wide string can't go to either as it
// is.
std::string N(const CStringW& s) {
    return A(NerWideToUtf8(s));
}

// Sets only the address and the items; every other connection option keeps the value its
// constructor gave it. Items are added at the tail, so their order is the order of the vector.
KrConnOptsList Collection(const char16_t* url, const std::vector<std::u16string>& items) {
    KrConnOptsList c;
    c.m_Conn.m_sUrl = url;
    for (const std::u16string& i : items)
        c.m_lstItems.AddTail(CStringW(i.data(), static_cast<int>(i.size())));
    return c;
}

std::vector<std::u16string> Items(const KrConnOptsList& c) {
    std::vector<std::u16string> out;
    // GetNext returns the item at pos and moves pos on, so the loop has no step of its own. An
    // empty list gives a null head position and an empty vector.
    for (POSITION pos = c.m_lstItems.GetHeadPosition(); pos != nullptr;)
        out.push_back(U(c.m_lstItems.GetNext(pos)));
    return out;
}

std::string BlockBytes(HGLOBAL h) {
    // The size is whatever GlobalSize reports, and the tests compare it exactly, so they rely on a
    // block reporting the size it was asked for, without rounding. The handle must not be null and
    // still belongs to the caller.
    std::string bytes(GlobalSize(h), '\0');
    std::memcpy(bytes.data(), GlobalLock(h), bytes.size());
    GlobalUnlock(h);
    return bytes;
}

// A block laid out as the formats are: header, strings each with its zero, the final zero.
std::string Block(const std::vector<std::u16string>& strings, DWORD pFiles = 20, BOOL wide = TRUE) {
    // Zeroed first, so the drop point and the non-client flag are 0 in each block. The two
    // parameters change only what the header claims: the strings still start at byte 20 and are
    // still written as UTF-16, which lets a test build a header that lies about its contents.
    DROPFILES head{};
    head.pFiles = pFiles;
    head.fWide = wide;
    std::string out(reinterpret_cast<const char*>(&head), sizeof head);
    for (const std::u16string& s : strings) {
        out.append(reinterpret_cast<const char*>(s.data()), s.size() * 2);
        out.append(2, '\0');
    }
    // With no strings this is all that follows the header, so Block({}) is 20 + 2 = 22 bytes. With
    // strings it makes the second of two zero units that end the list.
    out.append(2, '\0');
    return out;
}

// Each byte becomes one unit with no decoding, so this fits ASCII only, such as the base64 text of
// a collection.
std::u16string Widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// An index of -1 asks for the whole content, the only index the data object accepts; the index
// test passes 0 to get the refusal. The cast keeps 16 bits, which is enough for registered
// formats, as they lie in 0xC000 to 0xFFFF.
FORMATETC Fmt(UINT f, LONG index = -1) {
    return FORMATETC{static_cast<CLIPFORMAT>(f), nullptr, DVASPECT_CONTENT, index, TYMED_HGLOBAL};
}

// Parses the bytes from an exact heap copy, so that any read past its end is caught. The bytes
// are another program's: a refusal is no internal check.
bool Parse(const std::string& bytes, KrConnOptsList& out, bool hdrop, CStringW& sErr) {
    // A std::string would keep a terminating zero after its last byte, and a read one past the end
    // would go unnoticed there. An empty input is passed on as a null pointer with size 0.
    std::vector<unsigned char> exact(bytes.begin(), bytes.end());
    DWORD eErr = 0;
    // Must be alive during the parse, since it collects the internal check reports raised while it
    // exists; the count is read before it goes out of scope.
    colltest::ReportCatcher reports;
    const bool ok =
        KrParseDropBytes(exact.empty() ? nullptr : exact.data(), exact.size(), out, hdrop, eErr, sErr);
    EXPECT_EQ(reports.Count(), 0u) << "an internal check on a block of " << bytes.size() << " bytes";
    return ok;
}

class DataObjectTest : public GuiTest {};

TEST_F(DataObjectTest, APrivateBlockOfNCharactersIsTwoNPlusTwentyFourBytesWithTheHeader) {
    KrConnOptsList c = Collection(u"krtp://host/share", {u"/a.txt", u"/sub/b"});
    DWORD eErr = 0;
    CStringW sErr;
    HGLOBAL h = KrCreatePrivateDrop(c, eErr, sErr);
    ASSERT_NE(nullptr, h) << N(sErr);
    const std::string text = A(KrConnOptsListToText(c));
    const std::string bytes = BlockBytes(h);
    GlobalFree(h);
    // The 24 is the 20-byte header, 2 bytes for the zero that ends the text and 2 for the empty
    // string that ends the list.
    ASSERT_EQ(2 * text.size() + 24, bytes.size());
    // The explicit length is needed because the literal is full of zeros and would otherwise end
    // after its first byte. Little-endian, 0x14 at byte 0 is the string offset 20, and 0x01 at
    // byte 16 is the wide flag.
    const std::string head("\x14\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0", 20);
    EXPECT_EQ(head, bytes.substr(0, 20));
    std::string widened;
    // The collection text is ASCII, so its UTF-16 form is each byte followed by a zero. This
    // expected value is built by hand, independently of the code that writes the block.
    for (char ch : text) {
        widened.push_back(ch);
        widened.push_back('\0');
    }
    EXPECT_EQ(widened, bytes.substr(20, 2 * text.size()));
    EXPECT_EQ(std::string(4, '\0'), bytes.substr(bytes.size() - 4));

    KrConnOptsList back;
    ASSERT_TRUE(Parse(bytes, back, false, sErr)) << N(sErr);
    EXPECT_EQ(u"krtp://host/share", U(back.m_Conn.m_sUrl));
    EXPECT_EQ((std::vector<std::u16string>{u"/a.txt", u"/sub/b"}), Items(back));
}

TEST_F(DataObjectTest, AnEmptyItemListStillGivesABlockWhoseTextEndsWithTheEmptyList) {
    KrConnOptsList c = Collection(u"file:///srv/x", {});
    DWORD eErr = 0;
    CStringW sErr;
    HGLOBAL h = KrCreatePrivateDrop(c, eErr, sErr);
    ASSERT_NE(nullptr, h);
    const std::string bytes = BlockBytes(h);
    GlobalFree(h);
    std::string text;
    // Takes the low byte of each unit from the end of the header up to the first zero, which
    // undoes the widening. The bound i + 1 keeps both bytes of a unit inside the block.
    for (size_t i = 20; i + 1 < bytes.size() && bytes[i] != 0; i += 2)
        text.push_back(bytes[i]);
    CStringA decoded;
    ASSERT_TRUE(NerBase64Decode(CStringA(text.c_str()), decoded));
    const std::string tic = A(decoded);
    ASSERT_GE(tic.size(), 4u);
    EXPECT_EQ("l<>]", tic.substr(tic.size() - 4));
    // Starts with a stale item on purpose: an empty result then shows that the parser replaced the
    // list, not merely that it added nothing.
    KrConnOptsList back = Collection(u"x", {u"/stale"});
    ASSERT_TRUE(Parse(bytes, back, false, sErr));
    EXPECT_TRUE(Items(back).empty());
}

TEST_F(DataObjectTest, ACopyOfLocalFilesOffersTheBlockTheEffectAndTheFileList) {
    KrDataObject* obj = KrDataObject::Create();
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(obj->SetFileCollection(Collection(u"file:///home/u/dir", {u"/a", u"/b c"}), DROPEFFECT_COPY,
                                       eErr, sErr));
    // Local files already have paths that other programs can open, so the object is ready at once
    // and makes no temporary folder.
    ASSERT_TRUE(obj->SetLocalFiles({CStringW(u"/home/u/dir/a"), CStringW(u"/home/u/dir/b c")}, eErr, sErr));
    EXPECT_TRUE(obj->IsReady());
    EXPECT_TRUE(obj->TempFolder().IsEmpty());

    DWORD effect = 0;
    EXPECT_TRUE(KrGetDataDword(obj, KrPreferredEffectFormat(), effect));
    EXPECT_EQ(DROPEFFECT_COPY, effect);
    FORMATETC f = Fmt(CF_HDROP);
    STGMEDIUM m{};
    ASSERT_EQ(S_OK, obj->GetData(&f, &m));
    const std::string expect = Block({u"/home/u/dir/a", u"/home/u/dir/b c"});
    EXPECT_EQ(expect, BlockBytes(m.hGlobal));
    // Worked out: the paths have 13 and 15 characters, so 20 + 28 + 32 + 2 = 82 bytes. This checks
    // the helper's own layout, so that the comparison above doesn't rest on Block alone.
    EXPECT_EQ(20 + 2 * (13 + 1) + 2 * (15 + 1) + 2u, expect.size());
    ReleaseStgMedium(&m);

    // The private format comes first for another explorer window.
    KrConnOptsList read;
    ASSERT_TRUE(KrGetFileCollection(obj, read, eErr, sErr)) << N(sErr);
    EXPECT_EQ(u"file:///home/u/dir", U(read.m_Conn.m_sUrl));
    EXPECT_EQ((std::vector<std::u16string>{u"/a", u"/b c"}), Items(read));

    // What the desktop's programs see of it, through the layer's conversions.
    auto reader = [obj](UINT format, std::string& bytes) {
        // Stands in for the clipboard layer: it renders one format, copies the bytes out and
        // releases the medium at once. It holds a plain pointer to the object, so it must not run
        // after the Release at the end of the test.
        FORMATETC g = Fmt(format);
        STGMEDIUM s{};
        if (FAILED(obj->GetData(&g, &s)))
            return false;
        bytes = BlockBytes(s.hGlobal);
        ReleaseStgMedium(&s);
        return true;
    };
    std::string list;
    ASSERT_TRUE(NER::gui::NerMimeFromFormats("text/uri-list", reader, list));
    // In the uri list every entry ends with CR LF, the last one too, and the space is escaped as
    // %20.
    EXPECT_EQ("file:///home/u/dir/a\r\nfile:///home/u/dir/b%20c\r\n", list);
    ASSERT_TRUE(NER::gui::NerMimeFromFormats("x-special/gnome-copied-files", reader, list));
    // Here the first line is the verb that matches the copy effect, entries are parted by a single
    // LF and nothing follows the last one. A move effect gives "cut" instead, as the clipboard
    // test shows.
    EXPECT_EQ("copy\nfile:///home/u/dir/a\nfile:///home/u/dir/b%20c", list);
    obj->Release();
}

TEST_F(DataObjectTest, ACutOfRemoteItemsFetchesIntoAPrivateFolderOnlyWhenTheListIsAskedFor) {
    int fetches = 0;
    std::u16string fetchedTo;
    KrDataObject* obj = KrDataObject::Create();
    // The callback receives the source collection and the target folder and must leave the files
    // there before it returns true. It writes to locals of this test by reference, so the object
    // has to be released before they go out of scope.
    obj->SetOwner(nullptr, [&](const KrConnOptsList& source, const CStringW& folder, CStringW&) {
        ++fetches;
        fetchedTo = U(folder);
        for (POSITION pos = source.m_lstItems.GetHeadPosition(); pos != nullptr;) {
            CStringW item = source.m_lstItems.GetNext(pos);
            DWORD e = 0;
            CStringW s;
            // Items begin with a slash, so folder and item join without a separator. The result is
            // not checked here; the test looks for the file itself afterwards.
            NerWriteFileFromStringA(folder + item, CStringA("data"), e, s);
        }
        return true;
    });
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(obj->SetFileCollection(Collection(u"krtp://server/share/dir", {u"/one.txt", u"/two"}),
                                       DROPEFFECT_MOVE, eErr, sErr));
    // Makes the folder now but leaves it empty. The items arrive with the first request for the
    // file list.
    ASSERT_TRUE(obj->SetTempFiles(eErr, sErr)) << N(sErr);
    const CStringW folder = obj->TempFolder();
    ASSERT_FALSE(folder.IsEmpty());
    const std::string name = N(folder.Mid(folder.ReverseFind(u'/') + 1));
    // Eight upper-case hex digits and the four characters of ".KRE" make 12.
    ASSERT_EQ(12u, name.size());
    EXPECT_EQ(".KRE", name.substr(8));
    EXPECT_EQ(std::string::npos, name.substr(0, 8).find_first_not_of("0123456789ABCDEF"));
    struct stat st {};
    ASSERT_EQ(0, stat(N(folder).c_str(), &st));
    // The owner alone may enter the folder, so other users of the machine can't read remote files
    // fetched into it.
    EXPECT_EQ(0700u, st.st_mode & 0777);
    BOOL async = FALSE;
    obj->GetAsyncMode(&async);
    EXPECT_TRUE(async);

    // Offering, asking whether it is there and reading the other formats fetch nothing.
    FORMATETC f = Fmt(CF_HDROP);
    // The format is announced although no file exists yet. A target that only checks while the
    // pointer moves over it must not set off a download.
    EXPECT_EQ(S_OK, obj->QueryGetData(&f));
    DWORD effect = 0;
    EXPECT_TRUE(KrGetDataDword(obj, KrPreferredEffectFormat(), effect));
    EXPECT_EQ(DROPEFFECT_MOVE, effect);
    KrConnOptsList read;
    ASSERT_TRUE(KrGetFileCollection(obj, read, eErr, sErr));
    EXPECT_EQ(0, fetches);
    EXPECT_FALSE(NerPathExists(folder + u"/one.txt"));

    STGMEDIUM m{};
    ASSERT_EQ(S_OK, obj->GetData(&f, &m));
    EXPECT_EQ(1, fetches);
    EXPECT_EQ(U(folder), fetchedTo);
    EXPECT_EQ(Block({U(folder) + u"/one.txt", U(folder) + u"/two"}), BlockBytes(m.hGlobal));
    ReleaseStgMedium(&m);
    EXPECT_TRUE(NerPathExists(folder + u"/one.txt"));
    // Once fetched, the list is given again without a second fetch.
    ASSERT_EQ(S_OK, obj->GetData(&f, &m));
    ReleaseStgMedium(&m);
    // Starting the operation is another way to the fetch; as the files are already there it
    // succeeds without running the callback again.
    EXPECT_EQ(S_OK, obj->StartOperation(nullptr));
    EXPECT_EQ(1, fetches);

    // This is the last reference, and dropping it removes the folder together with the fetched
    // files. The name is still usable below because folder is a string of its own.
    obj->Release();
    EXPECT_FALSE(NerPathExists(folder));
}

TEST_F(DataObjectTest, AFailedFetchGivesNoListAndKeepsItsError) {
    KrDataObject* obj = KrDataObject::Create();
    // Reports failure the way a real fetch does: the message goes into the error argument and the
    // result is false. The object has to keep that message, since GetData can return only a code.
    obj->SetOwner(nullptr, [](const KrConnOptsList&, const CStringW&, CStringW& sErr) {
        sErr = u"Connection refused";
        return false;
    });
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(obj->SetFileCollection(Collection(u"sftp://h/x", {u"/f"}), DROPEFFECT_COPY, eErr, sErr));
    ASSERT_TRUE(obj->SetTempFiles(eErr, sErr));
    FORMATETC f = Fmt(CF_HDROP);
    STGMEDIUM m{};
    EXPECT_EQ(E_FAIL, obj->GetData(&f, &m));
    EXPECT_FALSE(obj->IsReady());
    EXPECT_EQ(u"Connection refused", U(obj->ErrorText()));
    // Both routes to the files, GetData and StartOperation, report the failure with the same code.
    EXPECT_EQ(E_FAIL, obj->StartOperation(nullptr));
    // EndOperation with a failure leaves ready and the error as they are.
    EXPECT_EQ(S_OK, obj->EndOperation(E_FAIL, nullptr, 0));
    EXPECT_FALSE(obj->IsReady());
    EXPECT_EQ(u"Connection refused", U(obj->ErrorText()));
    obj->Release();
}

TEST_F(DataObjectTest, TheDataInterfaceAnswersAsSpecified) {
    KrDataObject* obj = KrDataObject::Create();
    UINT never = RegisterClipboardFormatW(u"NeverStoredHere");
    FORMATETC f = Fmt(never, 0);
    // The index is judged before the format: this format is not stored either, yet the answer is
    // the index error. With the index put right, the missing format shows as E_FAIL here and as
    // DV_E_FORMATETC from GetData.
    EXPECT_EQ(DV_E_LINDEX, obj->QueryGetData(&f));
    f.lindex = -1;
    EXPECT_EQ(E_FAIL, obj->QueryGetData(&f));
    STGMEDIUM m{};
    EXPECT_EQ(DV_E_FORMATETC, obj->GetData(&f, &m));
    EXPECT_EQ(DV_E_FORMATETC, obj->GetDataHere(&f, &m));
    EXPECT_EQ(OLE_E_ADVISENOTSUPPORTED, obj->DAdvise(&f, 0, nullptr, nullptr));

    // Two SetData of one format: the second is given, the format listed once.
    ASSERT_TRUE(KrSetDataDword(obj, KrPasteSucceededFormat(), 1));
    ASSERT_TRUE(KrSetDataDword(obj, KrPasteSucceededFormat(), DROPEFFECT_MOVE));
    DWORD v = 0;
    EXPECT_TRUE(KrGetDataDword(obj, KrPasteSucceededFormat(), v));
    EXPECT_EQ(DROPEFFECT_MOVE, v);
    IEnumFORMATETC* e = nullptr;
    ASSERT_EQ(S_OK, obj->EnumFormatEtc(DATADIR_GET, &e));
    // Room for four entries, so a format stored twice would show up in the count.
    FORMATETC got[4];
    ULONG n = 0;
    e->Next(4, got, &n);
    e->Release();
    EXPECT_EQ(1u, n);
    EXPECT_EQ(E_NOTIMPL, obj->EnumFormatEtc(DATADIR_SET, &e));

    // An effect of 8 bytes is no DWORD: the reader fails and leaves the value.
    const unsigned char eight[8] = {2, 0, 0, 0, 0, 0, 0, 0};
    CStringW sErr;
    HGLOBAL h = KrCreateGlobalData(eight, 8, sErr);
    FORMATETC pf = Fmt(KrPreferredEffectFormat());
    STGMEDIUM pm{};
    pm.tymed = TYMED_HGLOBAL;
    pm.hGlobal = h;
    // With TRUE the object takes over the handle, so the test must not free it. Reading h further
    // down is valid only because the object is still alive and still holds this medium.
    ASSERT_EQ(S_OK, obj->SetData(&pf, &pm, TRUE));
    // A value that neither half of the block contains, so a failed read that wrote anything would
    // be seen.
    v = 7;
    EXPECT_FALSE(KrGetDataDword(obj, KrPreferredEffectFormat(), v));
    EXPECT_EQ(7u, v);
    DWORD four = 0;
    EXPECT_FALSE(KrGetGlobalData(h, &four, 4, sErr));
    EXPECT_EQ(u"KrGetGlobalData: Data size mismatch", U(sErr));
    EXPECT_EQ(nullptr, KrCreateGlobalData(nullptr, 4, sErr));
    EXPECT_EQ(u"KrCreateGlobalData: Invalid parameters", U(sErr));

    // A medium handed out by the object and given back does not keep the object alive.
    STGMEDIUM shared{};
    FORMATETC sf = Fmt(KrPasteSucceededFormat());
    // The medium may carry a reference to the object that gave it out. Stored back as it is, that
    // reference would form a cycle and the object would never be destroyed.
    ASSERT_EQ(S_OK, obj->GetData(&sf, &shared));
    FORMATETC other = Fmt(RegisterClipboardFormatW(u"Performed DropEffect"));
    ASSERT_EQ(S_OK, obj->SetData(&other, &shared, TRUE));
    // AddRef returns the raised count, so one less is the count before the call: only the test's
    // own reference. The Release that follows takes the extra one back.
    EXPECT_EQ(1u, obj->AddRef() - 1);
    obj->Release();

    // Escape wins even while the button is held. Without it, a released button means drop and a
    // held one means carry on.
    EXPECT_EQ(DRAGDROP_S_CANCEL, obj->QueryContinueDrag(TRUE, MK_LBUTTON));
    EXPECT_EQ(DRAGDROP_S_DROP, obj->QueryContinueDrag(FALSE, 0));
    EXPECT_EQ(S_OK, obj->QueryContinueDrag(FALSE, MK_LBUTTON));
    EXPECT_EQ(DRAGDROP_S_USEDEFAULTCURSORS, obj->GiveFeedback(DROPEFFECT_COPY));
    IUnknown* u = nullptr;
    EXPECT_EQ(E_NOINTERFACE, obj->QueryInterface(IID_IStream, reinterpret_cast<void**>(&u)));
    IAsyncOperation* op = nullptr;
    ASSERT_EQ(S_OK, obj->QueryInterface(IID_IAsyncOperation, reinterpret_cast<void**>(&op)));
    op->Release();
    // A count of 0 proves that everything above was balanced, including the interface pointer
    // released just before and the medium stored back.
    EXPECT_EQ(0u, obj->Release());
}

TEST_F(DataObjectTest, AClipboardWithNeitherFormatHasNoCompatibleFormats) {
    IDataObject* empty = nullptr;
    ASSERT_EQ(S_OK, NerCreateDataObject(0, nullptr, nullptr, &empty));
    KrConnOptsList read;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(KrGetFileCollection(empty, read, eErr, sErr));
    EXPECT_EQ(u"No compatible formats\n", U(sErr));
    empty->Release();
}

TEST_F(DataObjectTest, AForeignFileListBecomesLocalItems) {
    std::string block = Block({u"/home/u/a.txt", u"/srv/b"});
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, block.size());
    std::memcpy(GlobalLock(h), block.data(), block.size());
    GlobalUnlock(h);
    FORMATETC f = Fmt(CF_HDROP);
    STGMEDIUM m{};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = h;
    IDataObject* data = nullptr;
    ASSERT_EQ(S_OK, NerCreateDataObject(1, &f, &m, &data));
    KrConnOptsList read;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrGetFileCollection(data, read, eErr, sErr)) << N(sErr);
    // A foreign list has no common folder, so the address is the bare scheme and each item is a
    // full path; address plus item still gives a complete file address.
    EXPECT_EQ(u"file://", U(read.m_Conn.m_sUrl));
    EXPECT_EQ((std::vector<std::u16string>{u"/home/u/a.txt", u"/srv/b"}), Items(read));
    data->Release();
}

TEST_F(DataObjectTest, HostileBlocksAreRefusedWithoutAReadOutsideThem) {
    // A genuine collection text, so the private cases built on it are refused for the defect they
    // name and not for an unreadable first string.
    const std::u16string text = Widen(A(KrConnOptsListToText(Collection(u"file:///x", {u"/a"}))));
    std::vector<std::u16string> million(1000001, u"/f");
    struct Case {
        const char* what;
        std::string bytes;
        bool hdrop;
    };
    // Ends with "/b", its zero and the final zero. Cutting 4 bytes removes both zeros and leaves
    // the last string open; cutting 2 removes only the final one. One extra byte makes the size
    // odd, four leave data behind the end of the list.
    std::string good = Block({text, u"/b"});
    // The offset cases differ in where the header points: 5000 lies beyond the block, 22 is
    // exactly the size of a block without strings, so not one unit is left to read, and 8 falls
    // among the header's own fields.
    std::vector<Case> cases = {
        {"shorter than the header", good.substr(0, 12), false},
        {"offset past the end", Block({text}, 5000), false},
        {"offset at the end", Block({}, 22), true},
        {"offset inside the header", Block({u"/a"}, 8), true},
        {"no terminator", good.substr(0, good.size() - 4), false},
        {"no final empty string", good.substr(0, good.size() - 2), false},
        {"odd size", good + std::string(1, '\0'), false},
        {"bytes after the list", good + std::string(4, 'x'), false},
        {"narrow strings", Block({u"/a"}, 20, FALSE), true},
        {"a path that climbs", Block({u"/home/u/../../etc/passwd"}), true},
        {"a relative path", Block({u"etc/passwd"}), true},
        {"an item that climbs", Block({text, u"/../x"}), false},
        {"a million entries", Block(million), true},
        {"an endless item", Block({std::u16string(40000, u'a')}), true},
    };
    for (const Case& c : cases) {
        // Filled beforehand to show that a refused block leaves the caller's address untouched
        // instead of half replacing it.
        KrConnOptsList out = Collection(u"keep://", {u"/kept"});
        CStringW sErr;
        EXPECT_FALSE(Parse(c.bytes, out, c.hdrop, sErr)) << c.what;
        EXPECT_EQ(u"No compatible formats\n", U(sErr)) << c.what;
        EXPECT_EQ(u"keep://", U(out.m_Conn.m_sUrl)) << c.what;
    }
    // A first string that is no collection text.
    KrConnOptsList out;
    CStringW sErr;
    // The layout is sound here, so the parser gets as far as the text and the error is a different
    // one. A block with no strings ends the same way: its first string is empty and holds no
    // collection.
    EXPECT_FALSE(Parse(Block({u"!!!!"}), out, false, sErr));
    EXPECT_EQ(u"Bad Connection+Options+List string", U(sErr));
    EXPECT_FALSE(Parse(Block({}), out, false, sErr));
    EXPECT_EQ(u"Bad Connection+Options+List string", U(sErr));
}

TEST_F(DataObjectTest, HostileUriListsGiveNoItems) {
    auto fetch = [](const std::string& list) {
        // The list is captured by value because the inner function outlives the call that made it;
        // a reference would dangle.
        return [list](const std::string& type, std::string& bytes) {
            if (type != "text/uri-list")
                return false;
            bytes = list;
            return true;
        };
    };
    auto read = [&](const std::string& list, KrConnOptsList& out, CStringW& sErr) {
        std::string block;
        // Takes the path a paste takes: the uri list is first converted to a file list block,
        // which is then parsed like any other. Either stage may refuse, and a refusal in the
        // conversion gets the parser's message so that callers can compare one text.
        if (!NER::gui::NerFormatFromMime(CF_HDROP, {"text/uri-list"}, fetch(list), block)) {
            sErr = u"No compatible formats\n";
            return false;
        }
        return Parse(block, out, true, sErr);
    };
    KrConnOptsList out;
    CStringW sErr;
    ASSERT_TRUE(read("# a comment\r\nfile:///home/u/a%20b\r\nfile://localhost/srv/c\r\n", out, sErr))
        << N(sErr);
    // The comment line is skipped, %20 is decoded to a space, and localhost counts as this
    // machine, so its entry becomes a plain local path.
    EXPECT_EQ((std::vector<std::u16string>{u"/home/u/a b", u"/srv/c"}), Items(out));

    std::string million;
    for (int i = 0; i < 1000000; ++i)
        million += "file:///f\r\n";
    // In order: another scheme, another host, an escape that is not hex, an escape cut short, an
    // escaped zero that would end the path early, a path that climbs, a single dot segment and a
    // query. One bad entry is enough to leave no items.
    const char* hostile[] = {"http://example.org/a\r\n", "file://otherhost/etc/passwd\r\n",
                             "file:///a/%zz\r\n",        "file:///a/%2\r\n",
                             "file:///a/%00b\r\n",       "file:///home/u/../../etc/passwd\r\n",
                             "file:///a/./b\r\n",        "file:///a?x=1\r\n"};
    for (const char* list : hostile) {
        KrConnOptsList none;
        EXPECT_FALSE(read(list, none, sErr)) << list;
        EXPECT_TRUE(Items(none).empty()) << list;
    }
    KrConnOptsList none;
    EXPECT_FALSE(read(million, none, sErr));
    EXPECT_EQ(u"No compatible formats\n", U(sErr));
}

TEST_F(DataObjectTest, FormatNamesForTheTrace) {
    EXPECT_EQ(u"CF_HDROP", U(KrClipboardFormatName(15)));
    EXPECT_EQ(u"CF_DSPENHMETAFILE", U(KrClipboardFormatName(142)));
    EXPECT_EQ(u"KorvelanExplorerPvt", U(KrClipboardFormatName(KrPrivateClipboardFormat())));
    // Numbers without a name are shown by range with four hex digits: 0x200 to 0x2FF is private,
    // 0x300 to 0x3FF is GDI, and anything else, such as 0x99, gets the general prefix.
    EXPECT_EQ(u"Private:0201", U(KrClipboardFormatName(0x201)));
    EXPECT_EQ(u"GDI:0300", U(KrClipboardFormatName(0x300)));
    EXPECT_EQ(u"Fmt:0099", U(KrClipboardFormatName(0x99)));
}

// Over the desktop's clipboard, against the fake peer of another program.
class DataObjectClipboardTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        NER::gui::NerSetSelectionPeer(&m_peer);
    }
    void TearDown() override {
        // The clipboard is emptied while the peer is still set and the base fixture still up, so
        // an object left there by a failed test is let go in working surroundings. The peer is a
        // member of the fixture and must be unset before it is destroyed.
        OleSetClipboard(nullptr);
        NER::gui::NerSetSelectionPeer(nullptr);
        GuiTest::TearDown();
    }
    NER::gui::CNerFakeSelectionPeer m_peer;
};

TEST_F(DataObjectClipboardTest, ACutOfRemoteItemsIsFetchedWhenAnotherProgramReadsTheList) {
    int fetches = 0;
    KrDataObject* obj = KrDataObject::Create();
    // Writes straight into the folder under the last part of the item's name: the item is
    // /dir/r.txt, yet the file list names folder/r.txt, without the dir level.
    obj->SetOwner(nullptr, [&](const KrConnOptsList&, const CStringW& folder, CStringW&) {
        ++fetches;
        DWORD e = 0;
        CStringW s;
        return NerWriteFileFromStringA(folder + u"/r.txt", CStringA("remote"), e, s);
    });
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(obj->SetFileCollection(Collection(u"krtp://server/share", {u"/dir/r.txt"}), DROPEFFECT_MOVE,
                                       eErr, sErr));
    ASSERT_TRUE(obj->SetTempFiles(eErr, sErr));
    const CStringW folder = obj->TempFolder();
    ASSERT_EQ(S_OK, OleSetClipboard(obj));
    // Putting the object on the clipboard announces the types without rendering them, which the
    // fetch count below confirms.
    const std::vector<std::string> types = m_peer.OfferedTypes();
    for (const char* t : {"text/uri-list", "x-special/gnome-copied-files", "KorvelanExplorerPvt"})
        EXPECT_NE(types.end(), std::find(types.begin(), types.end(), t)) << t;
    EXPECT_EQ(0, fetches);

    // Another explorer window pastes from the private block: nothing is fetched.
    IDataObject* clip = nullptr;
    ASSERT_EQ(S_OK, OleGetClipboard(&clip));
    KrConnOptsList read;
    ASSERT_TRUE(KrGetFileCollection(clip, read, eErr, sErr)) << N(sErr);
    EXPECT_EQ(u"krtp://server/share", U(read.m_Conn.m_sUrl));
    EXPECT_EQ((std::vector<std::u16string>{u"/dir/r.txt"}), Items(read));
    clip->Release();
    EXPECT_EQ(0, fetches);

    std::string got;
    ASSERT_TRUE(m_peer.Read("x-special/gnome-copied-files", got));
    // The move effect becomes the verb "cut". This read is the first to need real paths, so it is
    // what triggers the fetch.
    EXPECT_EQ("cut\nfile://" + N(folder) + "/r.txt", got);
    EXPECT_EQ(1, fetches);
    EXPECT_TRUE(NerPathExists(folder + u"/r.txt"));

    // The clipboard let go of the object: its folder goes with it.
    obj->Release();
    // The test has given up its own reference, so the clipboard holds the last one; clearing it
    // destroys the object and its folder.
    ASSERT_EQ(S_OK, OleSetClipboard(nullptr));
    EXPECT_FALSE(NerPathExists(folder));
}

TEST_F(DataObjectClipboardTest, AnotherProgramsFileListIsReadAndAHostileOneRefused) {
    m_peer.TakeClipboard({{"text/uri-list", "file:///srv/x%20y\r\nfile://localhost/z\r\n"}});
    IDataObject* clip = nullptr;
    ASSERT_EQ(S_OK, OleGetClipboard(&clip));
    KrConnOptsList read;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrGetFileCollection(clip, read, eErr, sErr)) << N(sErr);
    EXPECT_EQ(u"file://", U(read.m_Conn.m_sUrl));
    EXPECT_EQ((std::vector<std::u16string>{u"/srv/x y", u"/z"}), Items(read));
    clip->Release();

    for (const char* list :
         {"file:///srv/../etc/passwd\r\n", "http://example.org/a\r\n", "file:///a%zz\r\n"}) {
        m_peer.TakeClipboard({{"text/uri-list", list}});
        // Getting the clipboard object succeeds even for a list that will be refused, because the
        // contents are judged only when the collection is read. The object must therefore be
        // released on each round.
        ASSERT_EQ(S_OK, OleGetClipboard(&clip));
        KrConnOptsList none;
        EXPECT_FALSE(KrGetFileCollection(clip, none, eErr, sErr)) << list;
        EXPECT_EQ(u"No compatible formats\n", U(sErr)) << list;
        EXPECT_TRUE(Items(none).empty()) << list;
        clip->Release();
    }
}

} // namespace
