// The adapter control library's RT_ exports behind an interface: the utility forwards them to
// libradioctl.so, tests override the calls they follow. Each method has the shape of its export.
#pragma once

#include "radioctl/radioctl.h"

#include <chrono>
#include <cstdint>

// X(return type, name, (parameters), (arguments)) for every export, in the library's order.
// clang-format off
#define ORBX420_RADIO_EXPORTS(X) \
    X(bool, RT_Initialize, (), ()) \
    X(void, RT_GetAdapterList, (RT_ADAPTER_LIST* list), (list)) \
    X(void, RT_SetDefaultAdapterIndex, (int32_t index), (index)) \
    X(void, RT_Stop, (), ()) \
    X(bool, RT_IsUnplug, (), ()) \
    X(void, RT_SetWEPKey, (int32_t index, uint32_t length, const uint8_t* key), (index, length, key)) \
    X(void, RT_SetDefaultKeyID, (int32_t index), (index)) \
    X(void, RT_SetPrivacy, (int32_t privacy), (privacy)) \
    X(void, RT_SetEncryptionStatus, (int32_t status), (status)) \
    X(void, RT_SetAuthenticaionMode, (int32_t mode), (mode)) \
    X(void, RT_Set802_1xStatus, (bool on), (on)) \
    X(void, RT_WPA, (int32_t mode, const char* passphrase), (mode, passphrase)) \
    X(void, RT_GetStatusSecurityInfo, (int32_t* encryption, int32_t* auth), (encryption, auth)) \
    X(int32_t, RT_GetDefaultEncryptionAlgorithm, (), ()) \
    X(void, RT_Passphrase64, (const char* passphrase, uint8_t* keys), (passphrase, keys)) \
    X(void, RT_Passphrase128, (const char* passphrase, uint8_t* key), (passphrase, key)) \
    X(int32_t, RT_SiteSurveyBegin, (), ()) \
    X(int32_t, RT_SiteSurveyEx, (RT_BSS_ENTRY* records), (records)) \
    X(void, RT_SetSSID, (const char* ssid), (ssid)) \
    X(void, RT_SetBSSID, (const uint8_t* bssid), (bssid)) \
    X(void, RT_SetNetworkType, (int32_t mode), (mode)) \
    X(void, RT_SetChannel, (int32_t channel), (channel)) \
    X(void, RT_Disassociate, (), ()) \
    X(void, RT_GetSSID, (char* ssid), (ssid)) \
    X(int32_t, RT_GetBssWirelessMode, (), ()) \
    X(bool, RT_AP_GetIsAPMode, (), ()) \
    X(int32_t, RT_GetStatusMediaStatus, (), ()) \
    X(void, RT_GetStatusLinkInfo, (int32_t* connected, int32_t* mode, char* ssid, uint8_t* bssid), (connected, mode, ssid, bssid)) \
    X(void, RT_GetStatusSignalInfo, (int32_t* percent), (percent)) \
    X(int32_t, RT_GetStatusDynamicRate, (), ()) \
    X(void, RT_GetStatusChannelInfo, (int32_t* first, int32_t* channel), (first, channel)) \
    X(void, RT_GetRates, (int32_t* tx, int32_t* rx, int32_t* third, int32_t* fourth), (tx, rx, third, fourth)) \
    X(void, RT_GetStatistics, (RT_STATISTICS* stats), (stats)) \
    X(void, RT_GetExtendedStatistics, (RT_EXT_STATISTICS* stats), (stats)) \
    X(void, RT_GetMacAddress, (uint8_t* mac), (mac)) \
    X(void, RT_GetMacAddressString, (char* text), (text)) \
    X(void, RT_GetCountryCode, (char* code), (code)) \
    X(int32_t, RT_GetPowerMode, (), ()) \
    X(void, RT_SetWirelessMode, (int32_t mode), (mode)) \
    X(int32_t, RT_GetWirelessMode, (), ()) \
    X(bool, RT_EnableWirelessMode, (bool a, bool b, bool g), (a, b, g)) \
    X(void, RT_SetPowerSaveMode, (int32_t mode), (mode)) \
    X(void, RT_SetDensityMode, (int32_t mode), (mode)) \
    X(int32_t, RT_GetDensityMode, (), ()) \
    X(void, RT_SetRTSThreshold, (int32_t bytes), (bytes)) \
    X(void, RT_SetFragmentationThreshold, (int32_t bytes), (bytes)) \
    X(void, RT_ForceTxDataRate, (int32_t rate), (rate)) \
    X(void, RT_TxPower, (), ()) \
    X(void, RT_SetOID, (uint32_t oid, void* data, uint32_t length), (oid, data, length)) \
    X(void, RT_SetPreambleMode, (int32_t mode), (mode)) \
    X(void, RT_SetRates, (), ()) \
    X(void, RT_SetRatesG, (), ()) \
    X(void, RT_CustomRequest, (uint32_t code, void* data, uint32_t* length), (code, data, length)) \
    X(int32_t, RT_GetPreambleMode, (), ()) \
    X(int32_t, RT_GetPowerSaveMode, (), ()) \
    X(int32_t, RT_GetRTSThreshold, (), ()) \
    X(int32_t, RT_GetFragmentationThreshold, (), ()) \
    X(bool, RT_IsXPConfig, (), ()) \
    X(void, RT_EnableZeroConfig, (bool enable), (enable)) \
    X(void, RT_ReNewIPAddress, (int32_t releaseOnly, int32_t allAdapters), (releaseOnly, allAdapters))
// clang-format on

namespace orbx420 {

// Every call, by default an adapter that answers nothing: outputs are left as the caller set
// them and results are 0 or false.
class RadioControl {
public:
    virtual ~RadioControl() = default;

#define ORBX420_RADIO_METHOD(ret, name, params, args) \
    virtual ret name params { ignore args; return ret(); }
    ORBX420_RADIO_EXPORTS(ORBX420_RADIO_METHOD)
#undef ORBX420_RADIO_METHOD

private:
    static void ignore(const auto&...) {}
};

// The exports themselves, resolved by whoever loads the library (or linked directly).
struct RadioExports {
#define ORBX420_EXPORT_MEMBER(ret, name, params, args) decltype(&::name) name = nullptr;
    ORBX420_RADIO_EXPORTS(ORBX420_EXPORT_MEMBER)
#undef ORBX420_EXPORT_MEMBER
};

// The exports of the library the program is linked with (only such programs may call this).
inline RadioExports linked_radio_exports()
{
    RadioExports x;
#define ORBX420_LINK(ret, name, params, args) x.name = &::name;
    ORBX420_RADIO_EXPORTS(ORBX420_LINK)
#undef ORBX420_LINK
    return x;
}

// RadioControl over the exports; every pointer must be set.
class ExportedRadio final : public RadioControl {
public:
    explicit ExportedRadio(const RadioExports& exports) : x_(exports) {}

#define ORBX420_FORWARD(ret, name, params, args) \
    ret name params override { return x_.name args; }
    ORBX420_RADIO_EXPORTS(ORBX420_FORWARD)
#undef ORBX420_FORWARD

private:
    RadioExports x_;
};

// The waits of applying a profile, so that tests do not sleep.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// Sleeps on the calling thread.
class ThreadSleeper final : public Sleeper {
public:
    void sleep(std::chrono::milliseconds duration) override;
};

}  // namespace orbx420
