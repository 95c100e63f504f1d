// The portable-devices layer: the simulated device's answers (device list, names, storages,
// batches, read-only, busy, unplugged, full, an endless enumeration), the variant dates,
// libmtp's detection with no device attached, and libmtp opened on first use only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/pathcodec.h"
#include "platform/procinfo.h"
#include "platform/tests/platform_test_util.h"
#include "platform/wpd-libmtp.h"
#include "platform/wpd.h"

namespace {

using namespace NER;

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

class WpdSim : public ::testing::Test {
protected:
    void SetUp() override {
        ::mkdir(m_dir.Path("phone").c_str(), 0755);
        ::mkdir(m_dir.Path("phone/Card").c_str(), 0755);
        ::mkdir(m_dir.Path("phone/Card/Photos").c_str(), 0755);
        WriteFile(m_dir.Path("phone/Card/a.txt"), "hello");
        Devices("phone\tMy Phone\tcapacity=1000,block=100000\n");
        ASSERT_EQ(WpdCreateSimManager(m_dir.Path(), m_manager), S_OK);
    }
    void Devices(const std::string& text) { WriteFile(m_dir.Path("devices"), text); }
    std::unique_ptr<IWpdDevice> Opened() {
        std::unique_ptr<IWpdDevice> device;
        EXPECT_EQ(m_manager->CreateDevice(device), S_OK);
        EXPECT_EQ(device->Open(u"phone"), S_OK);
        return device;
    }
    std::vector<std::u16string> All(IWpdDevice& device, const std::u16string& parent) {
        std::unique_ptr<IWpdEnumObjectIds> ids;
        EXPECT_EQ(device.EnumObjects(parent, ids), S_OK);
        std::vector<std::u16string> all, batch;
        for (int i = 0; i < 100 && ids->Next(kWpdEnumBatch, batch) == S_OK; ++i)
            all.insert(all.end(), batch.begin(), batch.end());
        all.insert(all.end(), batch.begin(), batch.end());
        return all;
    }

    platformtest::TempFolder m_dir{"wpdsim"};
    std::unique_ptr<IWpdManager> m_manager;
};

TEST_F(WpdSim, DevicesNamesAndTheObjectTree) {
    Devices("phone\tMy Phone\tcapacity=1000\nplayer\tPlayer\tnoname\n");
    std::vector<std::u16string> ids;
    ASSERT_EQ(m_manager->GetDevices(ids), S_OK);
    ASSERT_EQ(ids, (std::vector<std::u16string>{u"phone", u"player"}));
    std::u16string name;
    EXPECT_EQ(m_manager->GetDeviceFriendlyName(u"phone", name), S_OK);
    EXPECT_EQ(name, u"My Phone");
    EXPECT_EQ(m_manager->GetDeviceFriendlyName(u"player", name) & 0xFFFF, 13);

    auto device = Opened();
    EXPECT_EQ(All(*device, u""), std::vector<std::u16string>{u"DEVICE"});
    const auto storages = All(*device, u"DEVICE");
    ASSERT_EQ(storages.size(), 1u);
    WpdValues v;
    ASSERT_EQ(device->GetValues(storages[0], v), S_OK);
    EXPECT_EQ(v.name, u"Card");
    EXPECT_EQ(v.category, WpdCategory::Storage);
    EXPECT_EQ(v.capacity, 1000u);
    EXPECT_EQ(v.freeSpace, 995u); // a.txt holds five bytes
    const auto children = All(*device, storages[0]);
    ASSERT_EQ(children.size(), 2u);
    ASSERT_EQ(device->GetValues(children[1], v), S_OK);
    EXPECT_EQ(v.originalFileName, u"a.txt");
    EXPECT_EQ(v.name, u"a");
    EXPECT_EQ(v.size, 5u);
    EXPECT_EQ(v.contentType, WpdContentType::GenericFile);
    EXPECT_EQ(v.parentId, storages[0]);
}

TEST_F(WpdSim, BatchesEndWithSFalseAndAnEndlessOneNever) {
    for (int i = 0; i < 64; ++i)
        WriteFile(m_dir.Path("phone/Card/Photos/" + std::to_string(100 + i)), "");
    auto device = Opened();
    std::unique_ptr<IWpdEnumObjectIds> ids;
    ASSERT_EQ(device->EnumObjects(u"o:Card/Photos", ids), S_OK);
    std::vector<std::u16string> batch;
    EXPECT_EQ(ids->Next(64, batch), S_OK);
    EXPECT_EQ(batch.size(), 64u);
    EXPECT_EQ(ids->Next(64, batch), S_FALSE);
    EXPECT_TRUE(batch.empty());

    Devices("phone\tMy Phone\tendless\n");
    ASSERT_EQ(device->EnumObjects(u"o:Card", ids), S_OK);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(ids->Next(64, batch), S_OK);
        ASSERT_EQ(batch.size(), 64u);
    }
}

TEST_F(WpdSim, InjectedResults) {
    struct Case {
        const char* options;
        HRESULT open;       // of Open
        HRESULT values;     // of GetValues on the storage after a good open
        HRESULT write;      // of a write of 10 bytes
        bool createCommand; // lists the create-with-data command
    };
    const Case cases[] = {
        {"", S_OK, S_OK, S_OK, true},
        {"readonly", S_OK, S_OK, E_ACCESSDENIED, false},
        {"busy", kWpdResultBusy, kWpdResultBusy, kWpdResultBusy, true},
        {"gone", S_OK, E_WPD_DEVICE_NOT_OPEN, E_WPD_DEVICE_NOT_OPEN, true},
        {"full", S_OK, S_OK, STG_E_MEDIUMFULL, true},
        {"capacity=12", S_OK, S_OK, STG_E_MEDIUMFULL, true}, // 5 used, 7 free
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Devices(std::string("phone\tMy Phone\t") + c.options + "\n");
        std::unique_ptr<IWpdDevice> device;
        ASSERT_EQ(m_manager->CreateDevice(device), S_OK);
        EXPECT_EQ(device->Open(u"phone"), c.open);
        // The remaining checks need an open device: open it cleanly, then put the fault back.
        Devices("phone\tMy Phone\t\n");
        ASSERT_EQ(device->Open(u"phone"), S_OK);
        Devices(std::string("phone\tMy Phone\t") + c.options + "\n");
        WpdValues v;
        EXPECT_EQ(device->GetValues(u"s:Card", v), c.values);
        std::vector<WpdKey> commands;
        if (device->GetSupportedCommands(commands) == S_OK) {
            bool found = false;
            for (const WpdKey& k : commands)
                found = found || k == kWpdCommandCreateWithData;
            EXPECT_EQ(found, c.createCommand);
        }
        WpdValues nv;
        nv.parentId = u"s:Card";
        nv.originalFileName = u"new.bin";
        nv.contentType = WpdContentType::GenericFile;
        std::unique_ptr<IWpdDataStream> stream;
        uint32_t optimal = 0;
        HRESULT hr = device->CreateObjectWithPropertiesAndData(nv, stream, optimal);
        if (hr == S_OK) {
            uint32_t written = 0;
            hr = stream->Write("0123456789", 10, written);
            stream->Cancel();
        }
        EXPECT_EQ(hr, c.write);
        EXPECT_FALSE(std::filesystem::exists(m_dir.Path("phone/Card/new.bin")));
    }
}

TEST_F(WpdSim, ANewObjectExistsOnlyOnceCommittedAndRenamesKeepNamesUnique) {
    auto device = Opened();
    WpdValues nv;
    nv.parentId = u"s:Card";
    nv.originalFileName = u"b.txt";
    nv.contentType = WpdContentType::GenericFile;
    std::unique_ptr<IWpdDataStream> stream;
    uint32_t optimal = 0;
    ASSERT_EQ(device->CreateObjectWithPropertiesAndData(nv, stream, optimal), S_OK);
    EXPECT_EQ(optimal, 100000u);
    uint32_t written = 0;
    ASSERT_EQ(stream->Write("abc", 3, written), S_OK);
    EXPECT_EQ(All(*device, u"s:Card").size(), 2u); // the partial object is not listed
    ASSERT_EQ(stream->Commit(), S_OK);
    std::u16string id;
    ASSERT_EQ(stream->GetObjectID(id), S_OK);
    EXPECT_EQ(id, u"o:Card/b.txt");
    WpdValues rename;
    rename.originalFileName = u"a.txt";
    EXPECT_TRUE(FAILED(device->SetValues(id, rename))); // a.txt is taken
    rename.originalFileName = u"../escape";
    EXPECT_EQ(device->SetValues(id, rename), E_INVALIDARG);
    EXPECT_EQ(device->Delete(u"o:Card/../../devices"), kWpdResultNotFound);
    rename.originalFileName = u"c.txt";
    EXPECT_EQ(device->SetValues(id, rename), S_OK);
    EXPECT_TRUE(std::filesystem::exists(m_dir.Path("phone/Card/c.txt")));
    EXPECT_EQ(device->Delete(u"o:Card/Photos"), S_OK);
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path("phone/Card/Photos")));
}

TEST(WpdDates, VariantDatesAndCalendarFields) {
    struct Case {
        double date;
        WpdSystemTime st;
    };
    const Case cases[] = {
        {0.0, {1899, 12, 30, 0, 0, 0, 0}},   {2.5, {1900, 1, 1, 12, 0, 0, 0}},
        {25569.0, {1970, 1, 1, 0, 0, 0, 0}}, {45000.75, {2023, 3, 15, 18, 0, 0, 0}},
        {-1.25, {1899, 12, 29, 6, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        WpdSystemTime st;
        ASSERT_TRUE(WpdVariantTimeToSystemTime(c.date, st));
        EXPECT_EQ(st.year, c.st.year);
        EXPECT_EQ(st.month, c.st.month);
        EXPECT_EQ(st.day, c.st.day);
        EXPECT_EQ(st.hour, c.st.hour);
        double back = 0;
        ASSERT_TRUE(WpdSystemTimeToVariantTime(c.st, back));
        EXPECT_DOUBLE_EQ(back, c.date);
    }
    WpdSystemTime st;
    EXPECT_FALSE(WpdVariantTimeToSystemTime(1e12, st));
    st = {2023, 13, 1, 0, 0, 0, 0};
    double d = 0;
    EXPECT_FALSE(WpdSystemTimeToVariantTime(st, d));
}

// No USB device can be attached here: detection runs and finds none.
TEST(WpdLibmtp, NoDeviceAttachedListsNone) {
    std::unique_ptr<IWpdManager> manager;
    ASSERT_EQ(WpdCreateLibmtpManager(manager), S_OK);
    std::vector<std::u16string> ids{u"left over"};
    ASSERT_EQ(manager->GetDevices(ids), S_OK);
    EXPECT_TRUE(ids.empty());
    std::unique_ptr<IWpdDevice> device;
    ASSERT_EQ(manager->CreateDevice(device), S_OK);
    EXPECT_TRUE(FAILED(device->Open(u"1:2")));
    WpdValues v;
    EXPECT_EQ(device->GetValues(u"DEVICE", v), E_WPD_DEVICE_NOT_OPEN);
}

// Whether a file whose name starts so (libmtp.so ...) is mapped into this process.
std::string MappedState(const char* name) {
    std::vector<std::string> files;
    int err = 0;
    if (!NerListMappedFiles("/proc/self/maps", files, err))
        return "unknown(errno " + std::to_string(err) + ")";
    for (const std::string& file : files)
        if (file.substr(file.rfind('/') + 1).rfind(name, 0) == 0)
            return "mapped";
    return "none";
}

// What the child of the first test below finds, on its standard error.
void LoadOrderChild(const std::string& simFolder) {
    const std::string before = MappedState("libmtp.so");
    std::unique_ptr<IWpdManager> sim, real;
    std::vector<std::u16string> simIds, realIds{u"left over"};
    const bool simOk =
        WpdCreateSimManager(simFolder, sim) == S_OK && sim->GetDevices(simIds) == S_OK && simIds.size() == 1;
    const std::string afterSim = MappedState("libmtp.so");
    const bool realOk =
        WpdCreateLibmtpManager(real) == S_OK && real->GetDevices(realIds) == S_OK && realIds.empty();
    std::fprintf(stderr, "before=%s sim=%d/%s libmtp=%d/%s (%s)\n", before.c_str(), simOk ? 1 : 0,
                 afterSim.c_str(), realOk ? 1 : 0, MappedState("libmtp.so").c_str(),
                 WpdLibmtpError().c_str());
    std::_Exit(0);
}

// libmtp, libusb and libgcrypt come with the first libmtp manager, not with the program's start,
// and the simulated device never brings them. The death test's child runs this test alone.
TEST(WpdLibmtp, LibmtpIsOpenedByTheFirstManagerOnly) {
    platformtest::TempFolder dir{"wpdload"};
    WriteFile(dir.Path("devices"), "phone\tMy Phone\tcapacity=1000,block=100000\n");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LoadOrderChild(dir.Path()), testing::ExitedWithCode(0),
                "before=none sim=1/none libmtp=1/mapped");
}

void MissingLibraryChild(const std::string& simFolder) {
    std::unique_ptr<IWpdManager> sim, real;
    std::vector<std::u16string> simIds;
    const bool simOk = WpdCreateSimManager(simFolder, sim) == S_OK && sim->GetDevices(simIds) == S_OK;
    const HRESULT hr = WpdCreateLibmtpManager(real);
    std::fprintf(stderr, "sim=%d refused=%d manager=%d: %s\n", simOk ? 1 : 0,
                 hr == REGDB_E_CLASSNOTREG ? 1 : 0, real ? 1 : 0, WpdLibmtpError().c_str());
    std::_Exit(0);
}

// A system without a usable libmtp (here an empty file in its place): the simulated device still
// serves, the libmtp manager is refused as not there, with the library and the loader's reason.
TEST(WpdLibmtp, WithoutLibmtpTheManagerIsRefusedWithTheReason) {
    platformtest::TempFolder dir{"wpdnomtp"};
    WriteFile(dir.Path("libmtp.so.9"), "");
    WriteFile(dir.Path("devices"), "phone\tMy Phone\tcapacity=1000,block=100000\n");
    const char* saved = std::getenv("LD_LIBRARY_PATH");
    const std::string savedPath = saved != nullptr ? saved : "";
    ::setenv("LD_LIBRARY_PATH", dir.Path().c_str(), 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(MissingLibraryChild(dir.Path()), testing::ExitedWithCode(0),
                "sim=1 refused=1 manager=0: libmtp.so.9 cannot be loaded: .*libmtp.so.9: file too short");
    if (saved != nullptr)
        ::setenv("LD_LIBRARY_PATH", savedPath.c_str(), 1);
    else
        ::unsetenv("LD_LIBRARY_PATH");
}

} // namespace

namespace {

using namespace NER;

TEST(WpdLibmtpConversions, IdentifiersRoundTripAndStrangersAreRefused) {
    EXPECT_EQ(WpdMtpStorageId(65537), u"s65537");
    EXPECT_EQ(WpdMtpObjectId(65537, 42), u"o65537:42");
    struct Case {
        const char16_t* id;
        bool ok;
        char kind;
        uint32_t storage, item;
    };
    const Case cases[] = {
        {u"DEVICE", true, 'd', 0, 0},
        {u"s65537", true, 's', 65537, 0},
        {u"o65537:42", true, 'o', 65537, 42},
        {u"o1:4294967295", true, 'o', 1, 0xFFFFFFFFu},
        {u"o1:4294967296", false, 0, 0, 0},
        {u"o1", false, 0, 0, 0},
        {u"o1:", false, 0, 0, 0},
        {u"s", false, 0, 0, 0},
        {u"s1x", false, 0, 0, 0},
        {u"", false, 0, 0, 0},
        {u"x1", false, 0, 0, 0},
        {u"o:Card/a", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NerPathToBytes(c.id));
        char kind = 0;
        uint32_t storage = 7, item = 7;
        ASSERT_EQ(WpdMtpParseId(c.id, kind, storage, item), c.ok);
        if (c.ok) {
            EXPECT_EQ(kind, c.kind);
            EXPECT_EQ(storage, c.storage);
            EXPECT_EQ(item, c.item);
        }
    }
}

TEST(WpdLibmtpConversions, FilesFoldersAndStorages) {
    char photo[] = "photo.jpg", dir[] = "DCIM", dot[] = ".nomedia";
    struct Case {
        char* name;
        LIBMTP_filetype_t type;
        uint32_t parent;
        WpdContentType content;
        const char16_t* objectName;
        const char16_t* parentId;
        bool hasSize;
    };
    const Case cases[] = {
        {photo, LIBMTP_FILETYPE_JPEG, 0, WpdContentType::GenericFile, u"photo", u"s65537", true},
        {dir, LIBMTP_FILETYPE_FOLDER, 0xFFFFFFFFu, WpdContentType::Folder, u"DCIM", u"s65537", false},
        {dot, LIBMTP_FILETYPE_UNKNOWN, 9, WpdContentType::GenericFile, u".nomedia", u"o65537:9", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LIBMTP_file_t f{};
        f.item_id = 10;
        f.parent_id = c.parent;
        f.storage_id = 65537;
        f.filename = c.name;
        f.filesize = 1234;
        f.modificationdate = 1700000000;
        f.filetype = c.type;
        const WpdValues v = WpdValuesFromMtpFile(f);
        EXPECT_EQ(v.contentType, c.content);
        EXPECT_EQ(v.originalFileName, NerPathFromBytes(c.name));
        EXPECT_EQ(v.name, std::u16string(c.objectName));
        EXPECT_EQ(v.parentId, std::u16string(c.parentId));
        EXPECT_EQ(v.size.has_value(), c.hasSize);
        ASSERT_TRUE(v.dateModified.has_value());
        WpdSystemTime st;
        ASSERT_TRUE(WpdVariantTimeToSystemTime(*v.dateModified, st));
        struct tm tm {};
        const time_t t = 1700000000;
        localtime_r(&t, &tm);
        EXPECT_EQ(st.year, tm.tm_year + 1900);
        EXPECT_EQ(st.hour, tm.tm_hour);
    }
    LIBMTP_file_t nameless{};
    nameless.filetype = LIBMTP_FILETYPE_UNKNOWN;
    const WpdValues none = WpdValuesFromMtpFile(nameless);
    EXPECT_FALSE(none.originalFileName.has_value());
    EXPECT_FALSE(none.dateModified.has_value());

    char desc[] = "Internal shared storage", vol[] = "vol-1", empty[] = "";
    LIBMTP_devicestorage_t s{};
    s.id = 65537;
    s.FilesystemType = 2;
    s.MaxCapacity = 64ull << 30;
    s.FreeSpaceInBytes = 10ull << 30;
    s.StorageDescription = desc;
    WpdValues v = WpdValuesFromMtpStorage(s);
    EXPECT_EQ(v.name, u"Internal shared storage");
    EXPECT_EQ(v.category, WpdCategory::Storage);
    EXPECT_EQ(v.contentType, WpdContentType::FunctionalObject);
    EXPECT_EQ(v.capacity, 64ull << 30);
    EXPECT_EQ(v.freeSpace, 10ull << 30);
    EXPECT_EQ(v.fileSystemType, u"Hierarchical");
    s.StorageDescription = empty;
    s.VolumeIdentifier = vol;
    s.FilesystemType = 0;
    v = WpdValuesFromMtpStorage(s);
    EXPECT_EQ(v.name, u"vol-1");
    EXPECT_FALSE(v.fileSystemType.has_value());
}

TEST(WpdLibmtpConversions, ErrorsBecomeTheResultsTheFileSystemTellsApart) {
    const std::pair<LIBMTP_error_number_t, HRESULT> cases[] = {
        {LIBMTP_ERROR_NONE, S_OK},
        {LIBMTP_ERROR_NO_DEVICE_ATTACHED, E_WPD_DEVICE_NOT_OPEN},
        {LIBMTP_ERROR_USB_LAYER, E_WPD_DEVICE_NOT_OPEN},
        {LIBMTP_ERROR_STORAGE_FULL, STG_E_MEDIUMFULL},
        {LIBMTP_ERROR_CONNECTING, kWpdResultBusy},
        {LIBMTP_ERROR_MEMORY_ALLOCATION, E_OUTOFMEMORY},
        {LIBMTP_ERROR_CANCELLED, E_ABORT},
        {LIBMTP_ERROR_GENERAL, E_FAIL},
        {LIBMTP_ERROR_PTP_LAYER, E_FAIL},
    };
    for (const auto& [error, hr] : cases)
        EXPECT_EQ(WpdResultFromMtpError(error), hr) << error;
    EXPECT_EQ(static_cast<DWORD>(kWpdResultBusy) & 0xFFFF, kWpdErrorBusy);
}

} // namespace
