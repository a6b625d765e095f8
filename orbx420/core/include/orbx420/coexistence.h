// Sharing the adapter with the operating system's wireless configuration service: the choice
// "Select a Wireless Utility" (dialog 172) and the question "Disable Windows XP Configuration
// Manager" (dialog 171).
#pragma once

#include "orbx420/language.h"
#include "orbx420/page_context.h"
#include "orbx420/radio_control.h"
#include "ui/dialog.h"

#include <functional>

namespace orbx420 {

inline constexpr const char* kServiceName = "WZCSVC";

// Dialog 172. OK hands the adapter to the service or takes it, and may store
// "DisplaySelectUtility" = "0".
class CSelectUtilityZero : public ui::Dialog {
public:
    static constexpr int resource = 172;
    enum Control : ui::ControlId { picture = 1081, message = 1002, utility = 1003, windows = 1004, dont_ask = 1005 };

    CSelectUtilityZero(const Language& language, RadioControl& radio);

protected:
    bool on_init() override;
    void on_ok() override;

private:
    const Language& language_;
    RadioControl& radio_;
};

// Dialog 171. Yes gives the adapter to the utility; the check box is stored as "QbNoAsk". An
// adapter unplugged while the question is open quits the utility (`quit`).
class CZeroConfig : public ui::Dialog {
public:
    static constexpr int resource = 171;
    static constexpr int unplug_timer = 678;
    enum Control : ui::ControlId { message = 1000, yes = 1082, no = 1083, dont_ask = 1084 };

    CZeroConfig(RadioControl& radio, AppState& app, std::function<void()> quit);

    // Timer 678, every second while the question is open.
    void on_timer();

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;

private:
    void answer(bool utility);

    RadioControl& radio_;
    AppState& app_;
    std::function<void()> quit_;
};

const ui::DialogLayout& select_utility_layout();
const ui::DialogLayout& zero_config_layout();

}  // namespace orbx420
