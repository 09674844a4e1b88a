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

namespace {

// Edits that turn given into some part of name: the alignment may start and
// end anywhere in name at no cost.
size_t partDistance(const std::string& given, const std::string& name) {
    std::vector<std::vector<size_t>> d(given.size() + 1, std::vector<size_t>(name.size() + 1, 0));
    for (size_t i = 0; i <= given.size(); ++i) d[i][0] = i;
    for (size_t i = 1; i <= given.size(); ++i)
        for (size_t j = 1; j <= name.size(); ++j) {
            const size_t replace = given[i - 1] == name[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + replace});
            if (i > 1 && j > 1 && given[i - 1] == name[j - 2] && given[i - 2] == name[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return *std::min_element(d[given.size()].begin(), d[given.size()].end());
}

}  // namespace

std::string nearestPartOf(const std::string& given, const std::vector<std::string>& candidates) {
    const std::string wanted = normalizedName(given);
    if (wanted.size() < 3) return "";
    const size_t allowed = std::max<size_t>(1, wanted.size() / 3);
    std::vector<std::pair<size_t, size_t>> close;  // distance, index: stable, so the first of equals wins
    for (size_t i = 0; i < candidates.size(); ++i) {
        const size_t distance = partDistance(wanted, normalizedName(candidates[i]));
        if (distance <= allowed) close.emplace_back(distance, i);
    }
    std::stable_sort(close.begin(), close.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    for (size_t k = 0; k < close.size() && k < 3; ++k) text += (k == 0 ? "; the nearest: '" : ", '") + candidates[close[k].second] + "'";
    return text;
}

std::string didYouMean(const std::string& given, const std::vector<std::string>& candidates) {
    const std::string nearest = nearestName(given, candidates);
    return nearest.empty() ? "" : "; did you mean " + nearest + "?";
}

}  // namespace levelscope::host
