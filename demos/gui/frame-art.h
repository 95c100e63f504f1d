// The frame scene's icons, drawn by the program itself: 16-pixel images with soft edges in
// 32-bit image lists.
#pragma once

#include "platform-gui/api/win32.h"

namespace KrGuiDemo {

// The pictures of the tree's and the list's items, by index.
enum FileImage : int {
    kImgDrive,
    kImgFolder,
    kImgFolderOpen,
    kImgDocument,
    kImgPicture,
    kImgArchive,
    kImgSheet
};
// The toolbar's pictures, by index.
enum ToolImage : int { kImgBack, kImgForward, kImgUp, kImgSync, kImgNewFolder, kImgDelete, kImgProperties };

// New image lists the caller destroys.
HIMAGELIST MakeFileImages();
HIMAGELIST MakeToolImages();

} // namespace KrGuiDemo
