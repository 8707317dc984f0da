// The process's command line: parameters by position and the switch lookup every component uses.
#include "meteocore/runtime/CommandLine.h"

#include <mutex>

namespace qm {

namespace {
std::mutex g_mutex;
std::vector<std::string> g_args;
}  // namespace

void SetCommandLine(std::vector<std::string> args) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_args = std::move(args);
}

int ParamCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_args.empty() ? 0 : static_cast<int>(g_args.size()) - 1;
}

std::string ParamStr(int index) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (index < 0 || static_cast<size_t>(index) >= g_args.size()) return {};
    return g_args[static_cast<size_t>(index)];
}

std::string FullCommandLine() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string line;
    for (const auto& a : g_args) {
        if (!line.empty()) line += ' ';
        line += a;
    }
    return line;
}

int FindSwitch(std::string_view name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // From the last parameter down; the executable name (index 0) is never compared.
    for (size_t i = g_args.size(); i-- > 1;)
        if (g_args[i] == name) return static_cast<int>(i);
    return -1;
}

std::optional<std::string> SwitchValue(std::string_view name) {
    const int pos = FindSwitch(name);
    if (pos < 0 || pos >= ParamCount()) return std::nullopt;
    return ParamStr(pos + 1);
}

}  // namespace qm
