// What the command-line tests share beyond host_test_support.h: reading the
// CSV a run writes, and arguments that name the scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "host_test_support.h"

namespace levelscope::testing {

// A CSV of numbers with one header line, by column.
struct Csv {
    std::vector<std::string> header;
    std::vector<std::vector<double>> columns;
    size_t rows() const { return columns.empty() ? 0 : columns[0].size(); }
    const std::vector<double>& operator[](const std::string& name) const {
        for (size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return columns[i];
        ADD_FAILURE() << "no column " << name;
        static const std::vector<double> none;
        return none;
    }
};

inline Csv readCsv(const std::string& path) {
    Csv csv;
    const std::string text = readFile(path);
    size_t at = text.find('\n');
    std::stringstream head(text.substr(0, at));
    for (std::string field; std::getline(head, field, ',');) csv.header.push_back(field);
    csv.columns.assign(csv.header.size(), {});
    const char* p = text.c_str() + at + 1;
    while (*p != '\0') {
        for (size_t c = 0; c < csv.header.size(); ++c) {
            char* end = nullptr;
            csv.columns[c].push_back(std::strtod(p, &end));
            p = end + 1;  // past the comma or the line feed
        }
    }
    return csv;
}

// Every column of a CSV of numbers with one header line, as floats: read
// with strtof, so that the shortest text of a float reads back as that float
// (through a double, a value could round twice).
inline std::vector<std::vector<float>> readCsvFloats(const std::string& path) {
    std::vector<std::vector<float>> columns;
    std::istringstream in(readFile(path));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string field;
        for (size_t c = 0; std::getline(fields, field, ','); ++c) {
            if (columns.size() <= c) columns.emplace_back();
            columns[c].push_back(std::strtof(field.c_str(), nullptr));
        }
    }
    return columns;
}

// args with "TOY" replaced by the clean toy module and "{dir}" by dir.
inline std::vector<std::string> expand(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> out;
    for (std::string a : args) {
        if (a == "TOY") a = toyLibrary("toy_module");
        const size_t at = a.find("{dir}");
        if (at != std::string::npos) a.replace(at, 5, dir);
        out.push_back(a);
    }
    return out;
}

}  // namespace levelscope::testing
