// The supplicant's calls as the library makes them, behind one interface: the library takes its
// calls from an AegisApi chosen when the library object is made, so that tests can put a
// recording supplicant in the place of libAegisE5.so.
#pragma once

#include "aegise5/aegise5.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zelapi {

// One method per call of aegise5.h, with the same arguments and results.
class AegisApi {
public:
    virtual ~AegisApi() = default;

    virtual AcContext AcGlobalOpenContextA(const char* name) = 0;
    virtual AcContext AcIterateAdapters(AcContext global) = 0;
    virtual AcContext AcIterateAdaptersNext(AcContext iterator) = 0;
    virtual AcContext AcAdapterGetMacAddress(AcContext adapter, std::uint8_t* mac) = 0;
    virtual AcContext AcAdapterGetNameA(AcContext adapter, char* name, std::uint32_t size) = 0;
    virtual AcContext AcContextCopyHandle(AcContext context) = 0;
    virtual int AcContextType(AcContext context) = 0;
    virtual int AcStatusNumber(AcContext status) = 0;
    virtual int AcStatusFormatA(AcContext status, char* text, std::uint32_t size) = 0;
    virtual void AcContextRelease(AcContext context) = 0;
    virtual AcContext AcAdapterQuery(AcContext adapter, std::uint32_t timeoutMs) = 0;
    virtual AcContext AcContextConfigWpaEx(AcContext adapter, int version, const char* passphrase,
                                           const char* ssid, const std::uint8_t* key,
                                           std::uint32_t keyLength) = 0;
    virtual AcContext AcContextConfigPeapCredentialsA(AcContext adapter, const char* identity,
                                                      int reserved1, int reserved2, int tunnelType,
                                                      const char* user, const char* password,
                                                      int reserved3, int option1, int option2) = 0;
    virtual AcContext AcContextConfigTTLSCredentialsA(AcContext adapter, const char* identity,
                                                      int reserved1, int reserved2, int tunnelType,
                                                      const char* user, const char* password,
                                                      int reserved3, int option1, int option2) = 0;
    virtual AcContext AcContextConfigTLSCredentialsA(AcContext adapter, const char* user,
                                                     int reserved1, const AcStructBlobKey* key,
                                                     int reserved2, int option1, int option2) = 0;
    virtual AcContext AcAdapterCfgSpecial(AcContext adapter, int option, int value) = 0;
    virtual AcContext AcAdapterAuthenticate(AcContext adapter, int flags) = 0;
    virtual AcContext AcAdapterAuthenticateStop(AcContext adapter) = 0;
};

// The calls of libAegisE5.so.
std::shared_ptr<AegisApi> aegisE5();

// Owner of one supplicant handle: released when the owner goes or takes another handle.
class AegisContext {
public:
    AegisContext() = default;
    AegisContext(std::shared_ptr<AegisApi> api, AcContext handle)
        : api_(std::move(api)), handle_(handle)
    {
    }
    ~AegisContext() { reset(); }
    AegisContext(AegisContext&& other) noexcept
        : api_(std::move(other.api_)), handle_(std::exchange(other.handle_, nullptr))
    {
    }
    AegisContext& operator=(AegisContext&& other) noexcept
    {
        if (this != &other) {
            reset();
            api_ = std::move(other.api_);
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    AegisContext(const AegisContext&) = delete;
    AegisContext& operator=(const AegisContext&) = delete;

    AcContext get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset()
    {
        if (handle_ && api_)
            api_->AcContextRelease(handle_);
        handle_ = nullptr;
    }

    bool isError() const { return api_ && api_->AcContextType(handle_) == AcContextError; }
    int statusNumber() const { return api_->AcStatusNumber(handle_); }
    // The supplicant's descriptive text of a status, when it gives one.
    std::optional<std::string> statusText() const;

private:
    std::shared_ptr<AegisApi> api_;
    AcContext handle_ = nullptr;
};

// Raises aegis_error with the status's name and text when `context` is an error status.
void raiseIfAegisError(const AegisContext& context);

// Takes the handle a must-succeed call answered: raises for an error status (the handle is
// released either way) and otherwise gives it back in its owner.
AegisContext mustSucceed(const std::shared_ptr<AegisApi>& api, AcContext handle);

// The library's status code for a supplicant status number; 0, with a warning line, for a number
// outside the known ranges.
std::int32_t translateAegisStatus(int status);

// The name of the supplicant's global context of this library.
inline constexpr const char* aegisContextName = "###ZELAPI-4B7E2A90-6D13-4c85-9F3A-70C2E5D81B64###";

}  // namespace zelapi
