/*
 * Turns the argument vector into one Options value, or throws a UsageError, which main prints
 * before it exits with code 2. ParseOptions walks the arguments once from left to right: plain
 * flags are settled first, the other options are reduced to a name and a value, and the small
 * parsers above it check the numeric values. Rules that involve two options wait until the walk is
 * over. The integrator table supplies the default, the lookup and the names listed in the error
 * and in the help.
 */
#include "Options.h"

#include "Errors.h"
#include "Numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

namespace orrery::sim {

namespace {

// The whole text has to be the number: "+0.001" passes, "1.5x" does not. Zero and negative values
// pass here, so a caller that minds them checks for itself.
double ParseDouble(std::string_view option, std::string_view text) {
    const std::optional<double> value = ParseNumber(text);
    if (!value) throw UsageError(std::string(option) + " needs a finite number, not \"" + std::string(text) + "\"");
    return *value;
}

// A number too small for a double arrives here as 0 and is refused as well: "1e-400" parses, then
// fails the test against 0.
double ParsePositive(std::string_view option, std::string_view text) {
    const double value = ParseDouble(option, text);
    if (!(value > 0.0)) throw UsageError(std::string(option) + " must be greater than 0, not " + std::string(text));
    return value;
}

// Both bounds are inclusive. Digits with an optional minus sign are all that from_chars takes
// here, so "1e6", "2.0" and "+5" are refused as not whole, and so is a number beyond 64 bits. "-5"
// does parse, and fails on the range instead.
std::int64_t ParseCount(std::string_view option, std::string_view text, std::int64_t smallest,
                        std::int64_t largest = std::numeric_limits<std::int64_t>::max()) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [last, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || last != end) {
        throw UsageError(std::string(option) + " needs a whole number, not \"" + std::string(text) + "\"");
    }
    if (value < smallest || value > largest) {
        throw UsageError(std::string(option) + " must lie between " + std::to_string(smallest) + " and " +
                         std::to_string(largest) + ", not " + std::string(text));
    }
    return value;
}

// Names come in table order, so an entry added to the integrator table appears in the error
// message and the help without a change here.
std::string IntegratorNames() {
    std::string names;
    for (const IntegratorInfo& info : Integrators()) {
        if (!names.empty()) names += ", ";
        names += info.name;
    }
    return names;
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
    Options options;
    // Main dereferences this pointer, so the name has to exist in the integrator table. An unknown
    // --integrator throws below, which keeps the pointer non-null in what is returned.
    options.integrator = FindIntegrator("forest-ruth");
    // A repeated option overwrites the earlier one: "--dt 1 --dt 2" runs with 2.
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            // The walk goes on after --help, so a bad argument later in the line still throws and
            // main reports that instead of printing the help.
            options.help = true;
            continue;
        }
        if (argument == "--tides") {
            options.tides = true;
            continue;
        }
        if (argument == "--no-progress") {
            options.progress = false;
            continue;
        }
        if (argument == "--view-hold") {
            options.viewHold = true;
            continue;
        }
        if (argument == "--view") {
            // The port is optional: taken when the next argument is a number.
            options.view = true;
            // An empty argument holds no non-digit either, hence the extra test for the
            // terminator. "--view 8080" consumes both arguments; in "--view --tides" the second is
            // left for the next turn of the loop.
            if (i + 1 < argc && std::string_view(argv[i + 1]).find_first_not_of("0123456789") == std::string_view::npos &&
                argv[i + 1][0] != '\0') {
                options.viewPort = static_cast<int>(ParseCount("--view", argv[++i], 0, 65535));
            }
            continue;
        }
        if (argument.substr(0, 2) != "--") {
            throw UsageError("unexpected argument \"" + std::string(argument) + "\" (see --help)");
        }
        // Both "--name value" and "--name=value".
        std::string_view name = argument;
        std::string_view value;
        // Split at the first '=', so the value may contain more of them: "--output=a=b.csv" gives
        // the file name "a=b.csv".
        if (const auto equals = argument.find('='); equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        } else {
            // Checked before the next argument is consumed, so that a misspelt name is reported as
            // unknown and not as lacking a value. A new option with a value needs an entry here
            // and a branch below; without the entry it works only as "--name=value".
            static constexpr std::string_view kValued[] = {
                "--scenario", "--scenario-file", "--integrator", "--dt", "--steps", "--time", "--output",
                "--every", "--threads", "--bodies", "--seed", "--G", "--softening", "--library",
                "--view-address"};
            bool valued = false;
            for (std::string_view known : kValued) valued = valued || known == name;
            if (!valued) throw UsageError("unknown option " + std::string(name) + " (see --help)");
            if (i + 1 >= argc) throw UsageError(std::string(name) + " needs a value");
            // Taken whatever it looks like, a leading '-' included, which lets "--G -1" through.
            value = argv[++i];
        }

        if (name == "--scenario") {
            options.scenario = value;
            // Records that the option was given, so that the conflict with --scenario-file is
            // noticed even when the name equals the default.
            options.scenarioGiven = true;
        } else if (name == "--scenario-file") {
            // An empty file name means "not given" in the check after the loop.
            if (value.empty()) throw UsageError("--scenario-file needs a file name");
            options.scenarioFile = value;
        } else if (name == "--integrator") {
            options.integrator = FindIntegrator(value);
            if (options.integrator == nullptr) {
                throw UsageError("unknown integrator \"" + std::string(value) + "\" (known: " + IntegratorNames() + ")");
            }
        } else if (name == "--dt") {
            options.dt = ParsePositive(name, value);
        } else if (name == "--steps") {
            options.steps = ParseCount(name, value, 1);
        } else if (name == "--time") {
            options.time = ParsePositive(name, value);
        } else if (name == "--output") {
            // Main reads an empty output as no trajectory at all.
            if (value.empty()) throw UsageError("--output needs a file name");
            options.output = value;
        } else if (name == "--every") {
            options.every = ParseCount(name, value, 1);
        } else if (name == "--threads") {
            // The upper bound keeps the narrowing to int lossless.
            options.threads = static_cast<int>(ParseCount(name, value, 1, 4096));
        } else if (name == "--bodies") {
            options.bodies = ParseCount(name, value, 1, 10'000'000);
        } else if (name == "--seed") {
            // Parsed as signed and at least 0, so the cast keeps the value; the largest seed is
            // 2^63 - 1.
            options.seed = static_cast<std::uint64_t>(ParseCount(name, value, 0));
        } else if (name == "--G") {
            options.gravitationalConstant = ParseDouble(name, value);
        } else if (name == "--softening") {
            options.softening = ParseDouble(name, value);
            // 0 is accepted and remains distinct from leaving the option out.
            if (*options.softening < 0.0) throw UsageError("--softening must not be negative");
        } else if (name == "--library") {
            if (value.empty()) throw UsageError("--library needs a path");
            options.library = value;
        } else if (name == "--view") {
            // Reached by "--view=PORT" only, since the bare form was handled above; here an empty
            // port is an error.
            options.view = true;
            options.viewPort = static_cast<int>(ParseCount(name, value, 0, 65535));
        } else if (name == "--view-address") {
            if (value.empty()) throw UsageError("--view-address needs an address");
            options.viewAddress = value;
        } else {
            // Names written with '=' skip the list above and end here when no branch matches:
            // "--foo=1", but also a flag given a value, such as "--tides=1".
            throw UsageError("unknown option " + std::string(name) + " (see --help)");
        }
    }
    // Tested after the loop so that the order of the options does not matter: "--view-hold --view"
    // is fine.
    if (options.viewHold && !options.view) throw UsageError("--view-hold needs --view");
    if (options.steps && options.time) throw UsageError("give --steps or --time, not both");
    if (options.scenarioGiven && !options.scenarioFile.empty()) {
        throw UsageError("give --scenario or --scenario-file, not both");
    }
    return options;
}

std::string HelpText() {
    // The defaults and exit codes in this text are written by hand and have to be kept in step
    // with the code; only the integrator names are filled in at run time.
    return "usage: orrery-sim [options]\n"
           "\n"
           "Runs an N-body scenario through liborrery.so and prints a summary of its\n"
           "conservation errors and speed. With no options: the outer solar system.\n"
           "\n"
           "  --scenario NAME        outer-solar-system (default), figure-eight, ring, cluster\n"
           "  --scenario-file FILE   bodies from a CSV: name,mass,x,y,z,vx,vy,vz[,radius];\n"
           "                         '#' comments, G from a comment \"G = ...\" or --G;\n"
           "                         bodies of mass 0 attract nothing\n"
           "  --integrator NAME      " + IntegratorNames() + "\n"
           "                         (default forest-ruth)\n"
           "  --dt X                 time step (default: the scenario's)\n"
           "  --steps N | --time T   length of the run (default: the scenario's)\n"
           "  --output FILE.csv      write time,body,x,y,z,vx,vy,vz every --every steps\n"
           "  --every K              output stride in steps (default 10)\n"
           "  --threads N            run the library on N CPUs of the affinity mask (default: all)\n"
           "  --bodies N             cluster: number of stars (4096); ring: particles (100000)\n"
           "  --seed S               random seed of cluster and ring (default 1)\n"
           "  --G X                  gravitational constant, overriding the scenario's\n"
           "  --softening X          softening added to r^2 (squared length units)\n"
           "  --tides                resolve tidal effects after every step\n"
           "  --no-progress          no progress on stderr (a bar on a terminal, otherwise\n"
           "                         a line every 5 s)\n"
           "  --library PATH         the liborrery.so to load (default: the one beside the program)\n"
           "  --view [PORT]          serve a live 3D view of the run on 127.0.0.1:PORT (default 0:\n"
           "                         a free port); prints its address on stderr\n"
           "  --view-address ADDR    serve the view on ADDR instead of the loopback\n"
           "  --view-hold            keep serving the view after the last step, until Ctrl-C\n"
           "  --help                 this text\n"
           "\n"
           "Exit status: 0 on success, 1 when the run fails, 2 for a bad command line.\n";
}

}  // namespace orrery::sim
