// The valid name nearest to one that was mistyped, for "did you mean"
// hints: options, commands, pins, items and instances alike.
#pragma once

#include <string>
#include <vector>

namespace levelscope::host {

// Edits (insert, delete, replace, swap two neighbours) that turn a into b.
size_t editDistance(const std::string& a, const std::string& b);

// The candidate closest to given, compared as names are matched (case,
// spaces, hyphens and underscores do not count), when it is close enough
// to be a slip of the keys: at most a third of the name's letters, and at
// least one, are off, or given is how the candidate begins. Names of one or
// two letters get no guess. Empty when nothing is close; the first of
// equals wins.
std::string nearestName(const std::string& given, const std::vector<std::string>& candidates);

// For a text meant to be found inside names (a filter): up to three
// candidates holding a part that is a slip of the keys away from given, by
// the same measure as nearestName, nearest first, as
// "; the nearest: 'A', 'B'"; empty when none is that close.
std::string nearestPartOf(const std::string& given, const std::vector<std::string>& candidates);

// "; did you mean NAME?" for the nearest candidate, or empty.
std::string didYouMean(const std::string& given, const std::vector<std::string>& candidates);

}  // namespace levelscope::host
