/*
 * Resolves an --at selector to instance indices. A string of digits is always a 1-based column;
 * anything else is matched against instance labels by normalizedName, then against the ballistics
 * items through findItem, where one item may choose several instances. selectorNames gathers the
 * names a selector may use, and selectorHint turns them into the hint added to every error. chosen
 * is cleared first, so on failure it is empty and error holds one line.
 */
#include "host/run/instance_selector.h"

#include <algorithm>

#include "host/common/nearest_name.h"

namespace levelscope::host {

namespace {

// The names a selector may give in this run: every instance's label, then
// the ballistics they started with, each once.
std::vector<std::string> selectorNames(const std::vector<InstancePlan>& instances,
                                       const std::vector<std::string>& ballisticsItems) {
    std::vector<std::string> names, seen;
    auto add = [&](const std::string& n) {
        // Duplicates are judged by normalized form, so two labels that normalize alike list only
        // the first spelling.
        if (std::find(seen.begin(), seen.end(), normalizedName(n)) != seen.end()) return;
        seen.push_back(normalizedName(n));
        names.push_back(n);
    };
    for (const InstancePlan& i : instances) add(i.label);
    // A ballistics index below zero or past ballisticsItems adds no name.
    for (const InstancePlan& i : instances)
        if (i.ballistics >= 0 && static_cast<size_t>(i.ballistics) < ballisticsItems.size())
            add(ballisticsItems[static_cast<size_t>(i.ballistics)]);
    return names;
}

// What a selector may be in this run, for messages.
std::string selectorHint(const std::vector<InstancePlan>& instances, const std::vector<std::string>& ballisticsItems) {
    const std::vector<std::string> names = selectorNames(instances, ballisticsItems);
    std::string text = instances.size() == 1 ? "give column 1" : "give a column from 1 to " + std::to_string(instances.size());
    if (names.empty()) return text;
    text += names.size() == 1 ? " or " : " or one of ";
    for (size_t k = 0; k < names.size(); ++k) text += (k == 0 ? "" : ", ") + names[k];
    return text;
}

}  // namespace

bool selectInstances(const std::string& which, const std::vector<InstancePlan>& instances,
                     const std::vector<std::string>& ballisticsItems, const std::string& where,
                     std::vector<size_t>& chosen, std::string& name, std::string& error) {
    chosen.clear();
    const bool column = !which.empty() && std::all_of(which.begin(), which.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    if (column) {
        // Digits are always a column, so that a column works whatever the
        // module calls its items.
        const size_t first = which.find_first_not_of('0');
        const std::string digits = first == std::string::npos ? "0" : which.substr(first);
        // More than nine digits gives 0, which fails the range check below instead of overflowing
        // stoul.
        const size_t k = digits.size() > 9 ? 0 : static_cast<size_t>(std::stoul(digits));
        if (k < 1 || k > instances.size()) {
            error = "no column " + which + " in --at " + where + ": the run has " + std::to_string(instances.size()) +
                    (instances.size() == 1 ? " instance (" : " instances (") + selectorHint(instances, ballisticsItems) +
                    ")";
            return false;
        }
        chosen.push_back(k - 1);
        name = instances[k - 1].label;
        return true;
    }
    const std::string wanted = normalizedName(which);
    for (size_t k = 0; k < instances.size(); ++k) {
        // An empty normalized name matches no label, so it falls through to the ballistics items.
        if (!wanted.empty() && normalizedName(instances[k].label) == wanted) {
            chosen.push_back(k);
            name = instances[k].label;
            return true;
        }
    }
    // A negative item means no ballistics name matched.
    const int32_t item = findItem(ballisticsItems, which);
    if (item >= 0) {
        // Every instance started with that item is chosen: with ballistics 1, 0, 1 and item 1,
        // chosen is {0, 2}.
        for (size_t k = 0; k < instances.size(); ++k)
            if (instances[k].ballistics == item) chosen.push_back(k);
        if (chosen.empty()) {
            error = "no instance started with ballistics " + ballisticsItems[static_cast<size_t>(item)] + " in --at " +
                    where + " (" + selectorHint(instances, ballisticsItems) + ")";
            return false;
        }
        name = ballisticsItems[static_cast<size_t>(item)];
        return true;
    }
    // didYouMean offers the nearest of the same names the hint lists.
    error = "unknown instance '" + which + "' in --at " + where + didYouMean(which, selectorNames(instances, ballisticsItems)) +
            " (" + selectorHint(instances, ballisticsItems) + ")";
    return false;
}

}  // namespace levelscope::host
