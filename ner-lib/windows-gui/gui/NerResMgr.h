// The resource manager: icon and picture files shipped in the "nerres" folder, loaded once per
// process into shared image lists of 16, 24, 32 and 48 pixels and into cached picture values.
//
// The folder is "nerres" beside the program (the folder of /proc/self/exe, with an "x64" or
// "x86" ending dropped so a program in a processor-specific sub-folder finds the shared one),
// else "nerres" in the installation's share folder. Files live in group sub-folders; each
// size's list records its icons under the group and the file name together, so two groups may
// hold files of the same name. While no folder is found nothing is loaded: paths are empty and
// icons and pictures come back as -1 or null.
//
// Threads: the UI thread; the first Instance call is not guarded.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "windows-gui/ui/NerUIImage.h"

namespace NER {

class NerResMgr {
public:
    static NerResMgr& Instance();
    static bool FreeInstance();

    // A manager looking beside programFolder, then in shareFolder.
    NerResMgr(const CStringW& programFolder, const CStringW& shareFolder);
    ~NerResMgr();
    NerResMgr(const NerResMgr&) = delete;
    NerResMgr& operator=(const NerResMgr&) = delete;

    // The full path of a file of a group; empty while no resource folder is found.
    CStringW GetResourcePath(const CStringW& group, const CStringW& name);
    HIMAGELIST GetImageList(const CStringW& group, int size);
    int GetIconIndex(const CStringW& group, const CStringW& name, int size);
    // A new icon the caller destroys; null when there is none.
    HICON GetIcon(const CStringW& group, const CStringW& name, int size);
    // -1 when the group already holds the name in that size's list (nothing is added then).
    int AddIcon(const CStringW& group, const CStringW& name, HICON icon, int size);
    CNerUIImage* GetIconImage(const CStringW& group, const CStringW& name, int size);
    CNerUIImage* GetImage(const CStringW& group, const CStringW& name);

    // The "nerres" folder for a program folder and a share folder; empty when neither holds one.
    static CStringW FindResourceFolder(const CStringW& programFolder, const CStringW& shareFolder);
    const CStringW& ResourceFolder() const { return m_sFolder; }

private:
    struct Slot {
        HIMAGELIST list = nullptr;
        std::map<std::pair<std::u16string, std::u16string>, int> indexes; // (group, name) -> index
    };
    Slot* SlotFor(int size, bool bCreate);
    void FreeAll();

    CStringW m_sProgramFolder;
    CStringW m_sShareFolder;
    CStringW m_sFolder;
    Slot m_slots[4];
    std::map<std::u16string, CNerUIImage*> m_images;
};

// True when text ends with suffix, case ignored; out is then text without it.
bool NerStripSuffixNoCase(const CStringW& text, const CStringW& suffix, CStringW& out);

} // namespace NER

using NER::NerResMgr;
using NER::NerStripSuffixNoCase;
