// Argument parsing and help text on top of Boost.Program_options.
#include "command_line.hpp"

#include "cancellation.hpp"

#include <boost/program_options.hpp>

namespace po = boost::program_options;

namespace kic::cli {

namespace {

// Turns argv into a command_line value and prints the help text. Boost parses against the visible
// and the positional options joined together, while help prints only the visible ones. Parsing
// errors from Boost and the checks made here both leave as usage_error, so a caller has one
// exception type to handle for bad arguments.
constexpr exit_code_entry EXIT_CODES[] = {
    {EXIT_ALL_GOOD, "all good: every image was labelled, or matched its checksum"},
    {EXIT_IMAGE_FAILED, "an image is missing, changed or unreadable, or another error"},
    {EXIT_INPUT_NOT_FOUND, "the scatter description or the manifest was not found"},
    {EXIT_USAGE, "usage error"},
};

void print_exit_code(std::ostream& out, const exit_code_entry& entry)
{
    // The padding fills the code column to five characters: 0 gets four blanks, 64 three and 130
    // two, so the meanings line up.
    out << "  " << entry.code
        << (entry.code < 10    ? "    "
            : entry.code < 100 ? "   "
                               : "  ")
        << entry.meaning << '\n';
}

// The visible options; --help lists exactly these.
po::options_description visible_options()
{
    po::options_description options("Options");
    options.add_options()("help,h", "show this help and exit")("version,V",
                                                               "show the version and exit")(
        "quiet,q", "no progress and no summary; failures are still shown");
    return options;
}

// Boost needs a named option behind each positional argument. Keeping these two in their own
// description lets the parser know them without listing them in the help.
po::options_description positional_options()
{
    po::options_description options;
    options.add_options()("command", po::value<std::string>())("scatter", po::value<std::string>());
    return options;
}

// The match is exact and case-sensitive, so "Label" is refused.
operation operation_from_name(const std::string& name)
{
    if (name == "label")
        return operation::label;
    if (name == "verify")
        return operation::verify;
    throw usage_error("unknown command '" + name + "' (expected label or verify)");
}

po::variables_map parse_to_map(int argc, const char* const argv[])
{
    po::options_description all;
    all.add(visible_options()).add(positional_options());
    po::positional_options_description positions;
    // Each name takes one argument, in this order; a third positional argument makes Boost throw,
    // which becomes a usage_error below.
    positions.add("command", 1).add("scatter", 1);
    po::variables_map values;
    try {
        po::store(po::command_line_parser(argc, argv).options(all).positional(positions).run(),
                  values);
        po::notify(values);
    } catch (const po::error& error) {
        // po::error is the base of Boost's parsing errors, such as an unknown option, and its text
        // is kept for the message.
        throw usage_error(error.what());
    }
    return values;
}

}  // namespace

command_line parse_command_line(int argc, const char* const argv[])
{
    const po::variables_map values = parse_to_map(argc, argv);
    command_line result;
    result.show_help = values.count("help") != 0;
    result.show_version = values.count("version") != 0;
    result.quiet = values.count("quiet") != 0;
    // Returning before the checks lets --help work without a command; op and scatter_path then
    // keep their defaults and carry no meaning.
    if (result.show_help || result.show_version)
        return result;
    if (!values.count("command"))
        throw usage_error("missing command (label or verify)");
    // The command is checked before the path, so a lone unknown word is reported as an unknown
    // command, not as a missing path.
    result.op = operation_from_name(values["command"].as<std::string>());
    if (!values.count("scatter"))
        throw usage_error("missing path of the scatter description");
    result.scatter_path = values["scatter"].as<std::string>();
    return result;
}

void print_help(std::ostream& out)
{
    out << "Usage: images-checker [options] label|verify SCATTER\n"
           "\n"
           "Commands:\n"
           "  label SCATTER   checksum the images that the scatter description names and\n"
           "                  write scatter_checksum.xml beside it\n"
           "  verify SCATTER  checksum the images listed in scatter_checksum.xml beside the\n"
           "                  scatter description and report the first missing or changed one\n"
           "\n"
        << visible_options()
        << "\n"
           "Progress goes to standard error: a live bar on a terminal, otherwise one line per\n"
           "image. The library's message about a failure goes to standard output.\n"
           "\n"
           "Exit codes:\n";
    for (const exit_code_entry& entry : EXIT_CODES)
        print_exit_code(out, entry);
    // The cancellation codes come from the platform's own source file, so their wording fits the
    // system the tool was built for.
    for (const exit_code_entry& entry : cancel_exit_codes())
        print_exit_code(out, entry);
}

const char* operation_name(operation op)
{
    return op == operation::label ? "label" : "verify";
}

}  // namespace kic::cli
