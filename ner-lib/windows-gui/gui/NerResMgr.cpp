// The resource manager of the "nerres" folder.
#include "windows-gui/gui/NerResMgr.h"

#include "portable/base/ner-base.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-path.h"

namespace NER {

namespace {

NerResMgr* g_instance = nullptr;

void Assert(int line, const char16_t* expr) {
    NerAssertReport("NerResMgr", line, 0, expr, 0);
}

std::u16string Key(const CStringW& s) {
    return std::u16string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

void AddSlash(CStringW& s) {
    if (s.IsEmpty() || s[s.GetLength() - 1] != u'/')
        s += u"/";
}

CStringW IconImageKey(const CStringW& path, int size) {
    CStringW key;
    key.Format(u"%s@%d", path.GetString(), size);
    return key;
}

} // namespace

bool NerStripSuffixNoCase(const CStringW& text, const CStringW& suffix, CStringW& out) {
    if (suffix.GetLength() > text.GetLength())
        return false;
    CStringW end = text.Right(suffix.GetLength());
    if (end.CompareNoCase(suffix) != 0)
        return false;
    out = text.Left(text.GetLength() - suffix.GetLength());
    return true;
}

NerResMgr& NerResMgr::Instance() {
    if (g_instance == nullptr)
        g_instance = new NerResMgr(NerUIProgramFolder(), NerUIInstallShareFolder());
    return *g_instance;
}

bool NerResMgr::FreeInstance() {
    delete g_instance;
    g_instance = nullptr;
    return true;
}

NerResMgr::NerResMgr(const CStringW& programFolder, const CStringW& shareFolder)
    : m_sProgramFolder(programFolder), m_sShareFolder(shareFolder) {}

NerResMgr::~NerResMgr() {
    FreeAll();
}

void NerResMgr::FreeAll() {
    for (Slot& slot : m_slots) {
        if (slot.list != nullptr)
            ImageList_Destroy(slot.list);
        slot.list = nullptr;
        slot.indexes.clear();
    }
    for (auto& [key, p] : m_images)
        delete p;
    m_images.clear();
    m_sFolder.Empty();
}

CStringW NerResMgr::FindResourceFolder(const CStringW& programFolder, const CStringW& shareFolder) {
    CStringW base = programFolder;
    CStringW stripped;
    if (NerStripSuffixNoCase(base, u"/x64", stripped) || NerStripSuffixNoCase(base, u"/x86", stripped))
        base = stripped;
    if (!base.IsEmpty()) {
        AddSlash(base);
        base += u"nerres";
        if (NerPathExists(base))
            return base;
    }
    if (!shareFolder.IsEmpty()) {
        CStringW shared = shareFolder;
        AddSlash(shared);
        shared += u"nerres";
        if (NerPathExists(shared))
            return shared;
    }
    return CStringW();
}

CStringW NerResMgr::GetResourcePath(const CStringW& group, const CStringW& name) {
    if (m_sFolder.IsEmpty())
        m_sFolder = FindResourceFolder(m_sProgramFolder, m_sShareFolder);
    // Without a folder a path would begin at the root: there is none to give.
    if (m_sFolder.IsEmpty())
        return CStringW();
    CStringW path = m_sFolder;
    AddSlash(path);
    path += group;
    AddSlash(path);
    path += name;
    return path;
}

NerResMgr::Slot* NerResMgr::SlotFor(int size, bool bCreate) {
    int n = size == 16 ? 0 : size == 24 ? 1 : size == 32 ? 2 : size == 48 ? 3 : -1;
    if (n < 0) {
        Assert(__LINE__, u"false");
        return nullptr;
    }
    Slot& slot = m_slots[n];
    if (slot.list == nullptr && bCreate) {
        slot.list = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 0, 4);
        if (slot.list == nullptr)
            Assert(__LINE__, u"rc");
    }
    return &slot;
}

HIMAGELIST NerResMgr::GetImageList(const CStringW&, int size) {
    Slot* slot = SlotFor(size, true);
    return slot == nullptr ? nullptr : slot->list;
}

int NerResMgr::AddIcon(const CStringW& group, const CStringW& name, HICON icon, int size) {
    Slot* slot = SlotFor(size, true);
    if (slot == nullptr || slot->list == nullptr)
        return -1;
    auto key = std::make_pair(Key(group), Key(name));
    if (slot->indexes.count(key) != 0)
        return -1;
    int i = ImageList_ReplaceIcon(slot->list, -1, icon);
    if (i < 0)
        Assert(__LINE__, u"i >= 0");
    slot->indexes[key] = i;
    return i;
}

int NerResMgr::GetIconIndex(const CStringW& group, const CStringW& name, int size) {
    Slot* slot = SlotFor(size, true);
    if (slot == nullptr)
        return -1;
    auto it = slot->indexes.find(std::make_pair(Key(group), Key(name)));
    if (it != slot->indexes.end())
        return it->second;
    CStringW path = GetResourcePath(group, name);
    if (path.IsEmpty())
        return -1;
    HICON h =
        static_cast<HICON>(LoadImageW(nullptr, path.GetString(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
    if (h == nullptr) {
        Assert(__LINE__, u"h");
        return -1;
    }
    int i = AddIcon(group, name, h, size);
    DestroyIcon(h);
    if (i < 0)
        Assert(__LINE__, u"i >= 0");
    return i;
}

HICON NerResMgr::GetIcon(const CStringW& group, const CStringW& name, int size) {
    int i = GetIconIndex(group, name, size);
    if (i < 0)
        return nullptr;
    Slot* slot = SlotFor(size, false);
    return slot == nullptr ? nullptr : ImageList_GetIcon(slot->list, i, ILD_NORMAL);
}

CNerUIImage* NerResMgr::GetIconImage(const CStringW& group, const CStringW& name, int size) {
    CStringW path = GetResourcePath(group, name);
    if (path.IsEmpty())
        return nullptr;
    std::u16string key = Key(IconImageKey(path, size));
    auto it = m_images.find(key);
    if (it != m_images.end() && it->second != nullptr)
        return it->second;
    HIMAGELIST list = GetImageList(group, size);
    if (list == nullptr) {
        Assert(__LINE__, u"hImgList");
        return nullptr;
    }
    int n = GetIconIndex(group, name, size);
    if (n < 0) {
        Assert(__LINE__, u"nIco >=0");
        return nullptr;
    }
    auto* p = new CNerUIImage();
    p->SetImageList(list, n);
    m_images[key] = p;
    return p;
}

CNerUIImage* NerResMgr::GetImage(const CStringW& group, const CStringW& name) {
    CStringW path = GetResourcePath(group, name);
    if (path.IsEmpty())
        return nullptr;
    auto it = m_images.find(Key(path));
    if (it != m_images.end())
        return it->second;
    auto* p = new CNerUIImage(path.GetString(), false);
    // A file that is not there loads as an empty value; the manager has nothing to hand out
    // for it either.
    if (!p->Load() || p->m_bMissing) {
        delete p;
        p = nullptr;
    }
    m_images[Key(path)] = p;
    return p;
}

} // namespace NER
