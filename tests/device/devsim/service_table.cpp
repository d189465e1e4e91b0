#include "devsim/services.h"

namespace devsim {
namespace {

struct ServiceEntry {
    std::string_view prefix;
    ServiceFunction function;
};

constexpr ServiceEntry kServices[] = {
        {"shell:", RunShellService},
        {"shell,", RunShellService},
        {"exec:", RunExecService},
        {"reverse:", RunReverseService},
        {"sync:", RunSyncService},
        {"abb_exec:", RunAbbExecService},
};

}  // namespace

ServiceFunction FindService(std::string_view name) {
    for (const ServiceEntry& entry : kServices) {
        if (name.substr(0, entry.prefix.size()) == entry.prefix) return entry.function;
    }
    return nullptr;
}

}  // namespace devsim
