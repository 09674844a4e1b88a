// `levelscope-host run`: meters audio through the module and reports it.
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/commands.h"
#include "host/module_host/module_description.h"
#include "host/library/platform.h"
#include "host/run/run_options.h"
#include "host/run/run_outputs.h"
#include "host/run/run_session.h"

namespace levelscope::host {

namespace {

const PinInfo* findListPin(const std::vector<PinInfo>& pins, const std::string& name) {
    const std::string wanted = normalizedName(name);
    for (const PinInfo& p : pins)
        if (p.isList() && normalizedName(p.name) == wanted) return &p;
    return nullptr;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
}

std::string listPinNames(const std::vector<PinInfo>& pins) {
    std::vector<std::string> names;
    for (const PinInfo& p : pins)
        if (p.isList()) names.push_back(p.name);
    return names.empty() ? "none" : joined(names);
}

bool resolveItem(const PinInfo& pin, const std::string& name, const std::string& what, int32_t& item,
                 std::string& error) {
    item = findItem(pin.items, name);
    if (item >= 0) return true;
    error = "unknown " + what + " '" + name + "' (the module offers " + joined(pin.items) + ")";
    return false;
}

class ProgressBar {
public:
    ProgressBar() : enabled_(platform::stderrIsTerminal()), started_(std::chrono::steady_clock::now()) {}
    ~ProgressBar() { clear(); }
    void update(double fraction) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        // Only once processing takes more than a moment, and not too often.
        if (now - started_ < std::chrono::milliseconds(500)) return;
        if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        shown_ = true;
        const int width = 40;
        const int filled = static_cast<int>(fraction * width);
        char bar[width + 1];
        for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
        bar[width] = '\0';
        std::fprintf(stderr, "\r[%s] %3d%%", bar, static_cast<int>(fraction * 100.0));
        std::fflush(stderr);
    }
    void clear() {
        if (!shown_) return;
        std::fprintf(stderr, "\r%60s\r", "");
        std::fflush(stderr);
        shown_ = false;
    }

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point last_;
};

std::string formatCost(double secondsPerSecond) {
    char text[64];
    const double micro = secondsPerSecond * 1e6;
    if (micro >= 1000.0) {
        std::snprintf(text, sizeof text, "%.2f ms", micro / 1000.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f us", micro);
    }
    return text;
}

}  // namespace

int runCommand(const std::vector<std::string>& args) {
    RunOptions options;
    std::string error;
    if (!parseRunArguments(args, options, error)) {
        printError(error);
        return kExitUsage;
    }
    if (!options.plot.empty() &&
        (options.plot.size() < 4 || options.plot.compare(options.plot.size() - 4, 4, ".png") != 0)) {
        printError("the plot is a PNG image: give --plot a name ending in .png");
        return kExitUsage;
    }
    if (!options.wav.empty() && !audioFilesSupported()) {
        printError("--wav needs audio-file support, and this levelscope-host is built without libsndfile");
        return kExitUsage;
    }

    const std::string modulePath = options.module.empty() ? defaultModulePath() : options.module;
    std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(modulePath, error);
    if (!library) {
        printError(error);
        return kExitFailure;
    }
    ModuleDescription module;
    if (!describeModule(*library, module, error)) {
        printError(error);
        return kExitFailure;
    }

    // Settings every instance starts with: each list pin at its default.
    Setting settings = defaultSetting(module);
    auto setStart = [&](int32_t pin, int32_t item) {
        for (auto& s : settings)
            if (s.first == pin) s.second = item;
    };

    const PinInfo* ballisticsPin = findListPin(module.pins, "Ballistics");
    std::vector<int32_t> ballisticsItems;  // one instance per channel for each
    if (!options.ballistics.empty()) {
        if (ballisticsPin == nullptr) {
            printError("--ballistics: the module has no list pin named Ballistics (its list pins: " +
                       listPinNames(module.pins) + ")");
            return kExitUsage;
        }
        if (normalizedName(options.ballistics) == "all") {
            for (size_t i = 0; i < ballisticsPin->items.size(); ++i) ballisticsItems.push_back(static_cast<int32_t>(i));
        } else {
            int32_t item = 0;
            if (!resolveItem(*ballisticsPin, options.ballistics, "ballistics", item, error)) {
                printError(error);
                return kExitUsage;
            }
            ballisticsItems.push_back(item);
        }
    }
    if (!options.outputType.empty()) {
        const PinInfo* pin = findListPin(module.pins, "Output Type");
        if (pin == nullptr) {
            printError("--output-type: the module has no list pin named Output Type (its list pins: " +
                       listPinNames(module.pins) + ")");
            return kExitUsage;
        }
        int32_t item = 0;
        if (!resolveItem(*pin, options.outputType, "output type", item, error)) {
            printError(error);
            return kExitUsage;
        }
        setStart(pin->index, item);
    }
    // Names in --at are checked before any audio is opened.
    struct NamedChange {
        const TimedSetting* setting;
        const PinInfo* pin;
        int32_t item;
    };
    std::vector<NamedChange> named;
    for (const TimedSetting& at : options.at) {
        const PinInfo* pin = findListPin(module.pins, at.pin);
        if (pin == nullptr) {
            printError("unknown pin '" + at.pin + "' in --at " + at.text + " (the module's list pins: " +
                       listPinNames(module.pins) + ")");
            return kExitUsage;
        }
        int32_t item = 0;
        if (!resolveItem(*pin, at.item, normalizedName(pin->name) == "ballistics" ? "ballistics" : pin->name + " item",
                         item, error)) {
            printError(error);
            return kExitUsage;
        }
        named.push_back(NamedChange{&at, pin, item});
    }

    std::unique_ptr<AudioSource> source =
        options.file.empty() ? makeBuiltinSignal(options.rate) : openAudioFile(options.file, error);
    if (!source) {
        printError(error);
        return kExitFailure;
    }

    RunPlan plan;
    plan.rate = source->rate();
    plan.block = options.block;
    plan.channels = source->channels();
    plan.audioFrames = source->frames();
    plan.tailFrames = static_cast<uint64_t>(std::llround(options.tail * plan.rate));
    plan.pins = module.pins;
    plan.inputPin = module.input;
    plan.outputPin = module.output;
    const uint64_t total = plan.totalFrames();

    std::vector<std::string> inputNames, instanceNames;
    for (size_t c = 0; c < plan.channels; ++c)
        inputNames.push_back(plan.channels == 1 ? "input" : "input ch" + std::to_string(c + 1));
    if (ballisticsItems.empty()) ballisticsItems.push_back(ballisticsPin != nullptr ? defaultItem(*ballisticsPin) : -1);
    for (size_t c = 0; c < plan.channels; ++c) {
        for (int32_t item : ballisticsItems) {
            InstancePlan instance;
            instance.channel = c;
            instance.settings = settings;
            instance.ballistics = item;
            std::string name = module.name;
            if (item >= 0) {
                for (auto& s : instance.settings)
                    if (s.first == ballisticsPin->index) s.second = item;
                name = ballisticsPin->items[static_cast<size_t>(item)];
            }
            instance.label = plan.channels == 1 ? name : "ch" + std::to_string(c + 1) + " " + name;
            instanceNames.push_back(instance.label);
            plan.instances.push_back(instance);
        }
    }

    for (const NamedChange& n : named) {
        uint64_t sample = 0;
        if (!parseTime(n.setting->time, plan.rate, sample, error)) {
            printError(error);
            return kExitUsage;
        }
        if (sample >= total) {
            char text[200];
            std::snprintf(text, sizeof text, "bad time '%s': the run ends at %.6g s (sample %" PRIu64 ")",
                          n.setting->time.c_str(), static_cast<double>(total) / plan.rate, total);
            printError(text);
            return kExitUsage;
        }
        TimedChange change{sample, n.pin->index, n.item, n.pin->name + "=" + n.pin->items[n.item], {}};
        if (!n.setting->which.empty()) {
            std::string selected;
            if (!selectInstances(n.setting->which, plan.instances,
                                 ballisticsPin != nullptr ? ballisticsPin->items : std::vector<std::string>{},
                                 n.setting->text, change.instances, selected, error)) {
                printError(error);
                return kExitUsage;
            }
            change.label = selected + ": " + change.label;
        }
        plan.changes.push_back(change);
    }
    std::stable_sort(plan.changes.begin(), plan.changes.end(),
                     [](const TimedChange& a, const TimedChange& b) { return a.sample < b.sample; });

    std::vector<BlockSink*> sinks;
    std::unique_ptr<CsvSink> csv;
    std::unique_ptr<WavSink> wav;
    std::unique_ptr<PlotSink> plotData;
    std::unique_ptr<PendingFile> plotFile;
    if (!options.csv.empty()) {
        csv = CsvSink::create(options.csv, plan.rate, inputNames, instanceNames, error);
        if (!csv) {
            printError(error);
            return kExitFailure;
        }
        sinks.push_back(csv.get());
    }
    if (!options.wav.empty()) {
        wav = WavSink::create(options.wav, plan.instances.size(), plan.rate, error);
        if (!wav) {
            printError(error);
            return kExitFailure;
        }
        sinks.push_back(wav.get());
    }
    if (!options.plot.empty()) {
        plotData = std::make_unique<PlotSink>(total, plan.channels, plan.instances.size());
        plotFile = std::make_unique<PendingFile>(options.plot);
        // Find out now, not after the whole run, whether the plot can be
        // written there; gnuplot later writes over this empty file.
        std::FILE* probe = std::fopen(plotFile->temporary().c_str(), "w");
        if (probe == nullptr) {
            printError("cannot write '" + options.plot + "': " + std::strerror(errno));
            return kExitFailure;
        }
        std::fclose(probe);
        sinks.push_back(plotData.get());
    }

    std::vector<InstanceReport> reports;
    bool ran = false;
    {
        ProgressBar progress;
        ran = runSession(*library, plan, *source, sinks, reports, error,
                         [&](double fraction) { progress.update(fraction); });
    }
    if (!ran) {
        printError(error);
        return kExitFailure;
    }

    const double audioSeconds = static_cast<double>(plan.audioFrames) / plan.rate;
    const double runSeconds = static_cast<double>(total) / plan.rate;
    if (plotData) {
        PlotText text;
        char title[400];
        std::snprintf(title, sizeof title, "%s: %s, block %d", module.name.c_str(), source->description().c_str(),
                      plan.block);
        text.title = title;
        std::string outputTypeName;
        if (const PinInfo* pin = findListPin(module.pins, "Output Type")) {
            for (const auto& s : settings)
                if (s.first == pin->index) outputTypeName = pin->items[static_cast<size_t>(s.second)];
            text.meterLabel = "meter output (Output Type " + outputTypeName + ")";
        } else {
            text.meterLabel = "meter output";
        }
        text.inputNames = inputNames;
        text.instanceNames = instanceNames;
        // The renderer writes to the pending name; it is renamed with the rest.
        if (!renderPlot(*plotFile, *plotData, plan, reports, text, error)) {
            printError(error);
            return kExitFailure;
        }
    }
    if ((csv && !csv->finish(error)) || (wav && !wav->finish(error)) || (plotFile && !plotFile->commit(error))) {
        printError(error);
        return kExitFailure;
    }

    std::printf("module:  %s (%s)\n", module.name.c_str(), library->path().c_str());
    std::printf("audio:   %s, %.3f s", source->description().c_str(), audioSeconds);
    if (plan.tailFrames > 0) std::printf(" + %.3f s with the input stopped", runSeconds - audioSeconds);
    std::printf(", block %d\n", plan.block);
    for (const TimedChange& c : plan.changes)
        std::printf("change:  %s at %.6f s (sample %" PRIu64 ")\n", c.label.c_str(),
                    static_cast<double>(c.sample) / plan.rate, c.sample);
    size_t width = 8;
    for (const InstanceReport& r : reports) width = std::max(width, r.label.size());
    std::printf("%-*s  %12s %10s  %12s  %10s  %s\n", static_cast<int>(width), "instance", "highest", "at",
                "final", "asleep", "processing cost per second of audio");
    for (const InstanceReport& r : reports) {
        char at[32], asleep[32];
        std::snprintf(at, sizeof at, "%.4f s", static_cast<double>(r.highestAt) / plan.rate);
        std::snprintf(asleep, sizeof asleep, "%.3f s", static_cast<double>(r.asleepFrames) / plan.rate);
        std::printf("%-*s  %12.7g %10s  %12.7g  %10s  %s\n", static_cast<int>(width), r.label.c_str(),
                    static_cast<double>(r.highest), at, static_cast<double>(r.final), asleep,
                    formatCost(r.processSeconds / runSeconds).c_str());
    }
    for (const auto& [path, what] : {std::pair{options.csv, "csv:"}, {options.wav, "wav:"}, {options.plot, "plot:"}})
        if (!path.empty()) std::printf("%-8s %s\n", what, path.c_str());
    return kExitOk;
}

}  // namespace levelscope::host
