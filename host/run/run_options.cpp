#include "host/run/run_options.h"

#include <cctype>
#include <cmath>

#include "host/numbers.h"
#include "host/run/audio_io.h"

namespace levelscope::host {

bool parseTime(const std::string& text, double rate, uint64_t& sample, std::string& error) {
    std::string number = text;
    double scale = 1.0;  // to seconds
    bool samples = false;
    auto strip = [&](const char* suffix) {
        const std::string s(suffix);
        if (number.size() > s.size() && number.compare(number.size() - s.size(), s.size(), s) == 0) {
            number.erase(number.size() - s.size());
            return true;
        }
        return false;
    };
    if (strip("smp")) {
        samples = true;
    } else if (strip("ms")) {
        scale = 0.001;
    } else {
        strip("s");
    }
    // strtod would take "nan", "inf" and hexadecimal; a time is plain decimal.
    for (char c : number) {
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' ||
              c == 'E')) {
            error = "bad time '" + text + "': write seconds (3.0), milliseconds (250ms) or samples (12000smp)";
            return false;
        }
    }
    double value = 0.0;
    if (!parseNumber(number, value)) {
        error = "bad time '" + text + "': write seconds (3.0), milliseconds (250ms) or samples (12000smp)";
        return false;
    }
    if (value < 0.0) {
        error = "bad time '" + text + "': times start at 0";
        return false;
    }
    if (samples) {
        if (value != std::floor(value)) {
            error = "bad time '" + text + "': a sample count is a whole number";
            return false;
        }
    } else {
        value = std::nearbyint(value * scale * rate);
    }
    if (value >= 18446744073709551616.0) {
        error = "bad time '" + text + "': too far";
        return false;
    }
    sample = static_cast<uint64_t>(value);
    return true;
}

namespace {
bool splitAt(const std::string& text, TimedSetting& setting, std::string& error) {
    setting.text = text;
    const std::string form =
        "bad --at '" + text + "': write TIME:PIN=ITEM or TIME:PIN=ITEM@WHICH, e.g. 3.0:ballistics=PPM@VU";
    const size_t colon = text.find(':');
    const size_t equals = text.find('=', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || equals == std::string::npos) {
        error = form;
        return false;
    }
    // The last '@' after the '=' starts the selector, so an item may hold an
    // '@' of its own; an instance whose name holds one is picked by column.
    const size_t at = text.rfind('@');
    const bool selected = at != std::string::npos && at > equals;
    setting.time = text.substr(0, colon);
    setting.pin = text.substr(colon + 1, equals - colon - 1);
    setting.item = text.substr(equals + 1, selected ? at - equals - 1 : std::string::npos);
    setting.which = selected ? text.substr(at + 1) : "";
    if (setting.time.empty() || setting.pin.empty() || setting.item.empty()) {
        error = form;
        return false;
    }
    if (selected && setting.which.empty()) {
        error = "bad --at '" + text +
                "': name the instance after the '@' (a column number, an instance or a ballistics), or leave out the "
                "'@' for every instance";
        return false;
    }
    return true;
}
}  // namespace

bool parseRunArguments(const std::vector<std::string>& args, RunOptions& options, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        std::string text;
        if (arg == "--module") {
            if (!value(options.module)) return false;
        } else if (arg == "--ballistics") {
            if (!value(options.ballistics)) return false;
        } else if (arg == "--output-type") {
            if (!value(options.outputType)) return false;
        } else if (arg == "--block") {
            if (!value(text)) return false;
            int64_t block = 0;
            if (!parseInteger(text, block) || block < 1 || block > (1 << 20)) {
                error = "bad block size '" + text + "': a whole number of samples from 1 to 1048576";
                return false;
            }
            options.block = static_cast<int32_t>(block);
        } else if (arg == "--rate") {
            if (!value(text)) return false;
            double rate = 0.0;
            if (!parseNumber(text, rate) || rate < 1.0 || rate > 10e6) {
                error = "bad sample rate '" + text + "': a number of hertz from 1 to 10000000";
                return false;
            }
            options.rate = rate;
            options.rateGiven = true;
        } else if (arg == "--tail") {
            if (!value(text)) return false;
            double tail = 0.0;
            if (!parseNumber(text, tail) || tail < 0.0 || tail > 3600.0) {
                error = "bad tail '" + text + "': seconds from 0 to 3600";
                return false;
            }
            options.tail = tail;
        } else if (arg == "--at") {
            if (!value(text)) return false;
            TimedSetting setting;
            if (!splitAt(text, setting, error)) return false;
            options.at.push_back(setting);
        } else if (arg == "--csv") {
            if (!value(options.csv)) return false;
        } else if (arg == "--wav") {
            if (!value(options.wav)) return false;
        } else if (arg == "--plot") {
            if (!value(options.plot)) return false;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else if (options.file.empty()) {
            options.file = arg;
        } else {
            error = "one audio file at a time (got '" + options.file + "' and '" + arg + "')";
            return false;
        }
    }
    if (!options.file.empty() && options.rateGiven) {
        error = "--rate is for the built-in signal; a file plays at its own rate";
        return false;
    }
    return true;
}

bool checkOutputOptions(const RunOptions& options, std::string& error) {
    const std::string png = ".png";
    if (!options.plot.empty() &&
        (options.plot.size() < png.size() || options.plot.compare(options.plot.size() - png.size(), png.size(), png) != 0)) {
        error = "the plot is a PNG image: give --plot a name ending in .png";
        return false;
    }
    if (!options.wav.empty() && !audioFilesSupported()) {
        error = "--wav needs audio-file support, and this levelscope-host is built without libsndfile";
        return false;
    }
    return true;
}

}  // namespace levelscope::host
