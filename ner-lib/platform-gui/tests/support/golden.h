// Golden files of the drawing tests: recorded paint lists and PNG snapshots kept in the
// repository beside the tests. A run with KR_REFRESH_GOLDENS=1 (tools/refresh-gui-goldens)
// writes what it made instead of comparing, so a deliberate change is one reviewed diff.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <algorithm>

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-gui/images/image-codecs.h"

namespace NER::gui::test {

inline bool RefreshingGoldens() {
    const char* v = std::getenv("KR_REFRESH_GOLDENS");
    return v != nullptr && std::string(v) == "1";
}

// dir: the data folder from the source root, "ner-lib/platform-gui/tests/gdi/data".
inline std::string GoldenPath(const std::string& dir, const std::string& name) {
    return std::string(KR_SOURCE_ROOT) + "/" + dir + "/" + name;
}

inline void ExpectGoldenText(const std::string& dir, const std::string& name, const std::string& actual) {
    std::string path = GoldenPath(dir, name);
    if (RefreshingGoldens()) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "no golden file " << path << " (tools/refresh-gui-goldens makes it)";
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), actual) << "differs from " << path;
}

inline void ExpectGoldenPng(const std::string& dir, const std::string& name, const NerImage& actual) {
    std::string path = GoldenPath(dir, name);
    if (RefreshingGoldens()) {
        ASSERT_TRUE(WritePngFile(actual, path));
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "no golden file " << path << " (tools/refresh-gui-goldens makes it)";
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    NerImage golden;
    std::string error;
    ASSERT_TRUE(ReadPng(bytes.data(), bytes.size(), golden, error)) << error;
    ASSERT_EQ(golden.width, actual.width);
    ASSERT_EQ(golden.height, actual.height);
    // Both went through the straight-alpha PNG form: compare them as a PNG would keep them.
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(WritePng(actual, a));
    NerImage again;
    ASSERT_TRUE(ReadPng(a.data(), a.size(), again, error));
    int differ = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < golden.height; ++y)
        for (int x = 0; x < golden.width; ++x) {
            size_t i = static_cast<size_t>(y) * golden.width + x;
            if (golden.argb[i] != again.argb[i]) {
                if (differ++ == 0) {
                    firstX = x;
                    firstY = y;
                }
            }
        }
    EXPECT_EQ(0, differ) << "pixels differ from " << path << ", the first at (" << firstX << "," << firstY
                         << ")";
}

// A top window's pixels as its own surface holds them: the first surface made since "before"
// whose size is the window's. Empty when there is none.
inline NerImage ShotOfNewSurface(const CNerHeadlessBackend& backend, const std::vector<NerSurfaceId>& before,
                                 HWND hWnd) {
    RECT r{};
    ::GetWindowRect(hWnd, &r);
    NerImage shot;
    for (NerSurfaceId id : backend.GetSurfaceIds()) {
        if (std::find(before.begin(), before.end(), id) != before.end())
            continue;
        NerSurfacePixels px;
        if (!NerGuiGetSurfacePixels(id, px) || px.width != r.right - r.left || px.height != r.bottom - r.top)
            continue;
        NerSurfacePixelsLock hold;
        shot.width = px.width;
        shot.height = px.height;
        for (int y = 0; y < px.height; ++y) {
            const auto* line =
                reinterpret_cast<const uint32_t*>(px.data + static_cast<size_t>(y) * px.stride);
            shot.argb.insert(shot.argb.end(), line, line + px.width);
        }
        break;
    }
    return shot;
}

} // namespace NER::gui::test
