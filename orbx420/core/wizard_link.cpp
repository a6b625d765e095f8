/*
 * Hands a site survey to the wizard. answer_survey waits, then reads the radio up to five times.
 * It caps the result at the array size and publishes it to the scan list, then packs only
 * infrastructure records into a zeroed block. It writes that block into the named shared mapping
 * and posts survey_ready, with the kept count, to the window found by caption. SharedSurveyBlock
 * owns the mapping and its view and releases both on destruction; write does nothing until create
 * has mapped a view. start_wizard and end_wizard launch the wizard program or terminate the first
 * process whose name matches it.
 */
#include "orbx420/wizard_link.h"

#include "orbx420/scan_list.h"
#include "winhost/mapping.h"
#include "winhost/message_box.h"
#include "winhost/process.h"
#include "winhost/shell.h"
#include "winhost/window.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>

namespace orbx420 {

namespace {

// Not among winhost's message box types, which the main window uses only here.
constexpr winhost::UINT kRetryCancel = 0x5;

// One 6000 ms wait comes before the first read, and a 500 ms wait follows each failed read except
// the last, so the longest run is 6000 + 4×500 = 8000 ms.
constexpr auto kSurveyFirstWait = std::chrono::milliseconds(6000);
constexpr auto kSurveyRetryWait = std::chrono::milliseconds(500);
constexpr int kSurveyReads = 5;

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

// The block is always zeroed first, so no earlier bytes survive. It considers min(records, result,
// block size) records and moves the ones with a nonzero mode to the front in order. For example,
// result 3 with modes 1, 0, 2 keeps two records and leaves the rest zero. A result below 1 keeps
// nothing.
int pack_survey(std::span<const RT_BSS_ENTRY> records, int result, SurveyBlock& block)
{
    std::memset(block.data(), 0, sizeof block);
    if (result < 1)
        return 0;
    const std::size_t valid = std::min({records.size(), static_cast<std::size_t>(result),
                                        block.size()});
    std::size_t kept = 0;
    for (std::size_t i = 0; i < valid; ++i) {
        if (records[i].m_nInfrastructureMode == 0)
            continue;
        block[kept++] = records[i];
    }
    return static_cast<int>(kept);
}

SharedSurveyBlock::~SharedSurveyBlock()
{
    if (view_)
        winhost::UnmapViewOfFile(view_);
    if (mapping_)
        winhost::CloseHandle(mapping_);
}

// A second call on the same object shows the Retry/Cancel notice and returns whether a view
// exists. When the name already exists in another object, CreateFileMapping opens that mapping, so
// both objects share the same bytes.
bool SharedSurveyBlock::create(winhost::HWND owner)
{
    if (mapping_) {
        winhost::MessageBox(owner, "Share Memory Created", "Error", kRetryCancel);
        return mapped();
    }
    mapping_ = winhost::CreateFileMapping(winhost::INVALID_HANDLE_VALUE, winhost::PAGE_READWRITE,
                                          0, static_cast<winhost::DWORD>(kSurveyBlockSize),
                                          kSurveyBlockName);
    if (!mapping_) {
        winhost::MessageBox(owner, "Creating of file mapping failed", nullptr, winhost::MB_OK);
        return false;
    }
    view_ = winhost::MapViewOfFile(mapping_, winhost::FILE_MAP_ALL_ACCESS, 0, 0, kSurveyBlockSize);
    if (!view_) {
        winhost::MessageBox(owner, "MapViewOfFile failed", nullptr, winhost::MB_OK);
        return false;
    }
    return true;
}

void SharedSurveyBlock::write(const SurveyBlock& block)
{
    if (view_)
        std::memcpy(view_, block.data(), kSurveyBlockSize);
}

// The cap is applied before publishing and packing, so neither reads past the array. A negative
// result leaves the scan list alone, yet it still zeroes the block and posts a count of 0. The
// block is written before the message is posted, so the mapping already holds the packed records
// when the wizard handles survey_ready.
SurveyAnswer answer_survey(RadioControl& radio, Sleeper& sleeper,
                           std::span<RT_BSS_ENTRY, RT_MAX_BSS> survey, ScanList* scans,
                           SharedSurveyBlock* block, std::string_view wizard_caption)
{
    SurveyAnswer answer;
    sleeper.sleep(kSurveyFirstWait);
    for (int read = 1; read <= kSurveyReads; ++read) {
        answer.result = radio.RT_SiteSurveyEx(survey.data());
        // The loop stops at the first result of at least 1 or after the fifth read, whose result
        // is kept even if it failed. No wait follows the last read.
        if (answer.result >= 1 || read == kSurveyReads)
            break;
        sleeper.sleep(kSurveyRetryWait);
    }
    // The library never reports more than its array holds; a larger figure is not trusted.
    answer.result = std::min(answer.result, static_cast<int>(RT_MAX_BSS));
    if (answer.result >= 0 && scans)
        scans->publish(std::span<const RT_BSS_ENTRY>(survey.data(),
                                                     static_cast<std::size_t>(answer.result)));

    SurveyBlock packed;
    answer.count = pack_survey(survey, answer.result, packed);
    const std::string caption(wizard_caption);
    winhost::HWND wizard = winhost::FindWindow(nullptr, caption.c_str());
    if (block)
        block->write(packed);
    if (wizard)
        answer.posted = winhost::PostMessage(wizard, wizard_message::survey_ready,
                                             static_cast<winhost::WPARAM>(answer.count), 0) != 0;
    return answer;
}

// ShellExecute reports success with a value above 32, so a missing program, whose result is 32 or
// lower, gives false and lets the caller go on.
bool start_wizard(const std::filesystem::path& folder)
{
    const std::string program = (folder / kWizardProgram).string();
    const auto result = reinterpret_cast<std::intptr_t>(
        winhost::ShellExecute(nullptr, "open", program.c_str(), nullptr, nullptr,
                              winhost::SW_SHOWNORMAL));
    return result > 32;
}

namespace {

// Finds the first process whose lower-cased executable name contains the lower-cased program name,
// and returns its id.
std::optional<winhost::DWORD> find_wizard()
{
    const std::string wanted = lower(kWizardProgram);
    for (const winhost::ProcessEntry& process : winhost::process_snapshot())
        if (lower(process.exe_file).find(wanted) != std::string::npos)
            return process.process_id;
    return std::nullopt;
}

}  // namespace

// Returns false when no process matches, when it cannot be opened for termination, or when
// termination fails. Once the handle is opened, it is closed in every case.
bool end_wizard()
{
    const auto wizard = find_wizard();
    if (!wizard)
        return false;
    winhost::HANDLE handle = winhost::OpenProcess(winhost::PROCESS_TERMINATE, winhost::FALSE, *wizard);
    if (!handle)
        return false;
    const bool ended = winhost::TerminateProcess(handle, 0) != 0;
    winhost::CloseHandle(handle);
    return ended;
}

bool wizard_running()
{
    return find_wizard().has_value();
}

}  // namespace orbx420
