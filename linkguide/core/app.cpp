/*
 * Drives the setup wizard. start reads product values to pick the first page, run walks a fixed
 * page order showing each flagged page modally, and transition shows a popup between passes while
 * moving to the routed page. WizardState, shared through the context, carries the page flags and
 * user choices that both the pages and this sequencer read and change. The run's end is posted to
 * the utility. CloseWatcher polls a product value on its own thread and closes the window when
 * that value requests it.
 */
#include "linkguide/app.h"

#include "orbx420/product_values.h"
#include "orbx420/wizard_link.h"

#include <memory>

namespace linkguide {

using orbx420::read_product_value;
using orbx420::write_product_value;

namespace {

// The sequencer's fixed order of pages.
constexpr int kOrder[] = {page::country,        page::select_utility, page::help,
                          page::networks,       page::wep_option,     page::wep_passphrase,
                          page::wep_hex,        page::wpa_passphrase, page::hidden,
                          page::save_profile,   page::review};

// In start, values 0 through 5 select the help page over the utility choice.
bool old_windows(int os) { return os >= 0 && os <= 5; }

}  // namespace

void read_titles(WizardState& state, const orbx420::Language& language)
{
    // Without a language file the existing titles and captions are kept. With one, any empty
    // string falls back to its default.
    if (language.file().empty())
        return;
    auto or_default = [](std::string text, const char* fallback) {
        return text.empty() ? std::string(fallback) : text;
    };
    state.utility_title = or_default(language.misc("_TITLE_PROGRAM"), kDefaultUtilityTitle);
    state.captions = {or_default(language.text("IDD_DLG000", "10000"), kDefaultCaption),
                      or_default(language.text("IDD_DLG002", "12000"), kDefaultCaption),
                      or_default(language.text("IDD_DLG003", "13000"), kDefaultCaption)};
}

CLinkGuideApp::CLinkGuideApp(WizardContext& context, const WizardStore& store)
    : ctx_(context), state_(context.state), store_(store)
{
}

void CLinkGuideApp::start()
{
    state_.save_profile = 1;
    state_.utility_chosen = 1;
    state_.show_utility_choice = 1;
    state_.help_wanted = 1;
    state_.called_from_utility = false;
    state_.ended_on_utility_choice = false;
    state_.select_page(page::country);

    const std::string first = read_product_value(orbx420::kFirstTimeValue);
    ctx_.pause(400);
    // On a first run, blocks with no limit until the adapter works, polling every 100 ms, then
    // marks the first-time value "2" and setup status "0".
    if (first == "1") {
        while (!ctx_.machine.adapter_working())
            ctx_.pause(100);
        write_product_value(orbx420::kFirstTimeValue, "2");
        ctx_.pause(250);
        write_product_value(orbx420::kSetupStatusValue, "0");
        ctx_.pause(250);
    }

    const std::string call = read_product_value(orbx420::kUtilityCallValue);
    ctx_.pause(200);
    // A pending utility call is consumed by writing "0", so the next start takes the status path.
    if (call == "1") {
        write_product_value(orbx420::kUtilityCallValue, "0");
        state_.called_from_utility = true;
        ctx_.pause(200);
        state_.select_page(page::route_networks);
    } else {
        const std::string status = read_product_value(orbx420::kSetupStatusValue);
        ctx_.pause(200);
        if (status == "0") {
            // Any country but "United States", including an empty value, is rewritten as "Europe"
            // and the country page is shown.
            if (read_product_value(orbx420::kCountryValue) != "United States") {
                write_product_value(orbx420::kCountryValue, "Europe");
                state_.select_page(page::country);
            } else {
                state_.select_page(old_windows(ctx_.machine.os_version()) ? page::help
                                                                          : page::select_utility);
            }
        } else if (status == "2") {
            state_.select_page(page::select_utility);
        } else if (status == "3") {
            state_.select_page(page::help);
        } else if (status == orbx420::kSetupDone) {
            state_.select_page(page::route_networks);
        }
    }

    const std::string country = read_product_value(orbx420::kCountryValue);
    ctx_.pause(200);
    // Example: "Asia" gives 0 and "Australia" 1, while "Europe", "United States" or an empty value
    // all give 2.
    state_.country_index = country == "Asia" ? 0 : country == "Australia" ? 1 : 2;
}

int CLinkGuideApp::show(int number)
{
    std::unique_ptr<WizardPage> page;
    // Each call builds a fresh page that is destroyed when show returns; only the save-profile and
    // review pages receive the store.
    switch (number) {
    case page::country: page = std::make_unique<CCountryPage>(ctx_); break;
    case page::select_utility: page = std::make_unique<CSelectUtilityPage>(ctx_); break;
    case page::help: page = std::make_unique<CHelpPage>(ctx_); break;
    case page::networks: page = std::make_unique<CNetworkListPage>(ctx_); break;
    case page::wep_option: page = std::make_unique<CWepOptionPage>(ctx_); break;
    case page::wep_passphrase: page = std::make_unique<CWepPassphrasePage>(ctx_); break;
    case page::wep_hex: page = std::make_unique<CWepHexPage>(ctx_); break;
    case page::wpa_passphrase: page = std::make_unique<CWpaPassphrasePage>(ctx_); break;
    case page::hidden: page = std::make_unique<CHiddenNetworkPage>(ctx_); break;
    case page::save_profile: page = std::make_unique<CSaveProfilePage>(ctx_, store_); break;
    case page::review: page = std::make_unique<CReviewPage>(ctx_, store_); break;
    // An unknown number returns cancel without showing anything, which run treats as the user
    // cancelling.
    default: return ui::IDCANCEL;
    }
    if (on_page)
        on_page(*page);
    return ctx_.host.run_modal(*page);
}

void CLinkGuideApp::transition()
{
    const bool repeat = read_product_value(orbx420::kFirstTimeValue) == "2" &&
                        read_product_value(orbx420::kSetupStatusValue) == orbx420::kSetupDone &&
                        state_.called_from_utility;
    const bool to_networks = state_.flagged(page::route_networks);
    CPicturePopup popup(149, to_networks && repeat ? 175 : 174);
    ctx_.host.show_modeless(popup);
    // The display value is read only when routing to the utility choice. Values other than "1" and
    // "0" leave show_utility_choice unchanged.
    if (state_.flagged(page::route_select_utility)) {
        const std::string display = read_product_value(orbx420::kDisplaySelectUtilityValue);
        if (display == "1")
            state_.show_utility_choice = 1;
        else if (display == "0")
            state_.show_utility_choice = 0;
    }
    ctx_.pause(1000);
    // Routes are checked in priority order: select-utility, then help, then networks. The popup
    // stays up through the 1000 ms pause and closes after the selection.
    if (state_.flagged(page::route_select_utility))
        state_.select_page(page::select_utility);
    else if (state_.flagged(page::route_help))
        state_.select_page(page::help);
    else if (state_.flagged(page::route_networks))
        state_.select_page(page::networks);
    ctx_.host.close(popup);
}

RunEnd CLinkGuideApp::run()
{
    RunEnd end = RunEnd::cancelled;
    // Each outer pass walks kOrder once and shows every flagged page in that order. Another pass
    // follows a transition, or any pass that showed a page.
    for (bool running = true; running;) {
        bool shown = false;
        for (int number : kOrder) {
            if (!state_.flagged(number))
                continue;
            if (number == page::select_utility && state_.show_utility_choice != 1) {
                // help comes later in kOrder, so the redirected help page can run in this same
                // pass.
                state_.select_page(page::help);
                continue;
            }
            // help runs only once utility_chosen is 1, and networks only once help_wanted is 1;
            // otherwise the page is passed over.
            if ((number == page::help && state_.utility_chosen != 1) ||
                (number == page::networks && state_.help_wanted != 1))
                continue;
            std::unique_ptr<CPicturePopup> wait;
            // A modeless wait popup stays open while the networks page is modal and closes right
            // after it returns.
            if (number == page::networks) {
                const bool repeat = read_product_value(orbx420::kFirstTimeValue) == "2" &&
                                    read_product_value(orbx420::kSetupStatusValue) == orbx420::kSetupDone;
                wait = std::make_unique<CPicturePopup>(repeat ? 181 : 180, repeat ? 175 : 174);
                ctx_.host.show_modeless(*wait);
            }
            shown = true;
            const int result = show(number);
            if (wait)
                ctx_.host.close(*wait);
            // After the country page, whatever its result, the utility is started and the wizard
            // polls every 100 ms until the utility's window exists.
            if (number == page::country) {
                ctx_.utility.start();
                while (!ctx_.utility.window_exists())
                    ctx_.pause(100);
            }
            if (result != ui::IDOK) {
                // A page that set ended_on_utility_choice turns the cancel into a utility_choice
                // end.
                end = state_.ended_on_utility_choice ? RunEnd::utility_choice : RunEnd::cancelled;
                running = false;
                break;
            }
            // If save_profile is flagged, the run continues into another pass, where save_profile
            // comes before review.
            if (number == page::review && !state_.flagged(page::save_profile)) {
                end = RunEnd::normal;
                running = false;
                break;
            }
        }
        if (!running)
            break;
        const bool routing = state_.flagged(page::route_select_utility) ||
                             state_.flagged(page::route_help) || state_.flagged(page::route_networks) ||
                             state_.flagged(page::select_utility) || state_.flagged(page::help);
        if (routing)
            transition();
        else if (!shown)
            break;  // nothing left to show: the run ends as cancelled rather than spinning
    }
    tell_utility(end);
    return end;
}

void CLinkGuideApp::tell_utility(RunEnd end)
{
    // A utility-choice end asks the utility to show its dialog at once. Other ends wait 1000 ms
    // and post wizard_done with 1 for normal and 0 for cancelled.
    if (end == RunEnd::utility_choice) {
        ctx_.utility.post(orbx420::wizard_message::show_windows_dialog, 0);
        return;
    }
    ctx_.pause(1000);
    ctx_.utility.post(orbx420::wizard_message::wizard_done, end == RunEnd::normal ? 1 : 0);
}

// ---- close watcher ----

CloseWatcher::CloseWatcher(WindowFinder window_exists, Closer close,
                           std::chrono::milliseconds first, std::chrono::milliseconds second)
    : window_exists_(std::move(window_exists)), close_(std::move(close)), first_(first),
      second_(second), thread_([this] { loop(); })
{
}

// stop_ is set under the mutex so loop cannot miss it between its predicate check and its wait;
// join then waits for loop to return.
CloseWatcher::~CloseWatcher()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

// Returns false as soon as stop_ is set, and true once the full duration has passed.
bool CloseWatcher::pause(std::chrono::milliseconds d)
{
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, d, [this] { return stop_; });
}

void CloseWatcher::loop()
{
    for (;;) {
        // Each round waits first_, reads the value, then waits second_. A stop during either wait
        // ends the thread without writing anything.
        if (!pause(first_))
            return;
        const std::string value = read_product_value(orbx420::kCloseLgValue);
        if (!pause(second_))
            return;
        // Setup makes the value "0"; a missing value is no request either.
        if (value.empty() || value == "0")
            continue;
        // Resetting the value to "0" consumes the request, so it is acted on once. The thread then
        // closes the window if present, sets finished_ and ends.
        write_product_value(orbx420::kCloseLgValue, "0");
        if (!pause(second_))
            return;
        if (window_exists_())
            close_();
        finished_ = true;
        return;
    }
}

}  // namespace linkguide
