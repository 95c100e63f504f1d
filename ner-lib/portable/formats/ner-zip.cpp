// The zip writer. Each entry's local header is written first with the data descriptor flag
// and the sizes still open, then the data, then the header is written again in place with the
// final CRC and sizes, so that a finished archive carries no data descriptors.
#include "portable/formats/ner-zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

constexpr uint32_t kChunkBytes = 16384;
constexpr int kMaxNameUnits = 259;
constexpr uint16_t kVersionMadeBy = 0x0B17;
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kFlagMaxDeflate = 0x0002;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kExtraTime = 0x5455;
constexpr uint32_t kLocalExtra = 17;
constexpr uint32_t kCentralExtra = 9;
constexpr uint64_t kMax32 = 0xFFFFFFFFull;
constexpr size_t kMaxEntries = 0xFFFF;

std::atomic<DWORD> g_nLastResult{kNerZipOk};

DWORD Result(DWORD code) {
    g_nLastResult.store(code, std::memory_order_relaxed);
    return code;
}

void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

struct Entry {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t dosTime = 0;
    uint32_t crc = 0;
    uint32_t compressed = 0;
    uint32_t uncompressed = 0;
    std::string name;
    uint32_t modTime = 0;
    uint32_t accessTime = 0;
    uint32_t createTime = 0;
    uint32_t externalAttrs = 0;
    uint32_t offset = 0;
};

std::string LocalHeader(const Entry& e) {
    std::string h;
    Put32(h, 0x04034B50);
    Put16(h, kVersionNeeded);
    Put16(h, e.flags);
    Put16(h, e.method);
    Put32(h, e.dosTime);
    Put32(h, e.crc);
    Put32(h, e.compressed);
    Put32(h, e.uncompressed);
    Put16(h, static_cast<uint32_t>(e.name.size()));
    Put16(h, kLocalExtra);
    h += e.name;
    Put16(h, kExtraTime);
    Put16(h, 13);
    h += static_cast<char>(7);
    Put32(h, e.modTime);
    Put32(h, e.accessTime);
    Put32(h, e.createTime);
    return h;
}

std::string CentralHeader(const Entry& e) {
    std::string h;
    Put32(h, 0x02014B50);
    Put16(h, kVersionMadeBy);
    Put16(h, kVersionNeeded);
    Put16(h, e.flags);
    Put16(h, e.method);
    Put32(h, e.dosTime);
    Put32(h, e.crc);
    Put32(h, e.compressed);
    Put32(h, e.uncompressed);
    Put16(h, static_cast<uint32_t>(e.name.size()));
    Put16(h, kCentralExtra);
    Put16(h, 0); // comment
    Put16(h, 0); // disk
    Put16(h, 0); // internal attributes
    Put32(h, e.externalAttrs);
    Put32(h, e.offset);
    h += e.name;
    Put16(h, kExtraTime);
    Put16(h, 5);
    h += static_cast<char>(7);
    Put32(h, e.modTime);
    return h;
}

// MS-DOS stamp of a time in local time; times before 1980, which the stamp cannot hold, become
// its first day.
uint32_t DosTime(int64_t t) {
    struct tm tmv {};
    if (NerTimeToTm(t, &tmv) == nullptr || tmv.tm_year < 80)
        return (1u << 5 | 1u) << 16;
    const uint32_t time = static_cast<uint32_t>(tmv.tm_hour * 2048 + tmv.tm_min * 32 + tmv.tm_sec / 2);
    const uint32_t date =
        static_cast<uint32_t>((tmv.tm_year - 80) * 512 + (tmv.tm_mon + 1) * 32 + tmv.tm_mday);
    return date << 16 | time;
}

uint32_t Time32(int64_t t) {
    if (t < 0)
        return 0;
    return t > static_cast<int64_t>(kMax32) ? static_cast<uint32_t>(kMax32) : static_cast<uint32_t>(t);
}

bool IsStoredKind(const CStringW& name) {
    static const char* const kStored[] = {".z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};
    int dot = -1;
    for (int i = 0; i < name.GetLength(); ++i) {
        if (name[i] == u'.')
            dot = i;
    }
    if (dot < 0)
        return false;
    const int n = name.GetLength() - dot;
    for (const char* ext : kStored) {
        if (static_cast<int>(std::char_traits<char>::length(ext)) != n)
            continue;
        bool same = true;
        for (int i = 0; i < n && same; ++i) {
            char16_t c = name[dot + i];
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c - u'A' + u'a');
            same = c == static_cast<char16_t>(ext[i]);
        }
        if (same)
            return true;
    }
    return false;
}

// The archive form of a caller's name: slashes only, relative, never climbing out. False for a
// name the archive must not hold.
bool ArchiveName(const CStringW& given, CStringW& name, std::string& bytes, bool& utf8) {
    if (given.IsEmpty() || given.GetLength() > kMaxNameUnits)
        return false;
    name = given;
    bool ascii = true;
    for (int i = 0; i < name.GetLength(); ++i) {
        const char16_t c = name[i];
        if (c == 0)
            return false;
        if (c == u'\\')
            name.SetAt(i, u'/');
        if (c >= 0x80)
            ascii = false;
    }
    if (name[0] == u'/' || (name.GetLength() >= 2 && name[1] == u':'))
        return false;
    int start = 0;
    for (int i = 0; i <= name.GetLength(); ++i) {
        if (i == name.GetLength() || name[i] == u'/') {
            if (i - start == 2 && name[start] == u'.' && name[start + 1] == u'.')
                return false;
            start = i + 1;
        }
    }
    utf8 = !ascii;
    if (ascii) {
        bytes.clear();
        for (int i = 0; i < name.GetLength(); ++i)
            bytes += static_cast<char>(name[i]);
    } else {
        const CStringA encoded = NerWideToCodePage(name, kNerCodePageUtf8);
        bytes.assign(encoded.GetString(), static_cast<size_t>(encoded.GetLength()));
    }
    return !bytes.empty() && bytes.size() <= static_cast<size_t>(kMaxNameUnits);
}

// Where an entry's bytes come from.
struct Source {
    const BYTE* data = nullptr;
    uint32_t length = 0;
    uint32_t read = 0;
    CNerFile file;
    bool fromFile = false;

    // Up to want bytes; 0 at the end. False when a file read fails.
    bool Next(BYTE* buffer, uint32_t want, uint32_t& got) {
        got = 0;
        if (!fromFile) {
            got = length - read < want ? length - read : want;
            std::memcpy(buffer, data + read, got);
            read += got;
            return true;
        }
        DWORD n = 0, e = 0;
        CStringW t;
        if (!file.Read(buffer, want, n, e, t))
            return false;
        got = n;
        read += n;
        return true;
    }
};

} // namespace

struct NerZipWriter {
    CNerFile out;
    uint64_t position = 0;
    std::vector<Entry> entries;
    z_stream zs{};
    bool zStarted = false;
    std::unique_ptr<BYTE[]> outBuffer{new (std::nothrow) BYTE[kChunkBytes]};
    std::unique_ptr<BYTE[]> inBuffer{new (std::nothrow) BYTE[kChunkBytes]};

    ~NerZipWriter() {
        if (zStarted)
            deflateEnd(&zs);
    }

    bool Write(const void* bytes, size_t n) {
        if (position + n > kMax32)
            return false;
        DWORD e = 0;
        CStringW t;
        if (!out.Write(bytes, static_cast<DWORD>(n), e, t))
            return false;
        position += n;
        return true;
    }

    // After a failed write the file may hold part of it: later entries follow whatever is there.
    void Resync() {
        DWORD e = 0;
        CStringW t;
        ULONGLONG size = 0;
        if (out.GetSize(size, e, t) && out.SetPosition(static_cast<LONGLONG>(size), e, t))
            position = size;
    }

    DWORD AddEntry(const CStringW& givenName, Source& source, uint32_t attrs, int64_t mtime, int64_t atime,
                   int64_t ctime);
    DWORD CopyStored(Source& source, Entry& e);
    DWORD CopyDeflated(Source& source, Entry& e);
};

DWORD NerZipWriter::CopyStored(Source& source, Entry& e) {
    uint64_t crcInput = 0;
    uLong crc = 0;
    for (;;) {
        const uint32_t left = e.compressed - source.read;
        if (left == 0)
            break;
        uint32_t got = 0;
        if (!source.Next(inBuffer.get(), left < kChunkBytes ? left : kChunkBytes, got))
            return kNerZipWriteError;
        if (got == 0)
            break;
        crc = crc32(crc, inBuffer.get(), got);
        crcInput += got;
        if (!Write(inBuffer.get(), got))
            return kNerZipWriteError;
    }
    // A file that shrank since it was described leaves the announced size unfilled.
    if (crcInput != e.compressed)
        return kNerZipShortStored;
    e.crc = static_cast<uint32_t>(crc);
    e.uncompressed = static_cast<uint32_t>(crcInput);
    return kNerZipOk;
}

DWORD NerZipWriter::CopyDeflated(Source& source, Entry& e) {
    if (!zStarted) {
        if (deflateInit2(&zs, 8, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return kNerZipWriteError;
        zStarted = true;
    } else if (deflateReset(&zs) != Z_OK) {
        return kNerZipWriteError;
    }
    uLong crc = 0;
    uint64_t total = 0;
    uint64_t written = 0;
    bool finished = false;
    while (!finished) {
        uint32_t got = 0;
        if (!source.Next(inBuffer.get(), kChunkBytes, got))
            return kNerZipWriteError;
        if (total + got > kMax32)
            return kNerZipBadArgs;
        crc = crc32(crc, inBuffer.get(), got);
        total += got;
        const int flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = inBuffer.get();
        zs.avail_in = got;
        for (;;) {
            zs.next_out = outBuffer.get();
            zs.avail_out = kChunkBytes;
            const int rc = deflate(&zs, flush);
            if (rc == Z_STREAM_ERROR)
                return kNerZipWriteError;
            const uint32_t produced = kChunkBytes - zs.avail_out;
            if (produced > 0 && !Write(outBuffer.get(), produced))
                return kNerZipWriteError;
            written += produced;
            if (rc == Z_STREAM_END) {
                finished = true;
                break;
            }
            if (zs.avail_out != 0 && zs.avail_in == 0)
                break;
        }
    }
    e.crc = static_cast<uint32_t>(crc);
    e.uncompressed = static_cast<uint32_t>(total);
    e.compressed = static_cast<uint32_t>(written);
    return kNerZipOk;
}

DWORD NerZipWriter::AddEntry(const CStringW& givenName, Source& source, uint32_t attrs, int64_t mtime,
                             int64_t atime, int64_t ctime) {
    if (!outBuffer || !inBuffer)
        return kNerZipWriteError;
    if (entries.size() >= kMaxEntries)
        return kNerZipBadArgs;
    CStringW name;
    Entry e;
    bool utf8 = false;
    if (!ArchiveName(givenName, name, e.name, utf8))
        return kNerZipBadArgs;
    const bool stored = IsStoredKind(name);
    e.method = stored ? kMethodStored : kMethodDeflated;
    e.flags =
        static_cast<uint16_t>(kFlagDescriptor | (stored ? 0 : kFlagMaxDeflate) | (utf8 ? kFlagUtf8 : 0));
    e.dosTime = DosTime(mtime);
    e.compressed = stored ? source.length : 0;
    e.uncompressed = source.length;
    e.externalAttrs = attrs;
    e.modTime = Time32(mtime);
    e.accessTime = Time32(atime);
    e.createTime = Time32(ctime);
    e.offset = static_cast<uint32_t>(position);

    const std::string first = LocalHeader(e);
    if (!Write(first.data(), first.size())) {
        Resync();
        return kNerZipWriteError;
    }
    const DWORD copied = stored ? CopyStored(source, e) : CopyDeflated(source, e);
    if (copied != kNerZipOk) {
        Resync();
        return copied;
    }
    e.flags = static_cast<uint16_t>(e.flags & ~kFlagDescriptor);

    const std::string final = LocalHeader(e);
    DWORD err = 0;
    CStringW text;
    const uint64_t end = position;
    if (!out.SetPosition(e.offset, err, text) ||
        !out.Write(final.data(), static_cast<DWORD>(final.size()), err, text) ||
        !out.SetPosition(static_cast<LONGLONG>(end), err, text)) {
        Resync();
        return kNerZipWriteError;
    }
    entries.push_back(std::move(e));
    return kNerZipOk;
}

NerZipHandle* NerZipCreate(const CStringW& path) {
    std::unique_ptr<NerZipHandle> handle(new (std::nothrow) NerZipHandle);
    std::unique_ptr<NerZipWriter> writer(new (std::nothrow) NerZipWriter);
    if (!handle || !writer || !writer->outBuffer || !writer->inBuffer) {
        Result(kNerZipOpenError);
        return nullptr;
    }
    DWORD err = 0;
    CStringW text;
    if (path.IsEmpty() || !writer->out.OpenWrite(path, false, kNerDefaultFileMode, err, text)) {
        Result(kNerZipOpenError);
        return nullptr;
    }
    handle->m_nKind = kNerZipKindCreate;
    handle->m_pWriter = writer.release();
    Result(kNerZipOk);
    return handle.release();
}

static DWORD CheckHandle(NerZipHandle* handle) {
    if (handle == nullptr)
        return kNerZipBadArgs;
    if (handle->m_nKind != kNerZipKindCreate || handle->m_pWriter == nullptr)
        return kNerZipWrongHandle;
    return kNerZipOk;
}

DWORD NerZipAddMemory(NerZipHandle* handle, const CStringW& name, const void* data, DWORD length) {
    const DWORD checked = CheckHandle(handle);
    if (checked != kNerZipOk)
        return Result(checked);
    if (data == nullptr || length == 0 || name.IsEmpty())
        return Result(kNerZipBadArgs);
    Source source;
    source.data = static_cast<const BYTE*>(data);
    source.length = length;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    return Result(handle->m_pWriter->AddEntry(name, source, 0x80000000u, now, now, now));
}

DWORD NerZipAddFile(NerZipHandle* handle, const CStringW& name, const CStringW& sourcePath) {
    const DWORD checked = CheckHandle(handle);
    if (checked != kNerZipOk)
        return Result(checked);
    CStringW checkedName;
    std::string nameBytes;
    bool utf8 = false;
    if (sourcePath.IsEmpty() || !ArchiveName(name, checkedName, nameBytes, utf8))
        return Result(kNerZipBadArgs);
    Source source;
    source.fromFile = true;
    DWORD err = 0;
    CStringW text;
    if (!source.file.OpenRead(sourcePath, err, text))
        return Result(kNerZipOpenError);
    struct statx st {};
    if (::statx(source.file.GetHandle(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0 ||
        !S_ISREG(st.stx_mode))
        return Result(kNerZipOpenError);
    if (st.stx_size > kMax32)
        return Result(kNerZipBadArgs);
    source.length = static_cast<uint32_t>(st.stx_size);

    const bool readOnly = (st.stx_mode & S_IWUSR) == 0;
    uint32_t unixMode = 0x8000 | 0x100;
    if (!readOnly)
        unixMode |= 0x80;
    if ((st.stx_mode & S_IXUSR) != 0)
        unixMode |= 0x40;
    const uint32_t attrs = unixMode << 16 | (readOnly ? 0x01u : 0u);
    const int64_t mtime = st.stx_mtime.tv_sec;
    const int64_t created = (st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime.tv_sec : mtime;
    return Result(handle->m_pWriter->AddEntry(name, source, attrs, mtime, st.stx_atime.tv_sec, created));
}

DWORD NerZipClose(NerZipHandle* handle) {
    const DWORD checked = CheckHandle(handle);
    if (checked != kNerZipOk)
        return Result(checked);
    std::unique_ptr<NerZipHandle> owned(handle);
    std::unique_ptr<NerZipWriter> writer(handle->m_pWriter);
    handle->m_pWriter = nullptr;

    DWORD result = kNerZipOk;
    const uint64_t directoryStart = writer->position;
    for (const Entry& e : writer->entries) {
        const std::string h = CentralHeader(e);
        if (!writer->Write(h.data(), h.size())) {
            result = kNerZipWriteError;
            break;
        }
    }
    if (result == kNerZipOk) {
        std::string end;
        Put32(end, 0x06054B50);
        Put16(end, 0);
        Put16(end, 0);
        Put16(end, static_cast<uint32_t>(writer->entries.size()));
        Put16(end, static_cast<uint32_t>(writer->entries.size()));
        Put32(end, static_cast<uint32_t>(writer->position - directoryStart));
        Put32(end, static_cast<uint32_t>(directoryStart));
        Put16(end, 0);
        if (!writer->Write(end.data(), end.size()))
            result = kNerZipWriteError;
    }
    DWORD err = 0;
    CStringW text;
    if (!writer->out.Close(err, text) && result == kNerZipOk)
        result = kNerZipWriteError;
    return Result(result);
}

DWORD NerZipLastResult() {
    return g_nLastResult.load(std::memory_order_relaxed);
}

} // namespace NER
