// images-checker: labels the images of a device build and verifies them later.
#include "arguments.hpp"
#include "cancellation.hpp"
#include "command_line.hpp"
#include "progress.hpp"
#include "terminal.hpp"

#include <korvix_images_checker.h>
#include <korvix_images_checker_message.h>

#include <cstddef>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace kic::cli {

namespace {

// Carries one library call from run_operation to report_outcome, print_summary and the exit code.
struct call_outcome {
    // Starts as a failure, so an outcome that was never filled in cannot read as success.
    int result = KORVIX_IMAGES_CHECKER_FAILED;
    std::string library_message;  // without a line end, as the library wrote it
    double seconds = 0;
};

// Quiet is decided before the terminal is asked, because asking can change the console's mode on
// Windows.
progress_style choose_progress_style(bool quiet)
{
    if (quiet)
        return progress_style::none;
    return enable_bar_on_standard_error() ? progress_style::bar : progress_style::lines;
}

// Room for the library's one message: a path is far shorter (a longer message is cut).
constexpr std::size_t MESSAGE_BYTES = std::size_t{1024} * 1024;

// The library writes its one message to standard output without a line end. The helper
// holds it back while the call runs, so that a progress bar can be taken off before it is
// printed.
call_outcome run_operation(operation op, const std::string& scatter_path, progress_state& progress)
{
    // The record holds a bare pointer to `progress`, which on_progress casts back to
    // progress_state, so the caller's object has to stay in place until the call returns.
    const images_checker_callbacks callbacks{&progress, is_cancelled, on_progress};
    const auto started = progress_clock::now();
    // The elements start as zeros, so the buffer reads as an empty string if nothing is written to
    // it.
    std::vector<char> message(MESSAGE_BYTES);
    call_outcome outcome;
    outcome.result = korvix_images_checker_call_with_message(
        op == operation::label ? korvix_images_checker_label : korvix_images_checker_verify,
        scatter_path.c_str(), &callbacks, message.data(), message.size());
    // Copies up to the first NUL; the buffer itself ends with this function.
    outcome.library_message = message.data();
    // Taken before end_progress, so that clearing the bar does not count towards the time or the
    // rate.
    outcome.seconds = std::chrono::duration<double>(progress_clock::now() - started).count();
    // Has to come before report_outcome prints, or the message would land on the bar's line. The
    // unfinished image stays in `progress`, so its bytes still reach the summary.
    end_progress(progress);
    return outcome;
}

const cancel_request& cancel_request_of_run()
{
    const cancel_request* const received = received_cancel_request();
    return received ? *received : default_cancel_request();
}

// A cancellation takes its code from the recorded request, for example 143 after SIGTERM; a result
// code not listed here counts as a failed image.
int exit_code_for(int result)
{
    switch (result) {
    case KORVIX_IMAGES_CHECKER_OK: return EXIT_ALL_GOOD;
    case KORVIX_IMAGES_CHECKER_NOT_FOUND: return EXIT_INPUT_NOT_FOUND;
    case KORVIX_IMAGES_CHECKER_CANCELLED: return cancel_request_of_run().exit_code;
    default: return EXIT_IMAGE_FAILED;
    }
}

const char* outcome_word(int result)
{
    switch (result) {
    case KORVIX_IMAGES_CHECKER_OK: return "done";
    case KORVIX_IMAGES_CHECKER_CANCELLED: return "cancelled";
    default: return "failed";
    }
}

void report_outcome(const command_line& args, const call_outcome& outcome)
{
    if (!outcome.library_message.empty()) {
        // The flush puts the message out ahead of the lines that follow on standard error, which
        // matters when both streams share a terminal.
        std::cout << outcome.library_message << '\n' << std::flush;
    }
    const char* const op = operation_name(args.op);
    switch (outcome.result) {
    case KORVIX_IMAGES_CHECKER_OK:
    case KORVIX_IMAGES_CHECKER_FAILED: break;
    case KORVIX_IMAGES_CHECKER_NOT_FOUND:
        // One result code covers two cases, and the library's message tells them apart: without
        // one the scatter description is reported missing, with one the manifest.
        if (outcome.library_message.empty()) {
            std::cerr << "images-checker: scatter description not found: " << args.scatter_path
                      << '\n';
        } else {
            std::cerr << "images-checker: no manifest beside the scatter description;"
                         " run 'images-checker label' first\n";
        }
        break;
    case KORVIX_IMAGES_CHECKER_CANCELLED:
        std::cerr << "images-checker: " << op << " cancelled by " << cancel_request_of_run().cause
                  << '\n';
        break;
    default:
        std::cerr << "images-checker: unexpected result " << outcome.result
                  << " from the library\n";
    }
}

// The image count covers finished images only, while the bytes include one that was cut short: a
// cancellation during the third image prints "2 images" with the bytes read from all three.
void print_summary(const command_line& args, const call_outcome& outcome,
                   const progress_state& progress)
{
    const std::uint64_t bytes = bytes_handled(progress);
    std::cerr << operation_name(args.op) << ' ' << outcome_word(outcome.result) << ": "
              << progress.images_done << (progress.images_done == 1 ? " image, " : " images, ")
              << format_bytes(bytes) << " in " << format_seconds(outcome.seconds);
    const std::string rate = format_rate(bytes, outcome.seconds);
    // The rate is empty for runs under 0.01 s, and the parentheses are then left out too.
    if (!rate.empty())
        std::cerr << " (" << rate << ')';
    std::cerr << '\n';
}

int run(const command_line& args)
{
    // Installed before the operation starts, so that an early Ctrl-C is already recorded as a
    // cancellation.
    install_cancel_handlers();
    progress_state progress =
        make_progress_state(choose_progress_style(args.quiet), std::cerr, args.scatter_path);
    const call_outcome outcome = run_operation(args.op, args.scatter_path, progress);
    report_outcome(args, outcome);
    if (!args.quiet)
        print_summary(args, outcome, progress);
    return exit_code_for(outcome.result);
}

int run_command_line(int argc, const char* const argv[])
{
    command_line args;
    try {
        args = parse_command_line(argc, argv);
    } catch (const usage_error& error) {
        std::cerr << "images-checker: " << error.what()
                  << "\nTry 'images-checker --help' for more information.\n";
        return EXIT_USAGE;
    }
    // Help is tested first, so it wins when both flags are set; neither request installs handlers
    // or calls the library.
    if (args.show_help) {
        print_help(std::cout);
        return EXIT_ALL_GOOD;
    }
    if (args.show_version) {
        std::cout << "images-checker " KIC_VERSION "\n";
        return EXIT_ALL_GOOD;
    }
    return run(args);
}

}  // namespace

}  // namespace kic::cli

int main(int argc, char* argv[])
{
    try {
        // `arguments` owns the text that `pointers` refers to, so it must outlive the call below
        // and stay unchanged.
        const std::vector<std::string> arguments = kic::cli::utf8_arguments(argc, argv);
        std::vector<const char*> pointers;
        pointers.reserve(arguments.size() + 1);
        for (const std::string& argument : arguments)
            pointers.push_back(argument.c_str());
        // Ends the array with a null pointer, as main's own argv does; the count passed on leaves
        // it out, so 3 arguments give 4 pointers.
        pointers.push_back(nullptr);
        return kic::cli::run_command_line(static_cast<int>(arguments.size()), pointers.data());
    } catch (const std::exception& error) {
        std::cerr << "images-checker: " << error.what() << '\n';
        return kic::cli::EXIT_IMAGE_FAILED;
    }
}
