// What the wizard's pages reach besides their own window: the run's state, the language texts,
// the pauses, the utility (its window, its start) and the machine (adapter, Windows version).
// The program gives the real ones; tests give doubles.
#pragma once

#include "linkguide/wizard_state.h"
#include "orbx420/language.h"
#include "orbx420/radio_control.h"
#include "winhost/types.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace ui {
class DialogHost;
}

namespace linkguide {

// The utility as the wizard sees it: its main window, found by the utility title each time.
class UtilityLink {
public:
    virtual ~UtilityLink() = default;
    // SendMessage to the utility's window; nothing when it is not found.
    virtual void send(winhost::UINT message, std::intptr_t lparam) = 0;
    // PostMessage to the utility's window; nothing when it is not found.
    virtual void post(winhost::UINT message, std::intptr_t lparam) = 0;
    virtual bool window_exists() = 0;
    // "ORBX420.exe" of the installation folder with " \Z".
    virtual void start() = 0;
};

// HostInfo's answers and the Windows service the utility-choice page starts.
class Machine {
public:
    virtual ~Machine() = default;
    virtual bool adapter_working() = 0;
    virtual int os_version() = 0;
    // Starts "WZCSVC" when it is not running and waits for it (at most 30 s).
    virtual void start_wireless_service() = 0;
};

// The survey block the network list reads after "survey ready": its bytes, or none.
class SurveySource {
public:
    virtual ~SurveySource() = default;
    // Opens (or creates empty) the named block; false when it cannot be mapped.
    virtual bool open() = 0;
    virtual std::span<const std::uint8_t> bytes() const = 0;
    virtual void close() = 0;
};

// The window through which "survey ready" reaches the network list: a top-level window with the
// page's caption while the page is open.
class SurveyWindow {
public:
    virtual ~SurveyWindow() = default;
    virtual void open(const std::string& caption, std::function<void(std::intptr_t count)> ready) = 0;
    virtual void close() = 0;
};

struct WizardContext {
    WizardState& state;
    const orbx420::Language& language;
    orbx420::Sleeper& sleeper;
    UtilityLink& utility;
    Machine& machine;
    SurveySource& survey;
    SurveyWindow& survey_window;
    ui::DialogHost& host;

    // The lookup of every page: the text, or the fallback when the file has none.
    std::string text(std::string_view section, std::string_view key,
                     std::string_view fallback = {}) const;
    void pause(int ms) const;
};

}  // namespace linkguide
