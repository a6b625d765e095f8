// The simulated machine: its subsystems, started in dependency order and stopped in reverse.
#pragma once

#include "hostd/adapter_driver.h"
#include "control_device.h"
#include "hostd/devices.h"
#include "hostd/ip.h"
#include "hostd/loop.h"
#include "power.h"
#include "hostd/radio.h"
#include "hostd/scenario.h"
#include "hostd/services.h"
#include "hostd/timers.h"
#include "hostd/shell.h"
#include "hostd/wzc.h"

#include <string>

namespace hostd {

struct Machine {
    // Members are built in declaration order, not in the order of this list. The radio must exist
    // before devices reads its scenario, and driver and control need everything declared above
    // them, so reordering the fields would pass references to unbuilt objects.
    Machine(Loop& event_loop, std::string self_program)
        : loop(event_loop), timers(event_loop), radio(initial_scenario(), event_loop.clock()),
          devices(event_loop, adapter_models(radio.scenario())),
          services(event_loop, std::move(self_program)), power(event_loop), wzc(services, devices),
          ip(event_loop, timers), driver(devices, radio, timers, ip, wzc),
          control(event_loop, timers, services, driver), shell(devices)
    {
    }

    void start()
    {
        // Devices and services come up before the wireless service, which watches both. Wired
        // adapters are set in the IP stack before the driver starts.
        devices.start();
        services.start();
        wzc.start();
        ip.set_wired(radio.scenario().wired);
        // The driver is given the loop before start.
        driver.set_loop(&loop);
        driver.start();
    }
    void stop()
    {
        // Stops in reverse of start, so the driver stops before the services and devices it uses.
        driver.stop();
        services.stop();
        devices.stop();
    }
    void connection_closed(ConnId conn)
    {
        // Each subsystem that can hold per-connection state (deferred replies, handles, waiters)
        // drops what belongs to the closed connection.
        control.connection_closed(conn);
        driver.connection_closed(conn);
        ip.connection_closed(conn);
        services.connection_closed(conn);
        devices.connection_closed(conn);
        power.connection_closed(conn);
    }

    // The radio side (machine_radio.cpp).
    // The scenario of host.json, or the built-in one when none is set or it cannot be used.
    static Scenario initial_scenario();
    // The device models of the scenario's adapters.
    static std::vector<AdapterModel> adapter_models(const Scenario& scenario);
    DWORD load_scenario(const proto::ScenarioLoadRequest& request, proto::ScenarioLoadReply& reply);
    void radio_state(proto::RadioStateReply& reply) const;
    DWORD supplicant_configure(const proto::SupplicantConfigureRequest& request,
                               proto::SupplicantConfigureReply& reply);

    Loop& loop;
    Timers timers;
    Radio radio;
    Devices devices;
    Services services;
    Power power;
    Wzc wzc;
    IpStack ip;
    AdapterDriver driver;
    ControlDevice control;
    ShellFolders shell;
    // Initialized last, after loop (declared first), so it is the time the machine finished
    // construction.
    Clock::time_point started = loop.now();
};

}  // namespace hostd
