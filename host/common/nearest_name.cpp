#include "host/common/nearest_name.h"

#include <algorithm>

#include "host/module_host/pin_info.h"

namespace levelscope::host {

size_t editDistance(const std::string& a, const std::string& b) {
    // Optimal string alignment: Levenshtein plus the swap of two neighbours,
    // the commonest slip when typing fast ("--plto").
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t replace = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + replace});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string nearestName(const std::string& given, const std::vector<std::string>& candidates) {
    const std::string wanted = normalizedName(given);
    // One or two letters are too few to guess from.
    if (wanted.size() < 3) return "";
    const size_t allowed = std::max<size_t>(1, wanted.size() / 3);
    std::string best;
    size_t bestDistance = allowed + 1;
    for (const std::string& candidate : candidates) {
        const std::string key = normalizedName(candidate);
        size_t distance = editDistance(wanted, key);
        // A name cut short ("--ball") is as good as the closest slip.
        if (key.compare(0, wanted.size(), wanted) == 0) distance = std::min(distance, allowed);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

std::string didYouMean(const std::string& given, const std::vector<std::string>& candidates) {
    const std::string nearest = nearestName(given, candidates);
    return nearest.empty() ? "" : "; did you mean " + nearest + "?";
}

}  // namespace levelscope::host
