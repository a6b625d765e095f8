/*
 * Models the machine's network adapters as device nodes backed by registry keys. start rebuilds
 * nodes from existing Enum entries and plugs the models marked for it. plug installs a model the
 * first time by writing its class and Enum keys. plug, unplug, disable and enable move a node's
 * present, disabled and started flags. Every started change goes through set_started, which
 * notifies the observers. Each arrival, removal, disable and enable is recorded with a rising
 * generation in a bounded history that wait_change reads and that wakes waiting connections. A
 * node's devinst is its position in nodes_ plus one.
 */
#include "hostd/devices.h"

#include "reg.h"
#include "winhost/devices.h"
#include "winhost/error.h"

#include <cstdio>
#include <random>

namespace hostd {

using namespace winhost;
using proto::u32;

namespace {

// The history keeps the newest 256 changes. A waiter whose generation is older than all of them
// gets the oldest kept change instead.
constexpr std::size_t kept_changes = 256;
// The ConfigFlags bit that marks a node disabled. start reads it, and disable and enable set or
// clear it.
constexpr DWORD CONFIGFLAG_DISABLED = 0x1;

// Sixteen random bytes are formatted as a braced upper-case GUID: 38 characters plus the NUL that
// text has room for.
std::string new_guid()
{
    std::random_device random;
    std::uniform_int_distribution<unsigned> byte(0, 255);
    unsigned char b[16];
    for (auto& x : b)
        x = static_cast<unsigned char>(byte(random));
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    // The top two bits of byte 8 become 10, the RFC 4122 variant.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char text[39];
    std::snprintf(text, sizeof text,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

std::string net_class_key()
{
    return std::string(class_path) + "\\" + std::string(net_class_guid);
}

// The first free "0000".."9999" subkey of the network class.
std::string free_driver_index()
{
    Key key;
    std::vector<std::string> used;
    if (key.open(net_class_key()) == ERROR_SUCCESS)
        used = key.subkeys();
    for (int i = 0; i < 10000; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "%04d", i);
        bool taken = false;
        // Subkey names are compared upper-cased, and digits are unaffected by that. Example:
        // subkeys 0000 and 0002 make 0001 the answer.
        for (const std::string& u : used)
            taken = taken || upper(u) == name;
        if (!taken)
            return name;
    }
    // When all 10000 names are taken the result is empty, which install reports as
    // ERROR_NOT_ENOUGH_MEMORY.
    return {};
}

}  // namespace

// Returns a one-model list; any field not set here keeps AdapterModel's default.
std::vector<AdapterModel> default_adapters()
{
    AdapterModel a;
    a.instance_id = "USB\\VID_5E1B&PID_0A47\\ORBX420000001";
    a.hardware_ids = {"USB\\VID_5E1B&PID_0A47&REV_0001", "USB\\VID_5E1B&PID_0A47"};
    a.component_id = "usb\\vid_5e1b&pid_0a47";
    a.description = "VENTORA WideSpan(TM) 240 Wireless USB 2.0 Adapter ORBX420";
    a.manufacturer = "VENTORA";
    a.provider = "Zelta Networks";
    a.driver_date = "3-15-2007";
    a.driver_version = "3.0.12.0";
    a.bus_type = 15;
    // The third-generation chip identifies itself so in the class key.
    a.chip_hardware_id = {"QVE0000"};
    return {a};
}

Devices::Devices(Loop& loop, std::vector<AdapterModel> adapters)
    : loop_(loop), adapters_(std::move(adapters))
{
}

void Devices::start()
{
    // Installed nodes of the adapters this machine knows, from their Enum entries.
    for (const AdapterModel& m : adapters_) {
        Key key;
        // A model with no Enum entry or no Driver value counts as not installed and gets no node
        // until plug installs it.
        if (key.open(std::string(enum_path) + "\\" + m.instance_id) != ERROR_SUCCESS)
            continue;
        auto driver = key.text("Driver");
        if (!driver)
            continue;
        Node node;
        // devinst follows push order starting at 1, which disable and enable rely on to index
        // nodes_.
        node.info.devinst = static_cast<u32>(nodes_.size() + 1);
        node.info.instance_id = m.instance_id;
        node.info.hardware_id = m.hardware_ids.empty() ? "" : m.hardware_ids.front();
        node.info.class_guid = std::string(net_class_guid);
        node.info.driver_key = *driver;
        node.info.description = m.description;
        // The disabled state comes from the stored ConfigFlags, so a node disabled before a
        // restart stays disabled.
        node.info.disabled = (key.dword("ConfigFlags").value_or(0) & CONFIGFLAG_DISABLED) != 0;
        Key class_key;
        if (class_key.open(std::string(class_path) + "\\" + *driver) == ERROR_SUCCESS)
            node.net_cfg_instance_id = class_key.text("NetCfgInstanceId").value_or("");
        nodes_.push_back(std::move(node));
    }
    // Plugging runs only after all installed nodes exist, so plug finds them instead of installing
    // a second copy. A failed plug is logged and the remaining models are still tried.
    for (const AdapterModel& m : adapters_) {
        proto::DeviceInfo info;
        if (m.plugged_at_start)
            if (DWORD e = plug(m.instance_id, info))
                std::fprintf(stderr, "orbx-hostd: cannot plug %s: error %u\n",
                             m.instance_id.c_str(), e);
    }
}

// Stops each node through set_started so the observers hear of each one; the present and disabled
// flags stay as they are.
void Devices::stop()
{
    for (Node& node : nodes_)
        set_started(node, false);
}

std::vector<proto::DeviceInfo> Devices::list() const
{
    std::vector<proto::DeviceInfo> out;
    for (const Node& node : nodes_)
        out.push_back(node.info);
    return out;
}

// Returns pointers to the started nodes, in devinst order.
std::vector<const Devices::Node*> Devices::started_nodes() const
{
    std::vector<const Node*> out;
    for (const Node& node : nodes_)
        if (node.info.started)
            out.push_back(&node);
    return out;
}

// Instance ids match without regard to case.
Devices::Node* Devices::find(const std::string& instance_id)
{
    for (Node& node : nodes_)
        if (upper(node.info.instance_id) == upper(instance_id))
            return &node;
    return nullptr;
}

// An empty id stands for the first model, or for none when there are no models; any other id is
// matched without regard to case.
const AdapterModel* Devices::model(const std::string& instance_id) const
{
    if (instance_id.empty())
        return adapters_.empty() ? nullptr : &adapters_.front();
    for (const AdapterModel& m : adapters_)
        if (upper(m.instance_id) == upper(instance_id))
            return &m;
    return nullptr;
}

// Writes the class key first and then the Enum entry, stopping at the first failing write and
// returning its error. A node is added only when every write succeeds.
DWORD Devices::install(const AdapterModel& m, Node*& node)
{
    const std::string index = free_driver_index();
    if (index.empty())
        return ERROR_NOT_ENOUGH_MEMORY;
    // driver_key is the class GUID plus the free index. It is stored both as the node's driver key
    // and as the Enum entry's Driver value, which is how start finds the class key again.
    const std::string driver_key = std::string(net_class_guid) + "\\" + index;
    // Each install draws a fresh random NetCfgInstanceId.
    const std::string instance_guid = new_guid();

    Key class_key;
    if (LONG e = class_key.create(std::string(class_path) + "\\" + driver_key))
        return static_cast<DWORD>(e);
    LONG e = class_key.set_text("ComponentId", m.component_id);
    if (!e)
        e = class_key.set_text("MatchingDeviceId", m.component_id);
    if (!e)
        e = class_key.set_text("NetCfgInstanceId", instance_guid);
    if (!e)
        e = class_key.set_text("DriverDesc", m.description);
    if (!e)
        e = class_key.set_text("DriverDate", m.driver_date);
    if (!e)
        e = class_key.set_text("DriverVersion", m.driver_version);
    if (!e)
        e = class_key.set_text("ProviderName", m.provider);
    if (!e)
        e = class_key.set_text("BusType", std::to_string(m.bus_type));
    // The class key gets a HardwareID value only for models that carry a chip id.
    if (!e && !m.chip_hardware_id.empty())
        e = class_key.set_multi("HardwareID", m.chip_hardware_id);
    if (!e)
        e = class_key.set_dword("Characteristics", 0x84);  // physical, has an Enum entry
    if (e)
        return static_cast<DWORD>(e);

    Key enum_key;
    if (LONG e2 = enum_key.create(std::string(enum_path) + "\\" + m.instance_id))
        return static_cast<DWORD>(e2);
    e = enum_key.set_text("DeviceDesc", m.description);
    if (!e)
        e = enum_key.set_multi("HardwareID", m.hardware_ids);
    if (!e)
        e = enum_key.set_text("Class", "Net");
    if (!e)
        e = enum_key.set_text("ClassGUID", net_class_guid);
    if (!e)
        e = enum_key.set_text("Driver", driver_key);
    if (!e)
        e = enum_key.set_text("Mfg", m.manufacturer);
    // ConfigFlags 0 makes a newly installed node enabled.
    if (!e)
        e = enum_key.set_dword("ConfigFlags", 0);
    if (e)
        return static_cast<DWORD>(e);

    Node fresh;
    // The new node is neither present nor started here; plug sets both afterwards.
    fresh.info.devinst = static_cast<u32>(nodes_.size() + 1);
    fresh.info.instance_id = m.instance_id;
    fresh.info.hardware_id = m.hardware_ids.empty() ? "" : m.hardware_ids.front();
    fresh.info.class_guid = std::string(net_class_guid);
    fresh.info.driver_key = driver_key;
    fresh.info.description = m.description;
    fresh.net_cfg_instance_id = instance_guid;
    nodes_.push_back(std::move(fresh));
    node = &nodes_.back();
    return ERROR_SUCCESS;
}

// Only real changes reach the observers; setting the same state again is silent.
void Devices::set_started(Node& node, bool started)
{
    if (node.info.started == started)
        return;
    node.info.started = started;
    for (auto& observer : observers_)
        observer(node, started);
}

DWORD Devices::plug(const std::string& instance_id, proto::DeviceInfo& out)
{
    const AdapterModel* m = model(instance_id);
    if (!m)
        return ERROR_NOT_FOUND;
    Node* node = find(m->instance_id);
    // A present node cannot be plugged twice. A known node that was unplugged is reused without a
    // new install.
    if (node && node->info.present)
        return ERROR_ALREADY_EXISTS;
    if (!node)
        if (DWORD e = install(*m, node))
            return e;
    node->info.present = true;
    const std::string id = node->info.instance_id;
    // Arrival is recorded before starting, so waiters hear of it first. A disabled node arrives
    // but does not start.
    record(static_cast<DWORD>(DeviceEvent::arrival), id);
    if (!node->info.disabled)
        set_started(*node, true);
    out = node->info;
    return ERROR_SUCCESS;
}

DWORD Devices::unplug(const std::string& instance_id, proto::DeviceInfo& out)
{
    const AdapterModel* m = model(instance_id);
    if (!m)
        return ERROR_NOT_FOUND;
    Node* node = find(m->instance_id);
    if (!node || !node->info.present)
        return ERROR_DEVICE_NOT_CONNECTED;
    // The node stays in nodes_ with its devinst, so a later plug reuses it. It is stopped before
    // its removal is recorded.
    node->info.present = false;
    set_started(*node, false);
    record(static_cast<DWORD>(DeviceEvent::removal), node->info.instance_id);
    out = node->info;
    return ERROR_SUCCESS;
}

DWORD Devices::disable(u32 devinst, DWORD flags)
{
    // Flags are compared numerically with the three allowed bits combined, and any larger value is
    // refused.
    if (flags > (CM_DISABLE_ABSOLUTE | CM_DISABLE_HARDWARE | CM_DISABLE_UI_NOT_OK))
        return CR_INVALID_FLAG;
    // devinst is a 1-based index into nodes_, so 0 and values past the end are refused.
    if (devinst == 0 || devinst > nodes_.size())
        return CR_INVALID_DEVNODE;
    Node& node = nodes_[devinst - 1];
    if (!node.info.present)
        return CR_NO_SUCH_DEVNODE;
    // Disabling a node that is already disabled succeeds without recording another event.
    if (node.info.disabled)
        return CR_SUCCESS;
    Key key;
    // The ConfigFlags bit is saved first. If the key cannot be opened or written, the node keeps
    // its state and CR_FAILURE is returned.
    if (key.open(std::string(enum_path) + "\\" + node.info.instance_id, KEY_ALL_ACCESS) ||
        key.set_dword("ConfigFlags",
                      key.dword("ConfigFlags").value_or(0) | CONFIGFLAG_DISABLED))
        return CR_FAILURE;
    node.info.disabled = true;
    set_started(node, false);
    record(static_cast<DWORD>(DeviceEvent::disabled), node.info.instance_id);
    return CR_SUCCESS;
}

DWORD Devices::enable(u32 devinst, DWORD flags)
{
    // enable accepts no flags at all.
    if (flags != 0)
        return CR_INVALID_FLAG;
    if (devinst == 0 || devinst > nodes_.size())
        return CR_INVALID_DEVNODE;
    Node& node = nodes_[devinst - 1];
    if (!node.info.present)
        return CR_NO_SUCH_DEVNODE;
    if (!node.info.disabled)
        return CR_SUCCESS;
    Key key;
    if (key.open(std::string(enum_path) + "\\" + node.info.instance_id, KEY_ALL_ACCESS) ||
        key.set_dword("ConfigFlags",
                      key.dword("ConfigFlags").value_or(0) & ~CONFIGFLAG_DISABLED))
        return CR_FAILURE;
    node.info.disabled = false;
    // Unlike disable, the event is recorded before the node starts, so waiters see enabled before
    // the observers react.
    record(static_cast<DWORD>(DeviceEvent::enabled), node.info.instance_id);
    set_started(node, true);
    return CR_SUCCESS;
}

void Devices::record(DWORD event, const std::string& instance_id)
{
    // generation_ is incremented before use, so each change gets a generation larger than every
    // one before it.
    changes_.push_back({++generation_, event, instance_id});
    if (changes_.size() > kept_changes)
        changes_.pop_front();
    answer_waiters();
}

// Returns the oldest kept change newer than after, so a waiter steps through changes one by one.
// Example: with kept generations 5, 6 and 7, after 5 gives 6.
bool Devices::first_after(proto::u64 after, proto::WaitDeviceChangeReply& reply) const
{
    for (const Change& c : changes_) {
        if (c.generation > after) {
            reply = {c.generation, c.event, c.instance_id};
            return true;
        }
    }
    return false;
}

void Devices::answer_waiters()
{
    // Ready waiters are gathered first because erasing from waiters_ while iterating over it would
    // invalidate the loop.
    std::vector<std::pair<ConnId, proto::WaitDeviceChangeReply>> ready;
    for (auto& [conn, after] : waiters_) {
        proto::WaitDeviceChangeReply reply;
        if (first_after(after, reply))
            ready.emplace_back(conn, reply);
    }
    for (auto& [conn, reply] : ready) {
        waiters_.erase(conn);
        loop_.complete_with(conn, ERROR_SUCCESS, reply);
    }
}

DWORD Devices::wait_change(ConnId conn, const proto::WaitDeviceChangeRequest& request,
                           proto::WaitDeviceChangeReply& reply)
{
    // An after of 0 asks only for the current generation, which the caller then passes back to
    // wait for the next change.
    if (request.after == 0) {
        reply.generation = generation_;
        return ERROR_SUCCESS;
    }
    if (first_after(request.after, reply))
        return ERROR_SUCCESS;
    // A zero timeout only polls, returning WAIT_TIMEOUT when nothing newer exists.
    if (request.timeout_ms == 0)
        return WAIT_TIMEOUT;
    // A connection holds at most one pending wait; a new request overwrites its after value, and
    // the timeout removes it.
    waiters_[conn] = request.after;
    loop_.defer(conn, loop_.now() + std::chrono::milliseconds(request.timeout_ms),
                [this, conn] { waiters_.erase(conn); });
    return deferred;
}

void Devices::connection_closed(ConnId conn)
{
    // Dropping the entry keeps answer_waiters from answering a closed connection.
    waiters_.erase(conn);
}

}  // namespace hostd
