#ifndef CLIENT_CLI_PARSE_SUPPORT_H
#define CLIENT_CLI_PARSE_SUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "cli.h"

// An argument vector that owns its words ("vistle" first) and outlives
// the records parsed from it (their texts point into it).
class ArgVector {
  public:
    explicit ArgVector(const std::vector<std::string>& options) {
        words_.push_back("vistle");
        for (const auto& o : options) words_.push_back(o);
        for (auto& w : words_) pointers_.push_back(&w[0]);
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words_.size()); }
    char** argv() { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

struct ParseResult {
    bool ok;
    vl_cli_args args;
    std::unique_ptr<ArgVector> vector;
};

inline ParseResult Parse(const std::vector<std::string>& options) {
    ParseResult result{false, vl_cli_args_default(), std::make_unique<ArgVector>(options)};
    result.ok = vl_parse_args(&result.args, result.vector->argc(), result.vector->argv());
    return result;
}

// Every field of the record, one "name=value" line each, so that two
// records compare as text and a difference names its field.
std::string Describe(const vl_cli_args& args);

#endif
