// `levelscope-host run`: meters audio through the module and reports it, in
// the steps a run takes: the options, the module, the settings it starts
// with, the audio, the plan, the outputs, the session and the summary.
#include "host/run/run_command.h"

#include <cstdio>

#include "host/common/messages.h"
#include "host/library/module_library.h"
#include "host/library/module_watch.h"
#include "host/library/platform_interrupts.h"
#include "host/module_host/module_description.h"
#include "host/run/progress_bar.h"
#include "host/run/reading_tally.h"
#include "host/run/run_options.h"
#include "host/run/run_outputs.h"
#include "host/run/run_plan.h"
#include "host/run/run_session.h"
#include "host/run/run_settings.h"
#include "host/run/run_summary.h"
#include "support/format.h"

namespace levelscope::host {

namespace {

// Prints the message and passes the status on, so that each failing step returns in one line.
int refuse(int status, const std::string& message) {
    printError(message);
    return status;
}

// Without a file the built-in signal is used at the --rate rate; error is only set when opening a
// file fails.
std::unique_ptr<AudioSource> openSource(const RunOptions& options, std::string& error) {
    return options.file.empty() ? makeBuiltinSignal(options.rate) : openAudioFile(options.file, error);
}

bool runWithProgress(const ModuleLibrary& library, const RunPlan& plan, AudioSource& source,
                     const RunOutputs& outputs, ReadingTally& tally, std::vector<InstanceReport>& reports,
                     std::string& error) {
    // The bar is only allowed when no output goes to stderr, where it would cut into it.
    ProgressBar progress(!outputs.onStandardError());
    // The tally is added after the outputs' own sinks, so each block reaches all of them.
    std::vector<BlockSink*> sinks = outputs.sinks();
    sinks.push_back(&tally);
    return runSession(library, plan, source, sinks, reports, error,
                      [&](double fraction) { progress.update(fraction); });
}

PlotText plotText(const RunPlan& plan, const AudioSource& source) {
    char title[400];
    std::snprintf(title, sizeof title, "%s: %s, block %d", plan.module.name.c_str(), source.description().c_str(),
                  plan.block);
    return PlotText{title};
}

}  // namespace

int runCommand(const RunOptions& options) {
    // Set up before the module loads or any output opens, so an interrupt anywhere later is
    // handled.
    platform::cleanUpOnInterrupt();
    std::string error;
    // Mistakes in the options and settings end with the usage status; failures to load, open or
    // run end with the failure status.
    if (!checkOutputOptions(options, error)) return refuse(kExitUsage, error);

    const std::string modulePath = options.module.empty() ? defaultModulePath() : options.module;
    // The module runs in this process from its load on: what it does to the
    // process is reported as its doing until the run is over.
    const ModuleWatch watch(modulePath, options.timeout);
    const std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(modulePath, error);
    if (!library) return refuse(kExitFailure, error);
    ModuleDescription module;
    if (!describeModule(*library, module, error)) return refuse(kExitFailure, error);
    StartSettings start;
    if (!resolveSettings(options, module, start, error)) return refuse(kExitUsage, error);

    const std::unique_ptr<AudioSource> source = openSource(options, error);
    if (!source) return refuse(kExitFailure, error);
    // Written as the negation of a range test, so a NaN rate is refused as well.
    if (!(source->rate() >= kMinRate && source->rate() <= kMaxRate))
        return refuse(kExitFailure, format("'%s' declares %.10g Hz; the host takes %.0f to %.0f Hz, as --rate does",
                                           options.file.c_str(), source->rate(), kMinRate, kMaxRate));
    RunPlan plan;
    if (!planRun(options, module, start, *source, plan, error)) return refuse(kExitUsage, error);
    // A source's warning is only printed once the plan has been made.
    if (!source->warning().empty()) printWarning(source->warning());

    RunOutputs outputs;
    if (!outputs.open(options, plan, error)) return refuse(kExitFailure, error);
    std::vector<InstanceReport> reports;
    ReadingTally tally(plan);
    if (!runWithProgress(*library, plan, *source, outputs, tally, reports, error))
        return refuse(platform::interruptRequested() ? kExitInterrupted : kExitFailure, error);
    const RunSummary summary{library->path(), source->description(), options, plan, reports, tally};
    // The title is only built when some output plots.
    const PlotText text = outputs.plots() ? plotText(plan, *source) : PlotText{};
    if (!outputs.finish(summary, text, error))
        return refuse(platform::interruptRequested() ? kExitInterrupted : kExitFailure, error);

    // When an output is written to stdout, the summary goes to stderr so it does not mix into it.
    printSummary(summary, outputs.onStandardOutput() ? stderr : stdout);
    return kExitOk;
}

}  // namespace levelscope::host
