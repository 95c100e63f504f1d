// The portable-devices layer over libmtp: raw-device detection and the uncached open. Devices
// are known by "bus:device" of their USB address; a device a desktop has claimed fails to open
// and answers busy.
#include <libmtp.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/pathcodec.h"
#include "platform/wpd.h"

namespace NER {

namespace {

void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { LIBMTP_Init(); });
}

std::u16string RawId(const LIBMTP_raw_device_t& raw) {
    char text[32];
    std::snprintf(text, sizeof text, "%u:%u", static_cast<unsigned>(raw.bus_location),
                  static_cast<unsigned>(raw.devnum));
    return NerPathFromBytes(text);
}

// The attached devices; no device attached is an empty list, not a failure.
HRESULT Detect(LIBMTP_raw_device_t*& raws, int& count) {
    InitOnce();
    raws = nullptr;
    count = 0;
    const LIBMTP_error_number_t err = LIBMTP_Detect_Raw_Devices(&raws, &count);
    if (err == LIBMTP_ERROR_NO_DEVICE_ATTACHED) {
        count = 0;
        return S_OK;
    }
    if (err != LIBMTP_ERROR_NONE)
        return E_FAIL;
    return S_OK;
}

class LibmtpDevice : public IWpdDevice {
public:
    ~LibmtpDevice() override { Close(); }
    HRESULT Open(const std::u16string& deviceId) override {
        Close();
        LIBMTP_raw_device_t* raws = nullptr;
        int count = 0;
        if (HRESULT hr = Detect(raws, count); FAILED(hr))
            return hr;
        HRESULT result = kWpdResultNotFound;
        for (int i = 0; i < count; ++i) {
            if (RawId(raws[i]) != deviceId)
                continue;
            m_device = LIBMTP_Open_Raw_Device_Uncached(&raws[i]);
            // A device another program holds cannot be opened.
            result = m_device ? S_OK : kWpdResultBusy;
            break;
        }
        std::free(raws);
        return result;
    }
    HRESULT Close() override {
        if (m_device)
            LIBMTP_Release_Device(m_device);
        m_device = nullptr;
        return S_OK;
    }
    HRESULT NotOpen() const { return m_device ? E_NOTIMPL : E_WPD_DEVICE_NOT_OPEN; }
    HRESULT GetSupportedCommands(std::vector<WpdKey>& commands) override {
        commands.clear();
        return NotOpen();
    }
    HRESULT EnumObjects(const std::u16string&, std::unique_ptr<IWpdEnumObjectIds>&) override { return NotOpen(); }
    HRESULT GetValues(const std::u16string&, WpdValues&) override { return NotOpen(); }
    HRESULT SetValues(const std::u16string&, const WpdValues&) override { return NotOpen(); }
    HRESULT CreateObjectWithPropertiesOnly(const WpdValues&, std::u16string&) override { return NotOpen(); }
    HRESULT CreateObjectWithPropertiesAndData(const WpdValues&, std::unique_ptr<IWpdDataStream>&,
                                              uint32_t&) override {
        return NotOpen();
    }
    HRESULT Delete(const std::u16string&) override { return NotOpen(); }
    HRESULT GetStream(const std::u16string&, std::unique_ptr<IWpdDataStream>&, uint32_t&) override {
        return NotOpen();
    }

private:
    LIBMTP_mtpdevice_t* m_device = nullptr;
};

class LibmtpManager : public IWpdManager {
public:
    HRESULT GetDevices(std::vector<std::u16string>& deviceIds) override {
        deviceIds.clear();
        LIBMTP_raw_device_t* raws = nullptr;
        int count = 0;
        if (HRESULT hr = Detect(raws, count); FAILED(hr))
            return hr;
        for (int i = 0; i < count; ++i)
            deviceIds.push_back(RawId(raws[i]));
        std::free(raws);
        return S_OK;
    }
    HRESULT GetDeviceFriendlyName(const std::u16string& deviceId, std::u16string& name) override {
        LIBMTP_raw_device_t* raws = nullptr;
        int count = 0;
        if (HRESULT hr = Detect(raws, count); FAILED(hr))
            return hr;
        HRESULT result = kWpdResultNotFound;
        for (int i = 0; i < count; ++i) {
            if (RawId(raws[i]) != deviceId)
                continue;
            const char* vendor = raws[i].device_entry.vendor;
            const char* product = raws[i].device_entry.product;
            std::string text = std::string(vendor ? vendor : "") + (vendor && product ? " " : "") +
                               (product ? product : "");
            result = text.empty() ? kWpdResultNoName : S_OK;
            name = NerPathFromBytes(text);
            break;
        }
        std::free(raws);
        return result;
    }
    HRESULT CreateDevice(std::unique_ptr<IWpdDevice>& out) override {
        out = std::make_unique<LibmtpDevice>();
        return S_OK;
    }
};

} // namespace

HRESULT WpdCreateLibmtpManager(std::unique_ptr<IWpdManager>& out) {
    out = std::make_unique<LibmtpManager>();
    return S_OK;
}

} // namespace NER
