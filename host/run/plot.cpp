/*
 * Draws the plot by writing gnuplot's data file and script into a fresh temporary directory, then
 * running gnuplot on the script. TemporaryDirectory owns that directory and registers it and its
 * files for removal on interrupt. The destructor removes them on every return path.
 */
#include "host/run/plot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/library/platform.h"
#include "host/library/platform_interrupts.h"
#include "host/run/plot_script.h"

namespace levelscope::host {

namespace {

// The folder of gnuplot's data, script and messages, which an interrupt
// removes too.
class TemporaryDirectory {
public:
    // The destructor removes exactly these files before removing the directory, so any new file
    // written here must be listed too.
    static constexpr const char* kFiles[] = {"/plot.dat", "/plot.gp", "/gnuplot.log"};

    TemporaryDirectory() {
        // Making the directory and registering it happen while interrupts are held, so no
        // interrupt can fall between the two steps.
        const platform::InterruptsHeld held;
        path = platform::makeTemporaryDirectory("levelscope-plot");
        // On failure path stays empty. renderPlot reports the failure, and the destructor does
        // nothing.
        if (path.empty()) return;
        tokens.push_back(platform::removeOnInterrupt(path, true));
        for (const char* f : kFiles) tokens.push_back(platform::removeOnInterrupt(path + f));
    }
    ~TemporaryDirectory() {
        if (path.empty()) return;
        for (const char* f : kFiles) std::remove((path + f).c_str());
        platform::removeEmptyDirectory(path);
        for (int token : tokens) platform::forgetOnInterrupt(token);
    }
    std::string path;
    std::vector<int> tokens;
};

// Returns gnuplot's first non-blank message line. It is empty for a missing or blank log, and then
// the error carries no reason.
std::string firstLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) return line;
    return "";
}
}  // namespace

bool renderPlot(const OutputFile& target, const PlotSink& data, const RunPlan& plan,
                const std::vector<InstanceReport>& reports, const PlotText& text, PlotScale scale,
                std::string& error) {
    TemporaryDirectory directory;
    if (directory.path.empty()) {
        error = std::string("cannot make a temporary directory for the plot: ") + std::strerror(errno);
        return false;
    }
    // The axes are computed once, so the placed values in the data file and the ranges in the
    // script agree.
    const MeterAxes axes = meterAxes(data, plan, scale);
    const std::string dataPath = directory.path + "/plot.dat";
    {
        // The stream is scoped so it is flushed and closed before gnuplot reads the file.
        std::ofstream out(dataPath);
        writePlotData(out, data, plan, axes);
        if (!out) {
            error = "cannot write the plot's data: " + std::string(std::strerror(errno));
            return false;
        }
    }
    const std::string scriptPath = directory.path + "/plot.gp";
    {
        std::ofstream script(scriptPath);
        script << plotScript(PlotScriptInput{data, plan, reports, axes, text.title, dataPath, target.fileName()});
        if (!script) {
            error = "cannot write the plot's script: " + std::string(std::strerror(errno));
            return false;
        }
    }

    const std::string logPath = directory.path + "/gnuplot.log";
    std::string reason;
    // A negative status means gnuplot could not be started. A nonzero status means it ran and
    // failed, with its messages in the log.
    const int status = platform::runQuietly("gnuplot", {scriptPath}, logPath, reason);
    if (status < 0) {
        error = "cannot run gnuplot to draw the plot: " + reason + "; " + platform::howToGet("gnuplot");
        return false;
    }
    if (status != 0) {
        const std::string why = firstLine(logPath);
        error = "gnuplot could not draw '" + target.path() + "'" + (why.empty() ? "" : ": " + why);
        return false;
    }
    return true;
}

}  // namespace levelscope::host
