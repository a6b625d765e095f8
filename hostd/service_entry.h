// Service entries as the registry keeps them: HKLM\SYSTEM\CurrentControlSet\Services\NAME with
// Type, Start, ErrorControl, ImagePath, DisplayName, Group; the access list in its Security
// subkey; DeleteFlag while marked for deletion.
#pragma once

#include "hostd/service_security.h"
#include "protocol/hostd_protocol.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hostd {

constexpr std::string_view services_path = "SYSTEM\\CurrentControlSet\\Services";

// Kernel and file-system drivers run without a process.
bool is_driver_type(DWORD type);

// Service names: 1 to 256 characters, no slashes or backslashes.
bool valid_service_name(std::string_view name);

// nullopt when there is no entry (or it has no Type, so it is not a service).
std::optional<winhost::hostd::ServiceConfig> read_service_config(std::string_view name);
DWORD write_service_config(std::string_view name, const winhost::hostd::ServiceConfig& config);
bool service_entry_exists(std::string_view name);
// Names of all entries with a Type, as the registry spells them.
std::vector<std::string> service_entry_names();

// The stored list, or the default one when none is stored or it cannot be read.
Dacl read_service_dacl(std::string_view name);
DWORD write_service_dacl(std::string_view name, const Dacl& dacl);

DWORD mark_service_deleted(std::string_view name);
bool service_marked_deleted(std::string_view name);
DWORD remove_service_entry(std::string_view name);

}  // namespace hostd
