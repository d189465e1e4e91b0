/*
 * Checks a request's options with the mirroring client's own argument parser before any run
 * starts: the whole list first, then each entry alone so the first refused one can be named, and
 * otherwise the list as a combination. Values refused earlier as not plain words get their own
 * wording.
 */
#include "ClientOptionCheck.h"

#include <vector>

#include "cli.h"

namespace {

// The client's own parser, as a run would call it.
bool clientAccepts(const ClientOptionList& options) {
    std::vector<std::string> words = VistleClient::argumentWords(options);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // Null-terminated like a real argv, while the count passed to the parser leaves the terminator
    // out.
    argv.push_back(nullptr);
    vl_cli_args args = vl_cli_args_default();
    return vl_parse_args(&args, static_cast<int>(words.size()), argv.data());
}

// "--name=value" or "--name" as the person gave it: name and value.
RefusedOption optionOfEntry(const std::string& entry) {
    // The "--" is dropped only as a prefix and the split is at the first '=': "--max-size=800"
    // gives "max-size" and "800", and "--stay-awake" gives a name with an empty value.
    std::string text = entry.rfind("--", 0) == 0 ? entry.substr(2) : entry;
    size_t equals = text.find('=');
    if (equals == std::string::npos) {
        return {text, ""};
    }
    return {text.substr(0, equals), text.substr(equals + 1)};
}

}  // namespace

std::optional<std::string> unusableOptionMessage(const ClientOptionList& options) {
    if (clientAccepts(options)) {
        return std::nullopt;
    }
    for (const std::string& entry : options) {
        // A single entry is parsed along with the defaults that argumentWords adds, the same as in
        // a run.
        if (!clientAccepts({entry})) {
            RefusedOption option = optionOfEntry(entry);
            return "Cannot use the option " + option.name + "=\"" + option.value +
                   "\": the mirroring client does not accept this value.";
        }
    }
    // Reached when every entry passes alone, so only their combination fails.
    return "Cannot use these options together: " + VistleClient::describeOptions(options);
}

std::string refusedOptionMessage(const RefusedOption& refused) {
    return "Cannot use the option " + refused.name + "=\"" + refused.value +
           "\": only letters, digits and . _ : - are allowed.";
}
