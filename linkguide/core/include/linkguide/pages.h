// The wizard's pages and dialogs: behaviour on the view interface, free of any toolkit. Each page
// selects the next page in WizardState and closes with OK, or closes with Cancel to end the run.
#pragma once

#include "linkguide/wizard_context.h"
#include "ui/dialog.h"

#include <array>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace linkguide {

// Control ids of the frame's pictures (not in the dialogs' own tables).
inline constexpr ui::ControlId kBackgroundPicture = 1900;
inline constexpr ui::ControlId kStepPicture = 1901;
inline constexpr ui::ControlId kNoticePicture = 1902;
// The part in brackets of a radio button's text, shown under it (radio buttons do not wrap).
inline constexpr ui::ControlId kRadioNote = 1903;

class WizardPage : public ui::Dialog {
public:
    WizardPage(const ui::DialogLayout& layout, WizardContext& context);

    // The button Enter presses (the views have no notion of it: the page keeps it).
    ui::ControlId default_button() const { return default_button_; }

protected:
    struct Text {
        ui::ControlId id;
        const char* key;
        const char* fallback = nullptr;
    };
    // The caption ("…000" of the section) and the texts; a missing key empties its control unless
    // it has a fallback.
    void set_texts(std::span<const Text> texts);
    void set_default(ui::ControlId id) { default_button_ = id; }
    // Texts on white; the current step's label black, the others light grey.
    void on_white(std::span<const ui::ControlId> ids);
    void show_step(const std::array<ui::ControlId, 4>& labels, int current);
    void enable_next(ui::ControlId next, bool on, ui::ControlId otherwise_default);
    void select_and_close(int page_number);

    WizardContext& ctx_;
    WizardState& state_;

private:
    ui::ControlId default_button_ = 0;
};

// Page 0: the country and the regulatory agreement.
class CCountryPage : public WizardPage {
public:
    static constexpr int resource = 144;
    explicit CCountryPage(WizardContext& context);

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;
};

// Page 16: the suite's utility or Windows' wireless service.
class CSelectUtilityPage : public WizardPage {
public:
    static constexpr int resource = 129;
    explicit CSelectUtilityPage(WizardContext& context);

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;
    void on_cancel() override;

private:
    void follow_choice();
};

// Page 17: the offer of help.
class CHelpPage : public WizardPage {
public:
    static constexpr int resource = 130;
    explicit CHelpPage(WizardContext& context);

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;
};

// Page 4: the networks the utility saw.
class CNetworkListPage : public WizardPage {
public:
    static constexpr int resource = 131;
    static constexpr ui::ControlId list = 1011;
    explicit CNetworkListPage(WizardContext& context);

    // "Survey ready" with the record count.
    void survey_ready(std::intptr_t count);
    // The first paint: the message when a run from the utility got no network.
    void first_paint();
    // The band picture of each list item, for the view that draws them.
    const std::vector<int>& item_pictures() const { return pictures_; }

    // The window growing from its centre (true) or shrinking into it (false), as the window
    // that shows the page plays it; windows in memory play nothing.
    std::function<void(bool grow)> animate = [](bool) {};

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;
    void on_destroy() override;

private:
    void next();
    std::vector<int> pictures_;
};

// Dialogs 137 and 136: the security notices.
class CSecurityNotice : public WizardPage {
public:
    CSecurityNotice(WizardContext& context, bool wpa);

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;
    void on_destroy() override;

private:
    bool wpa_;
};

class CWepOptionPage : public WizardPage {
public:
    static constexpr int resource = 134;
    explicit CWepOptionPage(WizardContext& context);

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;
};

class CWepPassphrasePage : public WizardPage {
public:
    static constexpr int resource = 138;
    static constexpr ui::ControlId masked = 1052, plain = 1055, size = 1053, hide = 1051;
    explicit CWepPassphrasePage(WizardContext& context);

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;

private:
    ui::ControlId visible_field() const;
};

class CWepHexPage : public WizardPage {
public:
    static constexpr int resource = 135;
    static constexpr ui::ControlId masked = 1055, plain = 1062, size = 1056, key = 1070, hide = 1071;
    explicit CWepHexPage(WizardContext& context);

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;

private:
    void follow_size(bool on_open);
    ui::ControlId visible_field() const;
};

class CWpaPassphrasePage : public WizardPage {
public:
    static constexpr int resource = 133;
    static constexpr ui::ControlId masked = 1087, plain = 1093, hide = 1086;
    explicit CWpaPassphrasePage(WizardContext& context);

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;

private:
    ui::ControlId visible_field() const;
};

class CHiddenNetworkPage : public WizardPage {
public:
    static constexpr int resource = 140;
    static constexpr ui::ControlId ssid = 1161, none = 1260, wep = 1261, wpa = 1262, wpa2 = 1263;
    explicit CHiddenNetworkPage(WizardContext& context);

    // The rows of the radio buttons, top first, as arranged for the hidden counts.
    static std::vector<ui::ControlId> arrangement(const HiddenCounts& counts);
    std::vector<ui::ControlId> rows() const { return arrangement(state_.scan.hidden); }
    // Where the first row starts, in dialog units.
    static constexpr ui::Rect first_row{6, 86, 100, 10};

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;

private:
    ui::ControlId chosen_radio();
};

class CSaveProfilePage : public WizardPage {
public:
    static constexpr int resource = 142;
    static constexpr ui::ControlId name = 1147, yes = 1157, no = 1158;
    CSaveProfilePage(WizardContext& context, const class WizardStore& store);

    // The name field gets the focus.
    void name_focused();

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;

private:
    void next();
    int run_inner(ui::Dialog& dialog);
    const WizardStore& store_;
};

// Dialog 169: the name is in use.
class CNameInUseDialog : public WizardPage {
public:
    static constexpr int resource = 169;
    explicit CNameInUseDialog(WizardContext& context);

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;
};

// Dialog 170: "Default" is reserved.
class CReservedNameDialog : public WizardPage {
public:
    static constexpr int resource = 170;
    explicit CReservedNameDialog(WizardContext& context);

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;
};

class CReviewPage : public WizardPage {
public:
    static constexpr int resource = 141;
    static constexpr ui::ControlId profile = 1264, ssid = 1265, security = 1145;
    CReviewPage(WizardContext& context, const WizardStore& store);

    // The whole texts behind the shortened fields, for their tips.
    const std::string& profile_tip() const { return profile_tip_; }
    const std::string& ssid_tip() const { return ssid_tip_; }

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;

private:
    const WizardStore& store_;
    std::string profile_tip_, ssid_tip_;
};

// The captionless popups: 149 (transition), 180 and 181 (wait pictures).
class CPicturePopup : public ui::Dialog {
public:
    static constexpr ui::ControlId picture = 1000;
    static constexpr ui::ControlId words = 1001;
    CPicturePopup(int resource, int image);

protected:
    bool on_init() override;

private:
    int image_;
};

// Shortens to the first 12 characters and "..." when longer.
std::string shorten(std::string_view text);

const ui::DialogLayout& layout_of(int resource);

}  // namespace linkguide
