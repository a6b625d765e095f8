/*
 * Binds the AegisApi interface to the library's exported functions and builds error handling on
 * it. aegisE5 hands out an AegisE5Calls that forwards each method unchanged. AegisContext pairs a
 * handle with that api so that statusText can format it. raiseIfAegisError and mustSucceed turn an
 * error context into a zelutils::aegis_error carrying its number and text. translateAegisStatus
 * maps raw status numbers to consecutive codes through the statusRanges table.
 */
#include "zelapi/aegis.h"

#include "zelutils/errors.h"
#include "zelutils/logger.h"

#include <array>
#include <cstring>

namespace zelapi {

namespace {

// Forwards every call to the exports of libAegisE5.so.
class AegisE5Calls final : public AegisApi {
public:
    // The :: prefix selects the global export rather than this member of the same name, which
    // would otherwise call itself.
    AcContext AcGlobalOpenContextA(const char* name) override { return ::AcGlobalOpenContextA(name); }
    AcContext AcIterateAdapters(AcContext global) override { return ::AcIterateAdapters(global); }
    AcContext AcIterateAdaptersNext(AcContext iterator) override { return ::AcIterateAdaptersNext(iterator); }
    AcContext AcAdapterGetMacAddress(AcContext adapter, std::uint8_t* mac) override
    {
        return ::AcAdapterGetMacAddress(adapter, mac);
    }
    AcContext AcAdapterGetNameA(AcContext adapter, char* name, std::uint32_t size) override
    {
        return ::AcAdapterGetNameA(adapter, name, size);
    }
    AcContext AcContextCopyHandle(AcContext context) override { return ::AcContextCopyHandle(context); }
    int AcContextType(AcContext context) override { return ::AcContextType(context); }
    int AcStatusNumber(AcContext status) override { return ::AcStatusNumber(status); }
    int AcStatusFormatA(AcContext status, char* text, std::uint32_t size) override
    {
        return ::AcStatusFormatA(status, text, size);
    }
    void AcContextRelease(AcContext context) override { ::AcContextRelease(context); }
    AcContext AcAdapterQuery(AcContext adapter, std::uint32_t timeoutMs) override
    {
        return ::AcAdapterQuery(adapter, timeoutMs);
    }
    AcContext AcContextConfigWpaEx(AcContext adapter, int version, const char* passphrase,
                                   const char* ssid, const std::uint8_t* key,
                                   std::uint32_t keyLength) override
    {
        return ::AcContextConfigWpaEx(adapter, version, passphrase, ssid, key, keyLength);
    }
    AcContext AcContextConfigPeapCredentialsA(AcContext adapter, const char* identity, int reserved1,
                                              int reserved2, int tunnelType, const char* user,
                                              const char* password, int reserved3, int option1,
                                              int option2) override
    {
        return ::AcContextConfigPeapCredentialsA(adapter, identity, reserved1, reserved2, tunnelType,
                                                 user, password, reserved3, option1, option2);
    }
    AcContext AcContextConfigTTLSCredentialsA(AcContext adapter, const char* identity, int reserved1,
                                              int reserved2, int tunnelType, const char* user,
                                              const char* password, int reserved3, int option1,
                                              int option2) override
    {
        return ::AcContextConfigTTLSCredentialsA(adapter, identity, reserved1, reserved2, tunnelType,
                                                 user, password, reserved3, option1, option2);
    }
    AcContext AcContextConfigTLSCredentialsA(AcContext adapter, const char* user, int reserved1,
                                             const AcStructBlobKey* key, int reserved2, int option1,
                                             int option2) override
    {
        return ::AcContextConfigTLSCredentialsA(adapter, user, reserved1, key, reserved2, option1, option2);
    }
    AcContext AcAdapterCfgSpecial(AcContext adapter, int option, int value) override
    {
        return ::AcAdapterCfgSpecial(adapter, option, value);
    }
    AcContext AcAdapterAuthenticate(AcContext adapter, int flags) override
    {
        return ::AcAdapterAuthenticate(adapter, flags);
    }
    AcContext AcAdapterAuthenticateStop(AcContext adapter) override
    {
        return ::AcAdapterAuthenticateStop(adapter);
    }
};

// Status numbers from first to last inclusive map to consecutive codes starting at firstCode.
struct StatusRange {
    int first;
    int last;
    std::int32_t firstCode;
};

// The ranges do not overlap, and their codes run on without gaps from 1 to 90: 1-4 become 1-4,
// 10-16 become 5-11, and so on up to 120-136, which become 74-90. Numbers between ranges, such as
// 5 or 17, translate to 0.
constexpr std::array statusRanges{
    StatusRange{1, 4, 1},      StatusRange{10, 16, 5},   StatusRange{18, 20, 12},
    StatusRange{30, 32, 15},   StatusRange{40, 76, 18},  StatusRange{80, 84, 55},
    StatusRange{91, 91, 60},   StatusRange{100, 112, 61}, StatusRange{120, 136, 74},
};

}  // namespace

std::shared_ptr<AegisApi> aegisE5() { return std::make_shared<AegisE5Calls>(); }

std::optional<std::string> AegisContext::statusText() const
{
    // The buffer is zero-filled and later bounded with strnlen, so text the formatter leaves
    // unterminated is cut at 1024 bytes instead of overrunning.
    std::array<char, 1024> text{};
    // A missing api or a zero result from the formatter gives no text rather than an empty string.
    if (!api_ || !api_->AcStatusFormatA(handle_, text.data(), static_cast<std::uint32_t>(text.size())))
        return std::nullopt;
    return std::string(text.data(), strnlen(text.data(), text.size()));
}

void raiseIfAegisError(const AegisContext& context)
{
    if (!context.isError())
        return;
    const std::optional<std::string> text = context.statusText();
    // The text is optional, so an error whose status cannot be formatted still raises with its
    // number.
    throw zelutils::aegis_error(context.statusNumber(),
                                text ? std::optional<std::string_view>(*text) : std::nullopt);
}

AegisContext mustSucceed(const std::shared_ptr<AegisApi>& api, AcContext handle)
{
    // The context is built before the check so that the exception can read its number and text
    // from it.
    AegisContext context(api, handle);
    raiseIfAegisError(context);
    return context;
}

std::int32_t translateAegisStatus(int status)
{
    // The first range containing status decides: 42 lies in 40-76 and gives 18 + (42 - 40) = 20.
    for (const auto& range : statusRanges)
        if (status >= range.first && status <= range.last)
            return range.firstCode + (status - range.first);
    ZEL_LOG("zelapi.lib", zelutils::ZelLogSeverity::Warn, "Unable to translate the Aegis status code %d.",
            status);
    // An unmatched number is logged as a warning and gives 0, which no range produces.
    return 0;
}

}  // namespace zelapi
