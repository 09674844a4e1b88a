// Temporary stand-in until our own exp/log10 land.
#pragma once
#include <cmath>
namespace levelscope {
inline double exactExp(double x) { return std::exp(x); }
inline double exactLog10(double x) { return std::log10(x); }
}
