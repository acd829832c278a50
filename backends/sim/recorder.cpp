// The recorder: a run's accesses, in order, become the machine that answers them. The PCI
// functions hold what was read of them (and their whole space where the tool read it), the
// Super I/O pairs and SMBus hosts are inferred by recorder_superio.cpp and recorder_smbus.cpp,
// and what the hardware library refused becomes the board's refusals. The board is then
// played against the run access by access, and whatever it does not replay is noted.
#include "backends/sim/recorder.h"

#include <cstdio>
#include <map>
#include <set>

#include "backends/sim/recorder_parts.h"

namespace sim {

namespace recording {

// Pads with zeros to at least the given number of digits, in upper case; a larger value prints
// wider instead of being cut. Hex(0x2E, 4) gives 0x002E.
std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, unsigned(value));
    return text;
}

}  // namespace recording

namespace {

using recording::ByteCycle;
using recording::Hex;
using recording::OrderedJson;
using trace_line::Op;

constexpr std::uint16_t kConfigAddress = 0xCF8;
constexpr std::uint16_t kConfigData = 0xCFC;
constexpr std::uint32_t kConfigEnable = 0x80000000u;
// The first port of each Super I/O pair; the second is the port right after it, which is why
// NoteUnclaimed tests pair and pair + 1.
constexpr std::uint16_t kConfigPairs[] = {0x2E, 0x4E};
constexpr std::size_t kInlineWidth = 120;

// Packs a function into one number, so 00:1f.2 becomes 0x1F << 3 | 2 = 0xFA. Bits 8 to 23 of the
// mechanism #1 latch have the same layout, which lets Sort take the selected function straight out
// of the latch. The layout also makes maps keyed by it run in bus, device, function order.
std::uint32_t Location(unsigned bus, unsigned device, unsigned function) {
    return bus << 8 | device << 3 | function;
}

// Undoes Location and prints the form ParsePciLocation reads back: 0xFA gives 00:1f.2.
std::string At(std::uint32_t location) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x.%x", unsigned(location >> 8),
                  unsigned(location >> 3 & 0x1F), unsigned(location & 7));
    return text;
}

int Width(Op op) {
    switch (op) {
    case Op::InPortw: return 2;
    case Op::OutPortd: return 4;
    default: return 1;
    }
}

// Port reads alone. A PciCfgRead is not counted here, so callers have to deal with it separately.
bool IsRead(Op op) { return op == Op::InPort || op == Op::InPortw; }

// One access of the run, and whose it was: -1 the load's, else the question's index.
struct Step {
    trace_line::Parsed access;
    int question;
};

// Flattens the run into one list, the load first and then the questions in the order asked. That
// order matters, since the latch in Sort and the played machine in Replay carry their state from
// one step to the next.
std::vector<Step> Steps(const Observation& o) {
    std::vector<Step> steps;
    const auto add = [&steps](const std::vector<std::string>& lines, int question) {
        for (const std::string& line : lines) {
            auto parsed = trace_line::Parse(line);
            if (!parsed) throw RecordError("trace line '" + line + "' is not an access");
            // Paths are taken out of the reason here, before anything uses it, so refusals, notes,
            // trace digests and the comparison in Replay all work on the same public wording.
            parsed->refused = PublicReason(parsed->refused);
            steps.push_back({*parsed, question});
        }
    };
    add(o.attachTrace, -1);
    for (std::size_t i = 0; i < o.questions.size(); ++i) add(o.questions[i].trace, int(i));
    return steps;
}

// Writes the line anew from the parsed access instead of keeping the original text, so that it
// carries the reason as PublicReason left it.
std::string StepLine(const Step& s) {
    const auto& a = s.access;
    const std::string line = a.op == Op::PciCfgRead
                                 ? trace_line::Pci(a.bus, a.device, a.function, a.reg, a.value)
                                 : trace_line::Port(a.op, a.port, a.value);
    return trace_line::WithRefusal(line, a.refused);
}

// Every port read of the run gave 0x00: the machine's port reads are lost, whatever answers.
bool ReadsZero(const std::vector<Step>& steps) {
    bool read = false;
    for (const Step& s : steps) {
        // Configuration reads and refused reads say nothing about the value a port gives, so they
        // neither prove nor disprove the fault.
        if (!IsRead(s.access.op) || !s.access.refused.empty()) continue;
        if (s.access.value != 0) return false;
        read = true;
    }
    // Still false when the run had no port read that went through: without evidence the machine is
    // not declared to read zero.
    return read;
}

// ---- PCI ----

struct KnownDword {
    std::uint32_t value = 0, mask = 0;  // mask: the bytes known
};
struct KnownFunction {
    std::map<unsigned, KnownDword> dwords;  // by byte offset
    // Points into the Observation's configSpaces, so the observation has to outlive this record.
    const ConfigSpace* dump = nullptr;
};

class PciRecord {
public:
    // Merges newly read bytes into a dword, the first reading winning. With 0x01 known under mask
    // 0xFF, learning 0x0203 under mask 0xFFFF notes the conflict in the low byte, drops that byte
    // from the mask and takes the other, leaving 0x0201 under mask 0xFFFF.
    void Learn(std::uint32_t location, unsigned offset, std::uint32_t value, std::uint32_t mask,
               std::vector<std::string>& notes) {
        KnownDword& d = functions_[location].dwords[offset];
        const std::uint32_t both = d.mask & mask;
        if ((d.value ^ value) & both) {
            notes.push_back("PCI " + At(location) + " offset " + Hex(offset) + ": read " +
                            Hex(d.value & both, 8) + " and then " + Hex(value & both, 8) +
                            "; configuration space here keeps the first");
            mask &= ~both;
        }
        // Bits outside the mask stay zero in the value. Function relies on this when it ORs in the
        // missing bytes from the dump.
        d.value = (d.value & ~mask) | (value & mask);
        d.mask |= mask;
    }

    // Has to run after the reads are learned, because it compares the dump with the dwords already
    // known. A mismatch is noted and does not change the dword; a second dump of the same function
    // replaces the first.
    void Dump(const ConfigSpace& space, std::vector<std::string>& notes) {
        const std::size_t n = space.bytes.size();
        if (n != 64 && n != 256 && n != 4096)
            throw RecordError("the configuration space of " +
                              At(Location(space.bus, space.device, space.function)) + " is " +
                              std::to_string(n) + " bytes: it is 64, 256 or 4096");
        const std::uint32_t location = Location(space.bus, space.device, space.function);
        KnownFunction& f = functions_[location];
        f.dump = &space;
        for (auto& [offset, d] : f.dwords) {
            // Dwords past the end of the dump cannot be compared, and bytes the run did not read
            // are masked out of the comparison.
            if (offset + 4 > n || ((DumpDword(space, offset) ^ d.value) & d.mask) == 0) continue;
            notes.push_back("PCI " + At(location) + " offset " + Hex(offset) + ": read " +
                            Hex(d.value, 8) + " where its configuration space shows " +
                            Hex(DumpDword(space, offset), 8) + "; the board keeps what was read");
        }
    }

    OrderedJson Functions(std::vector<std::string>& notes) const {
        OrderedJson list = OrderedJson::array();
        for (const auto& [location, f] : functions_) {
            if (!Answered(f)) continue;
            list.push_back(Function(location, f, notes));
        }
        return list;
    }

private:
    // Bytes are stored lowest first, so 86 80 52 26 gives 0x26528086. The caller must have checked
    // that offset + 4 lies within the dump.
    static std::uint32_t DumpDword(const ConfigSpace& space, unsigned offset) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | space.bytes[offset + unsigned(i)];
        return v;
    }

    // A function that read anything but all ones, or whose space the tool read, is there.
    static bool Answered(const KnownFunction& f) {
        if (f.dump) return true;
        // Just the known bytes count: a dword of which one byte was read as 0xFF is still all ones
        // and does not prove that the function exists.
        for (const auto& [offset, d] : f.dwords)
            if ((d.value & d.mask) != d.mask) return true;
        return false;
    }

    static OrderedJson Function(std::uint32_t location, const KnownFunction& f,
                                std::vector<std::string>& notes) {
        OrderedJson j{{"at", At(location)}};
        // A copy, because whole() removes what it hands out.
        std::map<unsigned, KnownDword> dwords = f.dwords;
        // Hands out a dword if all four bytes are known and erases it, so that a value written as
        // an identification member is not repeated under "dwords". A partly known dword stays
        // behind and is written by the loop at the end.
        const auto whole = [&dwords](unsigned offset) -> std::optional<std::uint32_t> {
            const auto it = dwords.find(offset);
            if (it == dwords.end() || it->second.mask != 0xFFFFFFFFu) return std::nullopt;
            const std::uint32_t v = it->second.value;
            dwords.erase(it);
            return v;
        };
        // The low half is the vendor: 0x26528086 splits into vendor 0x8086 and device 0x2652.
        if (const auto id = whole(0x00)) {
            j["vendor"] = Hex(*id & 0xFFFF, 4);
            j["device"] = Hex(*id >> 16, 4);
        }
        // The revision is the low byte and the class the three above it: 0x01040004 gives class
        // 0x010400 and revision 0x04.
        if (const auto cls = whole(0x08)) {
            j["class"] = Hex(*cls >> 8, 6);
            j["revision"] = Hex(*cls & 0xFF);
        }
        if (const auto sub = whole(0x2C)) {
            j["subsystem_vendor"] = Hex(*sub & 0xFFFF, 4);
            j["subsystem"] = Hex(*sub >> 16, 4);
        }
        if (f.dump) {
            j["config"] = OrderedJson::array();
            const std::size_t n = f.dump->bytes.size();
            for (std::size_t line = 0; line < n; line += 16) {
                char text[8];
                // The last line of a 4096-byte space starts at ff0, hence three digits there; the
                // smaller spaces need two.
                std::snprintf(text, sizeof text, n == 4096 ? "%03x:" : "%02x:", unsigned(line));
                std::string row = text;
                for (std::size_t b = 0; b < 16; ++b) {
                    std::snprintf(text, sizeof text, " %02x", unsigned(f.dump->bytes[line + b]));
                    row += text;
                }
                j["config"].push_back(row);
            }
        }
        OrderedJson raw = OrderedJson::object();
        for (const auto& [offset, d] : dwords) {
            std::uint32_t value = d.value;
            if (f.dump && offset + 4 <= f.dump->bytes.size()) {
                const std::uint32_t shown = DumpDword(*f.dump, offset);
                // Bytes that were not read come from the dump, and a dword that then equals the
                // dump is left out, as "config" already holds it. What remains overrides the dump
                // when the board loads, since ParsePciFunctions applies the dwords last. Without a
                // dump the unread bytes are written as zero.
                value |= shown & ~d.mask;
                if (value == shown) continue;
            }
            // ParsePciFunctions takes dword offsets up to 0xFC. An all-ones value is dropped
            // without a note, since a register beyond the space a board gives reads as all ones
            // anyway.
            if (offset > 0xFC) {
                if (value != kAllOnes<std::uint32_t>)
                    notes.push_back("PCI " + At(location) + " offset " + Hex(offset) +
                                    ": beyond the header, which a board holds only as part of "
                                    "the whole configuration space");
                continue;
            }
            raw[Hex(offset)] = Hex(value, 8);
        }
        if (!raw.empty()) j["dwords"] = raw;
        return j;
    }

    std::map<std::uint32_t, KnownFunction> functions_;
};

// ---- Refusals ----

class RefusalRecord {
public:
    void Port(const trace_line::Parsed& a) {
        // The reason names the byte that was refused, which may lie past the access's first.
        unsigned named = 0;
        std::uint16_t port = a.port;
        // A 4-byte access at 0xCF8 whose reason starts with "port 0xCFA:" is filed under 0xCFA. A
        // number outside the bytes of the access is ignored and its first port is used.
        if (std::sscanf(a.refused.c_str(), "port 0x%x:", &named) == 1 && named >= a.port &&
            named < a.port + unsigned(Width(a.op)))
            port = std::uint16_t(named);
        // emplace keeps the first reason when a port is refused again.
        ports_.emplace(port, a.refused);
    }
    // Keeps one entry per function: the lowest refused offset together with the reason seen first.
    // Refusals at 0x40 and then at 0x10 give an entry from 0x10 with the reason of the one at
    // 0x40.
    void Pci(std::uint32_t location, unsigned offset, const std::string& reason) {
        auto [it, added] = pci_.emplace(location, std::pair{offset, reason});
        if (!added && offset < it->second.first) it->second.first = offset;
        reasons_.insert(reason);
        ++pciRefused_;
    }
    // Counts configuration reads whether refused or not. Sort must call it for each one, as Json
    // compares this count with the refusals to tell whether all of PCI was out of reach.
    void PciRead() { ++pciReads_; }

    OrderedJson Json() const {
        OrderedJson list = OrderedJson::array();
        for (const auto& [port, reason] : ports_)
            list.push_back({{"port", Hex(port)}, {"reason", reason}});
        // Every configuration read refused alike: the whole of PCI was out of reach.
        if (pciRefused_ && pciRefused_ == pciReads_ && reasons_.size() == 1) {
            // The wildcard stands for every function, so the entries for single functions are left
            // out.
            list.push_back({{"pci", "*"}, {"reason", *reasons_.begin()}});
            return list;
        }
        for (const auto& [location, refused] : pci_) {
            OrderedJson r{{"pci", At(location)}};
            // Offset 0 is left unsaid: an entry without "from" had its refusal at the very start
            // of the space.
            if (refused.first) r["from"] = Hex(refused.first);
            r["reason"] = refused.second;
            list.push_back(r);
        }
        return list;
    }

private:
    std::map<std::uint16_t, std::string> ports_;
    std::map<std::uint32_t, std::pair<unsigned, std::string>> pci_;
    std::set<std::string> reasons_;
    std::size_t pciRefused_ = 0, pciReads_ = 0;
};

// ---- The run, device by device ----

struct Devices {
    // In run order, with refused accesses, the 32-bit latch writes and the bytes of the PCI data
    // window left out.
    std::vector<ByteCycle> cycles;
    PciRecord pci;
    RefusalRecord refused;
};

// Each step to where it went: byte cycles for the port devices, what PCI configuration space
// showed, and what was refused. Mechanism #1 reads are PCI, at the function the latch selects.
Devices Sort(const std::vector<Step>& steps, const Observation& o, bool readsZero,
             std::vector<std::string>& notes) {
    Devices d;
    // The enable bit starts clear, so window reads before the first latch write are credited to no
    // function.
    std::uint32_t latch = 0;
    for (const Step& s : steps) {
        const trace_line::Parsed& a = s.access;
        // True if any byte of the access falls in 0xCFC to 0xCFF; a 2-byte read at 0xCFB counts,
        // for its second byte.
        const bool window = a.port + Width(a.op) > kConfigData && a.port <= kConfigData + 3;
        const bool latched = (latch & kConfigEnable) != 0;
        // A latch of 0x8000FA08 selects 0x00FA, which is 00:1f.2 in Location's layout.
        const std::uint32_t selected = latch >> 8 & 0xFFFF;
        if (a.op == Op::PciCfgRead) {
            d.refused.PciRead();
            if (!a.refused.empty())
                d.refused.Pci(Location(a.bus, a.device, a.function), a.reg * 4u, a.refused);
            else
                d.pci.Learn(Location(a.bus, a.device, a.function), a.reg * 4u, a.value,
                            0xFFFFFFFFu, notes);
            continue;
        }
        if (IsRead(a.op) && window && latched) d.refused.PciRead();
        if (!a.refused.empty()) {
            // A reason that starts with "port " blames the port itself. Any other reason on an
            // enabled window read is charged to the function and register the latch selects.
            if (IsRead(a.op) && window && latched && a.refused.rfind("port ", 0) != 0)
                d.refused.Pci(selected, latch & 0xFC, a.refused);
            else
                d.refused.Port(a);
            // A refused access leaves no other trace: a refused latch write does not move the
            // latch, and no byte cycle is recorded.
            continue;
        }
        // A 32-bit write at 0xCF8 sets the latch and is not passed on as byte cycles. Other writes
        // that touch these ports fall through to the byte loop and leave the latch alone.
        if (a.op == Op::OutPortd && a.port == kConfigAddress) {
            latch = a.value;
            continue;
        }
        // Wider accesses split into bytes, the lowest at the lowest port: a 16-bit read of 0x8625
        // at 0x2E becomes 0x25 at 0x2E and 0x86 at 0x2F.
        for (int i = 0; i < Width(a.op); ++i) {
            const auto port = std::uint16_t(a.port + i);
            const auto byte = std::uint8_t(a.value >> (8 * i));
            if (port < kConfigData || port > kConfigData + 3) {
                d.cycles.push_back({port, !IsRead(a.op), byte});
                continue;
            }
            // The latch gives the dword and the port gives the byte in it: with offset 0x08
            // latched, a byte read at 0xCFE is lane 2 and is learned under mask 0x00FF0000. Window
            // writes, reads with the enable bit clear and reads of a machine that reads zero teach
            // nothing.
            const unsigned lane = port - kConfigData;
            if (IsRead(a.op) && latched && !readsZero)
                d.pci.Learn(selected, latch & 0xFC, std::uint32_t(byte) << (8 * lane),
                            0xFFu << (8 * lane), notes);
        }
    }
    // The dumps come last so that they are checked against everything the run read.
    for (const ConfigSpace& space : o.configSpaces) d.pci.Dump(space, notes);
    return d;
}

// Reads of ports that nothing saved claims, where something answered.
void NoteUnclaimed(const std::vector<ByteCycle>& cycles,
                   const std::vector<recording::RecordedHost>& hosts,
                   std::vector<std::string>& notes) {
    std::set<std::uint16_t> noted;
    for (const ByteCycle& c : cycles) {
        // 0xFF is what a port reads when nothing answers. Each port is noted once, with the first
        // other value it gave.
        if (c.write || c.value == 0xFF || noted.count(c.port)) continue;
        bool claimed = false;
        for (std::uint16_t pair : kConfigPairs) claimed = claimed || c.port == pair || c.port == pair + 1;
        for (const auto& host : hosts)
            claimed = claimed || (c.port >= host.base && c.port < host.base + 16u);
        if (claimed) continue;
        noted.insert(c.port);
        notes.push_back("port " + Hex(c.port, 4) + ": read " + Hex(c.value) +
                        ", and no device a board describes answers there");
    }
}

// ---- The saved record ----

OrderedJson SavedJson(const Observation& o, const std::vector<Step>& steps,
                      std::vector<std::string>& notes) {
    // Slot 0 holds the load and slot i + 1 question i, which is Step::question shifted up by one.
    std::vector<std::vector<std::string>> lines(o.questions.size() + 1);
    for (const Step& s : steps) lines[std::size_t(s.question + 1)].push_back(StepLine(s));

    OrderedJson saved = OrderedJson::object();
    if (!o.tool.empty()) saved["tool"] = o.tool;
    if (!o.version.empty()) saved["version"] = o.version;
    if (!o.date.empty()) saved["date"] = o.date;
    OrderedJson dmi = OrderedJson::object();
    for (const auto& [name, value] : o.dmi) {
        bool kept = false;
        for (const char* known : kSavedDmiNames) kept = kept || name == known;
        if (kept)
            dmi[name] = value;
        else
            notes.push_back("DMI " + name + ": left out, it is not a name of the machine");
    }
    if (!dmi.empty()) saved["dmi"] = dmi;
    // Count and digest are taken over the lines StepLine rebuilt, not over the text the tool
    // handed in.
    OrderedJson attach{{"accesses", lines[0].size()}, {"trace", TraceDigest(lines[0])}};
    if (o.attachRefused) attach["undetermined"] = PublicReason(o.attachReason);
    saved["attach"] = attach;
    saved["questions"] = OrderedJson::array();
    for (std::size_t i = 0; i < o.questions.size(); ++i) {
        const ObservedQuestion& q = o.questions[i];
        OrderedJson item{{"query", q.query}};
        // A question with a refused access gets its reason in place of an answer, not both.
        if (q.refused)
            item["undetermined"] = PublicReason(q.reason);
        else
            item["answer"] = q.answer;
        item["accesses"] = lines[i + 1].size();
        item["trace"] = TraceDigest(lines[i + 1]);
        saved["questions"].push_back(item);
    }
    return saved;
}

// ---- Playing the board against the run ----

void Replay(const std::string& json, const std::vector<Step>& steps, const Observation& o,
            std::vector<std::string>& notes) {
    // Plays the whole run on one freshly loaded machine, so state left by one question is there
    // for the next, as it was in the run. Differences become notes; a board that does not load is
    // an error.
    std::unique_ptr<Machine> m;
    try {
        m = LoadBoard(json);
    } catch (const BoardError& e) {
        throw RecordError(std::string("the saved board does not load: ") + e.what());
    }
    Access last;
    m->SetTracing(false);
    // last holds the access just made, which is what RefusalReason and Line are asked about after
    // each step.
    m->SetTraceListener([&last](const Access& a) { last = a; });
    struct Differ {
        std::size_t count = 0, first = 0;
        std::string was, now;
    };
    std::map<int, Differ> differ;
    // Accesses made so far per question, so that a note can give the place within the question and
    // not within the run.
    std::map<int, std::size_t> position;
    for (const Step& s : steps) {
        const trace_line::Parsed& a = s.access;
        const std::size_t at = position[s.question]++;
        // Starts as the recorded value, so a write, which returns nothing, can differ in its
        // refusal alone.
        std::uint32_t value = a.value;
        switch (a.op) {
        case Op::InPort: value = m->InPort(a.port); break;
        case Op::InPortw: value = m->InPortw(a.port); break;
        case Op::OutPort: m->OutPort(a.port, std::uint8_t(a.value)); break;
        case Op::OutPortd: m->OutPortd(a.port, a.value); break;
        case Op::PciCfgRead: value = m->PciCfgRead(a.bus, a.device, a.function, a.reg); break;
        }
        if (value == a.value && m->RefusalReason(last) == a.refused) continue;
        Differ& d = differ[s.question];
        // Further differences are merely counted: once one access goes astray, later ones may
        // follow from it, so the first is the one worth showing.
        if (d.count++ == 0) {
            d.first = at;
            d.was = StepLine(s);
            d.now = m->Line(last);
        }
    }
    for (const auto& [question, d] : differ)
        notes.push_back((question < 0 ? std::string("the load")
                                      : "question '" + o.questions[std::size_t(question)].query + "'") +
                        ": its access " + std::to_string(d.first + 1) + " replays as '" + d.now +
                        "' where it was '" + d.was + "' (" + std::to_string(d.count) +
                        " of its accesses differ)");
}

// ---- The file ----

// Shipped boards' layout: a value that fits on its line stays on it.
std::string Inline(const OrderedJson& v) {
    // One-line form, such as { "port": "0x002E" } or [1, 2]. Scalars and empty containers go to
    // dump(), and keys do too, which quotes and escapes them.
    if (!v.is_structured() || v.empty()) return v.dump();
    std::string text = v.is_object() ? "{ " : "[";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
        text += first ? "" : ", ";
        if (v.is_object()) text += OrderedJson(it.key()).dump() + ": ";
        text += Inline(*it);
        first = false;
    }
    return text + (v.is_object() ? " }" : "]");
}

// used is the number of columns already taken on the current line by the indent and the key. A
// value that would pass kInlineWidth is broken one level, and each member is then judged again on
// its own; a scalar stays whole however long it is.
void Print(const OrderedJson& v, std::size_t indent, std::size_t used, std::string& out) {
    const std::string one = Inline(v);
    if (!v.is_structured() || v.empty() || used + one.size() <= kInlineWidth) {
        out += one;
        return;
    }
    const std::string pad(indent + 2, ' ');
    out += v.is_object() ? "{\n" : "[\n";
    for (auto it = v.begin(); it != v.end(); ++it) {
        out += pad;
        std::size_t at = pad.size();
        if (v.is_object()) {
            const std::string key = OrderedJson(it.key()).dump() + ": ";
            out += key;
            at += key.size();
        }
        Print(*it, indent + 2, at, out);
        out += std::next(it) == v.end() ? "\n" : ",\n";
    }
    out += std::string(indent, ' ') + (v.is_object() ? "}" : "]");
}

// A vendor without a board name is not enough for a name, so the result is then the general one.
std::string Name(const Observation& o) {
    std::string vendor, board;
    for (const auto& [name, value] : o.dmi) {
        if (name == "board_vendor") vendor = value;
        if (name == "board_name") board = value;
    }
    if (board.empty()) return "saved board";
    return vendor.empty() ? board : vendor + " " + board;
}

}  // namespace

std::string PublicReason(const std::string& reason) {
    static const char* const kSystemFolders[] = {"/dev/", "/sys/", "/proc/"};
    std::string text;
    std::size_t i = 0;
    while (i < reason.size()) {
        // A slash starts a path at the beginning of the text or after a space or a quote, so the
        // one in "and/or" is left alone.
        const bool path = reason[i] == '/' && (i == 0 || reason[i - 1] == ' ' ||
                                               reason[i - 1] == '\'' || reason[i - 1] == '"');
        if (!path) {
            text += reason[i++];
            continue;
        }
        // A path runs to the words after it, which the library puts after ": " or ", ".
        std::size_t end = reason.size();
        // The nearest of the four marks ends the path; if none follows, it runs to the end of the
        // text. "open /tmp/tree/port: denied" becomes "open (a path): denied". A single space does
        // not end a path, since folder names may contain spaces.
        for (const char* after : {": ", ", ", "'", "\""})
            end = std::min(end, reason.find(after, i));
        // A colon that closes the whole text is punctuation, not part of the path, and is kept.
        if (end == reason.size() && reason.back() == ':') --end;
        const std::string named = reason.substr(i, end - i);
        bool system = false;
        for (const char* folder : kSystemFolders) system = system || named.rfind(folder, 0) == 0;
        text += system ? named : "(a path)";
        i = end;
    }
    return text;
}

// The steps are sorted by device first, the board's sections are built from that, and the finished
// text is played back last. Notes gather in the result along the way, from the sorting to the
// playback.
SavedBoard SaveBoard(const Observation& o) {
    SavedBoard saved;
    std::vector<std::string>& notes = saved.notes;
    const std::vector<Step> steps = Steps(o);
    const bool readsZero = ReadsZero(steps);
    Devices d = Sort(steps, o, readsZero, notes);

    OrderedJson board{{"name", Name(o)}};
    board["description"] =
        "What " + o.tool + (o.version.empty() ? "" : " " + o.version) + " saw" +
        (o.date.empty() ? "" : " on " + o.date) + ", asking " + std::to_string(o.questions.size()) +
        " questions in order: asked again, they get the answers and traces under saved.";
    OrderedJson chips = OrderedJson::array();
    std::vector<recording::RecordedHost> hosts;
    // When port reads are lost, their zeros say nothing about chips or hosts, so none are inferred
    // and the board carries the fault instead.
    if (!readsZero) {
        // Runs are gathered from both pairs before any chip is recorded, because RecordChip is
        // given the runs of both.
        std::vector<SuperIoChip::Key> runs;
        for (std::uint16_t pair : kConfigPairs)
            for (auto& run : recording::BareRuns(pair, d.cycles)) runs.push_back(run);
        for (std::uint16_t pair : kConfigPairs) {
            OrderedJson chip = recording::RecordChip(pair, d.cycles, runs, notes);
            if (!chip.is_null()) chips.push_back(chip);
        }
        hosts = recording::RecordSmbusHosts(d.cycles, notes);
        NoteUnclaimed(d.cycles, hosts, notes);
    }
    if (!chips.empty()) board["superio"] = chips;
    if (!hosts.empty()) {
        board["smbus"] = OrderedJson::array();
        for (const auto& host : hosts) board["smbus"].push_back(host.json);
    }
    const OrderedJson functions = d.pci.Functions(notes);
    if (!functions.empty()) board["pci"] = functions;
    if (readsZero) board["faults"] = {"reads_zero"};
    const OrderedJson refused = d.refused.Json();
    if (!refused.empty()) board["refused"] = refused;
    board["saved"] = SavedJson(o, steps, notes);

    std::string text;
    Print(board, 0, 0, text);
    // Playback needs the printed board and may itself add notes, so notes go in afterwards and the
    // board is printed a second time.
    Replay(text, steps, o, notes);
    if (!notes.empty()) {
        board["saved"]["notes"] = notes;
        text.clear();
        Print(board, 0, 0, text);
    }
    saved.json = text + "\n";
    return saved;
}

}  // namespace sim
