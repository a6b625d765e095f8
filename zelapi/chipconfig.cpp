/*
 * Converts between the integer members of tZELAPI_VXK3X_CONFIG and the text values the adapter's
 * class key stores for them. Each member has a value name and a pair of converters: plain decimal
 * for most, a fixed text table for the 802.11 mode and density, and a hand-written mapping for
 * power use. readVxk3xConfig, sameVxk3xConfig and writeVxk3xConfig share one rule: the record size
 * decides which members take part. writeEmulationValues sets or removes the three plain integer
 * values together.
 */
#include "chipconfig.h"

#include "zelutils/errors.h"
#include "zelutils/winutils.h"

#include "winhost/error.h"

#include <boost/lexical_cast.hpp>

#include <array>
#include <stdexcept>

namespace zelapi {

using namespace winhost;
using zelutils::zelapi_error;

namespace {

constexpr const char* channelBonding = "gChannelBondingMode";
constexpr const char* compression = "gCompressionMode";
constexpr const char* concatenation = "gConcatenationMode";
constexpr const char* powerUsage = "gPowerUsage";
constexpr const char* dot11Mode = "gDot11Mode";
constexpr const char* density = "gNwDensity";
constexpr const char* enhancedRates = "gEnhancedRatesEnabled";

// A member's value is its position in the table: "High" reads as 2, and 2 writes as "High".
constexpr std::array<const char*, 4> dot11Texts{"0", "1", "2", "3"};
constexpr std::array<const char*, 4> densityTexts{"Low", "Medium", "High", "Auto"};

// Marked noreturn so that indexOf and powerSaveFromText can end with this call and no return.
[[noreturn]] void conversionError(std::string_view valueName, const std::string& text)
{
    throw std::runtime_error("The text '" + text + "' of " + std::string(valueName) +
                             " is not one of its forms.");
}

template <std::size_t N>
std::int32_t indexOf(const std::array<const char*, N>& texts, std::string_view valueName,
                     const std::string& text)
{
    for (std::size_t i = 0; i < N; ++i)
        if (text == texts[i])
            return static_cast<std::int32_t>(i);
    conversionError(valueName, text);
}

template <std::size_t N>
std::string textAt(const std::array<const char*, N>& texts, std::int32_t value)
{
    // The value is checked before indexing, so a value such as 4 or -1 raises instead of reading
    // past the table.
    if (value < 0 || static_cast<std::size_t>(value) >= N)
        ZEL_THROW_ZELAPI(zelapi_error::InternalError);
    return texts[static_cast<std::size_t>(value)];
}

std::int32_t readInteger(HKEY key, const char* name, const char* defaultText)
{
    // The default text goes through the same parse, so each default must itself be a decimal
    // integer.
    return integerFromText(name, zelutils::readRegistryText(key, name, defaultText));
}

void writeText(HKEY key, const char* name, const std::string& text)
{
    // Any failure raises at once, and values written earlier in the same call stay written.
    const LONG error = RegSetValueEx(key, name, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                                     static_cast<DWORD>(text.size()));
    if (error)
        zelutils::raiseWindowsError(static_cast<DWORD>(error));
}

}  // namespace

std::int32_t integerFromText(std::string_view valueName, const std::string& text)
{
    std::int32_t value = 0;
    // The whole text must convert and fit in 32 bits: "12" gives 12, while "12a" or "3000000000"
    // raise.
    if (!boost::conversion::try_lexical_convert(text, value))
        conversionError(valueName, text);
    return value;
}

std::int32_t powerSaveFromText(const std::string& text)
{
    if (text == "1")
        return 2;
    // Three texts share one mode, so reading "2" or "4" and writing it back gives "3".
    if (text == "2" || text == "3" || text == "4")
        return 0;
    if (text == "5")
        return 1;
    conversionError(powerUsage, text);
}

std::string powerSaveText(std::int32_t mode)
{
    switch (mode) {
    case 0:
        return "3";
    case 1:
        return "5";
    case 2:
        return "1";
    default:
        ZEL_THROW_ZELAPI(zelapi_error::InternalError);
    }
}

std::int32_t dot11ModeFromText(const std::string& text) { return indexOf(dot11Texts, dot11Mode, text); }
std::string dot11ModeText(std::int32_t mode) { return textAt(dot11Texts, mode); }
std::int32_t densityFromText(const std::string& text) { return indexOf(densityTexts, density, text); }
std::string densityText(std::int32_t value) { return textAt(densityTexts, value); }

tZELAPI_VXK3X_CONFIG readVxk3xConfig(HKEY key, std::uint32_t size)
{
    tZELAPI_VXK3X_CONFIG config{};
    // The size is stored as given and the record is zero-filled first, so members beyond the size
    // stay 0.
    config.m_dwSize = size;
    config.m_nChannelBondingMode = readInteger(key, channelBonding, "1");
    config.m_nCompressionMode = readInteger(key, compression, "0");
    config.m_nConcatenationMode = readInteger(key, concatenation, "1");
    // The default "5" reads as power mode 1.
    config.m_nPowerSaveMode = powerSaveFromText(zelutils::readRegistryText(key, powerUsage, "5"));
    if (size > 20)
        config.m_n80211Mode = dot11ModeFromText(zelutils::readRegistryText(key, dot11Mode, "0"));
    if (size > 24) {
        config.m_nNetworkDensity = densityFromText(zelutils::readRegistryText(key, density, "Low"));
        config.m_nEnhancedRates = readInteger(key, enhancedRates, "1");
    }
    return config;
}

bool sameVxk3xConfig(const tZELAPI_VXK3X_CONFIG& current, const tZELAPI_VXK3X_CONFIG& wanted,
                     std::uint32_t size)
{
    // m_dwSize itself is not compared, only the members the size covers.
    if (current.m_nChannelBondingMode != wanted.m_nChannelBondingMode ||
        current.m_nCompressionMode != wanted.m_nCompressionMode ||
        current.m_nConcatenationMode != wanted.m_nConcatenationMode ||
        current.m_nPowerSaveMode != wanted.m_nPowerSaveMode)
        return false;
    if (size > 20 && current.m_n80211Mode != wanted.m_n80211Mode)
        return false;
    if (size > 24 && (current.m_nNetworkDensity != wanted.m_nNetworkDensity ||
                      current.m_nEnhancedRates != wanted.m_nEnhancedRates))
        return false;
    return true;
}

void writeVxk3xConfig(HKEY key, const tZELAPI_VXK3X_CONFIG& config, std::uint32_t size)
{
    writeText(key, channelBonding, std::to_string(config.m_nChannelBondingMode));
    writeText(key, compression, std::to_string(config.m_nCompressionMode));
    writeText(key, concatenation, std::to_string(config.m_nConcatenationMode));
    // An out-of-range power mode raises here, after the first three values are already written.
    writeText(key, powerUsage, powerSaveText(config.m_nPowerSaveMode));
    if (size > 20)
        writeText(key, dot11Mode, dot11ModeText(config.m_n80211Mode));
    if (size > 24) {
        writeText(key, density, densityText(config.m_nNetworkDensity));
        writeText(key, enhancedRates, std::to_string(config.m_nEnhancedRates));
    }
}

std::int32_t readVxkMode(HKEY key)
{
    return dot11ModeFromText(zelutils::readRegistryTextRequired(key, dot11Mode));
}

void writeVxkMode(HKEY key, std::int32_t mode) { writeText(key, dot11Mode, dot11ModeText(mode)); }

void writeEmulationValues(HKEY key, bool on)
{
    // Turning off removes the values, and a value already absent is not an error, so turning off
    // twice succeeds.
    for (const char* name : {channelBonding, compression, concatenation}) {
        if (on) {
            writeText(key, name, "1");
            continue;
        }
        const LONG error = RegDeleteValue(key, name);
        if (error && error != static_cast<LONG>(ERROR_FILE_NOT_FOUND))
            zelutils::raiseWindowsError(static_cast<DWORD>(error));
    }
}

}  // namespace zelapi
