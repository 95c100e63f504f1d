// The shell's file list and the plain data object: the DROPFILES layout, DragQueryFileW over
// good and malformed blocks, and the data object's answers.
#include <gtest/gtest.h>

#include <cstring>

#include "platform-gui/api/win32.h"
#include "platform-gui/shell/mime-convert.h"

namespace {

// Builds blocks byte by byte, copies them into global memory and checks what the readers make of
// them. In the file list tests the block itself is the HDROP, and DragFinish frees it. The data
// object test takes one object through query, replacement, reading, enumeration and the last
// release, so its later checks depend on the earlier calls.
HGLOBAL BlockOf(const std::string& bytes) {
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(g), bytes.data(), bytes.size());
    GlobalUnlock(g);
    return g;
}

// With two bytes a unit, "/a" and its zero take 6 bytes, "/bc" and its zero take 8, and the
// closing zero takes 2. With the header of 20 that makes 36.
TEST(DropFiles, TheBlockHasTheWideLayoutAndIsReadBack) {
    std::string b = NER::gui::NerDropFilesBlock({u"/a", u"/bc"});
    ASSERT_EQ(20u + 6 + 8 + 2, b.size()) << "header, each path with its zero, one more zero";
    DROPFILES head;
    std::memcpy(&head, b.data(), 20);
    EXPECT_EQ(20u, head.pFiles);
    EXPECT_EQ(1, head.fWide);
    EXPECT_EQ(0, head.fNC);
    HDROP drop = static_cast<HDROP>(BlockOf(b));
    EXPECT_EQ(2u, DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0));
    EXPECT_EQ(3u, DragQueryFileW(drop, 1, nullptr, 0)) << "the length asked";
    // Room for two characters and the zero, so "/bc" comes back as "/b" and the count returned is
    // 2, without the zero.
    char16_t small[3];
    EXPECT_EQ(2u, DragQueryFileW(drop, 1, small, 3)) << "cut to the buffer";
    EXPECT_EQ(std::u16string(u"/b"), std::u16string(small));
    EXPECT_EQ(0u, DragQueryFileW(drop, 2, small, 3)) << "past the last";
    DragFinish(drop);
}

// A block with a broken list counts as having no files at all, even when some paths could be read
// before the break.
TEST(DropFiles, MalformedBlocksGiveNoFiles) {
    auto header = [](DWORD pFiles, BOOL wide) {
        DROPFILES h{pFiles, {0, 0}, FALSE, wide};
        return std::string(reinterpret_cast<const char*>(&h), 20);
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each block breaks one rule. The strings with zeros inside are given their length, as they
    // would otherwise end at the first zero. In the fifth case "/" is complete with its zero, but
    // the empty string that ends the list is absent, so the answer is still 0.
    const std::vector<Case> cases = {
        {"shorter than its header", std::string(10, '\0')},
        {"pFiles inside the header", header(8, TRUE) + std::string(4, '\0')},
        {"pFiles past the end", header(40, TRUE) + std::string(4, '\0')},
        {"a path without its zero", header(20, TRUE) + std::string("/\0a\0", 4)},
        {"no closing empty string", header(20, TRUE) + std::string("/\0\0\0", 4)},
        {"a narrow path that is no UTF-8", header(20, FALSE) + std::string("\xFF\0\0", 3)},
    };
    for (const Case& c : cases) {
        HDROP drop = static_cast<HDROP>(BlockOf(c.bytes));
        EXPECT_EQ(0u, DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0)) << c.what;
        DragFinish(drop);
    }
    // With fWide FALSE a character is one byte: "/x", its zero and the closing zero make 4 bytes.
    HDROP narrow = static_cast<HDROP>(BlockOf(header(20, FALSE) + std::string("/x\0\0", 4)));
    EXPECT_EQ(1u, DragQueryFileW(narrow, 0xFFFFFFFF, nullptr, 0)) << "a narrow list is read too";
    DragFinish(narrow);
}

TEST(DropFiles, UriListsRoundTripThroughThePathCodec) {
    // A name that is no UTF-8 on disk keeps its bytes through the list.
    std::u16string odd = u"/d/";
    // A lone low surrogate carries the byte that is no UTF-8: 0xDCFF is 0xDC00 + 0xFF, and it is
    // written to the list as %FF.
    odd.push_back(static_cast<char16_t>(0xDCFF));
    std::vector<std::u16string> paths{u"/d/plain", u"/d/sp ace#?%", odd};
    std::string list = NER::gui::NerUriListOfPaths(paths);
    EXPECT_EQ("file:///d/plain\r\nfile:///d/sp%20ace%23%3F%25\r\nfile:///d/%FF\r\n", list);
    std::vector<std::u16string> back;
    ASSERT_TRUE(NER::gui::NerPathsOfUriList(list, back));
    EXPECT_EQ(paths, back);
}

TEST(DataObject, AnswersForFormatsItHasAndHasNot) {
    FORMATETC fe{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM m{};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = BlockOf("a\0\0\0");
    IDataObject* obj = nullptr;
    ASSERT_EQ(S_OK, NerCreateDataObject(1, &fe, &m, &obj));
    EXPECT_EQ(S_OK, obj->QueryGetData(&fe));
    FORMATETC index0 = fe;
    // The object was given its format with index -1, the whole content. Asking for index 0 fails
    // with an error of its own, apart from that for an unknown format.
    index0.lindex = 0;
    EXPECT_EQ(DV_E_LINDEX, obj->QueryGetData(&index0));
    FORMATETC other = fe;
    other.cfFormat = CF_HDROP;
    EXPECT_EQ(DV_E_FORMATETC, obj->QueryGetData(&other));
    STGMEDIUM out{};
    EXPECT_EQ(DV_E_FORMATETC, obj->GetData(&other, &out));
    // Set twice: one format, the second block.
    STGMEDIUM again{};
    again.tymed = TYMED_HGLOBAL;
    again.hGlobal = BlockOf("b\0\0\0");
    EXPECT_EQ(S_OK, obj->SetData(&fe, &again, FALSE)) << "copied, the caller keeps its block";
    GlobalFree(again.hGlobal);
    ASSERT_EQ(S_OK, obj->GetData(&fe, &out));
    EXPECT_EQ('b', *static_cast<const char*>(GlobalLock(out.hGlobal)));
    GlobalUnlock(out.hGlobal);
    ReleaseStgMedium(&out);
    EXPECT_EQ(nullptr, out.hGlobal) << "zeroed";
    IEnumFORMATETC* list = nullptr;
    ASSERT_EQ(S_OK, obj->EnumFormatEtc(DATADIR_GET, &list));
    FORMATETC got[2];
    ULONG n = 0;
    // Asks for two with room for two, so a second entry made by the repeated SetData would show up
    // here.
    list->Next(2, got, &n);
    EXPECT_EQ(1u, n);
    list->Release();
    EXPECT_EQ(E_NOTIMPL, obj->EnumFormatEtc(DATADIR_SET, &list));
    EXPECT_EQ(OLE_E_ADVISENOTSUPPORTED, obj->DAdvise(&fe, 0, nullptr, nullptr));
    // Reaching zero shows that none of the calls above, the enumerator's included, left a
    // reference on the object.
    EXPECT_EQ(0u, obj->Release());
}

} // namespace
