// Bitmaps made opaque, one image blended over another with a constant opacity, and pictures
// loaded from the program's resources or from memory.
//
// Threads: the caller's DCs and bitmaps are its own; the rest keeps no shared state (the
// scratch buffer of NerMakeBitmapOpaque is per thread).
#pragma once

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"

namespace NER {

void NerMakeBitmapOpaque(HDC hdc, HBITMAP bitmap);
void NerMakeRectOpaque(HDC hdc, const RECT& r);
bool NerBlendWithAlpha(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
                       BYTE opacity);

struct NerResourceData {
    HGLOBAL data = nullptr;
    HRSRC resource = nullptr;
    bool Load(LPCWSTR type, LPCWSTR name);
    void Free();
};

bool NerLoadResourcePicture(LPCWSTR type, LPCWSTR name, IPicture** picture, CStringW& error);
// block: the bytes when no stream is given (the stream made over it frees it); size: how many
// bytes the picture has, no more than the block holds.
bool NerLoadPicture(IStream* stream, HGLOBAL block, DWORD size, IPicture** picture, CStringW& error);
bool NerCreateStreamOnHGlobal(HGLOBAL block, IStream** stream, CStringW& error);

// How many times NerMakeBitmapOpaque took its buffer from the heap; for diagnosis.
int NerGetOpaqueHeapBuffers();

} // namespace NER

using NER::NerBlendWithAlpha;
using NER::NerCreateStreamOnHGlobal;
using NER::NerGetOpaqueHeapBuffers;
using NER::NerLoadPicture;
using NER::NerLoadResourcePicture;
using NER::NerMakeBitmapOpaque;
using NER::NerMakeRectOpaque;
using NER::NerResourceData;
