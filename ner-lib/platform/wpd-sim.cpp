// The simulated portable device: a folder stands for the attached devices.
//
//   <folder>/devices          one device a line: id, TAB, friendly name, TAB, options
//   <folder>/<id>/<storage>/  one folder per storage, its folders and files below
//
// Options (comma-separated, read again at every call so a test can change them mid-way):
// readonly (no create-with-data command), noname (the name cannot be read), busy (every call
// answers busy), gone (every call after Open answers "not open", as an unplugged device),
// full (writes answer medium-full), commitfull (the commit does), endless (an enumeration
// never ends), norename (name changes are refused), overread (a read stream gives more bytes
// than the object holds), bloat (files whose names begin "bloat" report a huge name),
// refusefrom=NAME (renames of the object of that name are refused),
// capacity=N (bytes of each storage), block=N (the block size asked for), fstype=T.
//
// Identifiers: "DEVICE", "s:<storage>" and "o:<storage>/<path>"; a renamed object gets the
// identifier of its new path.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/pathcodec.h"
#include "platform/wpd.h"

namespace NER {

namespace {

// The switches of one device line, parsed anew by ReadOptions. A field keeps its default when its
// option is absent, so a line with no options describes a writable device that answers every call
// normally.
struct SimOptions {
    // Tells an id missing from the list from one listed without options; Gate and Open refuse the
    // device while this is false.
    bool found = false;
    bool readOnly = false, noName = false, busy = false, gone = false, full = false, commitFull = false;
    bool endless = false, noRename = false, overread = false, bloat = false;
    uint64_t capacity = 1ull << 30;
    uint32_t block = 262144;
    std::string fsType = "FAT32";
    std::string refuseFrom; // renames of the object of this name are refused
    std::string name;
};

struct SimLine {
    std::string id;
    std::string name;
    std::string options;
};

// Reads the whole list afresh on each call and caches nothing. A missing or unreadable file makes
// the first getline fail, so the result is an empty list and not an error.
std::vector<SimLine> ReadDeviceList(const std::string& folder) {
    std::vector<SimLine> lines;
    std::ifstream in(folder + "/devices");
    std::string text;
    while (std::getline(in, text)) {
        // Blank lines and lines starting with '#' name no device, so an id cannot begin with '#'.
        if (text.empty() || text[0] == '#')
            continue;
        SimLine line;
        const size_t a = text.find('\t');
        // Without a TAB, find gives npos and substr takes the whole line as the id; name and
        // options then stay empty.
        line.id = text.substr(0, a);
        if (a != std::string::npos) {
            const size_t b = text.find('\t', a + 1);
            // The length leaves out both TABs. In a line of "cam", TAB, "My Camera", TAB, "busy",
            // a is 3 and b is 13, so 13 - 3 - 1 = 9 characters are taken from position 4.
            line.name = text.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
            if (b != std::string::npos)
                line.options = text.substr(b + 1);
        }
        lines.push_back(line);
    }
    return lines;
}

// Returns the defaults with found still false when no line carries the id.
SimOptions ReadOptions(const std::string& folder, const std::string& id) {
    SimOptions o;
    for (const SimLine& line : ReadDeviceList(folder)) {
        if (line.id != id)
            continue;
        o.found = true;
        o.name = line.name;
        std::stringstream ss(line.options);
        std::string opt;
        // Pieces are compared exactly as written, blanks included, and an unknown key is passed
        // over. A value cannot hold a comma, because the comma ends the piece.
        while (std::getline(ss, opt, ',')) {
            const size_t eq = opt.find('=');
            // Splits at the first '=' only: "capacity=1000" has eq 8 and gives "capacity" and
            // "1000". A piece without '=' is all key, with an empty value.
            const std::string key = opt.substr(0, eq);
            const std::string value = eq == std::string::npos ? std::string() : opt.substr(eq + 1);
            if (key == "readonly")
                o.readOnly = true;
            else if (key == "noname")
                o.noName = true;
            else if (key == "busy")
                o.busy = true;
            else if (key == "gone")
                o.gone = true;
            else if (key == "full")
                o.full = true;
            else if (key == "commitfull")
                o.commitFull = true;
            else if (key == "endless")
                o.endless = true;
            else if (key == "norename")
                o.noRename = true;
            else if (key == "overread")
                o.overread = true;
            else if (key == "bloat")
                o.bloat = true;
            else if (key == "capacity")
                o.capacity = std::strtoull(value.c_str(), nullptr, 10);
            else if (key == "block")
                o.block = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
            else if (key == "fstype")
                o.fsType = value;
            else if (key == "refusefrom")
                o.refuseFrom = value;
        }
        // The first line with the id wins; later duplicates have no effect on the options.
        break;
    }
    return o;
}

// readdir promises no order, so the names are sorted to make enumerations repeatable. A path that
// cannot be opened as a folder, a plain file for instance, gives an empty list.
std::vector<std::string> SortedNames(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return names;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // The ".wpdsim-" prefix belongs to uploads in progress. Skipping it here hides them from
        // enumerations and also keeps them out of UsedBytes until Commit renames them.
        if (name == "." || name == ".." || name.rfind(".wpdsim-", 0) == 0)
            continue;
        names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Adds up file lengths recursively; folders count only through what they hold. lstat does not
// follow symbolic links, so a link counts as its own length and cannot lead the walk into a loop.
// An entry that vanishes meanwhile is skipped.
uint64_t UsedBytes(const std::string& path) {
    uint64_t used = 0;
    for (const std::string& name : SortedNames(path)) {
        struct stat st {};
        const std::string child = path + "/" + name;
        if (lstat(child.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            used += UsedBytes(child);
        else
            used += static_cast<uint64_t>(st.st_size);
    }
    return used;
}

double LocalVariantDate(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    WpdSystemTime st;
    // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    st.year = tm.tm_year + 1900;
    st.month = tm.tm_mon + 1;
    st.day = tm.tm_mday;
    st.hour = tm.tm_hour;
    st.minute = tm.tm_min;
    // tm_sec may be 60 in a leap second, which is brought down to 59.
    st.second = std::min(tm.tm_sec, 59);
    double date = 0;
    WpdSystemTimeToVariantTime(st, date);
    return date;
}

// Accepts a name only if it stays a single path component, since callers append it to a folder
// path. The ".wpdsim-" prefix is refused because SortedNames would hide the resulting object.
bool SafeName(const std::u16string& name) {
    return !name.empty() && name != u"." && name != u".." && name.find(u'/') == std::u16string::npos &&
           name.find(u'\0') == std::u16string::npos && name.rfind(u".wpdsim-", 0) != 0;
}

// Shared by all devices in the process, so that two uploads into one folder get different partial
// names; the process id in the name keeps separate processes apart.
std::atomic<unsigned> g_nextPartial{0};

// Declared ahead because streams and enumerators point back to their device. Their methods that
// call Gate are defined after the full class.
class SimDevice;

// One open transfer, in one direction fixed at construction. An upload goes to a hidden partial
// file, which Commit renames to the final name; Cancel, or destruction without a commit, removes
// it. Write, Read and Commit pass the device's Gate first, so an option changed mid-transfer takes
// effect at the next call.
class SimStream : public IWpdDataStream {
public:
    // Writing: a partial file beside the final name; reading: the object's file.
    SimStream(SimDevice* device, std::string objectId, std::string path, std::string finalPath, bool write)
        : m_device(device), m_objectId(std::move(objectId)), m_path(std::move(path)),
          m_finalPath(std::move(finalPath)), m_write(write) {
        // O_EXCL makes the open fail if the partial name is already taken, so an upload never
        // writes into an existing file.
        m_fd = write ? open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                     : open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    // An upload dropped before a successful Commit leaves no partial file behind. After Commit the
    // file bears its final name and must stay, hence the test of m_committed.
    ~SimStream() override {
        if (m_fd >= 0)
            close(m_fd);
        if (m_write && !m_committed)
            unlink(m_path.c_str());
    }
    // The constructor cannot return a result, so the device checks this before it hands the stream
    // out.
    bool Ok() const { return m_fd >= 0; }
    HRESULT Write(const void* data, uint32_t count, uint32_t& written) override;
    HRESULT Read(void* buffer, uint32_t count, uint32_t& got) override;
    HRESULT Commit() override;
    HRESULT Cancel() override;
    HRESULT GetObjectID(std::u16string& id) override;

    // Bytes this upload may still add to the storage, set by the device right after construction.
    // Left at 0, every write of one byte or more would answer medium-full. Reading does not use
    // it.
    uint64_t m_nFree = 0;

private:
    // Not owned; the device must outlive its streams, because their calls go through it.
    SimDevice* m_device;
    std::string m_objectId;
    std::string m_path;
    std::string m_finalPath;
    bool m_write;
    // Set only once the rename has succeeded, so a failed Commit leaves the partial file to be
    // removed by Cancel or the destructor.
    bool m_committed = false;
    bool m_cancelled = false;
    int m_fd = -1;
    uint64_t m_nWritten = 0;
    // Filler bytes given out past the end of the object, counted so that "overread" stops
    // eventually.
    uint32_t m_nExtra = 0;
};

// Walks a list of identifiers taken when the enumeration was opened; objects added or removed
// later do not change it. The device pointer is not owned and must stay valid.
class SimEnum : public IWpdEnumObjectIds {
public:
    SimEnum(SimDevice* device, std::vector<std::u16string> ids, bool endless)
        : m_device(device), m_ids(std::move(ids)), m_endless(endless) {}
    HRESULT Next(uint32_t want, std::vector<std::u16string>& ids) override;

private:
    SimDevice* m_device;
    std::vector<std::u16string> m_ids;
    bool m_endless;
    size_t m_pos = 0;
};

// Keeps no state but the folder and the opened id; everything else is read from disk at each call.
// Most methods therefore run Gate first, then turn the identifier into a local path with PathOf,
// then act on the file system.
class SimDevice : public IWpdDevice {
public:
    explicit SimDevice(std::string folder) : m_folder(std::move(folder)) {}

    // The result every call gives first: busy, or unplugged, or not opened.
    HRESULT Gate(SimOptions& o) const {
        // An empty id means Open has not succeeded or Close has run, so the list need not be read.
        if (m_id.empty())
            return E_WPD_DEVICE_NOT_OPEN;
        o = ReadOptions(m_folder, m_id);
        // Tested before busy: a device with both "gone" and "busy" answers as not open.
        if (!o.found || o.gone)
            return E_WPD_DEVICE_NOT_OPEN;
        if (o.busy)
            return kWpdResultBusy;
        return S_OK;
    }

    // Does not look at "gone", so such a device still opens and fails from the next gated call on.
    // The id is stored only on success; a failed Open leaves an earlier one in place.
    HRESULT Open(const std::u16string& deviceId) override {
        const std::string id = NerPathToBytes(deviceId);
        SimOptions o = ReadOptions(m_folder, id);
        if (!o.found)
            return kWpdResultNotFound;
        if (o.busy)
            return kWpdResultBusy;
        m_id = id;
        return S_OK;
    }
    HRESULT Close() override {
        // With the id cleared, Gate also answers "not open" to streams that are still held.
        m_id.clear();
        return S_OK;
    }
    HRESULT GetSupportedCommands(std::vector<WpdKey>& commands) override {
        SimOptions o;
        if (HRESULT hr = Gate(o); hr != S_OK)
            return hr;
        commands.clear();
        commands.push_back(kWpdCommandDelete);
        if (!o.readOnly)
            commands.push_back(kWpdCommandCreateWithData);
        return S_OK;
    }

    // The local path of an identifier, with its storage; false for one this device never gave.
    bool PathOf(const std::u16string& objectId, std::string& path, std::string& storage) const {
        const std::string id = NerPathToBytes(objectId);
        std::string rest;
        if (id.rfind("s:", 0) == 0)
            rest = id.substr(2);
        else if (id.rfind("o:", 0) == 0)
            rest = id.substr(2);
        else
            return false;
        // Refuses ".." as a whole component at the start, middle or end, which would lead out of
        // the device's folder. "s:.." and "o:card/../x" fail, while "o:card/a..b" passes because
        // the dots are only part of a name.
        if (rest.empty() || rest.find("/../") != std::string::npos || rest.rfind("../", 0) == 0 ||
            rest == ".." || (rest.size() >= 3 && rest.compare(rest.size() - 3, 3, "/..") == 0))
            return false;
        // The first component is the storage: "o:card/DCIM/a.jpg" gives "card" and the path
        // <folder>/<id>/card/DCIM/a.jpg. Without a slash, the whole rest is the storage. Whether
        // the path exists is left to the caller to find out.
        storage = rest.substr(0, rest.find('/'));
        path = m_folder + "/" + m_id + "/" + rest;
        return true;
    }

    HRESULT EnumObjects(const std::u16string& parentId, std::unique_ptr<IWpdEnumObjectIds>& out) override {
        SimOptions o;
        // An empty parent asks for the root, which is answered without Gate and so even before
        // Open. The options then keep their defaults, so the root enumeration is never endless.
        if (!parentId.empty())
            if (HRESULT hr = Gate(o); hr != S_OK)
                return hr;
        std::vector<std::u16string> ids;
        if (parentId.empty()) {
            ids.push_back(kWpdDeviceObjectId);
        } else if (parentId == kWpdDeviceObjectId) {
            for (const std::string& name : SortedNames(m_folder + "/" + m_id))
                ids.push_back(NerPathFromBytes("s:" + name));
        } else {
            std::string path, storage;
            if (!PathOf(parentId, path, storage))
                return kWpdResultNotFound;
            // Dropping the two-character prefix serves storages and folders alike: below "s:card"
            // the prefix is "o:card/", below "o:card/DCIM" it is "o:card/DCIM/".
            const std::string prefix = "o:" + NerPathToBytes(parentId).substr(2) + "/";
            for (const std::string& name : SortedNames(path))
                ids.push_back(NerPathFromBytes(prefix + name));
        }
        // "endless" is fixed here for the life of the enumerator, unlike the options Gate reads
        // again at each Next.
        out = std::make_unique<SimEnum>(this, std::move(ids), o.endless);
        return S_OK;
    }

    HRESULT GetValues(const std::u16string& objectId, WpdValues& out) override {
        SimOptions o;
        if (HRESULT hr = Gate(o); hr != S_OK)
            return hr;
        out = WpdValues();
        if (objectId == kWpdDeviceObjectId) {
            out.name = NerPathFromBytes(o.name);
            out.contentType = WpdContentType::FunctionalObject;
            return S_OK;
        }
        std::string path, storage;
        if (!PathOf(objectId, path, storage))
            return kWpdResultNotFound;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0)
            return kWpdResultNotFound;
        const std::string id = NerPathToBytes(objectId);
        const std::string name = path.substr(path.rfind('/') + 1);
        if (id.rfind("s:", 0) == 0) {
            out.name = NerPathFromBytes(name);
            out.contentType = WpdContentType::FunctionalObject;
            out.category = WpdCategory::Storage;
            out.capacity = o.capacity;
            const uint64_t used = UsedBytes(path);
            // The comparison keeps the unsigned subtraction from wrapping: capacity 1000 with 1200
            // bytes used gives 0 free, not a huge number.
            out.freeSpace = used >= o.capacity ? 0 : o.capacity - used;
            out.fileSystemType = NerPathFromBytes(o.fsType);
            return S_OK;
        }
        std::u16string wname = NerPathFromBytes(name);
        // Puts 100000 letters before the reported name only; the identifier and the file on disk
        // keep the real one.
        if (o.bloat && name.rfind("bloat", 0) == 0)
            wname = std::u16string(100000, u'b') + wname;
        out.originalFileName = wname;
        // Both dates come from the modification time, as struct stat has no portable creation
        // time.
        out.dateModified = LocalVariantDate(st.st_mtime);
        out.dateCreated = LocalVariantDate(st.st_mtime);
        if (S_ISDIR(st.st_mode)) {
            out.name = wname;
            out.contentType = WpdContentType::Folder;
        } else {
            // Only the last extension goes: "a.tar.gz" becomes "a.tar". A leading dot is not an
            // extension, so ".nomedia" stays whole. The original file name keeps everything.
            const size_t dot = wname.rfind(u'.');
            out.name = dot == std::u16string::npos || dot == 0 ? wname : wname.substr(0, dot);
            out.contentType = WpdContentType::GenericFile;
            out.size = static_cast<uint64_t>(st.st_size);
        }
        // When the only slash is the one after the storage, the parent is the storage itself:
        // "o:card/DCIM" gives "s:card". Deeper objects lose their last component:
        // "o:card/DCIM/a.jpg" gives "o:card/DCIM".
        const size_t slash = id.rfind('/');
        out.parentId = NerPathFromBytes(
            slash == std::string::npos || id.find('/') == slash ? "s:" + storage : id.substr(0, slash));
        return S_OK;
    }

    // Acts on the original file name alone and ignores other values. The object stays in its
    // folder, but its old identifier stops resolving after the rename.
    HRESULT SetValues(const std::u16string& objectId, const WpdValues& values) override {
        SimOptions o;
        if (HRESULT hr = Gate(o); hr != S_OK)
            return hr;
        if (o.noRename)
            return E_ACCESSDENIED;
        std::string path, storage;
        // Only "o:" identifiers pass, so storages cannot be renamed.
        if (!PathOf(objectId, path, storage) || NerPathToBytes(objectId).rfind("o:", 0) != 0)
            return kWpdResultNotFound;
        if (!values.originalFileName)
            return S_OK;
        if (!o.refuseFrom.empty() && path.substr(path.rfind('/') + 1) == o.refuseFrom)
            return E_ACCESSDENIED;
        if (!SafeName(*values.originalFileName))
            return E_INVALIDARG;
        const std::string target =
            path.substr(0, path.rfind('/') + 1) + NerPathToBytes(*values.originalFileName);
        struct stat st {};
        // POSIX rename would silently replace an existing file, so a taken name is refused first.
        // This also refuses renaming an object to the name it already has.
        if (lstat(target.c_str(), &st) == 0)
            return HRESULT_FROM_WIN32(183);
        if (rename(path.c_str(), target.c_str()) != 0)
            return HRESULT_FROM_WIN32(static_cast<DWORD>(errno));
        return S_OK;
    }

    // The new object's local path from its values: parent and original file name.
    HRESULT NewPath(const WpdValues& values, std::string& path, std::string& storage, std::string& id) const {
        // The name is checked before any path is built from it; both values are required, as there
        // is no default parent.
        if (!values.parentId || !values.originalFileName || !SafeName(*values.originalFileName))
            return E_INVALIDARG;
        std::string parent;
        if (!PathOf(*values.parentId, parent, storage))
            return kWpdResultNotFound;
        struct stat st {};
        // stat follows links, so a symbolic link to a folder can serve as a parent.
        if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return kWpdResultNotFound;
        const std::string name = NerPathToBytes(*values.originalFileName);
        path = parent + "/" + name;
        // Built the same way as in EnumObjects, so the identifier given to the creator equals the
        // one a later enumeration yields.
        id = "o:" + NerPathToBytes(*values.parentId).substr(2) + "/" + name;
        if (lstat(path.c_str(), &st) == 0)
            return HRESULT_FROM_WIN32(183);
        return S_OK;
    }

    HRESULT CreateObjectWithPropertiesOnly(const WpdValues& values, std::u16string& newId) override {
        SimOptions o;
        if (HRESULT hr = Gate(o); hr != S_OK)
            return hr;
        std::string path, storage, id;
        if (HRESULT hr = NewPath(values, path, storage, id); hr != S_OK)
            return hr;
        // Only folders can be made without data; files go through
        // CreateObjectWithPropertiesAndData.
        if (values.contentType != WpdContentType::Folder)
            return E_INVALIDARG;
        if (mkdir(path.c_str(), 0755) != 0)
            return HRESULT_FROM_WIN32(static_cast<DWORD>(errno));
        newId = NerPathFromBytes(id);
        return S_OK;
    }

    HRESULT CreateObjectWithPropertiesAndData(const WpdValues& values, std::unique_ptr<IWpdDataStream>& out,
                                              uint32_t& optimal) override {
        SimOptions o;
        if (HRESULT hr = Gate(o); hr != S_OK)
            return hr;
        if (o.readOnly)
            return E_ACCESSDENIED;
        std::string path, storage, id;
        if (HRESULT hr = NewPath(values, path, storage, id); hr != S_OK)
            return hr;
        // The partial file lies in the target folder, so Commit can rename it within one file
        // system instead of copying. Process 4711 would name its first one ".wpdsim-4711-0".
        const std::string partial = path.substr(0, path.rfind('/') + 1) + ".wpdsim-" +
                                    std::to_string(getpid()) + "-" +
                                    std::to_string(g_nextPartial.fetch_add(1));
        auto stream = std::make_unique<SimStream>(this, id, partial, path, true);
        if (!stream->Ok())
            return HRESULT_FROM_WIN32(static_cast<DWORD>(errno));
        // Measured once, at the start of the upload; Write then compares its running total with
        // this figure instead of walking the storage each time.
        const uint64_t used = UsedBytes(m_folder + "/" + m_id + "/" + storage);
        stream->m_nFree = used >= o.capacity ? 0 : o.capacity - used;
        optimal = o.block;
        out = std::move(stream);
        return S_OK;
    }

    HRESULT Delete(const std::u16string& objectId) override {
        SimOptions o;
        if (HRESULT hr = Gate(o); hr != S_OK)
            return hr;
        std::string path, storage;
        if (!PathOf(objectId, path, storage) || NerPathToBytes(objectId).rfind("o:", 0) != 0)
            return kWpdResultNotFound;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0)
            return kWpdResultNotFound;
        if (S_ISDIR(st.st_mode)) {
            // rmdir removes only empty folders. One with contents stays and gives S_FALSE, which
            // is a success code, so a caller must compare with S_OK to notice it.
            if (rmdir(path.c_str()) != 0)
                return errno == ENOTEMPTY ? S_FALSE : HRESULT_FROM_WIN32(static_cast<DWORD>(errno));
        } else if (unlink(path.c_str()) != 0) {
            return HRESULT_FROM_WIN32(static_cast<DWORD>(errno));
        }
        return S_OK;
    }

    HRESULT GetStream(const std::u16string& objectId, std::unique_ptr<IWpdDataStream>& out,
                      uint32_t& optimal) override {
        SimOptions o;
        if (HRESULT hr = Gate(o); hr != S_OK)
            return hr;
        std::string path, storage;
        struct stat st {};
        // Only regular files can be read; folders and, because of lstat, symbolic links are
        // refused.
        if (!PathOf(objectId, path, storage) || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return E_FAIL;
        auto stream = std::make_unique<SimStream>(this, NerPathToBytes(objectId), path, path, false);
        if (!stream->Ok())
            return E_FAIL;
        optimal = o.block;
        out = std::move(stream);
        return S_OK;
    }

    std::string m_folder;
    std::string m_id;
};

HRESULT SimStream::Write(const void* data, uint32_t count, uint32_t& written) {
    written = 0;
    SimOptions o;
    if (HRESULT hr = m_device->Gate(o); hr != S_OK)
        return hr;
    if (!m_write || m_committed || m_cancelled)
        return E_UNEXPECTED;
    // The whole block is checked before a byte is written. With 1000 free and 900 written, 200
    // more are refused outright, while exactly 100 still fit. The sum is made in 64 bits, so it
    // does not wrap at 4 GiB.
    if (o.full || m_nWritten + count > m_nFree)
        return STG_E_MEDIUMFULL;
    const auto* p = static_cast<const char*>(data);
    // A single write may take fewer bytes than asked or be interrupted by a signal, so it repeats
    // until the block is out.
    while (written < count) {
        const ssize_t n = ::write(m_fd, p + written, count - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == ENOSPC ? STG_E_MEDIUMFULL : HRESULT_FROM_WIN32(static_cast<DWORD>(errno));
        }
        written += static_cast<uint32_t>(n);
    }
    m_nWritten += written;
    return S_OK;
}

HRESULT SimStream::Read(void* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    SimOptions o;
    if (HRESULT hr = m_device->Gate(o); hr != S_OK)
        return hr;
    if (m_write)
        return E_UNEXPECTED;
    const ssize_t n = ::read(m_fd, buffer, count);
    if (n < 0)
        return HRESULT_FROM_WIN32(static_cast<DWORD>(errno));
    got = static_cast<uint32_t>(n);
    // Zero bytes with S_OK is the normal end of the object. Under "overread" up to 4096 filler
    // bytes follow per call until 65536 are reached: a reader asking for 4096 or more gets 16 such
    // blocks, then the end.
    if (got == 0 && o.overread && m_nExtra < 65536) {
        // A device that goes on past the object's end.
        got = std::min<uint32_t>(count, 4096);
        std::fill_n(static_cast<char*>(buffer), got, 'X');
        m_nExtra += got;
    }
    return S_OK;
}

HRESULT SimStream::Commit() {
    SimOptions o;
    if (HRESULT hr = m_device->Gate(o); hr != S_OK)
        return hr;
    if (!m_write || m_cancelled)
        return E_UNEXPECTED;
    if (o.commitFull)
        return STG_E_MEDIUMFULL;
    // The data is flushed before the rename, so the final name does not appear ahead of the
    // contents.
    if (fsync(m_fd) != 0)
        return HRESULT_FROM_WIN32(static_cast<DWORD>(errno));
    struct stat st {};
    // NewPath made this check when the upload began, but the name may have been taken since, and
    // rename would overwrite that file.
    if (lstat(m_finalPath.c_str(), &st) == 0)
        return HRESULT_FROM_WIN32(183);
    if (rename(m_path.c_str(), m_finalPath.c_str()) != 0)
        return HRESULT_FROM_WIN32(static_cast<DWORD>(errno));
    m_committed = true;
    return S_OK;
}

// Skips Gate, so an upload can be given up even when the device is busy or gone. The descriptor
// stays open until destruction, but m_cancelled makes Write and Commit refuse. Reading or
// committed streams are left as they are.
HRESULT SimStream::Cancel() {
    if (m_write && !m_committed) {
        unlink(m_path.c_str());
        m_cancelled = true;
    }
    return S_OK;
}

HRESULT SimStream::GetObjectID(std::u16string& id) {
    // The identifier is known from the start but withheld until Commit, as no object exists under
    // it before. Read streams return it at once.
    if (m_write && !m_committed)
        return E_UNEXPECTED;
    id = NerPathFromBytes(m_objectId);
    return S_OK;
}

HRESULT SimEnum::Next(uint32_t want, std::vector<std::u16string>& ids) {
    ids.clear();
    SimOptions o;
    // The root enumeration skips Gate here just as in EnumObjects.
    if (m_device && !m_device->m_id.empty() && !(m_ids.size() == 1 && m_ids[0] == kWpdDeviceObjectId))
        if (HRESULT hr = m_device->Gate(o); hr != S_OK)
            return hr;
    if (m_endless) {
        // Starts over after the last identifier: three ids with want 5 give the first, second,
        // third, first, second. An empty list repeats a made-up identifier, which also avoids a
        // modulo by zero.
        for (uint32_t i = 0; i < want; ++i)
            ids.push_back(m_ids.empty() ? std::u16string(u"o:none") : m_ids[(m_pos++) % m_ids.size()]);
        return S_OK;
    }
    while (ids.size() < want && m_pos < m_ids.size())
        ids.push_back(m_ids[m_pos++]);
    // S_FALSE means fewer than asked, possibly none. Five ids fetched in twos give S_OK, S_OK,
    // then S_FALSE with one id; four ids end with an empty S_FALSE, so callers must use the ids
    // before stopping.
    return ids.size() == want ? S_OK : S_FALSE;
}

// Answers from the device list as it stands at each call and opens nothing, so "busy" and "gone"
// devices are still listed and named.
class SimManager : public IWpdManager {
public:
    explicit SimManager(std::string folder) : m_folder(std::move(folder)) {}
    HRESULT GetDevices(std::vector<std::u16string>& deviceIds) override {
        deviceIds.clear();
        for (const SimLine& line : ReadDeviceList(m_folder))
            deviceIds.push_back(NerPathFromBytes(line.id));
        return S_OK;
    }
    HRESULT GetDeviceFriendlyName(const std::u16string& deviceId, std::u16string& name) override {
        const SimOptions o = ReadOptions(m_folder, NerPathToBytes(deviceId));
        if (!o.found)
            return kWpdResultNotFound;
        if (o.noName)
            return kWpdResultNoName;
        name = NerPathFromBytes(o.name);
        return S_OK;
    }
    // The device comes unopened; until its Open succeeds, gated calls answer "not open".
    HRESULT CreateDevice(std::unique_ptr<IWpdDevice>& out) override {
        out = std::make_unique<SimDevice>(m_folder);
        return S_OK;
    }

private:
    std::string m_folder;
};

} // namespace

// The folder is not checked here. If it does not exist, the manager is still made and lists no
// devices.
HRESULT WpdCreateSimManager(const std::string& folder, std::unique_ptr<IWpdManager>& out) {
    out = std::make_unique<SimManager>(folder);
    return S_OK;
}

} // namespace NER
