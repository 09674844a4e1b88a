#include "host/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "host/common/nearest_name.h"
#include "levelscope_version.h"

namespace levelscope::host {

namespace {

// "levelscope-host run": how a person would type the command app stands for.
std::string commandPath(const CLI::App& app) {
    const CLI::App* parent = app.get_parent();
    return parent == nullptr ? app.get_name() : commandPath(*parent) + " " + app.get_name();
}

// The names of app's own options as they are typed, hidden ones left out:
// nobody should be pointed at those.
std::vector<std::string> optionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_group().empty()) continue;
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

std::vector<std::string> commandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
    return names;
}

// The other commands of the program that have option, for one typed in the
// wrong place: "levelscope-host run, levelscope-host validate and
// levelscope-host live".
std::string ownersElsewhere(const CLI::App& app, const std::string& option) {
    const CLI::App* root = &app;
    while (root->get_parent() != nullptr) root = root->get_parent();
    std::vector<const CLI::App*> commands = {root};
    for (const CLI::App* command : root->get_subcommands({})) commands.push_back(command);
    std::vector<std::string> owners;
    for (const CLI::App* command : commands) {
        if (command == &app) continue;
        const std::vector<std::string> names = optionNames(*command);
        if (std::find(names.begin(), names.end(), option) != names.end()) owners.push_back(commandPath(*command));
    }
    std::string text;
    for (size_t i = 0; i < owners.size(); ++i)
        text += (i == 0 ? "" : i + 1 == owners.size() ? " and " : ", ") + owners[i];
    return text;
}

// The one line for the first argument app could not place.
std::string unknownArgument(const CLI::App& app, const std::string& arg) {
    const std::string see = " (see " + commandPath(app) + " --help)";
    if (arg.size() > 1 && arg[0] == '-') {
        const std::string option = arg.substr(0, arg.find('='));
        std::string hint = didYouMean(option, optionNames(app));
        const std::string owners = hint.empty() ? ownersElsewhere(app, option) : "";
        if (!owners.empty()) hint = "; it is an option of " + owners;
        return "unknown option " + option + hint + see;
    }
    if (!app.get_subcommands({}).empty())
        return "unknown command '" + arg + "'" + didYouMean(arg, commandNames(app)) + see;
    for (const CLI::Option* option : app.get_options()) {
        if (!option->get_positional() || option->count() == 0) continue;
        return "one " + option->get_name() + " at a time (got '" + option->as<std::string>() + "' and '" + arg +
               "'; see " + commandPath(app) + " --help)";
    }
    return "unexpected argument '" + arg + "'" + see;
}

// What CLI11 says of an option that came last without its value, as our
// other messages say it: "--csv: 1 required FILE missing" -> "--csv needs
// a value".
std::string mismatch(const CLI::ArgumentMismatch& e) {
    const std::string what = e.what();
    const size_t colon = what.find(": ");
    if (colon != std::string::npos && what.find(" required ", colon) != std::string::npos &&
        what.size() > 8 && what.compare(what.size() - 8, 8, " missing") == 0)
        return what.substr(0, colon) + " needs a value";
    return what;
}

// CLI11's layout, less the empty line it leaves for the group of hidden
// options.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        std::string text = CLI::Formatter::make_help(app, std::move(name), mode);
        for (size_t at = text.find("\n\n\n"); at != std::string::npos; at = text.find("\n\n\n")) text.erase(at, 1);
        return text;
    }
};

}  // namespace

CommandLine::CommandLine()
    : app_(std::make_unique<CLI::App>(
          "levelscope-host runs a module library on audio the way a host\n"
          "application does, or checks it as a strict, hostile host would.",
          "levelscope-host")) {
    app_->set_help_flag("-h,--help", "print this help and exit");
    app_->set_version_flag("--version", std::string("levelscope-host ") + LEVELSCOPE_VERSION,
                           "print the version and exit");
    app_->require_subcommand(0, 1);
    app_->footer("levelscope-host COMMAND --help tells more of each command.");
    app_->formatter(std::make_shared<HelpFormatter>());
    app_->get_formatter()->label("SUBCOMMAND", "COMMAND");
    // Unknown arguments are left over rather than refused, so that they get
    // our message with a hint; an option given twice keeps its last value.
    app_->allow_extras();
    app_->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Options are --name and -n on every system: on Windows "/tmp/a.wav" is
    // a path (to the current drive's root), never the option "tmp".
    app_->allow_windows_style_options(false);

    run_ = app_->add_subcommand("run", "meter an audio file (or the built-in signal)");
    validate_ = app_->add_subcommand("validate", "check a module library as a strict host does");
    live_ = app_->add_subcommand("live", "meter a JACK client's input ports live");
    for (CLI::App* command : {run_, validate_, live_}) {
        command->group("Commands");
        command->allow_extras();
        command->allow_windows_style_options(false);
        command->set_help_flag("-h,--help", "print this help and exit");
    }
    run_->footer("An output FILE may be - (standard output), a device, FIFO or socket; a\n"
                 "file is replaced only once the run succeeds. Names of pins, items and\n"
                 "instances are matched without regard to case, spaces or hyphens.\n"
                 "Exit status: 0 done, 1 a file or module that cannot be used, 2 a wrong\n"
                 "command line.");
    validate_->footer("Exit status: 0 every check passed, 1 a check failed, 2 a wrong command line.");
    live_->footer("Keys: q quit, up/down select an instance, a all, b next ballistics, o next\n"
                  "output type; each change is stamped at the next period and logged.\n"
                  "Exit status: 0 ended by its duration, q or a signal; 1 no server, a file or\n"
                  "module that cannot be used, or the server went away (the outputs then\n"
                  "hold what came before); 2 a wrong command line.");
    runArguments_ = std::make_unique<RunArguments>(*run_);
    validateArguments_ = std::make_unique<ValidateArguments>(*validate_);
    liveArguments_ = std::make_unique<LiveArguments>(*live_);
}

CommandLine::~CommandLine() = default;

CommandLine::Outcome CommandLine::parse(std::vector<std::string> args, std::string& text) {
    // `help` and `help COMMAND`, as many programs with commands take them.
    if (!args.empty() && args[0] == "help") {
        args.erase(args.begin());
        args.push_back("--help");
    }
    if (args.empty()) {
        text = app_->help();
        return Outcome::Usage;
    }
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    try {
        app_->parse(args);
    } catch (const CLI::CallForHelp&) {
        text = app_->help();  // the help of the command it was asked of
        return Outcome::Printed;
    } catch (const CLI::CallForVersion& e) {
        text = std::string(e.what()) + "\n";
        return Outcome::Printed;
    } catch (const CLI::ArgumentMismatch& e) {
        text = mismatch(e);
        return Outcome::Wrong;
    } catch (const CLI::ParseError& e) {
        text = e.what();
        return Outcome::Wrong;
    }
    for (const CLI::App* app : {app_.get(), run_, validate_, live_}) {
        for (const std::string& arg : app->remaining()) {
            if (arg == "--") continue;  // the end of the options, left over by CLI11 once used
            text = unknownArgument(*app, arg);
            return Outcome::Wrong;
        }
    }
    if (run_->parsed()) return runArguments_->options(runOptions_, text) ? Outcome::Run : Outcome::Wrong;
    if (validate_->parsed())
        return validateArguments_->options(validateOptions_, text) ? Outcome::Validate : Outcome::Wrong;
    if (live_->parsed()) return liveArguments_->options(liveOptions_, text) ? Outcome::Live : Outcome::Wrong;
    text = app_->help();
    return Outcome::Usage;
}

bool parseRunArguments(const std::vector<std::string>& args, RunOptions& options, std::string& error) {
    std::vector<std::string> line = {"run"};
    line.insert(line.end(), args.begin(), args.end());
    CommandLine commandLine;
    if (commandLine.parse(line, error) != CommandLine::Outcome::Run) return false;
    options = commandLine.runOptions();
    return true;
}

}  // namespace levelscope::host
