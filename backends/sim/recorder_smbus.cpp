// SMBus hosts from the transactions that a run started on them. A host is found where a
// byte-data start follows a clear of the status register; its devices are the addresses
// that acknowledged, each register as first read (unless the run wrote it first). How the
// host answered is then given the plainest way that replays every read: the model's own
// behaviour (completion on the Nth status read, never, a busy bit that never clears, another
// completion status) where one of them does, and otherwise each transaction's reads as seen.
#include <algorithm>
#include <map>
#include <set>

#include "backends/sim/recorder_parts.h"

namespace sim::recording {

namespace {

constexpr std::size_t kMostCandidates = 4;

// The reads of one transaction: of the busy indication before its start, of the status after.
struct Transaction {
    std::uint8_t address = 0, command = 0, data = 0;
    std::vector<std::uint8_t> idle, status;
    std::optional<std::uint8_t> dataRead;  // the data register, first read after the start
};

struct HostCycle {
    std::uint8_t reg;  // offset from the base
    bool write;
    std::uint8_t value;
};

bool StartsByteData(const SmbusLayout& l, std::uint8_t value) {
    return (value & l.start) && (value & l.protocolMask) == l.byteData;
}

// Where the reads of each transaction go: layout A's status serves the transaction started
// last until it is written, then the busy wait before the next one; layout B has a busy
// register of its own.
std::vector<Transaction> Transactions(const SmbusLayout& l, const std::vector<HostCycle>& cycles) {
    std::vector<Transaction> done;
    Transaction latched;
    std::vector<std::uint8_t> idle;
    bool polling = false;
    for (const HostCycle& c : cycles) {
        if (c.write) {
            if (c.reg == l.status && l.busy == l.status) polling = false;
            if (c.reg == l.command) latched.command = c.value;
            if (c.reg == l.address) latched.address = c.value;
            if (c.reg == l.data) latched.data = c.value;
            if (c.reg == l.control && StartsByteData(l, c.value)) {
                Transaction t = latched;
                t.idle.swap(idle);
                done.push_back(t);
                polling = true;
            }
            continue;
        }
        const bool busyRead = l.busy == l.status ? c.reg == l.status && !polling : c.reg == l.busy;
        if (busyRead)
            idle.push_back(c.value);
        else if (c.reg == l.status && polling)
            done.back().status.push_back(c.value);
        else if (c.reg == l.data && polling && !done.back().dataRead)
            done.back().dataRead = c.value;
    }
    return done;
}

bool Acknowledged(const SmbusLayout& l, const Transaction& t) {
    if (t.status.empty()) return false;
    const std::uint8_t last = t.status.back();
    return !(last & l.deviceError) && (last & l.success);
}

// Every device that acknowledged, with the registers that its reads showed before any write.
OrderedJson Devices(const SmbusLayout& l, const std::vector<Transaction>& transactions) {
    std::map<std::uint8_t, std::map<std::uint8_t, std::uint8_t>> initial;
    std::map<std::uint8_t, std::set<std::uint8_t>> written;
    for (const Transaction& t : transactions) {
        if (!Acknowledged(l, t)) continue;
        const auto device = std::uint8_t(t.address & 0xFE);
        auto& regs = initial[device];
        if (!(t.address & 0x01))
            written[device].insert(t.command);
        else if (t.dataRead && !written[device].count(t.command) && !regs.count(t.command))
            regs[t.command] = *t.dataRead;
    }
    OrderedJson devices = OrderedJson::object();
    for (const auto& [device, regs] : initial) {
        OrderedJson r = OrderedJson::object();
        for (const auto& [reg, value] : regs) r[Hex(reg)] = Hex(value);
        devices[Hex(device)] = r;
    }
    return devices;
}

bool Replays(const OrderedJson& candidate, std::uint16_t base,
             const std::vector<HostCycle>& cycles) {
    std::unique_ptr<SmbusHost> host;
    try {
        host = ParseSmbusHost(Json::parse(candidate.dump()), "smbus");
    } catch (const BoardError&) {
        return false;
    }
    for (const HostCycle& c : cycles) {
        const auto port = std::uint16_t(base + c.reg);
        if (c.write)
            host->Write(port, c.value);
        else if (host->Read(port) != c.value)
            return false;
    }
    return true;
}

void AddDistinct(std::vector<std::uint32_t>& list, std::uint32_t value) {
    if (list.size() < kMostCandidates && std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

// The model's own behaviour, tried from the plainest on: defaults first, then the completion
// reads and values that the transactions showed.
std::optional<OrderedJson> AsModel(const SmbusLayout& l, const OrderedJson& host,
                                   const OrderedJson& devices, std::uint16_t base,
                                   const std::vector<Transaction>& ts,
                                   const std::vector<HostCycle>& cycles) {
    std::vector<std::uint32_t> reads{2}, completions;
    for (const Transaction& t : ts) {
        if (t.status.empty()) continue;
        const auto change = std::find_if(t.status.begin(), t.status.end(),
                                         [&](std::uint8_t v) { return v != t.status.front(); });
        AddDistinct(reads, change == t.status.end() ? 1u : std::uint32_t(change - t.status.begin()) + 1);
        AddDistinct(completions, t.status.back());
        if (l.busy == l.status) AddDistinct(completions, t.status.back() & 0xFEu);
    }
    // Completion as the model shows it, then none at all, then another completion status.
    std::vector<OrderedJson> behaviours;
    for (bool stuck : {false, true})
        for (std::uint32_t n : reads)
            behaviours.push_back({{"completes_on_read", n}, {"busy_stuck", stuck}});
    for (bool stuck : {false, true}) behaviours.push_back({{"outcome", "never"}, {"busy_stuck", stuck}});
    for (bool stuck : {false, true})
        for (std::uint32_t completion : completions)
            for (std::uint32_t n : reads)
                behaviours.push_back({{"completes_on_read", n},
                                      {"completion_status", Hex(completion)},
                                      {"busy_stuck", stuck}});
    for (const OrderedJson& behaviour : behaviours) {
        OrderedJson candidate = host;
        for (const auto& [member, value] : behaviour.items()) {
            const bool plain = (member == "completes_on_read" && value == 2) ||
                               (member == "busy_stuck" && value == false);
            if (!plain) candidate[member] = value;
        }
        if (!devices.empty()) candidate["devices"] = devices;
        if (Replays(candidate, base, cycles)) return candidate;
    }
    return std::nullopt;
}

OrderedJson Runs(const std::vector<std::uint8_t>& reads) {
    OrderedJson runs = OrderedJson::array();
    for (std::size_t i = 0; i < reads.size();) {
        std::size_t n = 1;
        while (i + n < reads.size() && reads[i + n] == reads[i]) ++n;
        runs.push_back(n == 1 ? OrderedJson(Hex(reads[i])) : OrderedJson::array({Hex(reads[i]), n}));
        i += n;
    }
    return runs;
}

OrderedJson AsSeen(const OrderedJson& host, const OrderedJson& devices,
                   const std::vector<Transaction>& ts) {
    OrderedJson seen = host;
    if (!devices.empty()) seen["devices"] = devices;
    seen["transactions"] = OrderedJson::array();
    for (const Transaction& t : ts) {
        OrderedJson one = OrderedJson::object();
        if (!t.idle.empty()) one["idle"] = Runs(t.idle);
        // A transaction whose status nobody read shows nothing that says it succeeded.
        one["status"] = t.status.empty() ? Runs({0x00}) : Runs(t.status);
        seen["transactions"].push_back(one);
    }
    return seen;
}

struct FoundHost {
    const SmbusLayout* layout;
    std::uint16_t base;
};

// A byte-data start written to a host's control register with its status cleared since the
// last start: the host's base and layout.
std::vector<FoundHost> FindHosts(const std::vector<ByteCycle>& cycles) {
    std::vector<FoundHost> found;
    std::map<std::uint16_t, std::uint8_t> lastWrite;
    for (const ByteCycle& c : cycles) {
        if (!c.write) continue;
        for (const SmbusLayout* l : kSmbusLayouts) {
            if (!StartsByteData(*l, c.value) || c.port < l->control) continue;
            const std::uint32_t base = c.port - l->control;
            const auto status = lastWrite.find(base + l->status);
            if (status == lastWrite.end() ||
                (status->second & kSmbusStatusClearable) != kSmbusStatusClearable)
                continue;
            const bool known = std::any_of(found.begin(), found.end(), [&](const FoundHost& h) {
                return h.base < base + 16 && base < h.base + 16u;
            });
            if (!known) found.push_back({l, std::uint16_t(base)});
        }
        lastWrite[c.port] = c.value;
    }
    return found;
}

}  // namespace

std::vector<RecordedHost> RecordSmbusHosts(const std::vector<ByteCycle>& cycles,
                                           std::vector<std::string>& notes) {
    std::vector<RecordedHost> hosts;
    for (const FoundHost& found : FindHosts(cycles)) {
        const SmbusLayout& l = *found.layout;
        std::vector<HostCycle> own;
        bool answered = false;
        for (const ByteCycle& c : cycles) {
            if (c.port < found.base || c.port >= found.base + 16u) continue;
            own.push_back({std::uint8_t(c.port - found.base), c.write, c.value});
            answered = answered || (!c.write && c.value != 0xFF);
        }
        // A host that reads all ones everywhere is no host at all.
        if (!answered) continue;
        const auto ts = Transactions(l, own);
        OrderedJson host{{"layout", l.name}};
        if (found.base != l.defaultBase) host["base"] = Hex(found.base, 4);
        const OrderedJson devices = Devices(l, ts);
        if (auto model = AsModel(l, host, devices, found.base, ts, own)) {
            hosts.push_back({*model, found.base});
            continue;
        }
        OrderedJson seen = AsSeen(host, devices, ts);
        if (!Replays(seen, found.base, own))
            notes.push_back("SMBus host " + Hex(found.base, 4) +
                            ": its devices do not answer as their registers were read");
        hosts.push_back({seen, found.base});
    }
    return hosts;
}

}  // namespace sim::recording
