// The wizard's reach into the host, for the program: the utility's window through winhost
// messages, HostInfo, the named survey block and the window that hears "survey ready".
#pragma once

#include "linkguide/wizard_context.h"
#include "winhost/window.h"

#include <filesystem>

namespace linkguide {

class WinhostUtility : public UtilityLink {
public:
    WinhostUtility(const WizardState& state, std::filesystem::path folder)
        : state_(state), folder_(std::move(folder)) {}
    void send(winhost::UINT message, std::intptr_t lparam) override;
    void post(winhost::UINT message, std::intptr_t lparam) override;
    bool window_exists() override;
    void start() override;

private:
    winhost::HWND find() const;
    const WizardState& state_;
    std::filesystem::path folder_;
};

class HostMachine : public Machine {
public:
    bool adapter_working() override;
    int os_version() override;
    void start_wireless_service() override;
};

class MappedSurvey : public SurveySource {
public:
    ~MappedSurvey() override { close(); }
    bool open() override;
    std::span<const std::uint8_t> bytes() const override;
    void close() override;

private:
    winhost::HANDLE mapping_ = nullptr;
    const std::uint8_t* view_ = nullptr;
};

class MessageWindow : public SurveyWindow {
public:
    ~MessageWindow() override { close(); }
    void open(const std::string& caption, std::function<void(std::intptr_t)> ready) override;
    void close() override;
    // "Survey ready" that reached another window of the wizard with the same caption.
    void deliver(std::intptr_t count) { if (ready_) ready_(count); }

private:
    winhost::HWND window_ = nullptr;
    std::function<void(std::intptr_t)> ready_;
};

}  // namespace linkguide
