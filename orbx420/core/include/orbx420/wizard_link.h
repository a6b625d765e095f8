// The utility's side of the hand-off with the connection wizard, and the formats both programs
// share: the window messages, the named survey block and its packing. Free of window state: the
// main window passes what each call needs.
#pragma once

#include "orbx420/radio_control.h"
#include "radioctl/radioctl.h"
#include "winhost/types.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

namespace winhost {
struct HWND__;
using HWND = HWND__*;
}  // namespace winhost

namespace orbx420 {

class ScanList;

namespace wizard_message {
// WM_APP + 300 .. 305; each window is found by its caption.
constexpr winhost::UINT survey_request = 33068;    // wizard → utility: wParam 0
constexpr winhost::UINT survey_ready = 33069;      // utility → wizard: wParam the record count
constexpr winhost::UINT show_windows_dialog = 33070;  // wizard → utility
constexpr winhost::UINT wizard_done = 33071;       // wizard → utility: lParam 1 applies the profile
constexpr winhost::UINT windows_service = 33072;   // wizard → utility: lParam 1 hands over
constexpr winhost::UINT region_changed = 33073;    // utility → itself
}  // namespace wizard_message

// The named block: 100 survey records, the kept ones first, every byte after them zero.
inline constexpr const char* kSurveyBlockName = "3B9F41C2-7D05-4E8A-A61C-2D94E07B55F1";
inline constexpr std::size_t kSurveyBlockSize = 32000;
using SurveyBlock = std::array<RT_BSS_ENTRY, RT_MAX_BSS>;
static_assert(sizeof(SurveyBlock) == kSurveyBlockSize);

// The program files the two start.
inline constexpr const char* kWizardProgram = "LinkGuide.exe";

// Keeps the infrastructure records (mode byte not 0) of the first `result` records, in order, at
// the front of `block`, zeroes the rest and answers how many were kept (0 when result < 1).
int pack_survey(std::span<const RT_BSS_ENTRY> records, int result, SurveyBlock& block);

// The shared block, created (or opened when it exists) over the paging file and mapped whole;
// released with the owner.
class SharedSurveyBlock {
public:
    SharedSurveyBlock() = default;
    ~SharedSurveyBlock();
    SharedSurveyBlock(const SharedSurveyBlock&) = delete;
    SharedSurveyBlock& operator=(const SharedSurveyBlock&) = delete;

    // Creates and maps the block; the failures are told in message boxes owned by `owner`
    // ("Creating of file mapping failed", "MapViewOfFile failed", and "Share Memory Created" when
    // this owner created it already). True when a view is mapped.
    bool create(winhost::HWND owner);
    bool mapped() const { return view_ != nullptr; }
    // Copies the whole block in one go; nothing without a view.
    void write(const SurveyBlock& block);

private:
    winhost::HANDLE mapping_ = nullptr;
    void* view_ = nullptr;
};

struct SurveyAnswer {
    int result = -1;  // the last RT_SiteSurveyEx result
    int count = 0;    // the records posted
    bool posted = false;
};

// Answers the wizard's survey request (33068): waits 6000 ms, reads the survey into `survey`
// (up to 5 reads 500 ms apart while the result is below 1), publishes a result of 0 or more to
// `scans` (may be null), packs it into `block` (may be null or unmapped: the copy is skipped)
// and posts survey ready with the count to the window captioned `wizard_caption`.
SurveyAnswer answer_survey(RadioControl& radio, Sleeper& sleeper,
                           std::span<RT_BSS_ENTRY, RT_MAX_BSS> survey, ScanList* scans,
                           SharedSurveyBlock* block, std::string_view wizard_caption);

// Starts "LinkGuide.exe" of `folder` through the shell's "open" verb; false when the shell could
// not start it (the caller goes on all the same).
bool start_wizard(const std::filesystem::path& folder);

// Terminates (exit code 0) the first running process whose name contains "linkguide.exe",
// compared in lower case; false when there was none.
bool end_wizard();

// Whether such a process runs.
bool wizard_running();

// The wizard's process as the utility's window drives it; tests put in their own.
struct WizardProcess {
    std::function<bool(const std::filesystem::path&)> start = start_wizard;
    std::function<bool()> running = wizard_running;
    std::function<bool()> end = end_wizard;
};

}  // namespace orbx420
