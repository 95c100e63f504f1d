#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include "portable/tests/support/layers_test_util.h"
#include "portable/formats/ner-zip.h"

using layertest::Quote;
using layertest::RunTool;
using layertest::SampleText;
using testutil::ReadAll;
using testutil::TempFolder;
using testutil::WriteAll;

namespace {

uint32_t Le16(const std::string& s, size_t at) {
    return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}
uint32_t Le32(const std::string& s, size_t at) {
    return Le16(s, at) | Le16(s, at + 2) << 16;
}

// One entry as the archive's bytes show it: the central header's fields and those of the
// local header it points to.
struct Parsed {
    uint32_t madeBy, needed, flags, method, dosTime, crc, csize, usize, extAttrs, offset;
    std::string name, centralExtra;
    uint32_t lNeeded, lFlags, lMethod, lDosTime, lCrc, lCsize, lUsize;
    std::string localExtra, data;
};

std::vector<Parsed> ParseArchive(const std::string& z) {
    std::vector<Parsed> out;
    EXPECT_GE(z.size(), 22u);
    if (z.size() < 22)
        return out;
    const size_t end = z.size() - 22;
    EXPECT_EQ(0x06054B50u, Le32(z, end));
    const uint32_t count = Le16(z, end + 10);
    EXPECT_EQ(count, Le16(z, end + 8));
    const uint32_t dirSize = Le32(z, end + 12);
    size_t at = Le32(z, end + 16);
    EXPECT_EQ(end, at + dirSize);
    for (uint32_t i = 0; i < count; ++i) {
        Parsed p;
        EXPECT_EQ(0x02014B50u, Le32(z, at));
        p.madeBy = Le16(z, at + 4);
        p.needed = Le16(z, at + 6);
        p.flags = Le16(z, at + 8);
        p.method = Le16(z, at + 10);
        p.dosTime = Le32(z, at + 12);
        p.crc = Le32(z, at + 16);
        p.csize = Le32(z, at + 20);
        p.usize = Le32(z, at + 24);
        const uint32_t nameLen = Le16(z, at + 28), extraLen = Le16(z, at + 30);
        EXPECT_EQ(0u, Le16(z, at + 32)); // comment
        EXPECT_EQ(0u, Le16(z, at + 34)); // disk
        EXPECT_EQ(0u, Le16(z, at + 36)); // internal attributes
        p.extAttrs = Le32(z, at + 38);
        p.offset = Le32(z, at + 42);
        p.name = z.substr(at + 46, nameLen);
        p.centralExtra = z.substr(at + 46 + nameLen, extraLen);
        at += 46 + nameLen + extraLen;

        const size_t l = p.offset;
        EXPECT_EQ(0x04034B50u, Le32(z, l));
        p.lNeeded = Le16(z, l + 4);
        p.lFlags = Le16(z, l + 6);
        p.lMethod = Le16(z, l + 8);
        p.lDosTime = Le32(z, l + 10);
        p.lCrc = Le32(z, l + 14);
        p.lCsize = Le32(z, l + 18);
        p.lUsize = Le32(z, l + 22);
        const uint32_t lNameLen = Le16(z, l + 26), lExtraLen = Le16(z, l + 28);
        EXPECT_EQ(p.name, z.substr(l + 30, lNameLen));
        p.localExtra = z.substr(l + 30 + lNameLen, lExtraLen);
        p.data = z.substr(l + 30 + lNameLen + lExtraLen, p.csize);
        out.push_back(p);
    }
    return out;
}

std::string Inflate(const std::string& raw, size_t size) {
    std::string out(size, '\0');
    z_stream zs{};
    inflateInit2(&zs, -MAX_WBITS);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    zs.avail_in = static_cast<uInt>(raw.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(size);
    const int rc = inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    EXPECT_EQ(Z_STREAM_END, rc);
    return out;
}

uint32_t Crc(const std::string& s) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

uint32_t DosStamp(time_t t) {
    struct tm lt {};
    localtime_r(&t, &lt);
    return static_cast<uint32_t>(((lt.tm_year - 80) * 512 + (lt.tm_mon + 1) * 32 + lt.tm_mday) << 16 |
                                 (lt.tm_hour * 2048 + lt.tm_min * 32 + lt.tm_sec / 2));
}

DWORD AddText(NerZipHandle* z, const char16_t* name, const std::string& data) {
    return NerZipAddMemory(z, CStringW(name), data.data(), static_cast<DWORD>(data.size()));
}

} // namespace

TEST(ZipWriter, ArchivePassesUnzipAndHasTheHeaderLayout) {
    TempFolder dir("kr-zip");
    const std::string info = SampleText(40000);
    const std::string log = SampleText(70000);
    const std::string packed = "already packed bytes";
    WriteAll(dir.Path("app.log"), log);
    WriteAll(dir.Path("ro.txt"), "read only\n");
    ::chmod(dir.Path("ro.txt").c_str(), 0444);
    const time_t logTime = 1700000000; // 2023-11-14
    struct timespec times[2] = {{logTime - 60, 0}, {logTime, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, dir.Path("app.log").c_str(), times, 0));

    const time_t before = std::time(nullptr);
    NerZipHandle* z = NerZipCreate(dir.W("diag.zip"));
    ASSERT_NE(nullptr, z);
    EXPECT_EQ(0u, AddText(z, u"diag\\system.txt", info));
    EXPECT_EQ(0u, NerZipLastResult());
    EXPECT_EQ(0u, NerZipAddFile(z, u"logs/app.log", dir.W("app.log")));
    EXPECT_EQ(0u, NerZipAddFile(z, u"ro.txt", dir.W("ro.txt")));
    EXPECT_EQ(0u, AddText(z, u"bundle.ZIP", packed));
    EXPECT_EQ(0u, AddText(z, u"old.tgz", packed));
    EXPECT_EQ(0u, AddText(z, u"notes.zip.txt", packed));
    EXPECT_EQ(0u, AddText(z, u"README", packed));
    EXPECT_EQ(0u, AddText(z, u"notes/..draft", packed)); // a dot-dot prefix is no parent step
    EXPECT_EQ(0u, NerZipClose(z));
    const time_t after = std::time(nullptr);

    auto r = RunTool("unzip -t " + Quote(dir.Path("diag.zip")));
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("No errors detected")) << r.out;
    r = RunTool("unzip -l " + Quote(dir.Path("diag.zip")));
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("diag/system.txt")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("8 files")) << r.out;
    r = RunTool("unzip -p " + Quote(dir.Path("diag.zip")) + " logs/app.log > " + Quote(dir.Path("out.log")));
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_TRUE(ReadAll(dir.Path("out.log")) == log);
    r = RunTool("zipinfo -v " + Quote(dir.Path("diag.zip")) + " logs/app.log");
    EXPECT_EQ(0, r.status) << r.out;
    std::string info1; // the report with runs of spaces made one
    for (char c : r.out) {
        if (c != ' ' || info1.empty() || info1.back() != ' ')
            info1 += c;
    }
    for (const char* line :
         {"file system or operating system of origin: NTFS", "version of encoding software: 2.3",
          "minimum software version required to extract: 2.0", "compression method: deflated",
          "compression sub-type (deflation): maximum", "extended local header: no",
          "length of extra field: 9 bytes", "non-MSDOS external file attributes: 818000 hex",
          "A subfield with ID 0x5455 (universal time) and 5 data bytes.",
          "The local extra field has UTC/GMT modification/access/creation times."})
        EXPECT_NE(std::string::npos, info1.find(line)) << line << "\n" << r.out;

    const std::string bytes = ReadAll(dir.Path("diag.zip"));
    const std::vector<Parsed> entries = ParseArchive(bytes);
    ASSERT_EQ(8u, entries.size());
    const struct {
        const char* name;
        uint32_t method;
        const std::string* data;
    } want[] = {{"diag/system.txt", 8, &info}, {"logs/app.log", 8, &log},    {"ro.txt", 8, nullptr},
                {"bundle.ZIP", 0, &packed},    {"old.tgz", 0, &packed},      {"notes.zip.txt", 8, &packed},
                {"README", 8, &packed},        {"notes/..draft", 8, &packed}};
    uint32_t expectOffset = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Parsed& e = entries[i];
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(want[i].name, e.name);
        EXPECT_EQ(0x0B17u, e.madeBy);
        EXPECT_EQ(20u, e.needed);
        EXPECT_EQ(want[i].method, e.method);
        EXPECT_EQ(want[i].method == 8 ? 2u : 0u, e.flags);
        EXPECT_EQ(expectOffset, e.offset);
        // The local header was rewritten with the final values.
        EXPECT_EQ(e.needed, e.lNeeded);
        EXPECT_EQ(e.flags, e.lFlags);
        EXPECT_EQ(e.method, e.lMethod);
        EXPECT_EQ(e.dosTime, e.lDosTime);
        EXPECT_EQ(e.crc, e.lCrc);
        EXPECT_EQ(e.csize, e.lCsize);
        EXPECT_EQ(e.usize, e.lUsize);
        ASSERT_EQ(17u, e.localExtra.size());
        ASSERT_EQ(9u, e.centralExtra.size());
        EXPECT_EQ(0x5455u, Le16(e.localExtra, 0));
        EXPECT_EQ(13u, Le16(e.localExtra, 2));
        EXPECT_EQ(7, e.localExtra[4]);
        EXPECT_EQ(0x5455u, Le16(e.centralExtra, 0));
        EXPECT_EQ(5u, Le16(e.centralExtra, 2));
        EXPECT_EQ(7, e.centralExtra[4]);
        EXPECT_EQ(Le32(e.localExtra, 5), Le32(e.centralExtra, 5));
        if (want[i].data != nullptr) {
            const std::string plain = e.method == 8 ? Inflate(e.data, e.usize) : e.data;
            EXPECT_TRUE(plain == *want[i].data);
            EXPECT_EQ(Crc(*want[i].data), e.crc);
            EXPECT_EQ(want[i].data->size(), e.usize);
        }
        expectOffset += 30 + static_cast<uint32_t>(e.name.size()) + 17 + e.csize;
    }
    // The central directory follows the last entry's data.
    EXPECT_EQ(expectOffset, Le32(bytes, bytes.size() - 22 + 16));

    // A memory entry: three equal times of now, the bare regular-file mode.
    const Parsed& mem = entries[0];
    EXPECT_EQ(0x80000000u, mem.extAttrs);
    const uint32_t memTime = Le32(mem.localExtra, 5);
    EXPECT_GE(memTime, static_cast<uint32_t>(before));
    EXPECT_LE(memTime, static_cast<uint32_t>(after));
    EXPECT_EQ(memTime, Le32(mem.localExtra, 9));
    EXPECT_EQ(memTime, Le32(mem.localExtra, 13));
    EXPECT_EQ(DosStamp(memTime), mem.dosTime);

    // File entries: the file's times and modes.
    const Parsed& file = entries[1];
    EXPECT_EQ(static_cast<uint32_t>(logTime), Le32(file.localExtra, 5));
    EXPECT_EQ(static_cast<uint32_t>(logTime - 60), Le32(file.localExtra, 9));
    EXPECT_EQ(DosStamp(logTime), file.dosTime);
    EXPECT_EQ((0x8000u | 0x100 | 0x80) << 16, file.extAttrs);
    EXPECT_EQ((0x8000u | 0x100) << 16 | 0x01, entries[2].extAttrs);
}

TEST(ZipWriter, EmptyArchiveIsABareEndRecord) {
    TempFolder dir("kr-zip");
    NerZipHandle* z = NerZipCreate(dir.W("empty.zip"));
    ASSERT_NE(nullptr, z);
    EXPECT_EQ(0u, NerZipClose(z));
    EXPECT_EQ(std::string("PK\x05\x06", 4) + std::string(18, '\0'), ReadAll(dir.Path("empty.zip")));
}

// Names come from callers' paths: none may make an archive that unpacks outside its folder.
TEST(ZipWriter, BadArgumentsAndEscapingNamesAreRefusedAndWriteNothing) {
    TempFolder dir("kr-zip");
    NerZipHandle* z = NerZipCreate(dir.W("a.zip"));
    ASSERT_NE(nullptr, z);
    const std::string data = "data";
    const std::u16string longName(260, u'n');
    const char16_t* const names[] = {u"",          u"/etc/passwd",  u"\\abs.txt",    u"..",
                                     u"../up.txt", u"a/../b",       u"a\\..\\..\\b", u"C:/win.ini",
                                     u"c:rel.txt", longName.c_str()};
    for (const char16_t* name : names) {
        EXPECT_EQ(0x10000u, AddText(z, name, data))
            << testutil::A(NER::NerWideToCodePage(CStringW(name), 65001));
        EXPECT_EQ(0x10000u, NerZipLastResult());
    }
    EXPECT_EQ(0x10000u, NerZipAddMemory(z, CStringW(u"x.txt"), data.data(), 0));
    EXPECT_EQ(0x10000u, NerZipAddMemory(z, CStringW(u"x.txt"), nullptr, 4));
    EXPECT_EQ(0x10000u, NerZipAddFile(z, CStringW(u"x.txt"), CStringW()));
    EXPECT_EQ(0x10000u, NerZipAddMemory(nullptr, CStringW(u"x.txt"), data.data(), 4));
    EXPECT_EQ(0x10000u, NerZipAddFile(z, CStringW(u"../x.txt"), dir.W("missing"))); // the name comes first
    EXPECT_EQ(0x200u, NerZipAddFile(z, CStringW(u"x.txt"), dir.W("missing")));
    EXPECT_EQ(0x200u, NerZipAddFile(z, CStringW(u"x.txt"), dir.W(""))); // a folder is no file source

    // A handle of another kind is refused and left to its owner.
    z->m_nKind = 1;
    EXPECT_EQ(0x80000u, AddText(z, u"x.txt", data));
    EXPECT_EQ(0x80000u, NerZipClose(z));
    z->m_nKind = NER::kNerZipKindCreate;
    EXPECT_EQ(0u, NerZipClose(z));
    EXPECT_EQ(0x10000u, NerZipClose(nullptr));
    EXPECT_EQ(22u, ReadAll(dir.Path("a.zip")).size());

    EXPECT_EQ(nullptr, NerZipCreate(dir.W("no/such/folder.zip")));
    EXPECT_EQ(0x200u, NerZipLastResult());
}

TEST(ZipWriter, NonAsciiNamesAreStoredInUtf8WithTheirFlag) {
    TempFolder dir("kr-zip");
    NerZipHandle* z = NerZipCreate(dir.W("u.zip"));
    ASSERT_NE(nullptr, z);
    EXPECT_EQ(0u, AddText(z, u"Protokoll-\u00fc\u20ac.txt", "inhalt"));
    EXPECT_EQ(0u, NerZipClose(z));
    const auto entries = ParseArchive(ReadAll(dir.Path("u.zip")));
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("Protokoll-\xc3\xbc\xe2\x82\xac.txt", entries[0].name);
    EXPECT_EQ(0x0802u, entries[0].flags);
    const auto r = RunTool("unzip -t " + Quote(dir.Path("u.zip")));
    EXPECT_EQ(0, r.status) << r.out;
}

// While it lives, regular files of this process cannot grow past a size: a write that would
// cross it is cut short or refused, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        struct rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Set() const { return m_set; }

private:
    struct rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
    bool m_set = false;
};

// A failed write ends only the entry being added: it stays out of the directory, its bytes stay
// in the file, and later entries and the directory follow them at their true offsets.
TEST(ZipWriter, WriteFailureEndsOnlyItsEntry) {
    TempFolder dir("kr-zip");
    NerZipHandle* z = NerZipCreate(dir.W("part.zip"));
    ASSERT_NE(nullptr, z);
    const std::string first = "first entry";
    ASSERT_EQ(0u, AddText(z, u"first.txt", first));
    const std::string big = SampleText(50000);
    {
        FileSizeLimit limit(400);
        ASSERT_TRUE(limit.Set());
        EXPECT_EQ(0x400u, AddText(z, u"big.bin", big));
        EXPECT_EQ(0x400u, NerZipLastResult());
        EXPECT_EQ(0x400u, AddText(z, u"stored.zip", big)); // the local header no longer fits
    }
    const std::string last = "last entry";
    ASSERT_EQ(0u, AddText(z, u"last.txt", last));
    ASSERT_EQ(0u, NerZipClose(z));

    const std::string bytes = ReadAll(dir.Path("part.zip"));
    const std::vector<Parsed> entries = ParseArchive(bytes);
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ("first.txt", entries[0].name);
    EXPECT_EQ("last.txt", entries[1].name);
    EXPECT_EQ(400u, entries[1].offset) << "the failed entry's bytes stay in front of the next";
    EXPECT_TRUE(Inflate(entries[0].data, entries[0].usize) == first);
    EXPECT_TRUE(Inflate(entries[1].data, entries[1].usize) == last);
    EXPECT_EQ(Crc(last), entries[1].crc);
    EXPECT_EQ(entries[1].crc, entries[1].lCrc);

    // The directory cannot be written: the close fails, and no end record claims a whole archive.
    NerZipHandle* full = NerZipCreate(dir.W("full.zip"));
    ASSERT_NE(nullptr, full);
    ASSERT_EQ(0u, AddText(full, u"a.txt", first));
    // Until the close the archive grows in a temporary file beside its name.
    size_t written = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        if (e.path().filename().string().rfind(".full.zip.tmp-", 0) == 0)
            written = static_cast<size_t>(e.file_size());
    ASSERT_GT(written, 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("full.zip")));
    {
        FileSizeLimit limit(written + 10);
        ASSERT_TRUE(limit.Set());
        EXPECT_EQ(0x400u, NerZipClose(full));
        EXPECT_EQ(0x400u, NerZipLastResult());
    }
    const std::string cut = ReadAll(dir.Path("full.zip"));
    EXPECT_EQ(written + 10, cut.size());
    EXPECT_EQ(std::string::npos, cut.find(std::string("PK\x05\x06", 4)));
}
