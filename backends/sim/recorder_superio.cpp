// A Super I/O chip from what its configuration port pair read: the chip is played by the
// simulator's own model while its unknowns are guessed. Its keys, exit forms and whether it
// was already in configuration mode are tried; its registers are learned at their first read,
// and every later read must agree. Of the guesses that explain every read, the one with the
// fewest assumptions wins: fewest keys, asleep at power-up, fewest reads of all ones taken
// for register contents, fewest exit forms, and among those the forms the run did send it.
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "backends/sim/recorder_parts.h"

namespace sim::recording {

namespace {

constexpr std::size_t kMostKeys = 4;
constexpr std::size_t kLongestKey = 8;
constexpr int kPlaysPerGuess = 4000;

struct PairCycle {
    bool index;  // else the data port
    bool write;
    std::uint8_t value;
};

using Register = std::pair<int, std::uint8_t>;  // logical device (-1: global), register

struct Guess {
    std::vector<SuperIoChip::Key> keys;
    SuperIoChip::Exits exits;
    bool awake = false;
};

struct Played {
    bool explains = false;
    std::size_t failedAt = 0;     // the first read that the guess does not give
    bool asleepThere = false;     // ... read from a chip that was waiting for its key
    std::size_t asleepSince = 0;  // where the chip last began waiting
    std::map<Register, std::uint8_t> initial;  // each register as it was at power-up
    std::set<std::uint8_t> ldns;               // the logical devices the run reached
    int allOnesLearned = 0;
    bool iteSent = false, winbondSent = false;  // an exit form written while awake
};

int LdnOf(const SuperIoChip& chip) {
    return chip.Index() < 0x30 ? -1 : chip.SelectedLdn();
}

void Set(SuperIoChip& chip, const Register& r, std::uint8_t value) {
    if (r.first < 0)
        chip.SetGlobal(r.second, value);
    else
        chip.SetLdnRegister(std::uint8_t(r.first), r.second, value);
}

// The chip of the guess over the pair's cycles, learning each register at its first read
// unless the run wrote it first.
Played Play(std::uint16_t indexPort, const std::vector<PairCycle>& cycles, const Guess& guess) {
    SuperIoChip chip(indexPort, guess.keys, guess.exits);
    chip.SetConfigMode(guess.awake);
    const std::uint16_t dataPort = std::uint16_t(indexPort + 1);
    std::set<Register> read, written;
    Played p;
    const auto reach = [&](int ldn) {
        if (ldn < 0) return;
        p.ldns.insert(std::uint8_t(ldn));
        if (!chip.HasLdn(std::uint8_t(ldn))) chip.AddLdn(std::uint8_t(ldn));
    };
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        const PairCycle& c = cycles[i];
        const bool awake = chip.InConfigMode();
        const Register r{LdnOf(chip), chip.Index()};
        if (c.write) {
            if (awake && c.index && c.value == SuperIoChip::kWinbondExit) p.winbondSent = true;
            if (awake && !c.index) {
                if (r.second == SuperIoChip::kConfigControl && (c.value & SuperIoChip::kIteExitBit)) p.iteSent = true;
                reach(r.first);
            }
            chip.Write(c.index ? indexPort : dataPort, c.value);
            if (awake && !c.index && chip.InConfigMode() && chip.Register(r.first, r.second) == c.value)
                written.insert(r);
            if (awake && !chip.InConfigMode()) p.asleepSince = i + 1;
            continue;
        }
        if (awake && !c.index) {
            reach(r.first);
            if (read.insert(r).second && !written.count(r)) {
                p.initial[r] = c.value;
                p.allOnesLearned += c.value == 0xFF;
                Set(chip, r, c.value);
            }
        }
        if (chip.Read(c.index ? indexPort : dataPort) != c.value) {
            p.failedAt = i;
            p.asleepThere = !awake;
            return p;
        }
    }
    p.explains = true;
    return p;
}

// An index write is bare when no data access follows it: a key byte or an exit, not the
// selection of a register.
bool Bare(const std::vector<PairCycle>& cycles, std::size_t i) {
    return cycles[i].index && cycles[i].write &&
           (i + 1 == cycles.size() || cycles[i + 1].index);
}

std::vector<SuperIoChip::Key> RunsIn(const std::vector<PairCycle>& cycles, std::size_t from,
                                     std::size_t to) {
    std::vector<SuperIoChip::Key> runs;
    SuperIoChip::Key run;
    for (std::size_t i = from; i < to; ++i) {
        if (Bare(cycles, i)) {
            run.push_back(cycles[i].value);
            continue;
        }
        if (!run.empty()) runs.push_back(run);
        run.clear();
    }
    if (!run.empty()) runs.push_back(run);
    return runs;
}

// The keys that could have woken the chip before the read at `failedAt`: the endings of the
// bare runs since it last began waiting, the nearest run first, and within a run first the
// endings that stand somewhere as a whole run of their own, longest first.
std::vector<SuperIoChip::Key> Candidates(const std::vector<PairCycle>& cycles, const Played& p,
                                         const std::vector<SuperIoChip::Key>& wholeRuns) {
    std::vector<SuperIoChip::Key> found;
    const auto runs = RunsIn(cycles, p.asleepSince, p.failedAt);
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        std::vector<SuperIoChip::Key> whole, other;
        const std::size_t longest = std::min(run->size(), kLongestKey);
        for (std::size_t n = longest; n >= 1; --n) {
            const SuperIoChip::Key ending(run->end() - std::ptrdiff_t(n), run->end());
            const bool stands =
                std::find(wholeRuns.begin(), wholeRuns.end(), ending) != wholeRuns.end();
            (stands ? whole : other).push_back(ending);
        }
        for (auto* list : {&whole, &other})
            for (const auto& key : *list)
                if (std::find(found.begin(), found.end(), key) == found.end()) found.push_back(key);
    }
    return found;
}

struct Search {
    std::uint16_t indexPort;
    const std::vector<PairCycle>& cycles;
    const std::vector<SuperIoChip::Key>& wholeRuns;
    int plays = 0;
    std::optional<std::pair<Guess, Played>> furthest;

    // The first set of keys, in the order of the candidates, under which the chip of `guess`
    // explains every read.
    std::optional<std::pair<Guess, Played>> Keys(Guess guess) {
        if (plays++ > kPlaysPerGuess) return std::nullopt;
        Played p = Play(indexPort, cycles, guess);
        if (p.explains) return std::pair{guess, p};
        if (!furthest || p.failedAt > furthest->second.failedAt) furthest = {guess, p};
        if (!p.asleepThere || guess.keys.size() == kMostKeys) return std::nullopt;
        for (const SuperIoChip::Key& key : Candidates(cycles, p, wholeRuns)) {
            if (std::find(guess.keys.begin(), guess.keys.end(), key) != guess.keys.end()) continue;
            Guess more = guess;
            more.keys.push_back(key);
            if (auto found = Keys(more)) return found;
        }
        return std::nullopt;
    }
};

// Fewer assumptions first; see the top of the file.
auto Cost(const Guess& g, const Played& p) {
    const int forms = int(g.exits.ite) + int(g.exits.winbond);
    const int unsent = int(g.exits.ite && !p.iteSent) + int(g.exits.winbond && !p.winbondSent);
    return std::tuple{g.keys.size() + std::size_t(g.awake), p.allOnesLearned, forms, unsent,
                      g.awake};
}

OrderedJson Bytes(const SuperIoChip::Key& key) {
    OrderedJson bytes = OrderedJson::array();
    for (std::uint8_t b : key) bytes.push_back(Hex(b));
    return bytes;
}

OrderedJson ChipJson(std::uint16_t indexPort, const Guess& g, const Played& p) {
    OrderedJson chip{{"port", Hex(indexPort)}, {"chip", "seen"}};
    chip["keys"] = OrderedJson::array();
    for (const auto& key : g.keys) chip["keys"].push_back(Bytes(key));
    chip["exit"] = OrderedJson::array();
    if (g.exits.ite) chip["exit"].push_back("ite");
    if (g.exits.winbond) chip["exit"].push_back("winbond");
    if (g.awake) chip["config_mode"] = true;
    OrderedJson globals = OrderedJson::object();
    std::map<std::uint8_t, OrderedJson> ldns;
    for (std::uint8_t ldn : p.ldns) ldns[ldn] = OrderedJson::object();
    for (const auto& [r, value] : p.initial) {
        OrderedJson& into = r.first < 0 ? globals : ldns[std::uint8_t(r.first)];
        into[Hex(r.second)] = Hex(value);
    }
    if (!globals.empty()) chip["registers"] = globals;
    if (!ldns.empty()) {
        chip["ldn"] = OrderedJson::object();
        for (auto& [ldn, regs] : ldns) chip["ldn"][Hex(ldn)] = regs;
    }
    return chip;
}

std::vector<PairCycle> PairCycles(std::uint16_t indexPort, const std::vector<ByteCycle>& cycles) {
    std::vector<PairCycle> pair;
    for (const ByteCycle& c : cycles)
        if (c.port == indexPort || c.port == indexPort + 1)
            pair.push_back({c.port == indexPort, c.write, c.value});
    return pair;
}

}  // namespace

std::vector<SuperIoChip::Key> BareRuns(std::uint16_t indexPort,
                                       const std::vector<ByteCycle>& cycles) {
    const auto pair = PairCycles(indexPort, cycles);
    return RunsIn(pair, 0, pair.size());
}

OrderedJson RecordChip(std::uint16_t indexPort, const std::vector<ByteCycle>& cycles,
                       const std::vector<SuperIoChip::Key>& runs,
                       std::vector<std::string>& notes) {
    const auto pair = PairCycles(indexPort, cycles);
    // A chip that never answers reads as no chip at all.
    if (std::none_of(pair.begin(), pair.end(),
                     [](const PairCycle& c) { return !c.write && c.value != 0xFF; }))
        return nullptr;

    constexpr SuperIoChip::Exits kExitForms[] = {{true, false}, {false, true}, {true, true}};
    std::optional<std::pair<Guess, Played>> best, furthest;
    for (bool awake : {false, true}) {
        for (const SuperIoChip::Exits& exits : kExitForms) {
            Search search{indexPort, pair, runs, 0, std::nullopt};
            Guess guess;
            guess.exits = exits;
            guess.awake = awake;
            auto found = search.Keys(guess);
            if (search.furthest &&
                (!furthest || search.furthest->second.failedAt > furthest->second.failedAt))
                furthest = search.furthest;
            if (found && (!best || Cost(found->first, found->second) < Cost(best->first, best->second)))
                best = found;
        }
    }
    if (best) return ChipJson(indexPort, best->first, best->second);
    if (!furthest) return nullptr;
    notes.push_back("Super I/O " + Hex(indexPort) +
                    ": no one chip explains every read of the pair; the chip saved explains "
                    "them up to its cycle " + std::to_string(furthest->second.failedAt + 1) +
                    " of " + std::to_string(pair.size()));
    return ChipJson(indexPort, furthest->first, furthest->second);
}

}  // namespace sim::recording
