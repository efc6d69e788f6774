// Drawing the progress of the image being read, throttled to a few redraws a second.
#include "progress.hpp"

#include "terminal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

namespace kic::cli {

namespace {

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);
constexpr int MIN_BAR_WIDTH = 10;
constexpr int MAX_BAR_WIDTH = 30;
constexpr int MIN_NAME_WIDTH = 8;
constexpr int MAX_NAME_WIDTH = 24;
constexpr const char* CLEAR_TO_END = "\033[K";
// Below this a throughput figure is noise, and it is left out.
constexpr double MIN_RATE_SECONDS = 0.01;

// Far beyond any estimate worth showing, and within what 64 bits hold.
constexpr double MAX_TIME_LEFT_SECONDS = 9e18;

double seconds_since(progress_clock::time_point start, progress_clock::time_point now)
{
    return std::chrono::duration<double>(now - start).count();
}

std::string two_digits(std::uint64_t value)
{
    return (value < 10 ? "0" : "") + std::to_string(value);
}

std::string printf_string(const char* format, double value)
{
    char text[64];
    // A failure (negative) leaves text unspecified; a figure too long for it is cut.
    if (std::snprintf(text, sizeof text, format, value) < 0)
        return "";
    return text;
}

// Keeps the end of a long name, which tells images apart better than its start.
std::string fit_name(const std::string& name, std::size_t width)
{
    if (name.size() <= width)
        return name + std::string(width - name.size(), ' ');
    if (width <= 3)
        return name.substr(name.size() - width);
    return "..." + name.substr(name.size() - (width - 3));
}

std::string bar_text(int percent, int width)
{
    const int filled = std::clamp(percent, 0, 100) * width / 100;
    return "[" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
}

// Fixed-width fields after the bar, so that the bar keeps its place while it moves.
std::string bar_figures(const image_state& image, double elapsed)
{
    const std::string total = image.size_known ? format_bytes(image.size) : "?";
    std::string time_left = "--:--";
    if (image.size_known && image.bytes_done > 0 && image.bytes_done < image.size && elapsed > 0) {
        time_left =
            format_time_left((image.size - image.bytes_done) / (image.bytes_done / elapsed));
    }
    char text[128];
    if (std::snprintf(text, sizeof text, " %3d%%  %9s of %-9s  %12s  %5s left", image.percent,
                      format_bytes(image.bytes_done).c_str(), total.c_str(),
                      format_rate(image.bytes_done, elapsed).c_str(), time_left.c_str())
        < 0)
        return "";
    return text;
}

// Name, bar and figures within one terminal line (a wrapped line cannot be redrawn in
// place): the bar gives way first, then the name, down to their smallest widths.
std::string bar_line(const progress_state& state, const image_state& image,
                     progress_clock::time_point now)
{
    const std::string figures = bar_figures(image, seconds_since(image.started, now));
    const int room = state.columns - 1 - static_cast<int>(figures.size()) - 3;  // " [" "]"
    const int wanted_name = std::min(static_cast<int>(image.name.size()), MAX_NAME_WIDTH);
    const int name_width = std::min(wanted_name, std::max(MIN_NAME_WIDTH, room - MIN_BAR_WIDTH));
    const int bar_width = std::clamp(room - name_width, MIN_BAR_WIDTH, MAX_BAR_WIDTH);
    return fit_name(image.name, name_width) + " " + bar_text(image.percent, bar_width) + figures;
}

std::string finished_line(const image_state& image, progress_clock::time_point now)
{
    const double elapsed = seconds_since(image.started, now);
    std::string line =
        image.name + "  " + format_bytes(image.bytes_done) + "  " + format_seconds(elapsed);
    const std::string rate = format_rate(image.bytes_done, elapsed);
    if (!rate.empty())
        line += "  " + rate;
    return line;
}

void draw_bar(progress_state& state, const image_state& image, progress_clock::time_point now)
{
    *state.out << '\r' << bar_line(state, image, now) << CLEAR_TO_END << std::flush;
    state.last_draw = now;
}

// `image` is *state.current, which this resets.
void finish_image(progress_state& state, const image_state& image, progress_clock::time_point now)
{
    if (state.style == progress_style::bar) {
        *state.out << '\r' << finished_line(image, now) << CLEAR_TO_END << '\n' << std::flush;
    } else if (state.style == progress_style::lines) {
        *state.out << finished_line(image, now) << '\n' << std::flush;
    }
    ++state.images_done;
    state.bytes_done += image.bytes_done;
    state.current.reset();
}

image_state start_image(const progress_state& state, const char* name,
                        progress_clock::time_point now)
{
    image_state image;
    image.name = name;
    image.started = now;
    std::error_code error;
    image.size =
        std::filesystem::file_size(state.scatter_dir / std::filesystem::u8path(image.name), error);
    image.size_known = !error;
    return image;
}

bool image_is_complete(const image_state& image, std::int32_t percent)
{
    return percent >= 100 || (image.size_known && image.bytes_done >= image.size);
}

}  // namespace

progress_state make_progress_state(progress_style style, std::ostream& out,
                                   const std::string& scatter_path)
{
    progress_state state;
    state.style = style;
    state.out = &out;
    // The path is UTF-8, as the library takes it; on Windows a plain std::string would be
    // read in the ANSI code page.
    state.scatter_dir = std::filesystem::u8path(scatter_path).parent_path();
    if (style == progress_style::bar)
        state.columns = standard_error_columns();
    return state;
}

// Every image starts with a call for 0 bytes, and only its first call has 0 bytes; an
// empty image gets no other call, so an image that has not reached its size when the
// next one starts is counted as finished by then.
void KORVIX_IMAGES_CHECKER_CALL on_progress(void* user_data, std::int32_t percent,
                                            std::uint64_t bytes_processed, const char* name)
{
    progress_state& state = *static_cast<progress_state*>(user_data);
    const progress_clock::time_point now = progress_clock::now();
    if (bytes_processed == 0) {
        if (state.current)
            finish_image(state, *state.current, now);
        state.current = start_image(state, name, now);
        if (state.style == progress_style::bar)
            draw_bar(state, *state.current, now);
    }
    if (!state.current)
        state.current = start_image(state, name, now);
    state.current->bytes_done = bytes_processed;
    state.current->percent = percent;
    if (image_is_complete(*state.current, percent)) {
        finish_image(state, *state.current, now);
    } else if (state.style == progress_style::bar && now - state.last_draw >= REDRAW_INTERVAL) {
        draw_bar(state, *state.current, now);
    }
}

void end_progress(progress_state& state)
{
    if (state.current && state.style == progress_style::bar) {
        *state.out << '\r' << CLEAR_TO_END << std::flush;
    }
}

std::uint64_t bytes_handled(const progress_state& state)
{
    return state.bytes_done + (state.current ? state.current->bytes_done : 0);
}

std::string format_bytes(std::uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = bytes / 1024.0;
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return printf_string("%.1f ", value) + units[unit];
}

std::string format_seconds(double seconds)
{
    return printf_string("%.2f s", seconds);
}

std::string format_rate(std::uint64_t bytes, double seconds)
{
    if (seconds < MIN_RATE_SECONDS)
        return "";
    return format_bytes(static_cast<std::uint64_t>(bytes / seconds)) + "/s";
}

std::string format_time_left(double seconds)
{
    // The nearest whole second, a half rounded up, in 64 bits on every platform: a read that
    // stalls early in a large image can estimate more than 2^31 s. Not llround: mingw-w64's
    // adds 0.5 and truncates, which makes 0.49999999999999994 s one second. The difference
    // from the floor is exact (the two are within a factor of two of each other, or the
    // floor is 0).
    const double clamped = std::clamp(seconds, 0.0, MAX_TIME_LEFT_SECONDS);
    const double whole = std::floor(clamped);
    const std::uint64_t total =
        static_cast<std::uint64_t>(whole) + (clamped - whole >= 0.5 ? 1U : 0U);
    const std::string seconds_part = ":" + two_digits(total % 60);
    if (total >= 3600) {
        return std::to_string(total / 3600) + ":" + two_digits(total / 60 % 60) + seconds_part;
    }
    return std::to_string(total / 60) + seconds_part;
}

}  // namespace kic::cli
