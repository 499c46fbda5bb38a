// Decimal numbers as a user writes them in a scenario file or on the
// command line: "1.5", "+0.001", "-2e3", and "1e-400", which is taken as 0
// (a double holds nothing that small). Infinities, NaN and values too
// large for a double are not numbers here.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orrery::sim {

// The number at the start of text; with whole, text must hold nothing else.
inline std::optional<double> ParseNumber(std::string_view text, bool whole = true) {
    const char* first = text.data();
    const char* end = text.data() + text.size();
    // from_chars takes a minus sign only.
    if (first != end && *first == '+' && first + 1 != end && first[1] != '-' && first[1] != '+') ++first;
    double value = 0.0;
    auto [last, error] = std::from_chars(first, end, value);
    if (last == first || (whole && last != end)) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Too small (it rounds to 0 or the nearest subnormal) or too large:
        // strtod says which ("C" locale: the program sets none).
        value = std::strtod(std::string(first, last).c_str(), nullptr);
    } else if (error != std::errc()) {
        return std::nullopt;
    }
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace orrery::sim
