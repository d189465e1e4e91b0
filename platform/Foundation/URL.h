#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

// One "name=value" item of a query; `value` is empty (nullopt) for an item
// written without "=", and "" for "name=".
struct URLQueryItem {
    std::string name;
    std::optional<std::string> value;

    bool operator==(const URLQueryItem& other) const { return name == other.name && value == other.value; }
};

class URL;

// The parts of a URL, percent-decoded: parse() takes text apart, string()
// and url() put parts together, percent-encoding each part as its place in
// the URL requires (everything but letters, digits and "-._~" is encoded,
// so "&", "=", "+" and "#" in a query value survive the round trip).
struct URLComponents {
    std::string scheme;                // "" for none
    std::optional<std::string> host;   // none: no "//" part; IPv6 literals without brackets
    std::optional<int> port;           // 0-65535
    std::string path;                  // with a host: empty or starting with "/"
    std::optional<std::vector<URLQueryItem>> queryItems;  // none: no "?"
    std::optional<std::string> fragment;

    // None when the text is not a URL (or relative reference) or its port is
    // above 65535.
    static std::optional<URLComponents> parse(std::string_view text);

    // None when the parts make no valid URL (a malformed scheme or IPv6
    // literal, a port out of range or without host, a path that cannot
    // follow the host). A host with ":" is an IPv6 literal and gets brackets
    // (given ones are kept).
    std::optional<std::string> string() const;
    std::optional<URL> url() const;
};

// A parsed URL, immutable. Scheme and host keep the case they were written
// in; host and path are percent-decoded, query() is not.
class URL {
  public:
    static std::optional<URL> parse(std::string_view text);

    const std::string& absoluteString() const { return text_; }
    const std::string& scheme() const { return parts_.scheme; }
    // "" when there is none; an IPv6 literal comes without its brackets.
    std::string host() const { return parts_.host.value_or(""); }
    std::optional<int> port() const { return parts_.port; }
    const std::string& path() const { return parts_.path; }
    // The query as written (still percent-encoded); none without "?".
    const std::optional<std::string>& query() const { return query_; }
    // Decoded items in order, repeated names kept; empty without "?".
    std::vector<URLQueryItem> queryItems() const { return parts_.queryItems.value_or(std::vector<URLQueryItem>{}); }
    const URLComponents& components() const { return parts_; }

    bool operator==(const URL& other) const { return text_ == other.text_; }

  private:
    URL(std::string text, URLComponents parts, std::optional<std::string> query);

    std::string text_;
    URLComponents parts_;
    std::optional<std::string> query_;
};

// Percent-encodes every byte but letters, digits and "-._~".
std::string percentEncode(std::string_view text);
// Decodes "%XX" sequences; malformed ones stay as written. "+" stays "+".
std::string percentDecode(std::string_view text);

}  // namespace foundation
