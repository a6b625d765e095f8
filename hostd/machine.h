// The simulated machine: its subsystems, started in dependency order and stopped in reverse.
#pragma once

#include "hostd/devices.h"
#include "hostd/loop.h"
#include "hostd/power.h"
#include "hostd/services.h"
#include "hostd/wzc.h"

#include <string>

namespace hostd {

struct Machine {
    Machine(Loop& event_loop, std::string self_program)
        : loop(event_loop), devices(event_loop, default_adapters()),
          services(event_loop, std::move(self_program)), power(event_loop), wzc(services, devices)
    {
    }

    void start()
    {
        devices.start();
        services.start();
        wzc.start();
    }
    void stop()
    {
        services.stop();
        devices.stop();
    }
    void connection_closed(ConnId conn)
    {
        services.connection_closed(conn);
        devices.connection_closed(conn);
        power.connection_closed(conn);
    }

    Loop& loop;
    Devices devices;
    Services services;
    Power power;
    Wzc wzc;
    Clock::time_point started = Clock::now();
};

}  // namespace hostd
