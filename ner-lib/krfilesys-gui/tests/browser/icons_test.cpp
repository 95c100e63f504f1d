// The icon files of the "krfilesys" resource folder against what the kinds and the file tree
// ask for: every file the catalogue, the icon choices or the tree name is there, offers the
// sizes the icon elements offer, loads through the window layer at each of them as a drawing on a transparent
// ground, and no two files show the same drawing; the folder holds nothing else.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-browse-dlg.h"
#include "krfilesys-gui/browser/fs-file-tree.h"
#include "krfilesys-gui/browser/fs-file-view.h"
#include "krfilesys-gui/browser/fs-kinds.h"
#include "krfilesys-gui/browser/fs-text-dlg.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "platform-gui/api/win32.h"

namespace browsertest {
namespace {

std::string IconFolder() {
    return std::string(KR_SOURCE_ROOT) + "/ner-lib/krfilesys-gui/nerres/" + S(NER::kKrFsIconFolder);
}

// The files the browser can ask the folder for.
std::set<std::string> NamedIconFiles() {
    std::set<std::string> names;
    NER::KrInitFsKinds();
    for (POSITION pos = NER::g_mFsKinds.GetStartPosition(); pos != nullptr;) {
        const auto* pair = NER::g_mFsKinds.GetNext(pos);
        if (!pair->m_value.m_sIconFile.IsEmpty())
            names.insert(S(pair->m_value.m_sIconFile));
    }
    // No kind, the folder, the error mark, and this platform's stand-ins for the two kinds
    // whose icons come from the shell elsewhere.
    names.insert(S(KrFsKindIconSpec(-1, false, false).sFile));
    names.insert(S(KrFsKindIconSpec(-1, false, true).sFile));
    names.insert("error.ico");
    names.insert("fs_winfilesys.ico");
    names.insert("fs_winnet.ico");
    // The file view's info pane.
    names.insert(S(NER::kKrInfoIconFile));
    names.insert(S(NER::kKrInfoCloseIconFile));
    // The mark of the browse pane's info row.
    names.insert("info.ico");
    // The file tree's items and check boxes.
    const CNerArray<CStringW>& tree = NER::KrFileTreeIconFiles();
    for (size_t i = 0; i < tree.GetCount(); ++i)
        names.insert(S(tree[i]));
    // The text entry dialog that names a new folder.
    names.insert(S(NER::kKrNewFolderIconFile));
    // The browse dialog's window icons and its tool row's pictures.
    names.insert(S(NER::kKrBrowseDlgIconFile));
    for (const char16_t* file : NER::kKrBrowseToolIcons)
        names.insert(S(file));
    return names;
}

std::vector<unsigned char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The square sizes an icon file's directory lists, in file order; empty when it is no icon file.
std::vector<int> FrameSizes(const std::vector<unsigned char>& bytes) {
    std::vector<int> sizes;
    if (bytes.size() < 6 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1 || bytes[3] != 0)
        return sizes;
    const size_t count = bytes[4] | (bytes[5] << 8);
    if (bytes.size() < 6 + 16 * count)
        return {};
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* entry = bytes.data() + 6 + 16 * i;
        const int w = entry[0] == 0 ? 256 : entry[0];
        const int h = entry[1] == 0 ? 256 : entry[1];
        sizes.push_back(w == h ? w : -1);
    }
    return sizes;
}

// The icon drawn on a white and on a black ground: how many pixels show the ground through
// (they differ) and how many are the drawing's own (they agree and are not the ground).
struct Drawn {
    int ground = 0;
    int drawing = 0;
};

Drawn DrawOnTwoGrounds(HICON icon, int size) {
    Drawn out;
    uint32_t* pixels[2] = {};
    HDC dcs[2] = {};
    HBITMAP bitmaps[2] = {};
    HGDIOBJ olds[2] = {};
    for (int i = 0; i < 2; ++i) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = size;
        bi.bmiHeader.biHeight = -size;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        dcs[i] = CreateCompatibleDC(nullptr);
        void* bits = nullptr;
        bitmaps[i] = CreateDIBSection(dcs[i], &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        pixels[i] = static_cast<uint32_t*>(bits);
        olds[i] = SelectObject(dcs[i], reinterpret_cast<HGDIOBJ>(bitmaps[i]));
        for (int p = 0; p < size * size; ++p)
            pixels[i][p] = i == 0 ? 0xFFFFFFFFu : 0xFF000000u;
        EXPECT_TRUE(DrawIconEx(dcs[i], 0, 0, icon, size, size, 0, nullptr, DI_NORMAL));
    }
    for (int p = 0; p < size * size; ++p) {
        const uint32_t white = pixels[0][p] & 0xFFFFFF;
        const uint32_t black = pixels[1][p] & 0xFFFFFF;
        if (white != black)
            ++out.ground;
        else if (white != 0xFFFFFF && white != 0)
            ++out.drawing;
    }
    for (int i = 0; i < 2; ++i) {
        SelectObject(dcs[i], olds[i]);
        DeleteDC(dcs[i]);
        DeleteObject(reinterpret_cast<HGDIOBJ>(bitmaps[i]));
    }
    return out;
}

TEST(KindIcons, EveryNamedFileIsADrawingAtEverySizeOffered) {
    const KrFsIconElementSpec spec = KrFsIconSpec(u"x", false);
    const std::vector<int> offered(std::begin(spec.nSizes), std::end(spec.nSizes));
    // Keyed by the bytes as a string: g++ 12 takes the byte vectors' three-way compare for a
    // read of unbounded length.
    std::map<std::string, std::string> byContent;
    for (const std::string& name : NamedIconFiles()) {
        SCOPED_TRACE(name);
        const std::string path = IconFolder() + "/" + name;
        const std::vector<unsigned char> bytes = ReadAll(path);
        ASSERT_FALSE(bytes.empty()) << "missing: " << path;
        EXPECT_EQ(FrameSizes(bytes), offered);
        auto [it, added] = byContent.emplace(std::string(bytes.begin(), bytes.end()), name);
        EXPECT_TRUE(added) << "the same drawing as " << it->second;
        for (int size : offered) {
            HICON icon = static_cast<HICON>(
                LoadImageW(nullptr, W(path).GetString(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
            ASSERT_NE(icon, nullptr) << size;
            SIZE got{};
            EXPECT_TRUE(NerGetIconSize(icon, &got));
            EXPECT_EQ(got.cx, size);
            EXPECT_EQ(got.cy, size);
            const Drawn drawn = DrawOnTwoGrounds(icon, size);
            // A drawing that leaves some of its square to the ground, not a filled square and
            // not an empty one.
            EXPECT_GT(drawn.drawing, size * size / 8) << size;
            EXPECT_GT(drawn.ground, 0) << size;
            EXPECT_TRUE(DestroyIcon(icon));
        }
    }
}

TEST(KindIcons, TheFolderHoldsOnlyNamedFiles) {
    const std::set<std::string> named = NamedIconFiles();
    std::set<std::string> present;
    DIR* dir = ::opendir(IconFolder().c_str());
    ASSERT_NE(dir, nullptr) << IconFolder();
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            present.insert(entry->d_name);
    ::closedir(dir);
    EXPECT_EQ(present, named);
}

} // namespace
} // namespace browsertest
