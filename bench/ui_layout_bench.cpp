// The toolkit core against plain computations, in the same run:
//   - laying out a 1,000-row, four-column table pane of fixed-size leaves (the grid known, a
//     new width each time, as a window resize does) against a plain two-pass computation of
//     the same grid over the same leaves (column widths and row heights, then the rectangles);
//     goal: within 3x;
//   - a class change on the root of a tree of 10,000 elements, answered with the style sheets'
//     dependency test, against restyling all 10,000 elements; goal: at least 10x faster.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "portable/ui/ner-ui-style-sheet.h"
#include "portable/ui/ner-ui-table-builder.h"

namespace {

using NER::CNerUIRect;
using NER::CNerUISize;

constexpr int kRows = 1000;
constexpr int kColumns = 4;

class FixedLeaf : public NER::CNerUIElementBase {
public:
    FixedLeaf(int w, int h) : m_size(w, h) {}

protected:
    CNerUISize CalcContentMinSize() override { return m_size; }

private:
    CNerUISize m_size;
};

struct TableSetup {
    CNerRefPtr<CNerUITablePane> pane{new CNerUITablePane()};
    std::vector<NER::INerUIElement*> leaves;
    TableSetup() {
        auto& b = pane->GetTableBuilder();
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                auto* leaf = new FixedLeaf(20 + 7 * c + (r % 5), 12 + (r % 3));
                leaves.push_back(leaf);
                b.Add(leaf);
                if (c == kColumns - 1)
                    b.EndRow();
            }
        }
        b.Done();
        pane->SetProperty(NerUIProp::ColumnGap, 4);
        pane->SetProperty(NerUIProp::RowGap, 2);
        pane->SetRect(CNerUIRect(0, 0, 400, 20000), true);
    }
};

double g_tableNs = 0;
double g_plainNs = 0;
double g_dependencyNs = 0;
double g_restyleAllNs = 0;

void BM_TablePaneLayout(benchmark::State& state) {
    TableSetup s;
    int width = 400;
    for (auto _ : state) {
        width = width == 400 ? 401 : 400;
        s.pane->SetRect(CNerUIRect(0, 0, width, 20000), true);
    }
    benchmark::DoNotOptimize(s.leaves.back()->GetRect());
    g_tableNs = 0;
    state.SetItemsProcessed(state.iterations() * kRows * kColumns);
}
BENCHMARK(BM_TablePaneLayout)->Unit(benchmark::kMicrosecond);

// The same grid computed plainly: the leaves' sizes into column widths and row heights, then
// offsets and every leaf's rectangle, given as the table pane gives it.
void BM_PlainTwoPassGrid(benchmark::State& state) {
    TableSetup s;
    std::vector<int> widths(kColumns), heights(kRows), x(kColumns + 1), y(kRows + 1);
    int width = 400;
    for (auto _ : state) {
        width = width == 400 ? 401 : 400;
        std::fill(widths.begin(), widths.end(), 0);
        std::fill(heights.begin(), heights.end(), 0);
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                CNerUISize pref;
                NER::INerUIElement* leaf = s.leaves[static_cast<size_t>(r * kColumns + c)];
                if (!leaf->CalcPreferredSize(pref))
                    pref = leaf->CalcMinSize();
                widths[static_cast<size_t>(c)] = std::max(widths[static_cast<size_t>(c)], pref.cx);
                heights[static_cast<size_t>(r)] = std::max(heights[static_cast<size_t>(r)], pref.cy);
            }
        }
        for (int c = 0; c < kColumns; ++c)
            x[static_cast<size_t>(c) + 1] = x[static_cast<size_t>(c)] + widths[static_cast<size_t>(c)] + 4;
        for (int r = 0; r < kRows; ++r)
            y[static_cast<size_t>(r) + 1] = y[static_cast<size_t>(r)] + heights[static_cast<size_t>(r)] + 2;
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                s.leaves[static_cast<size_t>(r * kColumns + c)]->SetRect(
                    CNerUIRect(x[static_cast<size_t>(c)], y[static_cast<size_t>(r)],
                               x[static_cast<size_t>(c) + 1] - 4, y[static_cast<size_t>(r) + 1] - 2),
                    true);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows * kColumns);
}
BENCHMARK(BM_PlainTwoPassGrid)->Unit(benchmark::kMicrosecond);

// 100 groups of 99 leaves under one root: 10,000 elements styled by a sheet of form-like rules.
struct StyleSetup {
    NER::CNerUIStyleSheet sheet;
    CNerRefPtr<CNerUITablePane> root{new CNerUITablePane()};
    StyleSetup() {
        sheet.Rule("__TOP__").Set(NerUIProp::FontSize, 5003);
        sheet.Rule("dark").Set(NerUIProp::BackgroundColor, 0x202020);
        sheet.Rule("group")
            .Set(NerUIProp::RowGap, 4)
            .Rule("group")
            .ChildStep()
            .BeginRule("__ALL__")
            .FillWidth();
        sheet.Rule("field").SetPadding(2, 1).Rule("caption").WrapWords();
        sheet.Rule("group").DescendantStep().BeginRule("caption").Set(NerUIProp::ForegroundColor, 0x404040);
        sheet.Rule("field").PseudoClass('d').Set(NerUIProp::ForegroundSysColor, 17);
        sheet.Rule("readonly").Set(NerUIProp::Enabled, false).Set(NerUIProp::BackgroundSysColor, 24);
        sheet.Rule("button").SetMinSize(80, 20).Rule("button").PseudoClass('h').Set(
            NerUIProp::BackgroundColor, 0xFFE0C0);
        root->AddClass("root");
        for (int g = 0; g < 100; ++g) {
            auto* group = new CNerUITablePane();
            group->AddClass("group");
            for (int i = 0; i < 99; ++i) {
                auto* leaf = new FixedLeaf(10, 10);
                leaf->AddClass(i % 3 == 0 ? "caption" : (i % 3 == 1 ? "field" : "button"));
                if (i % 17 == 0)
                    leaf->AddClass("readonly");
                group->Add(leaf);
            }
            root->Add(group);
        }
        root->SetStyleSheet(&sheet);
    }
};

void BM_RootClassChangeWithDependencyTest(benchmark::State& state) {
    StyleSetup s;
    const char* dark[] = {"dark"};
    bool on = false;
    for (auto _ : state) {
        if (on)
            s.root->ChangeClasses(nullptr, 0, dark, 1);
        else
            s.root->ChangeClasses(dark, 1, nullptr, 0);
        on = !on;
    }
}
BENCHMARK(BM_RootClassChangeWithDependencyTest)->Unit(benchmark::kMicrosecond);

void BM_RestyleAllTenThousand(benchmark::State& state) {
    StyleSetup s;
    for (auto _ : state)
        s.root->RestyleSubtree();
}
BENCHMARK(BM_RestyleAllTenThousand)->Unit(benchmark::kMicrosecond);

class Collect : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            // With repetitions, the median stands for the benchmark.
            if (run.run_type == Run::RT_Aggregate && name.find("_median") == std::string::npos)
                continue;
            // CPU time: both sides run on one thread, and a loaded machine stretches wall time.
            const double ns =
                run.GetAdjustedCPUTime() * (run.time_unit == benchmark::kMicrosecond ? 1e3 : 1.0);
            auto is = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
            if (is("BM_TablePaneLayout"))
                g_tableNs = ns;
            else if (is("BM_PlainTwoPassGrid"))
                g_plainNs = ns;
            else if (is("BM_RootClassChangeWithDependencyTest"))
                g_dependencyNs = ns;
            else if (is("BM_RestyleAllTenThousand"))
                g_restyleAllNs = ns;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (g_tableNs > 0 && g_plainNs > 0) {
        const double ratio = g_tableNs / g_plainNs;
        std::printf(
            "ui_layout_bench: table pane layout of %d x %d leaves %.0f us, plain two-pass grid %.0f us: "
            "%.2fx (goal <= 3x: %s)\n",
            kRows, kColumns, g_tableNs / 1e3, g_plainNs / 1e3, ratio, ratio <= 3.0 ? "met" : "missed");
    }
    if (g_dependencyNs > 0 && g_restyleAllNs > 0) {
        const double speedup = g_restyleAllNs / g_dependencyNs;
        std::printf(
            "ui_layout_bench: root class change with the dependency test %.1f us, restyling all 10,000 "
            "%.1f us: %.1fx faster (goal >= 10x: %s)\n",
            g_dependencyNs / 1e3, g_restyleAllNs / 1e3, speedup, speedup >= 10.0 ? "met" : "missed");
    }
    benchmark::Shutdown();
    return 0;
}
