// The adapter control library's RT_ calls that applying a profile makes, behind an interface: the
// utility forwards them to libradioctl.so, tests record them call by call. Each method has the
// shape of its export.
#pragma once

#include "radioctl/radioctl.h"

#include <chrono>
#include <cstdint>

namespace orbx420 {

class RadioControl {
public:
    virtual ~RadioControl() = default;

    virtual int32_t RT_SiteSurveyBegin() = 0;
    virtual int32_t RT_SiteSurveyEx(RT_BSS_ENTRY* records) = 0;
    virtual void RT_Disassociate() = 0;
    virtual void RT_SetNetworkType(int32_t mode) = 0;
    virtual void RT_SetChannel(int32_t channel) = 0;
    virtual void RT_SetDensityMode(int32_t mode) = 0;
    virtual bool RT_EnableWirelessMode(bool a, bool b, bool g) = 0;
    virtual void RT_SetWirelessMode(int32_t mode) = 0;
    virtual void RT_SetPrivacy(int32_t privacy) = 0;
    virtual void RT_SetAuthenticaionMode(int32_t mode) = 0;
    virtual bool RT_AP_GetIsAPMode() = 0;
    virtual void RT_SetSSID(const char* ssid) = 0;
    virtual void RT_SetWEPKey(int32_t index, uint32_t length, const uint8_t* key) = 0;
    virtual void RT_SetDefaultKeyID(int32_t index) = 0;
    virtual void RT_SetEncryptionStatus(int32_t status) = 0;
    virtual int32_t RT_GetDefaultEncryptionAlgorithm() = 0;
    virtual void RT_WPA(int32_t mode, const char* passphrase) = 0;
    virtual void RT_SetOID(uint32_t oid, void* data, uint32_t length) = 0;
    virtual void RT_CustomRequest(uint32_t code, void* data, uint32_t* length) = 0;
    virtual void RT_ReNewIPAddress(int32_t release_only, int32_t all_adapters) = 0;
    virtual int32_t RT_GetStatusMediaStatus() = 0;
    virtual void RT_GetStatusLinkInfo(int32_t* connected, int32_t* mode, char* ssid, uint8_t* bssid) = 0;
    virtual bool RT_IsXPConfig() = 0;
};

// The exports themselves, resolved by whoever loads the library (or linked directly).
struct RadioExports {
#define ORBX420_RADIO_EXPORTS(X)                                                                 \
    X(RT_SiteSurveyBegin)                                                                        \
    X(RT_SiteSurveyEx)                                                                           \
    X(RT_Disassociate)                                                                           \
    X(RT_SetNetworkType)                                                                         \
    X(RT_SetChannel)                                                                             \
    X(RT_SetDensityMode)                                                                         \
    X(RT_EnableWirelessMode)                                                                     \
    X(RT_SetWirelessMode)                                                                        \
    X(RT_SetPrivacy)                                                                             \
    X(RT_SetAuthenticaionMode)                                                                   \
    X(RT_AP_GetIsAPMode)                                                                         \
    X(RT_SetSSID)                                                                                \
    X(RT_SetWEPKey)                                                                              \
    X(RT_SetDefaultKeyID)                                                                        \
    X(RT_SetEncryptionStatus)                                                                    \
    X(RT_GetDefaultEncryptionAlgorithm)                                                          \
    X(RT_WPA)                                                                                    \
    X(RT_SetOID)                                                                                 \
    X(RT_CustomRequest)                                                                          \
    X(RT_ReNewIPAddress)                                                                         \
    X(RT_GetStatusMediaStatus)                                                                   \
    X(RT_GetStatusLinkInfo)                                                                      \
    X(RT_IsXPConfig)
#define ORBX420_EXPORT_MEMBER(name) decltype(&::name) name = nullptr;
    ORBX420_RADIO_EXPORTS(ORBX420_EXPORT_MEMBER)
#undef ORBX420_EXPORT_MEMBER
};

// RadioControl over the exports; every pointer must be set.
class ExportedRadio final : public RadioControl {
public:
    explicit ExportedRadio(const RadioExports& exports) : x_(exports) {}

    int32_t RT_SiteSurveyBegin() override { return x_.RT_SiteSurveyBegin(); }
    int32_t RT_SiteSurveyEx(RT_BSS_ENTRY* records) override { return x_.RT_SiteSurveyEx(records); }
    void RT_Disassociate() override { x_.RT_Disassociate(); }
    void RT_SetNetworkType(int32_t mode) override { x_.RT_SetNetworkType(mode); }
    void RT_SetChannel(int32_t channel) override { x_.RT_SetChannel(channel); }
    void RT_SetDensityMode(int32_t mode) override { x_.RT_SetDensityMode(mode); }
    bool RT_EnableWirelessMode(bool a, bool b, bool g) override { return x_.RT_EnableWirelessMode(a, b, g); }
    void RT_SetWirelessMode(int32_t mode) override { x_.RT_SetWirelessMode(mode); }
    void RT_SetPrivacy(int32_t privacy) override { x_.RT_SetPrivacy(privacy); }
    void RT_SetAuthenticaionMode(int32_t mode) override { x_.RT_SetAuthenticaionMode(mode); }
    bool RT_AP_GetIsAPMode() override { return x_.RT_AP_GetIsAPMode(); }
    void RT_SetSSID(const char* ssid) override { x_.RT_SetSSID(ssid); }
    void RT_SetWEPKey(int32_t index, uint32_t length, const uint8_t* key) override
    {
        x_.RT_SetWEPKey(index, length, key);
    }
    void RT_SetDefaultKeyID(int32_t index) override { x_.RT_SetDefaultKeyID(index); }
    void RT_SetEncryptionStatus(int32_t status) override { x_.RT_SetEncryptionStatus(status); }
    int32_t RT_GetDefaultEncryptionAlgorithm() override { return x_.RT_GetDefaultEncryptionAlgorithm(); }
    void RT_WPA(int32_t mode, const char* passphrase) override { x_.RT_WPA(mode, passphrase); }
    void RT_SetOID(uint32_t oid, void* data, uint32_t length) override { x_.RT_SetOID(oid, data, length); }
    void RT_CustomRequest(uint32_t code, void* data, uint32_t* length) override
    {
        x_.RT_CustomRequest(code, data, length);
    }
    void RT_ReNewIPAddress(int32_t release_only, int32_t all_adapters) override
    {
        x_.RT_ReNewIPAddress(release_only, all_adapters);
    }
    int32_t RT_GetStatusMediaStatus() override { return x_.RT_GetStatusMediaStatus(); }
    void RT_GetStatusLinkInfo(int32_t* connected, int32_t* mode, char* ssid, uint8_t* bssid) override
    {
        x_.RT_GetStatusLinkInfo(connected, mode, ssid, bssid);
    }
    bool RT_IsXPConfig() override { return x_.RT_IsXPConfig(); }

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
