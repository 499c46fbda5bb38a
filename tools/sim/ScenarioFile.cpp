// Scenario files: the CSV format of data/outer_solar_system.csv, with an
// optional radius column.
#include "Scenario.h"

#include "Errors.h"
#include "Numbers.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <numbers>
#include <string_view>

namespace orrery::sim {

namespace {

// Stripping the carriage return lets files with Windows line ends parse. The result is a view into
// text, empty when there is nothing but blanks.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The fields are views into line and hold only as long as its characters do. Empty fields are
// kept, so "a,,b" gives three and a trailing comma adds one. Quotes have no meaning here, so a
// name cannot contain a comma.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const auto comma = line.find(',', start);
        fields.push_back(Trim(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        if (comma == std::string_view::npos) return fields;
        start = comma + 1;
    }
}

// A number at the start of text (what follows it is ignored); empty when
// text does not start with one.
std::optional<double> LeadingNumber(std::string_view text) {
    return ParseNumber(Trim(text), false);
}

// The value of "G = <number>" in a comment line, if it has one.
std::optional<double> GravitationalConstantIn(std::string_view comment) {
    // Tries each G in turn. In "# GM = 3; G = 2.5" the first is followed by M and skipped; the
    // second is followed by an equals sign and gives 2.5. A G whose number does not parse does not
    // end the search.
    for (std::size_t at = comment.find('G'); at != std::string_view::npos; at = comment.find('G', at + 1)) {
        const bool wordStart = at == 0 || comment[at - 1] == ' ' || comment[at - 1] == '#' || comment[at - 1] == ';' ||
                               comment[at - 1] == '(';
        std::string_view rest = Trim(comment.substr(at + 1));
        if (!wordStart || rest.empty() || rest.front() != '=') continue;
        if (auto value = LeadingNumber(rest.substr(1))) return value;
    }
    return std::nullopt;
}

// The columns of every file, and the optional last one: without a radius a
// body raises no tides and has no extent for collisions.
const char* const kColumns[] = {"name", "mass", "x", "y", "z", "vx", "vy", "vz", "radius"};
constexpr std::size_t kRequiredColumns = 8;
constexpr std::size_t kAllColumns = 9;

}  // namespace

Scenario ReadScenarioFile(const std::string& path, std::optional<double> gravitationalConstant) {
    errno = 0;
    std::ifstream in(path);
    // errno holds the reason that the C library gave for the failed open.
    if (!in) throw RunError("cannot read the scenario file " + path + ": " + std::strerror(errno != 0 ? errno : EIO));

    Scenario scenario;
    scenario.name = path;
    std::optional<double> fileG;
    std::size_t columns = 0;  // 8 or 9, from the header
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = path + ":" + std::to_string(number) + ": ";
        std::string_view text = line;
        // A byte-order mark, as editors on Windows start a UTF-8 file with.
        if (number == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        text = Trim(text);
        if (text.empty()) continue;
        if (text.front() == '#') {
            if (!fileG) fileG = GravitationalConstantIn(text);
            continue;
        }
        const std::vector<std::string_view> fields = SplitFields(text);
        if (columns == 0) {
            bool header = fields.size() == kRequiredColumns || fields.size() == kAllColumns;
            for (std::size_t k = 0; header && k < fields.size(); ++k) header = fields[k] == kColumns[k];
            if (!header) {
                throw RunError(where + "the header must be name,mass,x,y,z,vx,vy,vz with an optional ,radius");
            }
            columns = fields.size();
            continue;
        }
        if (fields.size() != columns) {
            throw RunError(where + "expected the " + std::to_string(columns) + " columns of the header, found " +
                           std::to_string(fields.size()));
        }
        double values[kAllColumns - 1] = {};
        for (std::size_t k = 1; k < columns; ++k) {
            const std::optional<double> value = ParseNumber(fields[k]);
            if (!value) {
                throw RunError(where + "the " + kColumns[k] + " \"" + std::string(fields[k]) + "\" is not a finite number");
            }
            values[k - 1] = *value;
        }
        if (values[0] < 0.0) throw RunError(where + "the mass must not be negative");
        if (values[7] < 0.0) throw RunError(where + "the radius must not be negative");
        const auto id = static_cast<BodyId>(scenario.bodies.size());
        std::string name = fields[0].empty() ? "body" + std::to_string(id + 1) : std::string(fields[0]);
        scenario.bodies.push_back({std::move(name), MakeBodyData(id, values[0], {values[1], values[2], values[3]},
                                                                 {values[4], values[5], values[6]})});
        scenario.bodies.back().data.Radius = values[7];
        // A body of mass 0 pulls on nothing: as an attractor it would only
        // make every force evaluation O(N^2) for a file of test particles.
        if (values[0] == 0.0) scenario.bodies.back().data.Flags &= ~static_cast<std::uint32_t>(BodyFlags_Attractor);
    }
    if (in.bad()) {
        throw RunError("cannot read the scenario file " + path + ": " + std::strerror(errno != 0 ? errno : EIO));
    }
    scenario.radii = columns == kAllColumns;
    if (scenario.bodies.empty()) throw RunError("the scenario file " + path + " holds no bodies");
    if (gravitationalConstant) {
        scenario.gravitationalConstant = *gravitationalConstant;
    } else if (fileG) {
        scenario.gravitationalConstant = *fileG;
    } else {
        throw RunError("the scenario file " + path + " gives no G (a comment \"G = ...\"): pass --G");
    }

    // A step and a length from the Kepler periods about the heaviest body:
    // 1/400 of the shortest, and one revolution of the slowest.
    std::size_t heaviest = 0;
    for (std::size_t k = 1; k < scenario.bodies.size(); ++k) {
        if (scenario.bodies[k].data.Mass > scenario.bodies[heaviest].data.Mass) heaviest = k;
    }
    double shortest = std::numeric_limits<double>::infinity();
    double longest = 0.0;
    const BodyData& centre = scenario.bodies[heaviest].data;
    for (std::size_t k = 0; k < scenario.bodies.size(); ++k) {
        if (k == heaviest) continue;
        const BodyData& b = scenario.bodies[k].data;
        const double dx = b.Position.x - centre.Position.x;
        const double dy = b.Position.y - centre.Position.y;
        const double dz = b.Position.z - centre.Position.z;
        const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double period =
            2.0 * std::numbers::pi * std::sqrt(r * r * r / (scenario.gravitationalConstant * (centre.Mass + b.Mass)));
        if (std::isfinite(period) && period > 0.0) {
            shortest = std::min(shortest, period);
            longest = std::max(longest, period);
        }
    }
    if (std::isfinite(shortest) && longest > 0.0) {
        scenario.dt = shortest / 400.0;
        scenario.duration = longest;
    }
    return scenario;
}

}  // namespace orrery::sim
